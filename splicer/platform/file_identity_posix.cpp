// Which file a name or a descriptor leads to on POSIX systems (see
// FileIdentity): stat's answer (statx's, where the kernel has it: it also
// tells when the file was created), what the file system adds to it (a FUSE
// volume's name of the file, found through the mounts and folded to one
// case; an overlay's mark) and, for a device, the device it names or the
// file behind a loop device. Only the run's own thread asks: it checks the
// names before the join and opens every file (the mounts read here are kept
// for it alone, unguarded).
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "splicer/platform/files.h"
#include "splicer/platform/files_posix.h"
#include "splicer/platform/filesystem.h"

#ifdef __linux__
#include <linux/loop.h>
#include <linux/major.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#endif

namespace {

// A moment that stat or statx tells, in nanoseconds.
template <typename Seconds, typename Nanoseconds>
std::uint64_t nanosecondsOf(Seconds seconds, Nanoseconds nanoseconds) {
  return static_cast<std::uint64_t>(seconds) * 1000000000u +
         static_cast<std::uint64_t>(nanoseconds);
}

// What stat and statx both tell of a file, in the one shape the identity
// is made from.
struct StatAnswer {
  std::uint64_t volume = 0;
  std::uint64_t number = 0;
  mode_t mode = 0;
  std::uint64_t size = 0;
  std::uint64_t modified = 0;
  std::uint64_t born = 0;  // 0: not told (stat never tells it)
  bool linked = false;     // a name still leads to it
  dev_t device = 0;        // the device a device node names
};

// The identity that stat's or statx's answer gives: the file's device and
// number, its kind, length, last modification and creation.
FileIdentity identityOf(const StatAnswer& answer) {
  FileIdentity identity{answer.volume, 0, answer.number};
  identity.regular = S_ISREG(answer.mode);
  identity.pipe = S_ISFIFO(answer.mode) || S_ISSOCK(answer.mode);
  identity.size = answer.size;
  identity.modified = answer.modified;
  identity.born = answer.born;
  return identity;
}

#ifdef __linux__
// The mounts this process sees (/proc/self/mountinfo), read when first
// needed and again when a file's volume is not among them.
std::string gMounts;

bool readMounts() {
  int fd = openRetrying("/proc/self/mountinfo", O_RDONLY, 0, Interruption());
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

// What stat tells of the descriptor `fd`, or when that is -1 of what `path`
// names: statx's answer where the kernel has it (it also tells when the file
// was created), else stat's.
bool statOf(int fd, const char* path, StatAnswer* answer) {
#if defined(__linux__) && defined(STATX_BTIME)
  struct statx extended;
  if (::statx(fd >= 0 ? fd : AT_FDCWD, fd >= 0 ? "" : path, fd >= 0 ? AT_EMPTY_PATH : 0,
              STATX_BASIC_STATS | STATX_BTIME, &extended) == 0) {
    answer->volume =
        static_cast<std::uint64_t>(makedev(extended.stx_dev_major, extended.stx_dev_minor));
    answer->number = static_cast<std::uint64_t>(extended.stx_ino);
    answer->mode = extended.stx_mode;
    answer->size = static_cast<std::uint64_t>(extended.stx_size);
    answer->modified = nanosecondsOf(extended.stx_mtime.tv_sec, extended.stx_mtime.tv_nsec);
    if ((extended.stx_mask & STATX_BTIME) != 0) {
      answer->born = nanosecondsOf(extended.stx_btime.tv_sec, extended.stx_btime.tv_nsec);
    }
    answer->linked = extended.stx_nlink > 0;
    answer->device = makedev(extended.stx_rdev_major, extended.stx_rdev_minor);
    return true;
  }
  // a kernel without statx, or a sandbox that refuses it, still has stat
#endif
  struct stat status;
  if (fd >= 0 ? ::fstat(fd, &status) != 0 : path == nullptr || ::stat(path, &status) != 0) {
    return false;
  }
  answer->volume = static_cast<std::uint64_t>(status.st_dev);
  answer->number = static_cast<std::uint64_t>(status.st_ino);
  answer->mode = status.st_mode;
  answer->size = static_cast<std::uint64_t>(status.st_size);
  answer->modified = nanosecondsOf(status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
  answer->linked = status.st_nlink > 0;
  answer->device = status.st_rdev;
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
    asked = openRetrying(path, O_RDONLY | O_NONBLOCK, 0, Interruption());  // does not wait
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

// The identity of the descriptor `fd`, or when that is -1 of what `path`
// names, with what its file system and the device it names add to it; with
// `refuseDirectory`, false for a directory, which is asked nothing more.
bool identifyFile(int fd, const char* path, bool refuseDirectory, FileIdentity* identity,
                  mode_t* mode) {
  StatAnswer answer;
  if (!statOf(fd, path, &answer)) return false;
  if (refuseDirectory && S_ISDIR(answer.mode)) return false;
  *identity = identityOf(answer);
  addFileSystemIdentity(fd, path, answer.linked, identity);
  addDeviceIdentity(fd, path, answer.mode, answer.device, identity);
  if (mode != nullptr) *mode = answer.mode;
  return true;
}

}  // namespace

bool identifyDescriptor(int fd, FileIdentity* identity, mode_t* mode) {
  return identifyFile(fd, nullptr, false, identity, mode);
}

bool identifyPath(const char* path, FileIdentity* identity) {
  return identifyFile(-1, path, true, identity, nullptr);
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
