// The worker thread on POSIX systems: POSIX threads, one mutex and one
// condition variable.
#include <pthread.h>
#include <signal.h>

#include "splicer/file.h"

namespace {

pthread_t gWorker;
pthread_mutex_t gSharedLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t gSharedCondition = PTHREAD_COND_INITIALIZER;

struct WorkerStart {
  void (*work)(void*);
  void* context;
};
WorkerStart gWorkerStart;

void* runWorker(void*) {
  gWorkerStart.work(gWorkerStart.context);
  return nullptr;
}

}  // namespace

bool startWorker(void (*work)(void* context), void* context) {
  gWorkerStart = WorkerStart{work, context};
  sigset_t all;
  sigset_t previous;
  // signals stay with the main thread
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  bool started = ::pthread_create(&gWorker, nullptr, runWorker, nullptr) == 0;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return started;
}

void joinWorker() {
  ::pthread_join(gWorker, nullptr);
}

void lockShared() {
  ::pthread_mutex_lock(&gSharedLock);
}

void unlockShared() {
  ::pthread_mutex_unlock(&gSharedLock);
}

void waitShared() {
  ::pthread_cond_wait(&gSharedCondition, &gSharedLock);
}

void wakeShared() {
  ::pthread_cond_broadcast(&gSharedCondition);
}
