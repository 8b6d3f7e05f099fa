// Files on POSIX systems: plain descriptors, 64-bit offsets, copy_file_range
// for copies that never leave the kernel, and signals as interruptions.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>

#include "splicer/file.h"
#include "splicer/placement.h"

#ifdef __linux__
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#endif

namespace {

// The one piece of state a signal handler can reach.
std::atomic<int> gInterruptRequest{0};

constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

void requestInterrupt(int signalNumber) {
  // the first interruption decides how the run ends
  int none = 0;
  gInterruptRequest.compare_exchange_strong(none, signalNumber);
}

int openRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

FileIdentity identityOf(const struct stat& status) {
  FileIdentity identity{static_cast<std::uint64_t>(status.st_dev), 0,
                        static_cast<std::uint64_t>(status.st_ino)};
  identity.regular = S_ISREG(status.st_mode);
  identity.size = static_cast<std::uint64_t>(status.st_size);
  identity.modified = static_cast<std::uint64_t>(status.st_mtim.tv_sec) * 1000000000u +
                      static_cast<std::uint64_t>(status.st_mtim.tv_nsec);
  return identity;
}

bool identifyDescriptor(int fd, FileIdentity* identity) {
  struct stat status;
  if (::fstat(fd, &status) != 0) return false;
  *identity = identityOf(status);
  return true;
}

// Copies with read and write. Reads by offset, so the input's position stays.
// A scratch of more than a page holds each block where it copies fastest.
CopyResult copyThroughBuffer(InputFile* input, std::uint64_t offset, std::uint64_t size,
                             OutputFile* output, unsigned char* scratch, std::size_t scratchSize) {
  while (size > 0) {
    const BlockPlace block = placeBlock(scratch, scratchSize, offset, output->bytesWritten);
    std::size_t want = size < block.room ? static_cast<std::size_t>(size) : block.room;
    ssize_t count;
    do {
      count = ::pread(input->handle, block.start, want, static_cast<off_t>(offset));
    } while (count < 0 && errno == EINTR);
    // the input was shorter than what was scanned of it: it changed under us
    if (count <= 0) return CopyResult::kReadError;
    if (!writeOutputFile(output, block.start, static_cast<std::size_t>(count))) {
      return CopyResult::kWriteError;
    }
    offset += static_cast<std::uint64_t>(count);
    size -= static_cast<std::uint64_t>(count);
  }
  return CopyResult::kDone;
}

}  // namespace

bool identifyPath(const char* path, FileIdentity* identity) {
  struct stat status;
  if (::stat(path, &status) != 0 || S_ISDIR(status.st_mode)) return false;
  *identity = identityOf(status);
  return true;
}

bool identifyOutput(const OutputFile* file, FileIdentity* identity) {
  return identifyDescriptor(file->handle, identity);
}

bool identifyStandardOutput(FileIdentity* identity) {
  return identifyDescriptor(STDOUT_FILENO, identity);
}

bool openInputFile(const char* path, InputFile* file) {
  int fd = openRetrying(path, O_RDONLY, 0);
  if (fd < 0) return false;
  struct stat status;
  if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
    ::close(fd);
    return false;
  }
  file->handle = fd;
  file->isOpen = true;
  file->isSeekable = S_ISREG(status.st_mode) || S_ISBLK(status.st_mode);
  file->size = S_ISREG(status.st_mode) ? static_cast<std::uint64_t>(status.st_size) : kUnknownSize;
#ifdef POSIX_FADV_SEQUENTIAL
  if (S_ISREG(status.st_mode)) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  return true;
}

namespace {

// Locks a regular-file output and sets up what the run writes from `start`
// on. False when another run holds the lock (file->inUse) or the tail cannot
// be cut; the descriptor is closed then.
bool takeOutput(int fd, bool cutFromStart, OutputFile* file) {
  struct stat status;
  *file = OutputFile{};
  file->handle = fd;
  file->canCut = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  if (file->canCut) {
    int result;
    do {
      result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0 && errno == EWOULDBLOCK) {
      file->inUse = true;
      ::close(fd);
      return false;
    }
    // a file system without locks (some network ones) is written unlocked
    file->locked = result == 0;
    int flags = ::fcntl(fd, F_GETFL);
    file->appends = flags >= 0 && (flags & O_APPEND) != 0;
    off_t start = file->appends ? status.st_size : ::lseek(fd, 0, SEEK_CUR);
    if (start < 0) start = 0;
    file->startBytes = static_cast<std::uint64_t>(start);
    if (cutFromStart && status.st_size > start) {
      do {
        result = ::ftruncate(fd, start);
      } while (result != 0 && errno == EINTR);
      if (result != 0) {
        if (file->locked) ::flock(fd, LOCK_UN);
        ::close(fd);
        return false;
      }
    } else if (status.st_size > start) {
      // bytes behind the run's start that the run replaces: cut off at the end
      file->hasTail = true;
    }
  }
  file->isOpen = true;
  file->bytesWritten = file->startBytes;
  file->committedBytes = file->startBytes;
  return true;
}

}  // namespace

bool openOutputFile(const char* path, OutputFile* file) {
  *file = OutputFile{};
  // not emptied when opened: first the lock, then the cut
  int fd = openRetrying(path, O_WRONLY | O_CREAT, 0666);
  if (fd < 0) return false;
  return takeOutput(fd, true, file);
}

bool openStandardOutputAsOutput(OutputFile* file) {
  *file = OutputFile{};
  int fd;
  do {
    fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  return takeOutput(fd, false, file);
}

void reserveOutputSpace(OutputFile* file, std::uint64_t size) {
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
  if (!file->canCut || size == 0) return;
  // On tmpfs the room is memory: reserving it allocates and zeroes every page
  // at once, which the writes would have done anyway, and the zeroing costs
  // a pass over the whole output (6 % of a join in /dev/shm).
  struct statfs fileSystem;
  if (::fstatfs(file->handle, &fileSystem) == 0 && fileSystem.f_type == TMPFS_MAGIC) return;
  int result;
  do {
    result = ::fallocate(file->handle, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
  } while (result != 0 && errno == EINTR);
  file->reserved = result == 0;
#else
  (void)file;
  (void)size;
#endif
}

std::uint64_t regularFileSize(const char* path) {
  struct stat status;
  if (::stat(path, &status) != 0 || !S_ISREG(status.st_mode)) return 0;
  return static_cast<std::uint64_t>(status.st_size);
}

long long readInputFile(InputFile* file, unsigned char* destination, std::size_t capacity) {
  for (;;) {
    ssize_t count = ::read(file->handle, destination, capacity);
    if (count >= 0) return count;
    if (errno != EINTR) return kReadError;
    // a pipe that keeps the run waiting must not keep an interrupted run
    if (gInterruptRequest.load() != 0) return kReadInterrupted;
  }
}

bool writeOutputFile(OutputFile* file, const unsigned char* source, std::size_t size) {
  while (size > 0) {
    ssize_t count = ::write(file->handle, source, size);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    file->bytesWritten += static_cast<std::uint64_t>(count);
    source += count;
    size -= static_cast<std::size_t>(count);
  }
  return true;
}

CopyResult copyInputRange(InputFile* input, std::uint64_t offset, std::uint64_t size,
                          OutputFile* output, unsigned char* scratch, std::size_t scratchSize,
                          CopyPath* path) {
#if defined(__linux__) && defined(SYS_copy_file_range)
  while (size > 0 && !path->kernelCopyFailed) {
    loff_t inputOffset = static_cast<loff_t>(offset);
    std::size_t want =
        size < (std::uint64_t{1} << 30) ? static_cast<std::size_t>(size) : (std::size_t{1} << 30);
    ssize_t count = ::syscall(SYS_copy_file_range, input->handle, &inputOffset, output->handle,
                              nullptr, want, 0u);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      // Not every pair of files copies in the kernel (EXDEV, EINVAL, ENOSYS,
      // EOPNOTSUPP, or nothing copied). Whatever the failure, the plain copy
      // takes over from here, and it tells a read error from a write error.
      path->kernelCopyFailed = true;
      break;
    }
    output->bytesWritten += static_cast<std::uint64_t>(count);
    offset += static_cast<std::uint64_t>(count);
    size -= static_cast<std::uint64_t>(count);
  }
#else
  (void)path;
#endif
  return copyThroughBuffer(input, offset, size, output, scratch, scratchSize);
}

bool truncateOutputFile(OutputFile* file, std::uint64_t size) {
  int result;
  do {
    result = ::ftruncate(file->handle, static_cast<off_t>(size));
  } while (result != 0 && errno == EINTR);
  if (result != 0) return false;
  if (::lseek(file->handle, static_cast<off_t>(size), SEEK_SET) < 0) return false;
  file->bytesWritten = size;
  if (file->committedBytes > size) file->committedBytes = size;
  file->hasTail = false;
  return true;
}

bool rewindOutput(OutputFile* file) {
  if (!file->canCut || file->bytesWritten == file->committedBytes) return true;
  // every write of an output opened for appending goes to its end
  if (file->appends) return truncateOutputFile(file, file->committedBytes);
  if (::lseek(file->handle, static_cast<off_t>(file->committedBytes), SEEK_SET) < 0) return false;
  file->bytesWritten = file->committedBytes;
  file->hasTail = true;
  return true;
}

bool isSameFile(const InputFile* input, const OutputFile* output) {
  FileIdentity inputIdentity;
  FileIdentity outputIdentity;
  return identifyDescriptor(input->handle, &inputIdentity) &&
         identifyOutput(output, &outputIdentity) && sameIdentity(inputIdentity, outputIdentity);
}

void closeInputFile(InputFile* file) {
  if (!file->isOpen) return;
  ::close(file->handle);
  file->isOpen = false;
}

bool closeOutputFile(OutputFile* file) {
  if (!file->isOpen) return true;
  // a cut to the file's own length also gives back the reserved blocks behind it
  bool cut = true;
  if (file->reserved || file->hasTail) {
    int result;
    do {
      result = ::ftruncate(file->handle, static_cast<off_t>(file->bytesWritten));
    } while (result != 0 && errno == EINTR);
    cut = result == 0;
  }
  file->isOpen = false;
  // standard output's open file stays open after the run: the lock goes now
  if (file->locked) ::flock(file->handle, LOCK_UN);
  // on Linux the descriptor is gone even when close is interrupted
  bool closed = ::close(file->handle) == 0 || errno == EINTR;
  return cut && closed;
}

void printReport(std::FILE* stream, const char* format, std::va_list arguments) {
  std::vfprintf(stream, format, arguments);
}

bool canReadBesideCopies() {
  return true;
}

bool outputTakesWritesBest(const OutputFile* output) {
#ifdef __linux__
  // tmpfs takes the kernel's copies faster; a network file system may make
  // them on the server; others are not measured
  struct statfs fileSystem;
  return ::fstatfs(output->handle, &fileSystem) == 0 && fileSystem.f_type == EXT4_SUPER_MAGIC;
#else
  (void)output;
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

std::thread startWorkerThread(std::function<void()> work) {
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

void prepareProcess() {
  ::signal(SIGPIPE, SIG_IGN);
  // past a file-size limit, say so and end with the write error status
  ::signal(SIGXFSZ, SIG_IGN);
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      // open takes the lowest free descriptor, which is this one
      ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    }
  }
}

void installInterruptHandlers() {
  struct sigaction action {};
  action.sa_handler = requestInterrupt;
  ::sigemptyset(&action.sa_mask);
  // no SA_RESTART: a read that waits on a pipe returns, and the run stops
  action.sa_flags = 0;
  for (int signalNumber : kInterruptSignals) {
    struct sigaction previous {};
    // a signal ignored when the run started (nohup, a background job) stays ignored
    if (::sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
      continue;
    }
    ::sigaction(signalNumber, &action, nullptr);
  }
}

const std::atomic<int>& interruptRequest() {
  return gInterruptRequest;
}

void endAsInterrupted(int interruption) {
  ::signal(interruption, SIG_DFL);
  sigset_t only;
  ::sigemptyset(&only);
  ::sigaddset(&only, interruption);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(interruption);
  // a signal whose default is not to end the process: end as a shell would say
  std::_Exit(128 + interruption);
}
