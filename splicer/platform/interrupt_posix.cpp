// Interruptions on POSIX systems: signals. Each one only sets the request;
// a waker thread then cuts short whatever call of the run's thread waits on
// another program (see installInterruptHandlers).
#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>

#include "splicer/platform/interrupt.h"
#include "splicer/platform/interrupt_native.h"

namespace {

// The state a signal handler can reach: the interruption asked for, and the
// semaphore that wakes the waker (see installInterruptHandlers).
std::atomic<int> gInterruptRequest{0};
sem_t gInterruptPosted;
bool gWakerRuns = false;

// The run's thread, and whether it is in a call that can keep it waiting for
// as long as another program takes (the open of a FIFO, a read or a write of
// a pipe): the waker cuts such a call short once an interruption is asked for.
pthread_t gRunThread;
std::atomic<bool> gRunThreadWaits{false};

// The signal the waker sends the run's thread. Its handler, unlike the
// others, does not restart the call it lands in. Sent by anyone else, it is
// an interruption like the rest.
int wakeSignal() {
#ifdef SIGRTMAX
  return SIGRTMAX;
#else
  return SIGUSR2;
#endif
}

// Every signal whose default action ends the process and that a process may
// catch, but for faults (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS,
// SIGABRT): they end the process as they always do. SIGPIPE and SIGXFSZ come
// from the kernel too, when a write meets a closed pipe or the file-size
// limit: those the write's own error reports (see onSignal).
constexpr int kInterruptSignals[] = {
    SIGINT,    SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,
    SIGALRM,   SIGVTALRM, SIGPROF, SIGXCPU, SIGPIPE, SIGXFSZ,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
};

// How each of them stood when the process started (before noteSignalsAtStart
// ignored SIGPIPE and SIGXFSZ): one ignored then stays ignored.
bool gIgnoredAtStart[NSIG];

// clock_gettime may be called in a signal handler
long long monotonicMilliseconds() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// When the first interruption came (monotonicMilliseconds), 0 before: the
// grace in which the GOP under way may still be finished counts from there
// (see finishingGraceOver).
std::atomic<long long> gInterruptedAt{0};

void requestInterrupt(int signalNumber) {
  // the moment is noted before the request shows, so that whoever sees the
  // request finds it
  long long none = 0;
  gInterruptedAt.compare_exchange_strong(none, monotonicMilliseconds());
  // the first interruption decides how the run ends
  int noSignal = 0;
  if (gInterruptRequest.compare_exchange_strong(noSignal, signalNumber) && gWakerRuns) {
    ::sem_post(&gInterruptPosted);
  }
}

void onSignal(int signalNumber, siginfo_t* info, void*) {
  const int savedErrno = errno;
  const bool fromThisProcess = info != nullptr && info->si_pid == ::getpid();
  if (signalNumber == wakeSignal() && fromThisProcess && info->si_code == SI_TKILL) {
    // the waker: the call it landed in returns EINTR, and that is all
  } else if ((signalNumber == SIGPIPE || signalNumber == SIGXFSZ) && fromThisProcess &&
             info->si_code == SI_USER) {
    // the kernel's, for a write of this process: the write fails, and the
    // run reports it (a closed report pipe is no error; a full output is)
  } else if (signalNumber != wakeSignal() || !gIgnoredAtStart[signalNumber]) {
    requestInterrupt(signalNumber);
  }
  errno = savedErrno;
}

// The waker's thread: once an interruption is asked for, it keeps cutting
// short whatever call the run's thread waits in, until the run ends the
// process. A call the run enters just after it looked at the request is cut
// short by the next wake-up, 5 ms later.
void* wakeRunThread(void*) {
  while (::sem_wait(&gInterruptPosted) != 0) {
  }
  timespec pause{0, 5 * 1000 * 1000};
  for (;;) {
    if (gRunThreadWaits.load()) ::pthread_kill(gRunThread, wakeSignal());
    ::nanosleep(&pause, nullptr);
  }
  return nullptr;
}

// ThreadSanitizer runs a signal's handler only once the call the signal came
// in has returned; a call that restarts instead would keep the handler, and
// so the request, from ever being seen. There every call an interruption
// lands in returns EINTR, as it does without a waker.
#if defined(__SANITIZE_THREAD__)
constexpr bool kRestartCalls = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kRestartCalls = false;
#else
constexpr bool kRestartCalls = true;
#endif
#else
constexpr bool kRestartCalls = true;
#endif
}  // namespace

// Only the run's own thread makes calls that may wait: the search thread
// reads regular files.
WaitingCall::WaitingCall(Interruption interruption) : interruption_(interruption), slot_(nullptr) {
  gRunThreadWaits.store(true);
}

WaitingCall::~WaitingCall() {
  gRunThreadWaits.store(false);
}

std::thread startSearchThread(std::function<void()> work) {
  sigset_t all;
  sigset_t previous;
  // a new thread inherits the mask of the thread that starts it
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  std::thread worker;
  try {
    worker = std::thread(std::move(work));
  } catch (...) {
    // no thread: this one takes the signals again all the same
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    throw;
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return worker;
}

void noteSignalsAtStart() {
  for (int signalNumber : kInterruptSignals) {
    struct sigaction previous {};
    gIgnoredAtStart[signalNumber] =
        ::sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN;
  }
#ifdef SIGRTMIN
  for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX && signalNumber < NSIG;
       ++signalNumber) {
    struct sigaction previous {};
    gIgnoredAtStart[signalNumber] =
        ::sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN;
  }
#endif
  // a closed report pipe must not end the process (until the interruption
  // handlers take over, see onSignal)
  ::signal(SIGPIPE, SIG_IGN);
  // past a file-size limit, say so and end with the write error status
  ::signal(SIGXFSZ, SIG_IGN);
}

void installInterruptHandlers() {
  gRunThread = ::pthread_self();
  // The waker, started with every signal blocked (as the search thread is): signals
  // stay with the run's thread.
  if (!gWakerRuns && ::sem_init(&gInterruptPosted, 0, 0) == 0) {
    sigset_t all;
    sigset_t previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_t waker;
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) == 0) {
      ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
      ::pthread_attr_setstacksize(&attributes, std::size_t{64} << 10);
      gWakerRuns = ::pthread_create(&waker, &attributes, wakeRunThread, nullptr) == 0;
      ::pthread_attr_destroy(&attributes);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  struct sigaction action {};
  action.sa_sigaction = onSignal;
  ::sigemptyset(&action.sa_mask);
  // An interruption only sets the request, and every call it lands in goes
  // on (a report line written to a pipe is not cut short): the waker ends
  // the calls that wait on other programs. Without a waker, no call restarts.
  action.sa_flags = SA_SIGINFO | (gWakerRuns && kRestartCalls ? SA_RESTART : 0);
  auto install = [&action](int signalNumber) {
    // a signal ignored when the run started (nohup, a background job) stays ignored
    if (gIgnoredAtStart[signalNumber]) return;
    ::sigaction(signalNumber, &action, nullptr);
  };
  for (int signalNumber : kInterruptSignals) install(signalNumber);
#ifdef SIGRTMIN
  for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX && signalNumber < NSIG;
       ++signalNumber) {
    if (signalNumber != wakeSignal()) install(signalNumber);
  }
#endif
  // the wake-up itself cuts short the call it lands in, also when the
  // process was started with it blocked
  action.sa_flags = SA_SIGINFO;
  if (!gIgnoredAtStart[wakeSignal()] || gWakerRuns) ::sigaction(wakeSignal(), &action, nullptr);
  if (gWakerRuns) {
    sigset_t wake;
    ::sigemptyset(&wake);
    ::sigaddset(&wake, wakeSignal());
    ::pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);
  }
}

const std::atomic<int>& interruptRequest() {
  return gInterruptRequest;
}

bool finishingGraceOver() {
  const long long at = gInterruptedAt.load();
  return at != 0 && monotonicMilliseconds() - at >= kFinishingGraceMilliseconds;
}

void endAsInterrupted(int interruption) {
  // the other threads take no signals; the waker has nothing left to wake
  gRunThreadWaits.store(false);
  ::signal(interruption, SIG_DFL);
  sigset_t only;
  ::sigemptyset(&only);
  ::sigaddset(&only, interruption);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(interruption);
  // a signal whose default is not to end the process: end as a shell would say
  std::_Exit(128 + interruption);
}
