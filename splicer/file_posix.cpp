// Files on POSIX systems: plain descriptors, 64-bit offsets, and
// copy_file_range for copies that never leave the kernel.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "splicer/file.h"

#ifdef __linux__
#include <sys/syscall.h>
#endif

namespace {

// Scratch space for copies the kernel cannot make by itself.
constexpr std::size_t kCopyBlockSize = std::size_t{1} << 20;
unsigned char gCopyBuffer[kCopyBlockSize];

int openRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Copies with read and write. Reads by offset, so the input's position stays.
CopyResult copyThroughBuffer(InputFile* input, std::uint64_t offset, std::uint64_t size,
                             OutputFile* output) {
  while (size > 0) {
    std::size_t want = size < kCopyBlockSize ? static_cast<std::size_t>(size) : kCopyBlockSize;
    ssize_t count;
    do {
      count = ::pread(input->handle, gCopyBuffer, want, static_cast<off_t>(offset));
    } while (count < 0 && errno == EINTR);
    // the input was shorter than what was scanned of it: it changed under us
    if (count <= 0) return CopyResult::kReadError;
    if (!writeOutputFile(output, gCopyBuffer, static_cast<std::size_t>(count))) {
      return CopyResult::kWriteError;
    }
    offset += static_cast<std::uint64_t>(count);
    size -= static_cast<std::uint64_t>(count);
  }
  return CopyResult::kDone;
}

}  // namespace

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
  file->handle = fd;
  file->isOpen = true;
  file->bytesWritten = 0;
  return true;
}

long long readInputFile(InputFile* file, unsigned char* destination, std::size_t capacity) {
  ssize_t count;
  do {
    count = ::read(file->handle, destination, capacity);
  } while (count < 0 && errno == EINTR);
  return count;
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
                          OutputFile* output) {
#if defined(__linux__) && defined(SYS_copy_file_range)
  while (size > 0) {
    loff_t inputOffset = static_cast<loff_t>(offset);
    std::size_t want =
        size < (std::uint64_t{1} << 30) ? static_cast<std::size_t>(size) : (std::size_t{1} << 30);
    ssize_t count = ::syscall(SYS_copy_file_range, input->handle, &inputOffset, output->handle,
                              nullptr, want, 0u);
    if (count < 0 && errno == EINTR) continue;
    // Not every file system copies in the kernel (EXDEV, EINVAL, ENOSYS,
    // EOPNOTSUPP, or nothing copied). Whatever the failure, the plain copy
    // takes over from here, and it tells a read error from a write error.
    if (count <= 0) break;
    output->bytesWritten += static_cast<std::uint64_t>(count);
    offset += static_cast<std::uint64_t>(count);
    size -= static_cast<std::uint64_t>(count);
  }
#endif
  return copyThroughBuffer(input, offset, size, output);
}

bool truncateOutputFile(OutputFile* file, std::uint64_t size) {
  if (::ftruncate(file->handle, static_cast<off_t>(size)) != 0) return false;
  if (::lseek(file->handle, static_cast<off_t>(size), SEEK_SET) < 0) return false;
  file->bytesWritten = size;
  return true;
}

bool isSameFile(const InputFile* input, const OutputFile* output) {
  struct stat inputStatus;
  struct stat outputStatus;
  if (::fstat(input->handle, &inputStatus) != 0 || ::fstat(output->handle, &outputStatus) != 0) {
    return false;
  }
  return inputStatus.st_dev == outputStatus.st_dev && inputStatus.st_ino == outputStatus.st_ino;
}

void closeInputFile(InputFile* file) {
  if (!file->isOpen) return;
  ::close(file->handle);
  file->isOpen = false;
}

bool closeOutputFile(OutputFile* file) {
  if (!file->isOpen) return true;
  file->isOpen = false;
  // on Linux the descriptor is gone even when close is interrupted
  return ::close(file->handle) == 0 || errno == EINTR;
}

void printReport(std::FILE* stream, const char* format, std::va_list arguments) {
  std::vfprintf(stream, format, arguments);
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
