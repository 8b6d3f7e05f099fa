// The operating system's files as the splicer needs them: which file a name
// or a handle leads to, the inputs and the output, reads, writes, copies by
// offset and cuts. What differs between platforms (handles, 64-bit offsets,
// file identity, in-kernel copies, path encoding) lives in one source file
// per platform (files_posix.cpp, files_win32.cpp); the output's bookkeeping,
// which does not differ, is files_common.cpp's. Paths are UTF-8 strings,
// exactly as the user typed them. Interruptions have a header of their own
// (interrupt.h), and so do the facts of Linux's file systems (filesystem.h).
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
using NativeHandle = void*;
#else
using NativeHandle = int;
#endif

// Which file a name or a handle leads to, however it was reached: a link, a
// hard link, another spelling.
//
// Windows names a file two ways, and a handle may answer either or both:
// FileIdInfo gives a 64-bit volume serial number and a 128-bit file id (the
// key below), the older file information a 32-bit serial number and a 64-bit
// file index (the second key). The two serial numbers of one volume differ,
// and a client of a share may answer the older call alone, so each key is
// compared only with the same key of the other file (see sameIdentity). A
// key that is all zeros is no key: a file system without 128-bit ids gives
// zeros there. POSIX fills in the first key only.
struct FileIdentity {
  std::uint64_t volume;
  std::uint64_t fileIdHigh;
  std::uint64_t fileIdLow;
  // what a file system whose file ids follow the spelling still shows alike
  bool regular = false;  // a regular (disk) file
  bool pipe = false;     // a pipe, a FIFO or a socket: what it is given goes on to a reader
  std::uint64_t size = 0;
  std::uint64_t modified = 0;  // last modification, in the platform's finest unit
  std::uint64_t born = 0;      // creation, in the same unit; 0 where it is not known
  // On a FUSE file system (a card's exFAT): the file's path within the volume,
  // its letters folded to one case, as a hash. Each spelling of a name gets a
  // file id of its own there, and the ids cannot tell.
  bool nameKnown = false;
  std::uint64_t nameKey = 0;
  // On an overlay mount, which shows each file under a device of its own and
  // the file id of the file in the layer it comes from.
  bool layered = false;
  bool idKnown = true;      // volume and fileIdHigh/fileIdLow name the file
  bool indexKnown = false;  // Windows: the second key names it too
  std::uint64_t indexVolume = 0;
  std::uint64_t index = 0;
};

// The same file: where both files have the first key on the same volume,
// that key decides (it is exact there, also for ReFS's 128-bit ids, whose
// 64-bit index may be shared by two files); else the second key, where both
// have it (a share whose client answers the older call only, or a volume
// serial number the share reports otherwise). A file whose keys match
// nothing of the other's is another file.
inline bool sameIdentity(const FileIdentity& a, const FileIdentity& b) {
  if (a.idKnown && b.idKnown && a.volume == b.volume) {
    return a.fileIdHigh == b.fileIdHigh && a.fileIdLow == b.fileIdLow;
  }
  return a.indexKnown && b.indexKnown && a.indexVolume == b.indexVolume && a.index == b.index;
}

// On the same volume, by either key's serial number.
inline bool sameVolume(const FileIdentity& a, const FileIdentity& b) {
  return (a.idKnown && b.idKnown && a.volume == b.volume) ||
         (a.indexKnown && b.indexKnown && a.indexVolume == b.indexVolume);
}

// Whether writing `b` may destroy `a`, the one rule every check of the run
// asks (an output against its inputs, each standard stream against the
// output and the inputs). The same file; or the same name within one FUSE
// volume; or a regular file of the same length, not empty, last modified at
// the same moment, on the same volume (on a FAT or exFAT card mounted through
// FUSE each spelling of a name, 00001.MTS and 00001.mts, gets a file id of
// its own) or, when one of the two is on an overlay mount, under another
// device with the same file number or created at the same moment (the
// overlay's view of a file in a layer: the number is the one of the file it
// was copied up from, and an overlay with xino marks the layer in the
// number's top byte). A file that matches in all of these is taken for the
// same one: refusing to overwrite an exact copy loses nothing.
inline bool maybeSameFile(const FileIdentity& a, const FileIdentity& b) {
  if (sameIdentity(a, b)) return true;
  if (sameVolume(a, b) && a.nameKnown && b.nameKnown && a.nameKey == b.nameKey) return true;
  if (!a.regular || !b.regular || a.size == 0 || a.size != b.size || a.modified != b.modified) {
    return false;
  }
  if (sameVolume(a, b)) return true;
  if (!a.layered && !b.layered) return false;
  constexpr std::uint64_t kLayerBits = std::uint64_t{0xFF} << 56;
  const bool sameNumber =
      a.fileIdHigh == b.fileIdHigh && (a.fileIdLow & ~kLayerBits) == (b.fileIdLow & ~kLayerBits);
  return sameNumber || (a.born != 0 && a.born == b.born);
}

constexpr std::uint64_t kUnknownSize = ~std::uint64_t{0};

struct InputFile {
  NativeHandle handle;
  bool isOpen;
  bool isSeekable;  // a regular file: a stretch of it can be read again by offset
  // Its length when it was opened, for a regular file; kUnknownSize else.
  std::uint64_t size;
  // Which file it is, asked when it was opened (identityKnown: it could be).
  bool identityKnown;
  FileIdentity identity;
  // Windows: a second handle to the same file, for copies by offset. A read
  // by offset moves a Windows handle's file pointer, which the reads beside
  // the copies go on from.
  NativeHandle copyHandle;
};

// The output keeps a commit point: its length after the last GOP it took
// whole. Whatever ends a run early cuts it back there (see rollbackOutput).
//
// Offsets count from the file's start: an output that already held bytes
// when the run started (standard output appended to) starts at that length,
// and no rollback goes below it.
struct OutputFile {
  NativeHandle handle;
  bool isOpen;
  bool canCut;                   // a regular file: it can be cut back to its commit point
  std::uint64_t startBytes;      // where this run's first byte goes
  std::uint64_t bytesWritten;    // where the output's next byte goes
  std::uint64_t committedBytes;  // its length after the last whole GOP
  bool reserved;                 // room beyond its end was reserved on the disk (or a
                                 // reservation failed, which may keep some)
  bool hasTail;                  // the file holds bytes behind bytesWritten
  bool appends;                  // every write goes to the file's end (O_APPEND)
  bool locked;                   // this run holds the output's advisory lock
  bool recordLocked;             // POSIX: and the output's record lock
  bool nameLocked;               // POSIX: and the lock on its name (nameLock, see openOutputFile)
  NativeHandle nameLock;
  bool inUse;  // set when opening failed: another run holds the lock, or
               // (Windows) another program holds the file
  // set when opening failed: no descriptor would be left to open an input with
  bool noDescriptorLeft;
  bool cutRefusedInUse;        // a cut failed: another program holds the file (Windows)
  std::uint64_t reservedUpTo;  // room is reserved up to this offset
  std::uint64_t reserveLimit;  // and is to be up to this one, a step at a time
  // What the file system it is on is, asked once when it is opened (see
  // fileSystemOf in files_native.h): 0 where that could not be asked.
  std::uint32_t fileSystemType;
  std::uint32_t fileSystemBlock;
};

// How far ahead of the writes room for the output is reserved on the disk:
// no reservation takes more, and SIGKILL leaves at most this much behind.
constexpr std::uint64_t kReservationStep = std::uint64_t{64} << 20;

// The identity of what `path` names, following links, without reading,
// writing or changing it. False when nothing is there, when it is a
// directory, or when it cannot be asked.
bool identifyPath(const char* path, FileIdentity* identity);
bool identifyOutput(const OutputFile* file, FileIdentity* identity);
// False when standard output (standard error) is closed or cannot be asked.
bool identifyStandardOutput(FileIdentity* identity);
bool identifyStandardError(FileIdentity* identity);

// Opens an existing file for reading. False when it does not exist, access is
// refused, or it is a directory.
bool openInputFile(const char* path, InputFile* file);

// Creates the file, or empties an existing one, for writing. A regular file
// is locked first, so that another run cannot empty or write it while this
// one does; other programs' reads and writes are not hindered. On Windows the
// lock is a byte range past any file's end. On POSIX it is three advisory
// locks, each of which the others' gaps need:
// - a record lock (fcntl) on a byte past any file's end: it is held by the
//   process, so a run started on the same open file (two runs sharing one
//   standard output) sees it, which flock cannot. It goes when the process
//   closes any descriptor of the file: no descriptor of the output is closed
//   while the output is open;
// - flock, which runs of earlier versions take and see;
// - on a FUSE file system (Linux), a lock on the output's name within its
//   volume, its letters folded to one case (a socket bound to that name in
//   the abstract namespace, gone with the process): each spelling of a name
//   is a file of its own to the kernel there, and its locks cannot see the
//   others. Unlike its length and time, the name does not change while the
//   output grows.
// False when it cannot be created, locked or emptied; `inUse` is then set
// when another run holds a lock, `noDescriptorLeft` when no descriptor would
// be left to open an input with, and nothing was changed.
bool openOutputFile(const char* path, OutputFile* file);

// Takes standard output as the output: the writes go to the very file or
// pipe the shell gave, in its mode (`>>` appends), from where it stands, and
// nothing is emptied; the run's commit point starts there. Locked as above.
bool openStandardOutputAsOutput(OutputFile* file);

// Reserves room for up to `size` bytes of output on the disk, where the file
// system can, without changing the file's length: the blocks are then laid
// out in large stretches instead of as the writes trickle in. The room is
// reserved as the writes go, kReservationStep ahead of them, and only while
// the file system keeps a step free besides. A reservation that fails is no
// error: reserving stops, and what it may have kept is given back at once.
// closeOutputFile gives back what the run left unused.
void reserveOutputSpace(OutputFile* file, std::uint64_t size);

// The size of the file at `path` when it is a regular file, else 0.
std::uint64_t regularFileSize(const char* path);

// What readInputFile returns besides a count.
constexpr long long kReadError = -1;
constexpr long long kReadInterrupted = -2;  // an interruption came while the read waited

// Reads up to `capacity` bytes at the input's current position. Returns the
// count delivered, 0 at the end of the input, kReadError, or kReadInterrupted
// when a read that was waiting (on a pipe) was cut short by an interruption.
long long readInputFile(InputFile* file, unsigned char* destination, std::size_t capacity);

// Writes all `size` bytes or fails. On failure what the output took stays,
// up to the caller's rollback. Once an interruption is asked for, a write
// that waits (a pipe whose reader does not read) fails once the finishing
// grace is over (see finishingGraceOver).
bool writeOutputFile(OutputFile* file, const unsigned char* source, std::size_t size);

enum class CopyResult { kDone, kReadError, kWriteError };

// How a copy by offset goes: in the kernel, or through the caller's scratch
// buffer where the kernel cannot copy between the two files. The answer is
// remembered per input, so a failed in-kernel copy is not tried again.
struct CopyPath {
  bool kernelCopyFailed = false;
  // Whether the output's file system can share the input's blocks, asked
  // once per input: the block size it shares in, or 0 where it cannot.
  bool sharingKnown = false;
  std::uint32_t shareBlockSize = 0;
};

// Appends `size` bytes of a seekable input, from byte `offset`, to the output,
// without moving the input's current position. In the kernel where the
// platform allows it, else through `scratch`. Where the output's file system
// shares blocks between files and `offset` lies as far into a block as the
// output's end, the bytes up to the next block boundary go first, so that the
// rest is copied from boundaries and its whole blocks are shared, not written.
CopyResult copyInputRange(InputFile* input, std::uint64_t offset, std::uint64_t size,
                          OutputFile* output, unsigned char* scratch, std::size_t scratchSize,
                          CopyPath* path);

// Whether a copy by offset of the input from `offset` on, appended to the
// output, would share the input's blocks instead of writing their bytes: both
// files on one file system that shares blocks (xfs, btrfs), with `offset` as
// far into a block as the output's end. Then every GOP after it lines up too.
bool copyWouldShareBlocks(const InputFile* input, std::uint64_t offset, const OutputFile* output,
                          CopyPath* path);

// Cuts the output back to `size` bytes and writes on from there.
bool truncateOutputFile(OutputFile* file, std::uint64_t size);

// The output's commit point: everything it took so far is whole GOPs.
inline void commitOutput(OutputFile* file) {
  file->committedBytes = file->bytesWritten;
}

// Takes back what the output took after its commit point, where it can be cut
// (a pipe or a device keeps what it took). False when the cut failed.
inline bool rollbackOutput(OutputFile* file) {
  if (!file->canCut || file->bytesWritten == file->committedBytes) return true;
  return truncateOutputFile(file, file->committedBytes);
}

// Goes back to the commit point to write on from there, leaving what stands
// behind it to be written over or cut off when the output is closed (a cut
// now would give back the room reserved ahead).
bool rewindOutput(OutputFile* file);

void closeInputFile(InputFile* file);

// Cuts off what stands behind the output's end and gives back unused
// reserved room, then closes it. False when the output could not be cut,
// written out or closed.
bool closeOutputFile(OutputFile* file);

// Whether the input can be read on one thread while another copies from it by
// offset. Where it cannot, the splicer does all the work on one thread.
bool canReadBesideCopies();

// Whether the output takes this input fastest as the tool's own writes from
// the buffer the input is read into, even with processors to spare for a
// search beside copies the kernel makes: where the output's file system takes
// large writes for less than the kernel's page by page copies (ext4, xfs,
// btrfs), and where the kernel cannot copy between the two files at all (two
// file systems, a FUSE file system), so that a copy by offset would read
// every byte a second time. See doc/benchmark.md.
bool outputTakesWritesBest(const InputFile* input, const OutputFile* output);

// Whether cutting the output back makes the call wait until the output's
// dirty pages are written out (xfs, while the file in memory is longer than
// on the disk). A join into such an output holds each input's final GOPs
// whole, so that it never writes the final stretch it would have to cut (see
// ReadPlan::holdsFinalGops), finishes the GOP under way when interrupted
// (see finishingGraceOver), and reserves no room it would have to give back
// with a cut.
bool outputCutWaitsForWriteBack(const OutputFile* output);

// How many processors this process may run on (at least 1).
unsigned usableProcessors();
