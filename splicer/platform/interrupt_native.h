// What the platform's files ask of the interruptions (see interrupt.h): a
// mark around each call that may wait on another program, so that an
// interruption can cut it short. Only the platform's source files include
// this.
#pragma once

#include "splicer/platform/interrupt.h"

// Windows: a thread whose waiting calls an interruption can cut short.
struct CancellableThread;

// Marks a call of the join that may wait as long as another program, a server
// or a medium takes (the open of a FIFO, a read or a write of a pipe; on
// Windows every open, read and write): while it lasts, an interruption cuts
// the call short. The call is not to be made once an interruption is asked
// for (interrupted()): the request is set before the cut, so a call that
// starts after it sees the request. `interruption` is the caller's request;
// the cut itself comes from the signal handlers (the console's control
// handler), so a request of the caller's own stops the call before it waits,
// not while it waits.
class WaitingCall {
 public:
  explicit WaitingCall(Interruption interruption);
  ~WaitingCall();
  WaitingCall(const WaitingCall&) = delete;
  WaitingCall& operator=(const WaitingCall&) = delete;
  bool interrupted() const { return interruption_.asked(); }

 private:
  Interruption interruption_;
  CancellableThread* slot_;  // Windows: the calling thread's; null where it has none
};

#ifdef _WIN32
// Makes the calling thread's waiting calls cancellable, until
// forgetCancellableThread: the search thread's, and the copier's reader's. The run's
// own thread is noted when the handlers are installed. Past the slots there
// are, a thread is not.
void noteCancellableThread();
void forgetCancellableThread();
// Whether a join's output is open (OutputFile::open to its close): only
// then does the control handler wait for the run after the events that end
// the process when it returns.
void noteJoinWrites(bool writes);
#endif

#ifndef _WIN32
// At the process's start (prepareProcess, process.h): notes which signals
// are ignored, which stay so, and ignores SIGPIPE, so that a closed report
// pipe does not end the process, and SIGXFSZ, so that a write past a
// file-size limit fails and says so, until the interruption handlers take
// them over.
void noteSignalsAtStart();
#endif
