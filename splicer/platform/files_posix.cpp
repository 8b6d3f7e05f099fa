// Files on POSIX systems: plain descriptors, 64-bit offsets, copy_file_range
// for copies that never leave the kernel, file identity with what the file
// system adds to it, and the output's locks and reserved room.
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "splicer/platform/files.h"
#include "splicer/platform/files_native.h"
#include "splicer/platform/filesystem.h"
#include "splicer/platform/interrupt.h"
#include "splicer/platform/interrupt_native.h"

#ifdef __linux__
#include <linux/loop.h>
#include <linux/major.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#endif

namespace {

// Opens `path`. The open of a FIFO waits for the other end; an interruption
// ends the wait (-1, errno EINTR).
int openRetrying(const char* path, int flags, mode_t mode) {
  for (;;) {
    WaitingCall wait;
    if (wait.interrupted()) {
      errno = EINTR;
      return -1;
    }
    int fd = ::open(path, flags | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

FileIdentity identityOf(const struct stat& status) {
  FileIdentity identity{static_cast<std::uint64_t>(status.st_dev), 0,
                        static_cast<std::uint64_t>(status.st_ino)};
  identity.regular = S_ISREG(status.st_mode);
  identity.pipe = S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode);
  identity.size = static_cast<std::uint64_t>(status.st_size);
  identity.modified = static_cast<std::uint64_t>(status.st_mtim.tv_sec) * 1000000000u +
                      static_cast<std::uint64_t>(status.st_mtim.tv_nsec);
  return identity;
}

#ifdef __linux__
// The mounts this process sees (/proc/self/mountinfo), read when first
// needed and again when a file's volume is not among them.
std::string gMounts;

bool readMounts() {
  int fd = openRetrying("/proc/self/mountinfo", O_RDONLY, 0);
  if (fd < 0) return false;
  std::string mounts;
  char block[8192];
  for (;;) {
    ssize_t count = ::read(fd, block, sizeof block);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    mounts.append(block, static_cast<std::size_t>(count));
  }
  ::close(fd);
  gMounts.swap(mounts);
  return !gMounts.empty();
}

// A path of mountinfo, whose spaces and the like are written \ooo.
std::string unescapedMountPath(const std::string& field) {
  std::string path;
  for (std::size_t at = 0; at < field.size(); ++at) {
    if (field[at] == '\\' && at + 3 < field.size() && field[at + 1] >= '0' &&
        field[at + 1] <= '3' && field[at + 2] >= '0' && field[at + 2] <= '7' &&
        field[at + 3] >= '0' && field[at + 3] <= '7') {
      path += static_cast<char>((field[at + 1] - '0') * 64 + (field[at + 2] - '0') * 8 +
                                (field[at + 3] - '0'));
      at += 3;
    } else {
      path += field[at];
    }
  }
  return path;
}

// The path of `resolved` (absolute, without links) within the file system
// of `device`: whichever mount of it the name goes through, bind mounts of
// a folder of it too, the same path.
bool pathInVolume(const std::string& resolved, dev_t device, std::string* inside) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if ((attempt == 1 || gMounts.empty()) && !readMounts()) return false;
    std::size_t bestLength = 0;
    bool found = false;
    std::size_t lineStart = 0;
    while (lineStart < gMounts.size()) {
      std::size_t lineEnd = gMounts.find('\n', lineStart);
      if (lineEnd == std::string::npos) lineEnd = gMounts.size();
      // mount id, parent id, major:minor, root, mount point, ...
      std::string fields[5];
      std::size_t at = lineStart;
      for (std::string& field : fields) {
        std::size_t end = gMounts.find(' ', at);
        if (end == std::string::npos || end > lineEnd) end = lineEnd;
        field = gMounts.substr(at, end - at);
        at = end < lineEnd ? end + 1 : lineEnd;
      }
      lineStart = lineEnd + 1;
      unsigned deviceMajor = 0;
      unsigned deviceMinor = 0;
      if (std::sscanf(fields[2].c_str(), "%u:%u", &deviceMajor, &deviceMinor) != 2 ||
          deviceMajor != major(device) || deviceMinor != minor(device)) {
        continue;
      }
      const std::string point = unescapedMountPath(fields[4]);
      const bool under = point == "/" || resolved == point ||
                         (resolved.compare(0, point.size(), point) == 0 &&
                          resolved.size() > point.size() && resolved[point.size()] == '/');
      // of mounts on one point the last one is on top
      if (!under || (found && point.size() < bestLength)) continue;
      found = true;
      bestLength = point.size();
      const std::string root = unescapedMountPath(fields[3]);
      const std::string rest = point == "/" ? resolved : resolved.substr(point.size());
      *inside = root == "/" ? (rest.empty() ? "/" : rest) : root + rest;
    }
    if (found) return true;
  }
  return false;
}

// A letter in the one case a FAT or exFAT card does not tell from the
// other: A to Z, the letters of Latin-1, Greek and Cyrillic.
std::uint32_t foldedLetter(std::uint32_t letter) {
  if ((letter >= 'A' && letter <= 'Z') || (letter >= 0xC0 && letter <= 0xDE && letter != 0xD7) ||
      (letter >= 0x391 && letter <= 0x3A9 && letter != 0x3A2) ||
      (letter >= 0x410 && letter <= 0x42F)) {
    return letter + 0x20;
  }
  if (letter >= 0x400 && letter <= 0x40F) return letter + 0x50;
  if (letter == 0x3C2) return 0x3C3;  // final sigma
  return letter;
}

// FNV-1a over the path's characters (UTF-8 read as such, any other byte as
// itself), each letter folded.
std::uint64_t foldedNameKey(const std::string& path) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  auto add = [&hash](std::uint32_t character) {
    for (int shift = 0; shift < 32; shift += 8) {
      hash ^= (character >> shift) & 0xFFu;
      hash *= 0x100000001b3u;
    }
  };
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(path.data());
  for (std::size_t at = 0; at < path.size();) {
    const unsigned lead = bytes[at];
    std::size_t length = lead < 0x80             ? 1
                         : (lead & 0xE0) == 0xC0 ? 2
                         : (lead & 0xF0) == 0xE0 ? 3
                                                 : 0;
    std::uint32_t character = lead;
    if (length > 1 && at + length <= path.size()) {
      character = lead & (length == 2 ? 0x1Fu : 0x0Fu);
      for (std::size_t next = 1; next < length; ++next) {
        if ((bytes[at + next] & 0xC0) != 0x80) length = 0;
        character = (character << 6) | (bytes[at + next] & 0x3Fu);
      }
    } else if (length > 1) {
      length = 0;
    }
    if (length == 0) {
      add(0x110000u + lead);  // no character: the byte itself
      ++at;
      continue;
    }
    add(foldedLetter(character));
    at += length;
  }
  return hash;
}
#endif

// What the file's file system adds to its identity (see FileIdentity): the
// name within a FUSE volume, the mark of an overlay mount. The file is the
// descriptor `fd`, or when that is -1 what `path` names.
void addFileSystemIdentity(int fd, const char* path, bool linked, FileIdentity* identity) {
#ifdef __linux__
  // The kind of file system of the last few volumes asked: a join of many
  // short inputs asks the same two again and again.
  struct KnownVolume {
    bool known;
    std::uint64_t volume;
    std::uint32_t type;
  };
  thread_local KnownVolume known[4] = {};
  thread_local unsigned nextKnown = 0;
  std::uint32_t type = 0;
  bool found = false;
  for (const KnownVolume& entry : known) {
    if (entry.known && entry.volume == identity->volume) {
      type = entry.type;
      found = true;
    }
  }
  if (!found) {
    struct statfs fileSystem;
    if ((fd >= 0 ? ::fstatfs(fd, &fileSystem) : ::statfs(path, &fileSystem)) != 0) return;
    type = static_cast<std::uint32_t>(fileSystem.f_type);
    known[nextKnown] = KnownVolume{true, identity->volume, type};
    nextKnown = (nextKnown + 1) % 4;
  }
  const FileSystemFacts facts = fileSystemFacts(type);
  identity->layered = facts.layered;
  identity->idsSound = !facts.filePerSpelling && !facts.layered;
  // a file that has lost its last name has no name to lock or compare
  if (!facts.filePerSpelling || !identity->regular || !linked) return;
  std::string resolved;
  if (fd >= 0) {
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t length = ::readlink(link, target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return;
    resolved.assign(target, static_cast<std::size_t>(length));
  } else {
    char* target = ::realpath(path, nullptr);
    if (target == nullptr) return;
    resolved = target;
    std::free(target);
  }
  std::string inside;
  if (resolved.empty() || resolved[0] != '/' ||
      !pathInVolume(resolved, static_cast<dev_t>(identity->volume), &inside)) {
    return;
  }
  identity->nameKnown = true;
  identity->nameKey = foldedNameKey(inside);
#else
  (void)fd;
  (void)path;
  (void)linked;
  (void)identity;
#endif
}

// The identity of the descriptor `fd`, or when that is -1 of what `path`
// names, from statx where the kernel has it: it also tells when the file was
// created.
bool statIdentity(int fd, const char* path, FileIdentity* identity, bool* linked, mode_t* mode,
                  dev_t* device) {
#if defined(__linux__) && defined(STATX_BTIME)
  struct statx extended;
  if (::statx(fd >= 0 ? fd : AT_FDCWD, fd >= 0 ? "" : path, fd >= 0 ? AT_EMPTY_PATH : 0,
              STATX_BASIC_STATS | STATX_BTIME, &extended) == 0) {
    const struct statx& status = extended;
    *identity = FileIdentity{
        static_cast<std::uint64_t>(makedev(status.stx_dev_major, status.stx_dev_minor)), 0,
        static_cast<std::uint64_t>(status.stx_ino)};
    identity->regular = S_ISREG(status.stx_mode);
    identity->pipe = S_ISFIFO(status.stx_mode) || S_ISSOCK(status.stx_mode);
    identity->size = static_cast<std::uint64_t>(status.stx_size);
    identity->modified = static_cast<std::uint64_t>(status.stx_mtime.tv_sec) * 1000000000u +
                         static_cast<std::uint64_t>(status.stx_mtime.tv_nsec);
    if ((status.stx_mask & STATX_BTIME) != 0) {
      identity->born = static_cast<std::uint64_t>(status.stx_btime.tv_sec) * 1000000000u +
                       static_cast<std::uint64_t>(status.stx_btime.tv_nsec);
    }
    *linked = status.stx_nlink > 0;
    *mode = status.stx_mode;
    *device = makedev(status.stx_rdev_major, status.stx_rdev_minor);
    return true;
  }
  // a kernel without statx, or a sandbox that refuses it, still has stat
#endif
  struct stat status;
  if (fd >= 0 ? ::fstat(fd, &status) != 0 : path == nullptr || ::stat(path, &status) != 0) {
    return false;
  }
  *identity = identityOf(status);
  *linked = status.st_nlink > 0;
  *mode = status.st_mode;
  *device = status.st_rdev;
  return true;
}

// The volume that the identities of devices are put on: no file system's.
constexpr std::uint64_t kDeviceVolume = ~std::uint64_t{0};

// A block or character device's identity is the device it names, whichever
// node names it (`mknod alias b 7 0` is /dev/loop0), and a loop device's is
// the file it reads and writes: writing either writes the other. The device
// is the descriptor `fd`, or when that is -1 what `path` names.
void addDeviceIdentity(int fd, const char* path, mode_t mode, dev_t device,
                       FileIdentity* identity) {
  if (!S_ISBLK(mode) && !S_ISCHR(mode)) return;
  identity->blockDevice = S_ISBLK(mode);
  identity->idsSound = true;
  identity->volume = kDeviceVolume;
  identity->fileIdHigh = S_ISBLK(mode) ? 1 : 2;
  identity->fileIdLow = static_cast<std::uint64_t>(device);
#ifdef __linux__
  // only a loop device is opened to be asked: opening another device may
  // wake it (a drive's door, a tape)
  if (!S_ISBLK(mode) || major(device) != LOOP_MAJOR) return;
  int asked = fd;
  if (asked < 0) {
    if (path == nullptr) return;
    asked = openRetrying(path, O_RDONLY | O_NONBLOCK, 0);
    if (asked < 0) return;
  }
  struct loop_info64 status {};
  const bool bound = ::ioctl(asked, LOOP_GET_STATUS64, &status) == 0;
  if (asked != fd) ::close(asked);
  if (!bound) return;
  identity->volume = static_cast<std::uint64_t>(status.lo_device);
  identity->fileIdHigh = 0;
  identity->fileIdLow = static_cast<std::uint64_t>(status.lo_inode);
#else
  (void)fd;
  (void)path;
#endif
}

bool identifyDescriptor(int fd, FileIdentity* identity, mode_t* mode = nullptr) {
  bool linked = false;
  mode_t kind = 0;
  dev_t device = 0;
  if (!statIdentity(fd, nullptr, identity, &linked, &kind, &device)) return false;
  addFileSystemIdentity(fd, nullptr, linked, identity);
  addDeviceIdentity(fd, nullptr, kind, device, identity);
  if (mode != nullptr) *mode = kind;
  return true;
}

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

bool identifyPath(const char* path, FileIdentity* identity) {
  bool linked = false;
  mode_t mode = 0;
  dev_t device = 0;
  if (!statIdentity(-1, path, identity, &linked, &mode, &device) || S_ISDIR(mode)) return false;
  addFileSystemIdentity(-1, path, linked, identity);
  addDeviceIdentity(-1, path, mode, device, identity);
  return true;
}

bool OutputFile::identify(FileIdentity* identity) const {
  return identifyDescriptor(handle_, identity);
}

bool identifyStandardOutput(FileIdentity* identity) {
  return identifyDescriptor(STDOUT_FILENO, identity);
}

bool identifyStandardError(FileIdentity* identity) {
  return identifyDescriptor(STDERR_FILENO, identity);
}

bool openInputFile(const char* path, InputFile* file) {
  int fd = openRetrying(path, O_RDONLY, 0);
  if (fd < 0) return false;
  mode_t mode = 0;
  if (!identifyDescriptor(fd, &file->identity, &mode) || S_ISDIR(mode)) {
    ::close(fd);
    return false;
  }
  file->handle = fd;
  file->isOpen = true;
  file->isSeekable = S_ISREG(mode) || S_ISBLK(mode);
  file->size = S_ISREG(mode) ? file->identity.size : kUnknownSize;
  file->identityKnown = true;
#ifdef POSIX_FADV_SEQUENTIAL
  if (S_ISREG(mode)) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  return true;
}

bool inputOpens(const char* path) {
  const int fd = openRetrying(path, O_RDONLY, 0);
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
  if (::bind(socketFd, reinterpret_cast<const sockaddr*>(&address), size) == 0) {
    *lock = socketFd;
    return LockTaken::kTaken;
  }
  const bool inUse = errno == EADDRINUSE;
  ::close(socketFd);
  return inUse ? LockTaken::kInUse : LockTaken::kNone;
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
  const int nameFd = openRetrying(name, O_RDONLY, 0);
  if (nameFd < 0) return LockTaken::kNone;
  char path[4096];
  ssize_t length;
  do {
    length = ::read(nameFd, path, sizeof path - 1);
  } while (length < 0 && errno == EINTR);
  ::close(nameFd);
  if (length <= 0) return LockTaken::kNone;
  path[path[length - 1] == '\n' ? length - 1 : length] = 0;
  const int backing = openRetrying(path, O_RDONLY | O_NONBLOCK, 0);
  if (backing < 0) return LockTaken::kNone;
  struct stat file;
  if (::fstat(backing, &file) != 0 || static_cast<std::uint64_t>(file.st_dev) != identity.volume ||
      static_cast<std::uint64_t>(file.st_ino) != identity.fileIdLow) {
    ::close(backing);
    return LockTaken::kNone;
  }
  int result;
  do {
    result = ::flock(backing, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) {
    *lock = backing;
    return LockTaken::kTaken;
  }
  const bool inUse = errno == EWOULDBLOCK;
  ::close(backing);
  return inUse ? LockTaken::kInUse : LockTaken::kNone;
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
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0 && errno == EWOULDBLOCK) {
    unlock();
    return LockOutcome::kInUse;
  }
  // a file system without locks (some network ones) is written unlocked
  locked_ = result == 0;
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

bool fileLength(NativeHandle handle, std::uint64_t* length) {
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

bool cutFile(NativeHandle handle, std::uint64_t length, bool writeOnThere) {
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

bool closeFile(NativeHandle handle) {
  // on Linux the descriptor is gone even when close is interrupted
  return ::close(handle) == 0 || errno == EINTR;
}

long long readFileAt(NativeHandle handle, std::uint64_t offset, unsigned char* destination,
                     std::size_t size) {
  for (;;) {
    ssize_t count = ::pread(handle, destination, size, static_cast<off_t>(offset));
    if (count >= 0) return count;
    if (errno != EINTR) return kReadError;
  }
}

OutputOpened OutputFile::open(const char* path) {
  // not emptied when opened: first the lock, then the cut
  int fd = openRetrying(path, O_WRONLY | O_CREAT, 0666);
  if (fd < 0) return OutputOpened::kCannotCreate;
  return take(fd, true);
}

OutputOpened OutputFile::openStandardOutput() {
  int fd;
  do {
    fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return OutputOpened::kCannotCreate;
  return take(fd, false);
}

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
    WaitingCall wait;
    // a pipe that keeps the run waiting must not keep an interrupted run
    if (wait.interrupted()) return kReadInterrupted;
    ssize_t count = ::read(file->handle, destination, capacity);
    if (count >= 0) return count;
    if (errno != EINTR) return kReadError;
  }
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

Taken OutputFile::writeAt(std::uint64_t at, const unsigned char* bytes, std::size_t size) {
  reserveAhead(at, size);
  // A regular file takes a write at once. A pipe or a device can keep it
  // waiting for as long as its reader takes: an interruption cuts that short.
  const bool mayWait = !canCut();
  std::uint64_t took = 0;
  while (size > 0) {
    ssize_t count;
    if (mayWait) {
      WaitingCall wait;
      // what it took of the GOP being written stays: it may still finish it
      if (wait.interrupted() && finishingGraceOver()) return Taken{took, CopyResult::kWriteError};
      count = ::write(handle_, bytes, size);
    } else {
      count = ::write(handle_, bytes, size);
    }
    if (count < 0 && errno == EINTR) {
      // the write fails, and the output is cut back to its commit point
      if (!mayWait && interruptAsked()) return Taken{took, CopyResult::kWriteError};
      continue;
    }
    if (count <= 0) return Taken{took, CopyResult::kWriteError};
    took += static_cast<std::uint64_t>(count);
    bytes += count;
    size -= static_cast<std::size_t>(count);
  }
  return Taken{took, CopyResult::kDone};
}

Taken OutputFile::copyBytes(InputFile* input, std::uint64_t offset, std::uint64_t size,
                            CopyScratch scratch, CopyPath* path) {
  const std::uint64_t at = end();
  reserveAhead(at, size);
  std::uint64_t took = 0;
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
    took += static_cast<std::uint64_t>(count);
    offset += static_cast<std::uint64_t>(count);
    size -= static_cast<std::uint64_t>(count);
  }
#else
  (void)path;
#endif
  // read by offset, so the input's position stays
  const Taken rest = copyThroughScratch(input->handle, offset, size, at + took, scratch);
  return Taken{took + rest.bytes, rest.result};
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
