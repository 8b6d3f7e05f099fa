// The output's locks on POSIX systems (see OutputFile::open): the record
// lock, flock, and on Linux the locks on a FUSE name, on a block device's
// identity and on a loop device's backing file; and the one close of the
// output that gives the record lock back (unmarkEmptied). Only the run's own
// thread touches them, as it opens and closes the output.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "splicer/platform/files.h"
#include "splicer/platform/files_posix.h"

#ifdef __linux__
#include <linux/major.h>
#include <sys/sysmacros.h>
#endif

namespace {

// The byte the record lock covers: far past the end of any file (as on
// Windows), so that no read or write meets it, also where a file system
// enforces record locks (SMB).
constexpr off_t kRecordLockByte = 0x7FFFFFFFFFFFFFFE;

// What a lock asked for without waiting comes to.
enum class LockTaken { kTaken, kInUse, kNone };

LockTaken setRecordLock(int fd, short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = kRecordLockByte;
  range.l_len = 1;
  int result;
  do {
    result = ::fcntl(fd, F_SETLK, &range);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return LockTaken::kTaken;
  // a file system without record locks (NFS without its lock daemon) is
  // written without
  return errno == EAGAIN || errno == EACCES ? LockTaken::kInUse : LockTaken::kNone;
}

// flock's lock on `fd`, taken without waiting.
LockTaken flockNow(int fd) {
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return LockTaken::kTaken;
  return errno == EWOULDBLOCK ? LockTaken::kInUse : LockTaken::kNone;
}

#ifdef __linux__
// A lock held by the descriptor `fd` of its own: kept in `lock` when it was
// taken, else `fd` is closed.
LockTaken keptOrClosed(int fd, LockTaken taken, int* lock) {
  if (taken == LockTaken::kTaken) {
    *lock = fd;
  } else {
    ::close(fd);
  }
  return taken;
}
#endif

// A lock that only one process can hold, gone with the process: a socket
// bound to `name` in the abstract namespace (Linux).
LockTaken bindLock(const char* name, int length, int* lock) {
#ifdef __linux__
  int socketFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // without a descriptor for it, none is left for an input either: the run
  // stops at that, before the output is emptied
  if (socketFd < 0) return LockTaken::kNone;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // the leading zero byte puts the name in the abstract namespace
  std::copy(name, name + length, address.sun_path + 1);
  const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 +
                                                static_cast<std::size_t>(length));
  const bool bound = ::bind(socketFd, reinterpret_cast<const sockaddr*>(&address), size) == 0;
  return keptOrClosed(socketFd,
                      bound                 ? LockTaken::kTaken
                      : errno == EADDRINUSE ? LockTaken::kInUse
                                            : LockTaken::kNone,
                      lock);
#else
  (void)name;
  (void)length;
  (void)lock;
  return LockTaken::kNone;
#endif
}

// The lock on the output's name within its FUSE volume. LockTaken::kNone
// where there is no such name.
LockTaken lockName(const FileIdentity& identity, int* lock) {
  if (!identity.nameKnown) return LockTaken::kNone;
  char name[80];
  const int length = std::snprintf(name, sizeof name, "gopjoin-output-%016llx-%016llx",
                                   static_cast<unsigned long long>(identity.volume),
                                   static_cast<unsigned long long>(identity.nameKey));
  return bindLock(name, length, lock);
}

// The lock on a block device's identity: the device it names, or a loop
// device's backing file (see addDeviceIdentity). A regular file takes none:
// its flock is the file's, and the socket would hold one more descriptor
// for the whole run, which a run under a tight limit has not got to spare.
LockTaken lockIdentity(const FileIdentity& identity, int* lock) {
  if (!identity.blockDevice) return LockTaken::kNone;
  char name[96];
  const int length = std::snprintf(name, sizeof name, "gopjoin-file-%016llx-%016llx-%016llx",
                                   static_cast<unsigned long long>(identity.volume),
                                   static_cast<unsigned long long>(identity.fileIdHigh),
                                   static_cast<unsigned long long>(identity.fileIdLow));
  return bindLock(name, length, lock);
}

// The lock a run into a loop device takes on the file behind it: the flock
// that a run into that file takes, so that neither writes under the other.
// The file is found by the name the kernel keeps for it and must be the one
// the device reads (its identity, see addDeviceIdentity).
LockTaken lockBackingFile(int fd, const FileIdentity& identity, int* lock) {
#ifdef __linux__
  struct stat status;
  if (!identity.blockDevice || ::fstat(fd, &status) != 0 || !S_ISBLK(status.st_mode) ||
      major(status.st_rdev) != LOOP_MAJOR) {
    return LockTaken::kNone;
  }
  char name[64];
  std::snprintf(name, sizeof name, "/sys/dev/block/%u:%u/loop/backing_file", major(status.st_rdev),
                minor(status.st_rdev));
  // neither open waits (a file of /sys, a backing file opened without waiting)
  const int nameFd = openRetrying(name, O_RDONLY, 0, Interruption());
  if (nameFd < 0) return LockTaken::kNone;
  char path[4096];
  ssize_t length;
  do {
    length = ::read(nameFd, path, sizeof path - 1);
  } while (length < 0 && errno == EINTR);
  ::close(nameFd);
  if (length <= 0) return LockTaken::kNone;
  path[path[length - 1] == '\n' ? length - 1 : length] = 0;
  const int backing = openRetrying(path, O_RDONLY | O_NONBLOCK, 0, Interruption());
  if (backing < 0) return LockTaken::kNone;
  struct stat file;
  if (::fstat(backing, &file) != 0 || static_cast<std::uint64_t>(file.st_dev) != identity.volume ||
      static_cast<std::uint64_t>(file.st_ino) != identity.fileIdLow) {
    ::close(backing);
    return LockTaken::kNone;
  }
  return keptOrClosed(backing, flockNow(backing), lock);
#else
  (void)fd;
  (void)identity;
  (void)lock;
  return LockTaken::kNone;
#endif
}

}  // namespace

OutputFile::LockOutcome OutputFile::lock() {
  const int fd = handle_;
  // First the lock a run on the same open file sees; flock comes last, as a
  // run sharing this open file would take it along with the other's.
  const LockTaken record = setRecordLock(fd, F_WRLCK);
  if (record == LockTaken::kInUse) return LockOutcome::kInUse;
  recordLocked_ = record == LockTaken::kTaken;
  FileIdentity identity;
  const bool identified = identifyDescriptor(fd, &identity);
  const LockTaken name = identified ? lockName(identity, &nameLock_) : LockTaken::kNone;
  if (name == LockTaken::kInUse) {
    unlock();
    return LockOutcome::kInUse;
  }
  nameLocked_ = name == LockTaken::kTaken;
  const LockTaken byIdentity =
      identified ? lockIdentity(identity, &identityLock_) : LockTaken::kNone;
  if (byIdentity == LockTaken::kInUse) {
    unlock();
    return LockOutcome::kInUse;
  }
  identityLocked_ = byIdentity == LockTaken::kTaken;
  const LockTaken backing =
      identified ? lockBackingFile(fd, identity, &backingLock_) : LockTaken::kNone;
  if (backing == LockTaken::kInUse) {
    unlock();
    return LockOutcome::kInUse;
  }
  backingLocked_ = backing == LockTaken::kTaken;
  const LockTaken whole = flockNow(fd);
  if (whole == LockTaken::kInUse) {
    unlock();
    return LockOutcome::kInUse;
  }
  // a file system without locks (some network ones) is written unlocked
  locked_ = whole == LockTaken::kTaken;
  return locked_ || recordLocked_ || nameLocked_ || identityLocked_ || backingLocked_
             ? LockOutcome::kLocked
             : LockOutcome::kUnlocked;
}

void OutputFile::unlock() {
  if (locked_) ::flock(handle_, LOCK_UN);
  if (recordLocked_) setRecordLock(handle_, F_UNLCK);
  if (nameLocked_) ::close(nameLock_);
  if (identityLocked_) ::close(identityLock_);
  if (backingLocked_) ::close(backingLock_);  // and its flock with it
  locked_ = false;
  recordLocked_ = false;
  nameLocked_ = false;
  identityLocked_ = false;
  backingLocked_ = false;
}

bool OutputFile::unmarkEmptied() {
  const int handle = handle_;
#ifdef __linux__
  // the same file, opened afresh: whatever its name is now
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", handle);
  const int other = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (other < 0) return true;
  ::close(other);
  // That close gave back the record lock, which goes with any close of the
  // file in this process: taken again at once. Only a run that shares this
  // run's open file (and so its flock) can have taken it in between.
  if (recordLocked_ && setRecordLock(handle, F_WRLCK) != LockTaken::kTaken) {
    recordLocked_ = false;
    return false;
  }
#else
  (void)handle;
#endif
  return true;
}
