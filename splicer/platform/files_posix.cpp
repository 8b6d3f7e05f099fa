// Files on POSIX systems: plain descriptors, 64-bit offsets, the opens of
// the inputs and of the output, reads, writes, cuts, and copies by offset
// in the kernel (copy_file_range) where it can copy between the two files.
// A file's identity, the output's locks and its reserved room have files of
// their own (file_identity_posix.cpp, output_locks_posix.cpp,
// output_room_posix.cpp). The run's own thread (the joiner) opens, writes,
// copies and closes; the search thread reads the regular input it was
// handed (readInputFile) and nothing else.
#include "splicer/platform/files_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "splicer/platform/files.h"
#include "splicer/platform/files_native.h"
#include "splicer/platform/filesystem.h"
#include "splicer/platform/interrupt.h"
#include "splicer/platform/interrupt_native.h"

#ifdef __linux__
#include <sys/statfs.h>
#include <sys/syscall.h>
#endif

// Every offset and length of a file is 64 bits wide, on a 32-bit system too
// (the splicer builds with _FILE_OFFSET_BITS=64): inputs pass 4 GiB.
static_assert(sizeof(off_t) == 8, "off_t must be 64 bits wide: build with _FILE_OFFSET_BITS=64");

// Opens `path`. The open of a FIFO waits for the other end; an interruption
// ends the wait (-1, errno EINTR).
int openRetrying(const char* path, int flags, mode_t mode, Interruption interruption) {
  for (;;) {
    WaitingCall wait(interruption);
    if (wait.interrupted()) {
      errno = EINTR;
      return -1;
    }
    int fd = ::open(path, flags | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

namespace {

#ifdef __linux__
// Whether the kernel copies between the two files at all: a copy of nothing
// is refused between two file systems that cannot copy to each other (EXDEV),
// and by a kernel without the call. Any other refusal (an output opened for
// appending, say) is left to the copies themselves.
bool kernelCopiesBetween(int input, int output) {
#ifdef SYS_copy_file_range
  loff_t inputOffset = 0;
  long result;
  do {
    result = ::syscall(SYS_copy_file_range, input, &inputOffset, output, nullptr, 0, 0u);
  } while (result < 0 && errno == EINTR);
  return result == 0 || (errno != EXDEV && errno != ENOSYS);
#else
  (void)input;
  (void)output;
  return false;
#endif
}
#endif

}  // namespace

bool openInputFile(const char* path, InputFile* file, Interruption interruption) {
  int fd = openRetrying(path, O_RDONLY, 0, interruption);
  if (fd < 0) return false;
  mode_t mode = 0;
  if (!identifyDescriptor(fd, &file->identity, &mode) || S_ISDIR(mode)) {
    ::close(fd);
    return false;
  }
  file->handle = fd;
  file->isOpen = true;
  file->interruption = interruption;
  file->isSeekable = S_ISREG(mode) || S_ISBLK(mode);
  file->size = S_ISREG(mode) ? file->identity.size : kUnknownSize;
  file->identityKnown = true;
#ifdef POSIX_FADV_SEQUENTIAL
  if (S_ISREG(mode)) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  return true;
}

bool inputOpens(const char* path) {
  // not for a FIFO: the open does not wait
  const int fd = openRetrying(path, O_RDONLY, 0, Interruption());
  if (fd < 0) return false;
  struct stat status;
  const bool opens = ::fstat(fd, &status) == 0 && !S_ISDIR(status.st_mode);
  ::close(fd);
  return opens;
}

void fileSystemOf(NativeHandle handle, std::uint32_t* type, std::uint32_t* blockSize) {
  *type = 0;
  *blockSize = 0;
#ifdef __linux__
  struct statfs fileSystem;
  if (::fstatfs(handle, &fileSystem) == 0) {
    *type = static_cast<std::uint32_t>(fileSystem.f_type);
    if (fileSystem.f_bsize > 0) *blockSize = static_cast<std::uint32_t>(fileSystem.f_bsize);
  }
#else
  (void)handle;
#endif
}

bool isCuttableFile(NativeHandle handle) {
  struct stat status;
  return ::fstat(handle, &status) == 0 && S_ISREG(status.st_mode);
}

bool isLockedDevice(NativeHandle handle) {
  struct stat status;
  return ::fstat(handle, &status) == 0 && S_ISBLK(status.st_mode);
}

bool descriptorLeft() {
  // a file no run locks
  int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  return errno != EMFILE && errno != ENFILE;
}

bool writesAppend(NativeHandle handle) {
  int flags = ::fcntl(handle, F_GETFL);
  return flags >= 0 && (flags & O_APPEND) != 0;
}

bool fileLength(NativeHandle handle, std::uint64_t* length, Interruption) {
  struct stat status;
  if (::fstat(handle, &status) != 0) return false;
  *length = static_cast<std::uint64_t>(status.st_size);
  return true;
}

bool filePosition(NativeHandle handle, std::uint64_t* position) {
  off_t at = ::lseek(handle, 0, SEEK_CUR);
  if (at < 0) return false;
  *position = static_cast<std::uint64_t>(at);
  return true;
}

bool placeFile(NativeHandle handle, std::uint64_t position) {
  return ::lseek(handle, static_cast<off_t>(position), SEEK_SET) >= 0;
}

bool cutFile(NativeHandle handle, std::uint64_t length, bool writeOnThere, Interruption) {
  int result;
  do {
    result = ::ftruncate(handle, static_cast<off_t>(length));
  } while (result != 0 && errno == EINTR);
  if (result != 0) return false;
  return !writeOnThere || placeFile(handle, length);
}

bool lastCutRefusedInUse() {
  return false;
}

bool closeFile(NativeHandle handle) {
  // on Linux the descriptor is gone even when close is interrupted
  return ::close(handle) == 0 || errno == EINTR;
}

long long readFileAt(NativeHandle handle, std::uint64_t offset, unsigned char* destination,
                     std::size_t size, Interruption) {
  for (;;) {
    ssize_t count = ::pread(handle, destination, size, static_cast<off_t>(offset));
    if (count >= 0) return count;
    if (errno != EINTR) return kReadError;
  }
}

OutputOpened OutputFile::open(const char* path, Interruption interruption) {
  interruption_ = interruption;
  // not emptied when opened: first the lock, then the cut
  int fd = openRetrying(path, O_WRONLY | O_CREAT, 0666, interruption_);
  if (fd < 0) return OutputOpened::kCannotCreate;
  return adopt(fd, true);
}

OutputOpened OutputFile::openStandardOutput(Interruption interruption) {
  interruption_ = interruption;
  int fd;
  do {
    fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return OutputOpened::kCannotCreate;
  return adopt(fd, false);
}

long long readInputFile(InputFile* file, unsigned char* destination, std::size_t capacity) {
  // only a pipe or a device can keep a read waiting, and only the run's own
  // thread reads one (the search beside the copies reads regular files)
  if (file->isSeekable) {
    for (;;) {
      ssize_t count = ::read(file->handle, destination, capacity);
      if (count >= 0) return count;
      if (errno != EINTR) return kReadError;
    }
  }
  for (;;) {
    WaitingCall wait(file->interruption);
    // a pipe that keeps the run waiting must not keep an interrupted run
    if (wait.interrupted()) return kReadInterrupted;
    ssize_t count = ::read(file->handle, destination, capacity);
    if (count >= 0) return count;
    if (errno != EINTR) return kReadError;
  }
}

Written OutputFile::writeAt(std::uint64_t at, const unsigned char* bytes, std::size_t size) {
  reserveAhead(at, size);
  // A regular file takes a write at once. A pipe or a device can keep it
  // waiting for as long as its reader takes: an interruption cuts that short.
  const bool mayWait = !canCut();
  std::uint64_t took = 0;
  while (size > 0) {
    ssize_t count;
    if (mayWait) {
      WaitingCall wait(interruption_);
      // what it took of the GOP being written stays: it may still finish it
      if (wait.interrupted() && finishingGraceOver()) return Written{took, CopyResult::kWriteError};
      count = ::write(handle_, bytes, size);
    } else {
      count = ::write(handle_, bytes, size);
    }
    if (count < 0 && errno == EINTR) {
      // the write fails, and the output is cut back to its commit point
      if (!mayWait && interruption_.asked()) return Written{took, CopyResult::kWriteError};
      continue;
    }
    if (count <= 0) return Written{took, CopyResult::kWriteError};
    took += static_cast<std::uint64_t>(count);
    bytes += count;
    size -= static_cast<std::size_t>(count);
  }
  return Written{took, CopyResult::kDone};
}

Written OutputFile::copyBytes(InputFile* input, std::uint64_t offset, std::uint64_t size,
                              CopyScratch scratch, CopyPath* path) {
  const std::uint64_t at = end();
  reserveAhead(at, size);
  std::uint64_t wrote = 0;
#if defined(__linux__) && defined(SYS_copy_file_range)
  // up to here the copy goes in calls of its own: the bytes in front of the
  // first block boundary where the rest can be shared
  std::uint64_t headEnd = offset;
  if (size > 0 && wouldShareBlocks(input, offset, path)) {
    const std::uint64_t into = offset % path->shareBlockSize;
    if (into != 0) headEnd = offset + (path->shareBlockSize - into);
  }
  while (size > 0 && !path->kernelCopyFailed) {
    loff_t inputOffset = static_cast<loff_t>(offset);
    std::uint64_t limit = offset < headEnd ? std::min(size, headEnd - offset) : size;
    std::size_t want =
        limit < (std::uint64_t{1} << 30) ? static_cast<std::size_t>(limit) : (std::size_t{1} << 30);
    ssize_t count =
        ::syscall(SYS_copy_file_range, input->handle, &inputOffset, handle_, nullptr, want, 0u);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      // Not every pair of files copies in the kernel (EXDEV, EINVAL, ENOSYS,
      // EOPNOTSUPP, or nothing copied). Whatever the failure, the plain copy
      // takes over from here, and it tells a read error from a write error.
      path->kernelCopyFailed = true;
      break;
    }
    wrote += static_cast<std::uint64_t>(count);
    offset += static_cast<std::uint64_t>(count);
    size -= static_cast<std::uint64_t>(count);
  }
#else
  (void)path;
#endif
  // read by offset, so the input's position stays
  if (size > 0) path->readAndWritten = true;
  const Written rest = copyThroughScratch(input->handle, offset, size, at + wrote, scratch);
  return Written{wrote + rest.bytes, rest.result};
}

bool OutputFile::wouldShareBlocks(const InputFile* input, std::uint64_t offset, CopyPath* path) {
#ifdef __linux__
  if (!path->sharingKnown) {
    path->sharingKnown = true;
    if (input->isSeekable && canCut() && fileSystemFacts(fileSystemType_).sharesBlocks &&
        fileSystemBlock_ > 0 && kernelCopiesBetween(input->handle, handle_)) {
      path->shareBlockSize = fileSystemBlock_;
    }
  }
  return path->shareBlockSize != 0 && !path->kernelCopyFailed &&
         (offset - end()) % path->shareBlockSize == 0;
#else
  (void)input;
  (void)offset;
  (void)path;
  return false;
#endif
}

void closeInputFile(InputFile* file) {
  if (!file->isOpen) return;
  ::close(file->handle);
  file->isOpen = false;
}

bool canReadBesideCopies() {
  return true;
}

bool OutputFile::takesWritesBestFrom(const InputFile* input) const {
#ifdef __linux__
  // tmpfs takes the kernel's copies faster; a network file system may make
  // them on the server
  return fileSystemFacts(fileSystemType_).writesBeatCopies ||
         !kernelCopiesBetween(input->handle, handle_);
#else
  (void)input;
  return false;
#endif
}

bool OutputFile::cutWaitsForWriteBack() const {
#ifdef __linux__
  return fileSystemFacts(fileSystemType_).cutWaits;
#else
  return false;
#endif
}

unsigned usableProcessors() {
#ifdef __linux__
  cpu_set_t allowed;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    int count = CPU_COUNT(&allowed);
    return count > 0 ? static_cast<unsigned>(count) : 1u;
  }
#endif
  unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? count : 1u;
}
