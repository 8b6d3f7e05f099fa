// Fault injection for the end-to-end tests: a shared library that the tests
// load into gopjoin with LD_PRELOAD (Linux only), so that read and close
// errors that a healthy disk never gives can be provoked for real.
//
//   GOPJOIN_FAULT_READ_PATH, GOPJOIN_FAULT_READ_OFFSET: reading the file at
//     that absolute canonical path fails with EIO from that byte offset on, as
//     on a disk with a bad sector there. A read that reaches the offset first
//     delivers the bytes in front of it, so the fault lands at the same byte
//     whatever block size the reader uses.
//   GOPJOIN_FAULT_COPY_ONLY: with a read fault, only the copies by offset
//     (copy_file_range, pread) meet it; plain reads go through, so the search
//     passes the bad sector and the copy behind it fails.
//   GOPJOIN_FAULT_NO_KERNEL_COPY: copy_file_range of one byte or more fails
//     with EOPNOTSUPP, as on a FUSE file system whose daemon has no such call
//     (a copy of nothing succeeds), so the tool copies through its own buffer.
//   GOPJOIN_FAULT_CROSS_DEVICE: every copy_file_range fails with EXDEV, as
//     between two file systems.
//   GOPJOIN_FAULT_CLOSE_PATH: closing the file at that path fails with EIO;
//     the descriptor is closed all the same, as Linux does.
//   GOPJOIN_COUNT_READS_PATH, GOPJOIN_COUNT_READS_LOG: the bytes that reads
//     (plain and by offset) delivered from the file at that path are written to the log file
//     when the process ends, one decimal number, and behind it the largest
//     lead those reads ever had over what copy_file_range had copied from it.
//   GOPJOIN_SLOW_COPY_MS: every copy_file_range call first sleeps that long,
//     as towards a slow disk.
//   GOPJOIN_FAULT_CUT_PATH: cutting the file at that path (ftruncate) fails
//     with EIO and leaves it as it was.
//   GOPJOIN_FAULT_SEEK_PATH: moving the position of the file at that path
//     (lseek) fails with EIO and leaves it where it was.
//   GOPJOIN_FAULT_PARTIAL_RESERVE: every fallocate reserves the first half of
//     what it was asked, then fails with ENOSPC, as ext4 does on a disk with
//     too little room.
//
// copy_file_range is met both as the C library's function and as the raw
// system call through syscall(2).
// Files are told apart by the target of /proc/self/fd/N, looked up once per
// descriptor and forgotten when the descriptor is closed.
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

namespace {

enum FdKind : unsigned char {
  kUnknown = 0,
  kOther,
  kFaultyInput,
  kFaultyOutput,
  kCountedInput,
  kUncuttable,
  kUnseekable
};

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
    } else if (pathIs(target, "GOPJOIN_COUNT_READS_PATH")) {
      kind = kCountedInput;
    } else if (pathIs(target, "GOPJOIN_FAULT_CLOSE_PATH")) {
      kind = kFaultyOutput;
    } else if (pathIs(target, "GOPJOIN_FAULT_CUT_PATH")) {
      kind = kUncuttable;
    } else if (pathIs(target, "GOPJOIN_FAULT_SEEK_PATH")) {
      kind = kUnseekable;
    }
  }
  gFdKind[fd] = kind;
  return kind;
}

bool copiesOnly() {
  return getenv("GOPJOIN_FAULT_COPY_ONLY") != nullptr;
}

// What plain reads of the counted input delivered, what was copied from it,
// and the largest difference seen after a read; written out at exit.
unsigned long long gCountedBytes = 0;
unsigned long long gCopiedBytes = 0;
unsigned long long gLargestLead = 0;

struct CountLog {
  ~CountLog() {
    const char* log = getenv("GOPJOIN_COUNT_READS_LOG");
    if (log == nullptr) return;
    FILE* file = fopen(log, "w");
    if (file == nullptr) return;
    fprintf(file, "%llu %llu\n", gCountedBytes, gLargestLead);
    fclose(file);
  }
} gCountLog;

// Counts what a read of the counted input delivered.
void countRead(FdKind kind, ssize_t delivered) {
  if (kind != kCountedInput || delivered <= 0) return;
  unsigned long long read = __atomic_add_fetch(
      &gCountedBytes, static_cast<unsigned long long>(delivered), __ATOMIC_RELAXED);
  unsigned long long copied = __atomic_load_n(&gCopiedBytes, __ATOMIC_RELAXED);
  unsigned long long lead = read > copied ? read - copied : 0;
  unsigned long long largest = __atomic_load_n(&gLargestLead, __ATOMIC_RELAXED);
  while (lead > largest && !__atomic_compare_exchange_n(&gLargestLead, &largest, lead, true,
                                                        __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
  }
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
  FdKind kind = kindOf(fd);
  if (kind == kFaultyInput && !copiesOnly()) {
    ssize_t allowed = readableCount(lseek(fd, 0, SEEK_CUR), count);
    if (allowed < 0) return -1;
    count = static_cast<size_t>(allowed);
  }
  ssize_t delivered = realRead(fd, buffer, count);
  countRead(kind, delivered);
  return delivered;
}

// copy_file_range as the shim sees it, whichever way it was called: the
// bytes in front of a bad offset are copied, then EIO.
using RawSyscallFn = long (*)(long, ...);
static RawSyscallFn realSyscall() {
  static RawSyscallFn real = realFunction<RawSyscallFn>("syscall");
  return real;
}

static ssize_t copyRange(int inFd, loff_t* inOffset, int outFd, loff_t* outOffset, size_t count,
                         unsigned int flags) {
  if (getenv("GOPJOIN_FAULT_CROSS_DEVICE") != nullptr) {
    errno = EXDEV;
    return -1;
  }
  if (getenv("GOPJOIN_FAULT_NO_KERNEL_COPY") != nullptr && count > 0) {
    errno = EOPNOTSUPP;
    return -1;
  }
  if (const char* slow = getenv("GOPJOIN_SLOW_COPY_MS")) {
    struct timespec pause = {0, atol(slow) * 1000000L};
    nanosleep(&pause, nullptr);
  }
  FdKind kind = kindOf(inFd);
  if (kind == kFaultyInput) {
    off_t from = inOffset != nullptr ? *inOffset : lseek(inFd, 0, SEEK_CUR);
    ssize_t allowed = readableCount(from, count);
    if (allowed < 0) return -1;
    count = static_cast<size_t>(allowed);
  }
  ssize_t copied =
      realSyscall()(SYS_copy_file_range, inFd, inOffset, outFd, outOffset, count, flags);
  if (kind == kCountedInput && copied > 0) {
    __atomic_add_fetch(&gCopiedBytes, static_cast<unsigned long long>(copied), __ATOMIC_RELAXED);
  }
  return copied;
}

ssize_t copy_file_range(int inFd, loff_t* inOffset, int outFd, loff_t* outOffset, size_t count,
                        unsigned int flags) {
  return copyRange(inFd, inOffset, outFd, outOffset, count, flags);
}

long syscall(long number, ...) {
  va_list arguments;
  va_start(arguments, number);
  long a[6];
  for (long& argument : a) argument = va_arg(arguments, long);
  va_end(arguments);
  if (number == SYS_copy_file_range) {
    return copyRange(static_cast<int>(a[0]), reinterpret_cast<loff_t*>(a[1]),
                     static_cast<int>(a[2]), reinterpret_cast<loff_t*>(a[3]),
                     static_cast<size_t>(a[4]), static_cast<unsigned int>(a[5]));
  }
  return realSyscall()(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  static PreadFn realPread = realFunction<PreadFn>("pread");
  if (kindOf(fd) == kFaultyInput) {
    ssize_t allowed = readableCount(offset, count);
    if (allowed < 0) return -1;
    count = static_cast<size_t>(allowed);
  }
  ssize_t delivered = realPread(fd, buffer, count, offset);
  countRead(kindOf(fd), delivered);
  return delivered;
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
  ssize_t delivered = realPread64(fd, buffer, count, offset);
  countRead(kindOf(fd), delivered);
  return delivered;
}

using FtruncateFn = int (*)(int, off_t);
using LseekFn = off_t (*)(int, off_t, int);
using FallocateFn = int (*)(int, int, off_t, off_t);

int ftruncate(int fd, off_t length) {
  static FtruncateFn real = realFunction<FtruncateFn>("ftruncate");
  if (kindOf(fd) == kUncuttable) {
    errno = EIO;
    return -1;
  }
  return real(fd, length);
}

int ftruncate64(int fd, off_t length) {
  static FtruncateFn real = realFunction<FtruncateFn>("ftruncate64");
  if (kindOf(fd) == kUncuttable) {
    errno = EIO;
    return -1;
  }
  return real(fd, length);
}

off_t lseek(int fd, off_t offset, int whence) {
  static LseekFn real = realFunction<LseekFn>("lseek");
  if (kindOf(fd) == kUnseekable) {
    errno = EIO;
    return -1;
  }
  return real(fd, offset, whence);
}

off_t lseek64(int fd, off_t offset, int whence) {
  static LseekFn real = realFunction<LseekFn>("lseek64");
  if (kindOf(fd) == kUnseekable) {
    errno = EIO;
    return -1;
  }
  return real(fd, offset, whence);
}

static int reserve(FallocateFn real, int fd, int mode, off_t offset, off_t length) {
  if (getenv("GOPJOIN_FAULT_PARTIAL_RESERVE") == nullptr) return real(fd, mode, offset, length);
  if (length / 2 > 0) real(fd, mode, offset, length / 2);
  errno = ENOSPC;
  return -1;
}

int fallocate(int fd, int mode, off_t offset, off_t length) {
  static FallocateFn real = realFunction<FallocateFn>("fallocate");
  return reserve(real, fd, mode, offset, length);
}

int fallocate64(int fd, int mode, off_t offset, off_t length) {
  static FallocateFn real = realFunction<FallocateFn>("fallocate64");
  return reserve(real, fd, mode, offset, length);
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
