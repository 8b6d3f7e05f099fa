// Interruptions on Windows: the console's control events. The handler sets
// the request and cuts short every call of the join that waits (see
// interrupt_native.h); after the events that end the process as soon as it
// returns, it waits a while for the run to end the process itself.
#include "splicer/platform/interrupt_win32.h"

#include "splicer/platform/console_win32.h"
#include "splicer/platform/interrupt.h"
#include "splicer/platform/interrupt_native.h"
#include "splicer/platform/win32_hold.h"

namespace {

// An interruption, as the console's control handler sees it.
std::atomic<int> gInterruptRequest{0};

// A join's output is open: from the moment it is taken until its close,
// after the cut back to the commit point.
std::atomic<bool> gJoinWrites{false};

}  // namespace

// A thread of the join whose calls may wait: the run's own, the search
// thread, the copier's reader. A read, a write or an open can keep a thread
// waiting for as long as another program, a server or a medium takes (a
// pipe, a share that does not answer, a file fetched from the cloud, a slow
// card); the control handler cuts such a call short (CancelSynchronousIo).
// The handler cancels only while the thread is inside the call, and the
// thread leaves the call only with the handler out of the way: a cancel can
// never reach the thread's next call (the cut that takes the output back to
// its commit point).
struct CancellableThread {
  SRWLOCK lock = SRWLOCK_INIT;
  HANDLE thread = nullptr;  // with lock held; null: the slot is free
  bool inCall = false;      // with lock held
};

namespace {

constexpr int kCancellableThreads = 8;
CancellableThread gCancellable[kCancellableThreads];
// this thread's slot; null where the thread's calls are not cut short
thread_local CancellableThread* tCancellable = nullptr;

}  // namespace

void noteCancellableThread() {
  if (tCancellable != nullptr) return;
  HANDLE process = ::GetCurrentProcess();
  HANDLE thread = nullptr;
  if (!::DuplicateHandle(process, ::GetCurrentThread(), process, &thread, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    return;
  }
  for (CancellableThread& slot : gCancellable) {
    Hold hold(&slot.lock);
    if (slot.thread == nullptr) {
      slot.thread = thread;
      slot.inCall = false;
      tCancellable = &slot;
      return;
    }
  }
  ::CloseHandle(thread);
}

void forgetCancellableThread() {
  if (tCancellable == nullptr) return;
  Hold hold(&tCancellable->lock);
  ::CloseHandle(tCancellable->thread);
  tCancellable->thread = nullptr;
  tCancellable = nullptr;
}

namespace {

// Cuts short every call a thread of the join waits in. True when one was
// in a call.
bool cancelWaitingCalls() {
  bool inCall = false;
  for (CancellableThread& slot : gCancellable) {
    Hold hold(&slot.lock);
    if (slot.thread != nullptr && slot.inCall) {
      inCall = true;
      ::CancelSynchronousIo(slot.thread);
    }
  }
  return inCall;
}

}  // namespace

void noteJoinWrites(bool writes) {
  gJoinWrites.store(writes);
}

bool joinWrites() {
  return gJoinWrites.load();
}

// The handler cancels the call only while the thread is in it (see
// CancellableThread); one that started before the cancel is cancelled, as the
// handler cancels again while the thread is in the call.
WaitingCall::WaitingCall(Interruption interruption)
    : interruption_(interruption), slot_(tCancellable) {
  if (slot_ == nullptr) return;
  Hold hold(&slot_->lock);
  slot_->inCall = true;
}

WaitingCall::~WaitingCall() {
  if (slot_ == nullptr) return;
  Hold hold(&slot_->lock);
  slot_->inCall = false;
}

BOOL WINAPI onConsoleControl(DWORD event) {
  // the first interruption decides how the run ends; CTRL_C_EVENT is 0,
  // which means none
  int none = 0;
  gInterruptRequest.compare_exchange_strong(none, static_cast<int>(event) + 1);
  // After Ctrl-C and Ctrl-Break the process goes on, and the run ends it once
  // the output is back at its commit point. After the other events the
  // system ends the process as soon as this returns: it waits, within the
  // system's grace period, for the run to end the process first, but only
  // while a join's output is open. Before it is (the checks of the inputs)
  // and after its close (the last lines shown, the window of a run that
  // Explorer started held for reading) nothing is lost when the process
  // ends: the handler returns at once. (HandlerRoutine,
  // https://learn.microsoft.com/en-us/windows/console/handlerroutine: the
  // system ends the process when the handler returns from CTRL_CLOSE_EVENT.)
  const bool endsOnReturn = event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT;
  // The grace period is measured by the clock: a Sleep(10) lasts anything
  // from a few to 16 ms and more, so counting polls would misjudge it.
  constexpr DWORD kPollMilliseconds = 10;
  const ULONGLONG start = ::GetTickCount64();
  for (;;) {
    // every call of the join that waits is cut short, also one that had
    // just started as the request came
    const bool waits = cancelWaitingCalls();
    if (!endsOnReturn ? !waits : !gJoinWrites.load()) return TRUE;
    if (::GetTickCount64() - start >= kCloseGraceMilliseconds) return TRUE;
    ::Sleep(kPollMilliseconds);
  }
}

void installInterruptHandlers() {
  noteCancellableThread();
  ::SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

const std::atomic<int>& interruptRequest() {
  return gInterruptRequest;
}

// An interrupted run stops at once here: a write that waits on a pipe is
// cancelled (see OutputFile::writeAt), and no cut is taken to wait
// (OutputFile::cutWaitsForWriteBack).
bool finishingGraceOver() {
  return true;
}

void endAsInterrupted(int) {
  // The lines printed reach a console that takes them; one that is closing
  // or held does not keep the process past a moment.
  finishConsoleReport(kReportGraceMilliseconds);
  // what a console program ended by Ctrl-C conventionally reports
  ::ExitProcess(0xC000013Au);
}

std::thread startSearchThread(std::function<void()> work) {
  return std::thread([work = std::move(work)] {
    // its reads are cut short too
    noteCancellableThread();
    work();
    forgetCancellableThread();
  });
}
