// The output's room reserved on the disk ahead of its writes, on Linux
// (fallocate, keeping the file's length): a step at a time, never the file
// system's last step of free room (see OutputFile::reserveRoom). Touched by
// the thread that writes the output, the run's own (the joiner).
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "splicer/platform/files.h"
#include "splicer/platform/filesystem.h"

void OutputFile::reserveRoom(std::uint64_t size) {
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
  reserveLimit_ = 0;
  reservedUpTo_ = 0;
  if (!canCut() || size == 0 || !fileSystemFacts(fileSystemType_).reserve) return;
  // the run writes from where the output stood when it began (standard
  // output appended to)
  reserveLimit_ = end() + size;
  reservedUpTo_ = end();
#else
  (void)size;
#endif
}

void OutputFile::reserveAhead(std::uint64_t at, std::uint64_t size) {
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
  const std::uint64_t end = at + size;
  if (end <= reservedUpTo_ || reservedUpTo_ >= reserveLimit_) return;
  std::uint64_t target = at + std::max<std::uint64_t>(size, kReservationStep);
  if (target > reserveLimit_) target = reserveLimit_;
  if (target <= reservedUpTo_) return;
  const std::uint64_t want = target - reservedUpTo_;
  // a reservation leaves a step of room free on the file system, so that
  // it never fills one the join itself would not
  struct statvfs fileSystem;
  if (::fstatvfs(handle_, &fileSystem) != 0 ||
      static_cast<std::uint64_t>(fileSystem.f_bavail) * fileSystem.f_frsize <
          want + kReservationStep) {
    reserveLimit_ = 0;
    return;
  }
  int result;
  do {
    result = ::fallocate(handle_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(reservedUpTo_),
                         static_cast<off_t>(want));
  } while (result != 0 && errno == EINTR);
  if (result == 0) {
    reserved_ = true;
    reservedUpTo_ = target;
    return;
  }
  // no more reservations; one that failed may have kept what it allocated
  // (ext4 does): a cut to the file's own length gives that back at once
  reserveLimit_ = 0;
  if (errno == EOPNOTSUPP || errno == ENOSYS) return;
  reserved_ = true;
  struct stat status;
  if (::fstat(handle_, &status) == 0) {
    do {
      result = ::ftruncate(handle_, status.st_size);
    } while (result != 0 && errno == EINTR);
  }
#else
  (void)at;
  (void)size;
#endif
}
