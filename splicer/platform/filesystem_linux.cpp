// The file systems Linux tells apart, and what a join meets on each (see
// filesystem.h).
#include "splicer/platform/filesystem.h"

namespace {

struct KnownFileSystem {
  std::uint32_t type;
  FileSystemFacts facts;
};

constexpr FileSystemFacts kOtherFileSystem{true, false, false, false, false, false};
constexpr KnownFileSystem kFileSystems[] = {
    // delayed allocation costs the kernel's copies per page; 1 MiB writes
    // into reserved room cost far less
    {kExt4FileSystem, {true, true, false, false, false, false}},
    // the room is memory: reserving it zeroes every page at once, which the
    // writes would have done anyway (6 % of a join in /dev/shm)
    {kTmpfsFileSystem, {false, false, false, false, false, false}},
    // While the file in memory is longer than on the disk, a cut writes
    // it all out first (0.4 to 1 s for 2 GiB): the room a reservation takes
    // can only be given back that way, and xfs lays out a growing file by
    // itself (delayed allocation, room preallocated behind the end).
    {kXfsFileSystem, {false, true, true, true, false, false}},
    // writes into reserved room go in place instead of copy-on-write; a
    // cut only waits for the blocks it cuts off; 1 MiB writes on page
    // boundaries cost less than the kernel's copies
    {kBtrfsFileSystem, {true, true, false, true, false, false}},
    // copy_file_range goes to the file system's daemon, and the libfuse 2
    // daemons (exFAT, NTFS) have no such call: the copy would fall back to
    // reading every byte a second time
    {kFuseFileSystem, {true, true, false, false, true, false}},
    // otherwise as a file system not measured
    {kOverlayFileSystem, {true, false, false, false, false, true}},
};

}  // namespace

FileSystemFacts fileSystemFacts(std::uint32_t type) {
  for (const KnownFileSystem& known : kFileSystems) {
    if (known.type == type) return known.facts;
  }
  return kOtherFileSystem;
}
