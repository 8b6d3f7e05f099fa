// Interruptions: the signals (POSIX) and console events (Windows) that ask a
// run to stop, the request they leave, how long the GOP under way may still
// be finished, and how the process ends once the output is back at its
// commit point. Also the threads of the join that take no interruptions. One source
// file per platform (interrupt_posix.cpp, interrupt_win32.cpp).
#pragma once

#include <atomic>
#include <functional>
#include <thread>

// Interruptions by the user or the system. On POSIX every signal whose
// default action ends the process and that can be caught, but for faults
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT end it as they
// always do): SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
// SIGVTALRM, SIGPROF, SIGXCPU, SIGPWR, SIGSTKFLT, SIGPOLL, SIGLOST and SIGEMT
// where the system has them, the real-time signals, and SIGPIPE and SIGXFSZ
// sent by another process (the kernel's own, for a write of this process,
// the write's error reports). On Windows Ctrl-C, Ctrl-Break, a closed
// console, log-off and shutdown. A signal ignored when the process started
// stays ignored. Once installed, an interruption only sets the request that
// interruptRequest() shows (the number of the signal, 0 while there is
// none); the run acts on it at its next step, and every call that waits on
// another program (the open of a FIFO, a read or a write of a pipe) returns.
void installInterruptHandlers();
const std::atomic<int>& interruptRequest();

// The run's interruption request as every part of the join reads it: the
// command line builds it over interruptRequest(), a test or the fuzzer over a
// request of its own, and the default one is never asked. Passed where it is
// read (the splicer, the ledger, the search thread's loop, the output's
// writes and the reads and opens that wait), so that a caller's own request
// reaches every wait and write. Cheap to copy: it only points at the
// request. asked() is one load of the atomic, as the hot loops read it.
class Interruption {
 public:
  Interruption() : request_(&kNever) {}
  explicit Interruption(const std::atomic<int>& request) : request_(&request) {}
  bool asked() const { return request_->load() != 0; }
  // The number of the signal that asked for it (the request's value), 0 while
  // none is asked.
  int signal() const { return request_->load(); }

 private:
  inline static const std::atomic<int> kNever{0};
  const std::atomic<int>* request_;
};

// The finishing grace: how long after an interruption the GOP under way may
// still be finished where stopping inside it costs (the rule:
// GopLedger::stopsNow; a write that waits on a pipe, OutputFile::writeAt,
// gives up at its end too). finishingGraceOver() says whether the grace is
// over: it counts from the signal, and an interruption that came by no
// signal (a caller's own request) has no moment and no end to its grace. On
// Windows an interruption ends the run at once (the grace is always over
// there).
constexpr long long kFinishingGraceMilliseconds = 300;
bool finishingGraceOver();

// Ends the process as the interruption would have ended it.
[[noreturn]] void endAsInterrupted(int interruption);

// Starts `work` on a new thread that takes no interruptions (signals stay with
// the thread that handles them) and whose calls that wait are cut short by
// one all the same.
std::thread startSearchThread(std::function<void()> work);
