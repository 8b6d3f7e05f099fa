// Files on POSIX systems: plain descriptors, 64-bit offsets, copy_file_range
// for copies that never leave the kernel, and signals as interruptions.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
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
  return FileIdentity{static_cast<std::uint64_t>(status.st_dev), 0,
                      static_cast<std::uint64_t>(status.st_ino)};
}

bool identifyDescriptor(int fd, FileIdentity* identity) {
  struct stat status;
  if (::fstat(fd, &status) != 0) return false;
  *identity = identityOf(status);
  return true;
}

#ifdef __linux__
// What a join meets on each file system, from measurements on loop-mounted
// images (doc/benchmark.md) and from what the kernel does. A file system that
// is not listed gets kOtherFileSystem: room reserved where the kernel allows
// it, and the kernel's copies beside the search.
struct FileSystemFacts {
  std::uint32_t type;  // statfs's f_type
  // Reserving the output's room ahead of the writes lays its blocks out at
  // once, for less than the writes would pay.
  bool reserve;
  // Large writes from the process cost less than the kernel's page by page
  // copies (or the kernel's copies are not to be had).
  bool writesBeatCopies;
  // Cutting a file waits for the write-back of its dirty pages.
  bool cutWaits;
  // copy_file_range shares whole blocks between two files of the file
  // system (reflink) where both offsets lie on block boundaries.
  bool sharesBlocks;
};

constexpr FileSystemFacts kOtherFileSystem{0, true, false, false, false};
constexpr FileSystemFacts kFileSystems[] = {
    // delayed allocation costs the kernel's copies per page; 256 KiB writes
    // into reserved room cost far less
    {EXT4_SUPER_MAGIC, true, true, false, false},
    // the room is memory: reserving it zeroes every page at once, which the
    // writes would have done anyway (6 % of a join in /dev/shm)
    {TMPFS_MAGIC, false, false, false, false},
    // While the file in memory is longer than on the disk, a truncate writes
    // it all out first (0.4 to 1 s for 2 GiB): the room a reservation takes
    // can only be given back that way, and xfs lays out a growing file by
    // itself (delayed allocation, room preallocated behind the end).
    {XFS_SUPER_MAGIC, false, true, true, true},
    // writes into reserved room go in place instead of copy-on-write; a
    // truncate only waits for the blocks it cuts off
    {BTRFS_SUPER_MAGIC, true, false, false, true},
    // copy_file_range goes to the file system's daemon, and the libfuse 2
    // daemons (exFAT, NTFS) have no such call: the copy would fall back to
    // reading every byte a second time
    {FUSE_SUPER_MAGIC, true, true, false, false},
};

const FileSystemFacts& factsOf(int fd) {
  struct statfs fileSystem;
  if (::fstatfs(fd, &fileSystem) == 0) {
    for (const FileSystemFacts& facts : kFileSystems) {
      if (static_cast<std::uint32_t>(fileSystem.f_type) == facts.type) return facts;
    }
  }
  return kOtherFileSystem;
}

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
#ifdef POSIX_FADV_SEQUENTIAL
  if (S_ISREG(status.st_mode)) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  return true;
}

bool openOutputFile(const char* path, OutputFile* file) {
  int fd = openRetrying(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return false;
  struct stat status;
  file->handle = fd;
  file->isOpen = true;
  file->canCut = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  file->bytesWritten = 0;
  file->committedBytes = 0;
  file->reserved = false;
  file->hasTail = false;
  return true;
}

void reserveOutputSpace(OutputFile* file, std::uint64_t size) {
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
  if (!file->canCut || size == 0 || !factsOf(file->handle).reserve) return;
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
  // up to here the copy goes in calls of its own: the bytes in front of the
  // first block boundary where the rest can be shared
  std::uint64_t headEnd = offset;
  if (size > 0 && copyWouldShareBlocks(input, offset, output, path)) {
    const std::uint64_t into = offset % path->shareBlockSize;
    if (into != 0) headEnd = offset + (path->shareBlockSize - into);
  }
  while (size > 0 && !path->kernelCopyFailed) {
    loff_t inputOffset = static_cast<loff_t>(offset);
    std::uint64_t limit = offset < headEnd ? std::min(size, headEnd - offset) : size;
    std::size_t want =
        limit < (std::uint64_t{1} << 30) ? static_cast<std::size_t>(limit) : (std::size_t{1} << 30);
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

bool copyWouldShareBlocks(const InputFile* input, std::uint64_t offset, const OutputFile* output,
                          CopyPath* path) {
#ifdef __linux__
  if (!path->sharingKnown) {
    path->sharingKnown = true;
    struct statfs fileSystem;
    if (input->isSeekable && output->canCut && factsOf(output->handle).sharesBlocks &&
        ::fstatfs(output->handle, &fileSystem) == 0 && fileSystem.f_bsize > 0 &&
        kernelCopiesBetween(input->handle, output->handle)) {
      path->shareBlockSize = static_cast<std::uint32_t>(fileSystem.f_bsize);
    }
  }
  return path->shareBlockSize != 0 && !path->kernelCopyFailed &&
         (offset - output->bytesWritten) % path->shareBlockSize == 0;
#else
  (void)input;
  (void)offset;
  (void)output;
  (void)path;
  return false;
#endif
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

bool outputTakesWritesBest(const InputFile* input, const OutputFile* output) {
#ifdef __linux__
  // tmpfs takes the kernel's copies faster; a network file system may make
  // them on the server
  return factsOf(output->handle).writesBeatCopies ||
         !kernelCopiesBetween(input->handle, output->handle);
#else
  (void)input;
  (void)output;
  return false;
#endif
}

bool outputCutWaitsForWriteBack(const OutputFile* output) {
#ifdef __linux__
  return factsOf(output->handle).cutWaits;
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
  std::thread worker(std::move(work));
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
