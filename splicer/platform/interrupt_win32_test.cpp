// Tests of the Windows interruptions: the console's control events, given to
// the handler as the system gives them, and the calls they cut short (a read
// that waits on a pipe, a copy inside a piece). They run under Wine in the
// cross builds, and on Windows as they are.
#include "splicer/platform/interrupt_win32.h"

#include <gtest/gtest.h>
#include <winioctl.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "splicer/platform/files.h"
#include "splicer/platform/interrupt.h"
#include "splicer/platform/interrupt_native.h"
#include "tests/support/files.h"
#include "tests/support/wide_text_win32.h"

namespace {

// The console's control events, given to the handler as the system gives
// them: on a thread of its own. Each runs in a process of its own, which the
// event ends.

constexpr int kInterruptedStatus = static_cast<int>(0xC000013Au);
// what the process ends with when the system ends it after the handler
// returned
constexpr int kEndedBySystem = 7;

void waitForRequest() {
  while (interruptRequest().load() == 0) ::Sleep(1);
}

// Ctrl-C and Ctrl-Break: the handler returns at once and the run ends the
// process itself once it has cut the output back.
void interruptWithEvent(DWORD event) {
  installInterruptHandlers();
  std::thread system([event] {
    if (onConsoleControl(event) != TRUE) ::ExitProcess(kEndedBySystem);
  });
  system.join();
  if (interruptRequest().load() == 0) ::ExitProcess(1);
  std::fputs("cut back\n", stderr);
  std::fflush(stderr);
  endAsInterrupted(interruptRequest().load());
}

TEST(ConsoleControlDeathTest, CtrlCIsLeftToTheRun) {
  EXPECT_EXIT(interruptWithEvent(CTRL_C_EVENT), ::testing::ExitedWithCode(kInterruptedStatus),
              "cut back");
}

TEST(ConsoleControlDeathTest, CtrlBreakIsLeftToTheRun) {
  EXPECT_EXIT(interruptWithEvent(CTRL_BREAK_EVENT), ::testing::ExitedWithCode(kInterruptedStatus),
              "cut back");
}

// A closed console, log-off and shutdown: the system ends the process when
// the handler returns, so while a join's output is open the handler waits
// until the run has cut the output back and ended the process.
void closeWhileTheRunCutsBack(DWORD event) {
  installInterruptHandlers();
  noteJoinWrites(true);
  std::thread([event] {
    onConsoleControl(event);
    ::ExitProcess(kEndedBySystem);
  }).detach();
  waitForRequest();
  ::Sleep(500);  // cutting back and writing out the report take their time
  std::fputs("cut back\n", stderr);
  std::fflush(stderr);
  endAsInterrupted(interruptRequest().load());
}

TEST(ConsoleControlDeathTest, ClosedConsoleWaitsForTheRun) {
  EXPECT_EXIT(closeWhileTheRunCutsBack(CTRL_CLOSE_EVENT),
              ::testing::ExitedWithCode(kInterruptedStatus), "cut back");
}

TEST(ConsoleControlDeathTest, ShutdownWaitsForTheRun) {
  EXPECT_EXIT(closeWhileTheRunCutsBack(CTRL_SHUTDOWN_EVENT),
              ::testing::ExitedWithCode(kInterruptedStatus), "cut back");
}

// A run that cannot end in time does not keep the handler past the
// system's 5 s: the system then ends the process as it would anyway.
void closeWhileTheRunHangs() {
  installInterruptHandlers();
  noteJoinWrites(true);
  std::thread([] {
    const ULONGLONG start = ::GetTickCount64();
    onConsoleControl(CTRL_CLOSE_EVENT);
    const ULONGLONG waited = ::GetTickCount64() - start;
    std::fprintf(stderr, "handler returned after %lu ms\n", static_cast<unsigned long>(waited));
    std::fflush(stderr);
    ::ExitProcess(waited + 200 >= kCloseGraceMilliseconds && waited < 5000 ? kEndedBySystem : 1);
  }).detach();
  ::Sleep(INFINITE);
}

TEST(ConsoleControlDeathTest, ClosedConsoleWaitsNoLongerThanTheSystem) {
  EXPECT_EXIT(closeWhileTheRunHangs(), ::testing::ExitedWithCode(kEndedBySystem),
              "handler returned");
}

// With no output open (the checks before the join, the last lines shown
// after it, the window of a run that Explorer started held for reading)
// nothing is lost when the process ends: the handler returns at once,
// and the window closes.
void closeWithNothingUnderWay(DWORD event) {
  installInterruptHandlers();
  std::thread([event] {
    const ULONGLONG start = ::GetTickCount64();
    onConsoleControl(event);
    const ULONGLONG waited = ::GetTickCount64() - start;
    std::fprintf(stderr, "handler returned after %lu ms\n", static_cast<unsigned long>(waited));
    std::fflush(stderr);
    ::ExitProcess(waited < 1000 ? kEndedBySystem : 1);
  }).detach();
  ::Sleep(INFINITE);
}

TEST(ConsoleControlDeathTest, ClosedConsoleWithNothingUnderWayReturnsAtOnce) {
  for (DWORD event : {CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
    EXPECT_EXIT(closeWithNothingUnderWay(event), ::testing::ExitedWithCode(kEndedBySystem),
                "handler returned")
        << "event " << event;
  }
}

// A read that waits on a pipe is cut short, so that the run can end.
void interruptWaitingRead() {
  HANDLE readEnd;
  HANDLE writeEnd;
  if (!::CreatePipe(&readEnd, &writeEnd, nullptr, 0)) ::ExitProcess(1);
  InputFile pipe{};
  pipe.handle = readEnd;
  pipe.isOpen = true;
  pipe.isSeekable = false;
  // the run's request, as the command line hands it down
  pipe.interruption = Interruption(interruptRequest());
  installInterruptHandlers();
  std::thread([writeEnd] {
    ::Sleep(300);  // the run is waiting in its read by now
    onConsoleControl(CTRL_C_EVENT);
    // a read that was not cut short ends when the pipe delivers
    ::Sleep(3000);
    DWORD written;
    ::WriteFile(writeEnd, "G", 1, &written, nullptr);
  }).detach();
  unsigned char block[188];
  long long result = readInputFile(&pipe, block, sizeof block);
  ::ExitProcess(result == kReadInterrupted ? 3 : 1);
}

TEST(ConsoleControlDeathTest, WaitingPipeReadIsCutShort) {
  EXPECT_EXIT(interruptWaitingRead(), ::testing::ExitedWithCode(3), "");
}

// Ctrl-C while a piece of a copy is under way (a piece is up to 8 MiB in a
// run; here one copy of 256 MiB): the copy ends at the next block, not at the
// end of the piece. The input is sparse, so that it costs no disk.
void interruptCopyInAPiece() {
  const support::fs::path folder = support::makeTempFolder("gopjoin-win32-");
  const std::wstring inputName = (folder / L"input.m2t").wstring();
  const std::wstring outputName = (folder / L"output.m2t").wstring();
  constexpr std::uint64_t kSize = std::uint64_t{256} << 20;
  HANDLE sparse = ::CreateFileW(inputName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD returned = 0;
  ::DeviceIoControl(sparse, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(kSize);
  if (!::SetFilePointerEx(sparse, end, nullptr, FILE_BEGIN) || !::SetEndOfFile(sparse)) {
    ::ExitProcess(1);
  }
  ::CloseHandle(sparse);
  InputFile input{};
  OutputFile output{};
  const Interruption interruption(interruptRequest());
  if (!openInputFile(support::utf8(inputName).c_str(), &input, interruption) ||
      output.open(support::utf8(outputName).c_str(), interruption) != OutputOpened::kOpened) {
    ::ExitProcess(1);
  }
  installInterruptHandlers();
  // the output's length once Ctrl-C has come; -1 until then
  std::atomic<long long> lengthAtStop{-1};
  std::thread watcher([&] {
    HANDLE look = ::CreateFileW(outputName.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    LARGE_INTEGER length{};
    for (int polls = 0; polls < 60000; ++polls) {
      if (::GetFileSizeEx(look, &length) && length.QuadPart > 0) break;
      ::Sleep(1);
    }
    onConsoleControl(CTRL_C_EVENT);
    ::GetFileSizeEx(look, &length);
    lengthAtStop.store(length.QuadPart);
    ::CloseHandle(look);
  });
  std::vector<unsigned char> scratch(65536);
  CopyPath copyPath;
  const CopyResult result =
      output.copy(&input, 0, kSize, CopyScratch{scratch.data(), scratch.size()}, &copyPath).result;
  watcher.join();
  const long long stoppedAt = lengthAtStop.load();
  std::fprintf(stderr, "Ctrl-C at %lld bytes, the copy ended at %llu of %llu\n", stoppedAt,
               static_cast<unsigned long long>(output.end()),
               static_cast<unsigned long long>(kSize));
  std::fflush(stderr);
  closeInputFile(&input);
  output.close();
  support::removeFolder(folder);
  // a block in flight when Ctrl-C came may still go out, and one more was
  // read by then
  constexpr std::uint64_t kBlocksInFlight = std::uint64_t{2} << 20;
  if (stoppedAt < 0 || static_cast<std::uint64_t>(stoppedAt) + kBlocksInFlight >= kSize) {
    ::ExitProcess(4);  // the copy was over before Ctrl-C came: nothing shown
  }
  const bool stoppedInThePiece =
      result != CopyResult::kDone &&
      output.end() <= static_cast<std::uint64_t>(stoppedAt) + kBlocksInFlight;
  ::ExitProcess(stoppedInThePiece ? 3 : 1);
}

TEST(ConsoleControlDeathTest, CopyStopsInsideAPiece) {
  EXPECT_EXIT(interruptCopyInAPiece(), ::testing::ExitedWithCode(3), "Ctrl-C at");
}

}  // namespace
