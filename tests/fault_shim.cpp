// Fault injection for the end-to-end tests: a shared library that the tests
// load into gopjoin with LD_PRELOAD (Linux only), so that read and close
// errors that a healthy disk never gives can be provoked for real.
//
//   GOPJOIN_FAULT_READ_PATH, GOPJOIN_FAULT_READ_OFFSET: reading the file at
//     that absolute canonical path fails with EIO from that byte offset on, as
//     on a disk with a bad sector there. A read that reaches the offset first
//     delivers the bytes in front of it, so the fault lands at the same byte
//     whatever block size the reader uses.
//   GOPJOIN_FAULT_CLOSE_PATH: closing the file at that path fails with EIO;
//     the descriptor is closed all the same, as Linux does.
//
// Files are told apart by the target of /proc/self/fd/N, looked up once per
// descriptor and forgotten when the descriptor is closed.
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

enum FdKind : unsigned char { kUnknown = 0, kOther, kFaultyInput, kFaultyOutput };

constexpr int kMaxTrackedFd = 4096;
FdKind gFdKind[kMaxTrackedFd];

using ReadFn = ssize_t (*)(int, void*, size_t);
using PreadFn = ssize_t (*)(int, void*, size_t, off_t);
using CloseFn = int (*)(int);

template <typename Fn>
Fn realFunction(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

bool pathIs(const char* target, const char* variable) {
  const char* wanted = getenv(variable);
  return wanted != nullptr && strcmp(target, wanted) == 0;
}

FdKind kindOf(int fd) {
  if (fd < 0 || fd >= kMaxTrackedFd) return kOther;
  if (gFdKind[fd] != kUnknown) return gFdKind[fd];
  char link[64];
  char target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t length = readlink(link, target, sizeof target - 1);
  FdKind kind = kOther;
  if (length > 0) {
    target[length] = '\0';
    if (pathIs(target, "GOPJOIN_FAULT_READ_PATH")) {
      kind = kFaultyInput;
    } else if (pathIs(target, "GOPJOIN_FAULT_CLOSE_PATH")) {
      kind = kFaultyOutput;
    }
  }
  gFdKind[fd] = kind;
  return kind;
}

off_t faultOffset() {
  const char* text = getenv("GOPJOIN_FAULT_READ_OFFSET");
  return text == nullptr ? 0 : static_cast<off_t>(strtoll(text, nullptr, 10));
}

// How many of `count` bytes from `position` on lie in front of the bad
// offset; -1 (with errno EIO) when none do.
ssize_t readableCount(off_t position, size_t count) {
  off_t bad = faultOffset();
  if (position >= bad) {
    errno = EIO;
    return -1;
  }
  off_t before = bad - position;
  return before < static_cast<off_t>(count) ? static_cast<ssize_t>(before)
                                            : static_cast<ssize_t>(count);
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* buffer, size_t count) {
  static ReadFn realRead = realFunction<ReadFn>("read");
  if (kindOf(fd) == kFaultyInput) {
    ssize_t allowed = readableCount(lseek(fd, 0, SEEK_CUR), count);
    if (allowed < 0) return -1;
    count = static_cast<size_t>(allowed);
  }
  return realRead(fd, buffer, count);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  static PreadFn realPread = realFunction<PreadFn>("pread");
  if (kindOf(fd) == kFaultyInput) {
    ssize_t allowed = readableCount(offset, count);
    if (allowed < 0) return -1;
    count = static_cast<size_t>(allowed);
  }
  return realPread(fd, buffer, count, offset);
}

// On 64-bit Linux off_t is 64 bits wide, so pread64 has the same shape.
static_assert(sizeof(off_t) == 8, "the shim is built for 64-bit Linux");
ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
  static PreadFn realPread64 = realFunction<PreadFn>("pread64");
  if (kindOf(fd) == kFaultyInput) {
    ssize_t allowed = readableCount(offset, count);
    if (allowed < 0) return -1;
    count = static_cast<size_t>(allowed);
  }
  return realPread64(fd, buffer, count, offset);
}

int close(int fd) {
  static CloseFn realClose = realFunction<CloseFn>("close");
  FdKind kind = kindOf(fd);
  if (fd >= 0 && fd < kMaxTrackedFd) gFdKind[fd] = kUnknown;
  int result = realClose(fd);
  if (kind == kFaultyOutput && result == 0) {
    errno = EIO;
    return -1;
  }
  return result;
}

}  // extern "C"
