// <windows.h> as the splicer's Windows files include it, and Windows' own
// lock held for a scope. The threads of the Windows build hand blocks and
// lines over with SRW locks and condition variables: the C++ library's mutex
// and condition variable go through the runtime's POSIX layer, whose
// hand-over costs ten times as much (under Wine 175 us against 18).
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

class Hold {
 public:
  explicit Hold(SRWLOCK* lock) : lock_(lock) { ::AcquireSRWLockExclusive(lock_); }
  ~Hold() { ::ReleaseSRWLockExclusive(lock_); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  SRWLOCK* lock_;
};
