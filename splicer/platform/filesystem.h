// What a join meets on each kind of file system, as Linux tells them apart
// (statfs's f_type): a pure table, from measurements on loop-mounted images
// (doc/benchmark.md) and from what the kernel does. The files ask it about
// the output's file system (where to reserve room, which path is the faster,
// whether a cut waits) and about every file's (what its identity needs).
#pragma once

#include <cstdint>

// The f_type of the file systems the table knows (linux/magic.h).
constexpr std::uint32_t kExt4FileSystem = 0xEF53;
constexpr std::uint32_t kTmpfsFileSystem = 0x01021994;
constexpr std::uint32_t kXfsFileSystem = 0x58465342;
constexpr std::uint32_t kBtrfsFileSystem = 0x9123683E;
constexpr std::uint32_t kFuseFileSystem = 0x65735546;
constexpr std::uint32_t kOverlayFileSystem = 0x794C7630;

struct FileSystemFacts {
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
  // Each spelling of a name is a file of its own to the kernel (a FAT or
  // exFAT card through FUSE): a file is told by its name within the volume
  // too, and the output's name is locked (see OutputFile::open).
  bool filePerSpelling;
  // Each file shows under a device of its own, with the number of the file
  // in the layer it comes from (an overlay mount; see maybeSameFile).
  bool layered;
};

// The facts of the file system of kind `type`; a kind the table does not
// know gets room reserved where the kernel allows it and the kernel's copies
// beside the search, as for a file system not measured yet.
FileSystemFacts fileSystemFacts(std::uint32_t type);
