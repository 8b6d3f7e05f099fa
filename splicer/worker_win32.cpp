// The worker thread on Windows: none yet. Reading an input ahead needs a copy
// by offset that leaves the input's position alone while another thread
// reads at it, which a synchronous Windows handle does not give (ReadFile at
// an offset moves the file pointer), so the splicer does all its work on the
// main thread here.
#include "splicer/file.h"

bool startWorker(void (*)(void*), void*) {
  return false;
}

void joinWorker() {}

void lockShared() {}

void unlockShared() {}

void waitShared() {}

void wakeShared() {}
