// The operating system's files as the splicer needs them: which file a name
// or a handle leads to, the inputs and the output, reads, writes, copies by
// offset and cuts. What differs between platforms (handles, 64-bit offsets,
// file identity, in-kernel copies, path encoding) is each platform's own:
// Windows' in files_win32.cpp (its copies read ahead in copy_ahead_win32.cpp),
// POSIX's in a file per job (files_posix.cpp the opens, reads, writes and
// copies; file_identity_posix.cpp the identity; output_locks_posix.cpp the
// output's locks; output_room_posix.cpp its reserved room). The output's
// bookkeeping, which does not differ, is files_common.cpp's. Paths are UTF-8
// strings, exactly as the user typed them. Interruptions have a header of
// their own (interrupt.h), and so do the facts of Linux's file systems
// (filesystem.h). The run and the splicer reach these calls through
// RunFiles (splicer/run_files.h), whose tests hand in fakes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "splicer/output.h"
#include "splicer/platform/interrupt.h"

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
  // A block device (POSIX), which keeps what is written to it as a file
  // does. Every node of a block or character device is that device: its
  // identity is the device it names (st_rdev), not the node's own inode, and
  // a loop device's is the identity of the file behind it (LOOP_GET_STATUS64).
  bool blockDevice = false;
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
  // The file system's ids tell every file apart, also two spellings or two
  // layers of one (ext4, xfs, btrfs, tmpfs; not FUSE or an overlay): the
  // first key alone then says whether two files are one.
  bool idsSound = false;
  bool idKnown = true;      // volume and fileIdHigh/fileIdLow name the file
  bool indexKnown = false;  // Windows: the second key names it too
  std::uint64_t indexVolume = 0;
  std::uint64_t index = 0;
  // Windows: whether size and modified were answered at all.
  bool sizeAndTimeKnown = true;
  // Windows: the file's final path name (files_win32.cpp), as a number that
  // two names share when Windows takes them for one name. Two handles whose
  // final names are one lead to one file; two names may still be hard links
  // of one file.
  bool finalNameKnown = false;
  std::uint64_t finalName = 0;
};

// Whether the two files have a key of the same kind to compare.
inline bool keysCompare(const FileIdentity& a, const FileIdentity& b) {
  return (a.idKnown && b.idKnown) || (a.indexKnown && b.indexKnown);
}

// The same file: where both files have the first key on the same volume,
// that key decides (it is exact there, also for ReFS's 128-bit ids, whose
// 64-bit index may be shared by two files); else the second key, where both
// have it (a share whose client answers the older call only, or a volume
// serial number the share reports otherwise). A file whose keys match
// nothing of the other's is another file.
// Where no key compares (a file system that gives no id, or a share that
// answers one kind and a local volume the other), one final path name.
inline bool sameIdentity(const FileIdentity& a, const FileIdentity& b) {
  if (!keysCompare(a, b)) return a.finalNameKnown && b.finalNameKnown && a.finalName == b.finalName;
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
// volume; or, unless the ids of both files are sound, a regular file of the
// same length, not empty, last modified at the same moment, on the same
// volume (on a FAT or exFAT card mounted through FUSE each spelling of a
// name, 00001.MTS and 00001.mts, gets a file id of its own) or, when one of
// the two is on an overlay mount, under another device with the same file
// number or created at the same moment (the overlay's view of a file in a
// layer: the number is the one of the file it was copied up from, and an
// overlay with xino marks the layer in the number's top byte). A file that
// matches in all of these is taken for the same one there: refusing to
// overwrite an exact copy loses nothing. Where the ids are sound, one length
// and one time are no identity: `cp -p`, `touch -r` and an archive's files
// give other files exactly these.
//
// Where no key compares, what else is known decides (see matchWithoutKeys);
// where nothing does, the two may be one.
enum class FileMatch { kOther, kSame, kUndecided };
FileMatch matchWithoutKeys(const FileIdentity& a, const FileIdentity& b);
inline bool maybeSameFile(const FileIdentity& a, const FileIdentity& b) {
  if (!keysCompare(a, b)) return matchWithoutKeys(a, b) != FileMatch::kOther;
  if (sameIdentity(a, b)) return true;
  if (sameVolume(a, b) && a.nameKnown && b.nameKnown && a.nameKey == b.nameKey) return true;
  if (a.idsSound && b.idsSound) return false;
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

// Two files that exist, at least one of them without a key that the other
// has too (Windows: a file system that gives no file id, FILE_ID_INFO's
// FileId is 0 there; a share that answers one kind): one final path name is
// one file; a length or a modification time that differs, or two empty
// files, are two (or nothing to lose); a console or a pipe is no recording.
// Else nothing tells: kUndecided, which the run takes for one file, so that
// an existing output is not emptied.
inline FileMatch matchWithoutKeys(const FileIdentity& a, const FileIdentity& b) {
  if (a.finalNameKnown && b.finalNameKnown && a.finalName == b.finalName) return FileMatch::kSame;
  if (!a.regular || !b.regular) return FileMatch::kOther;
  if (a.sizeAndTimeKnown && b.sizeAndTimeKnown &&
      (a.size != b.size || a.modified != b.modified || a.size == 0)) {
    return FileMatch::kOther;
  }
  return FileMatch::kUndecided;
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
  // The run's interruption request, given at the open: it ends the reads
  // that wait (a pipe's; on Windows every read).
  Interruption interruption;
};

// How a copy by offset goes: in the kernel, or through the caller's scratch
// buffer where the kernel cannot copy between the two files. The answer is
// remembered per input, so a failed in-kernel copy is not tried again.
struct CopyPath {
  bool kernelCopyFailed = false;
  // Some bytes went through the process (read, then written) rather than in
  // the kernel: where the kernel copies nothing, or after it failed.
  bool readAndWritten = false;
  // Whether the output's file system can share the input's blocks, asked
  // once per input: the block size it shares in, or 0 where it cannot.
  bool sharingKnown = false;
  std::uint32_t shareBlockSize = 0;
};

// How far ahead of the writes room for the output is reserved on the disk:
// no reservation takes more, and SIGKILL leaves at most this much behind.
constexpr std::uint64_t kReservationStep = std::uint64_t{64} << 20;

// What opening the output comes to; on a failure nothing was changed.
enum class OutputOpened {
  kOpened,
  kCannotCreate,      // it cannot be created, opened, locked or emptied
  kInUse,             // another run holds its lock, or (Windows) another program the file
  kNoDescriptorLeft,  // no descriptor would be left to open an input with
};

// The output file: the join's Output (see splicer/output.h, which keeps the
// offsets and cuts back to the length it is told) over the file or pipe it
// writes. Offsets count from the file's start: an output that already held
// bytes when the run started (standard output appended to) starts at that
// length.
class OutputFile final : public Output {
 public:
  OutputFile() = default;
  ~OutputFile() = default;

  // Creates the file, or empties an existing one, for writing. A regular file
  // is locked first, so that another run cannot empty or write it while this
  // one does; other programs' reads and writes are not hindered. On Windows
  // the lock is a byte range past any file's end. On POSIX it is three
  // advisory locks, each of which the others' gaps need:
  // - a record lock (fcntl) on a byte past any file's end: it is held by the
  //   process, so a run started on the same open file (two runs sharing one
  //   standard output) sees it, which flock cannot. It goes when the process
  //   closes any descriptor of the file: no descriptor of the output is
  //   closed while the output is open (and the one close that must be, see
  //   unmarkEmptied, takes it again at once);
  // - flock, which runs of earlier versions take and see;
  // - on a FUSE file system (Linux), a lock on the output's name within its
  //   volume, its letters folded to one case (a socket bound to that name in
  //   the abstract namespace, gone with the process): each spelling of a
  //   name is a file of its own to the kernel there, and its locks cannot
  //   see the others. Unlike its length and time, the name does not change
  //   while the output grows;
  // - on Linux, for a block device, which is locked too: a lock on the
  //   device it names (a socket as above, bound to its identity; a loop
  //   device's is its backing file's), whichever node names it. flock and
  //   record locks go with a node, and a second node of the device has
  //   locks of its own. A loop device's output takes the flock of its
  //   backing file too, which a run into that file takes.
  // `interruption` is the run's request: it ends the writes and opens that
  // wait (see writeBytes and writeAt).
  OutputOpened open(const char* path, Interruption interruption);
  // Takes standard output as the output: the writes go to the very file or
  // pipe the shell gave, in its mode (`>>` appends), from where it stands,
  // and nothing is emptied; the run's commit point starts there. Locked as
  // above.
  OutputOpened openStandardOutput(Interruption interruption);

  // Reserves room for up to `size` bytes of output on the disk, where the
  // file system can, without changing the file's length: the blocks are then
  // laid out in large stretches instead of as the writes trickle in. The room
  // is reserved as the writes go, kReservationStep ahead of them, and only
  // while the file system keeps a step free besides. A reservation that fails
  // is no error: reserving stops, and what it may have kept is given back at
  // once. close() gives back what the run left unused.
  void reserveRoom(std::uint64_t size) override;

  // Cuts off what stands behind the output's end and gives back unused
  // reserved room, then closes it. False when the output could not be cut,
  // written out or closed.
  bool close() override;

  bool isOpen() const { return isOpen_; }
  NativeHandle handle() const { return handle_; }
  // Whether this run holds the output's advisory lock (POSIX: flock).
  bool holdsLock() const { return locked_; }
  // The identity of the output as it stands now.
  bool identify(FileIdentity* identity) const override;

  // Whether the output takes this input fastest as the tool's own writes
  // from the buffer the input is read into, even with processors to spare
  // for a search beside copies the kernel makes: where the output's file
  // system takes large writes for less than the kernel's page by page copies
  // (ext4, xfs, btrfs), and where the kernel cannot copy between the two
  // files at all (two file systems, a FUSE file system), so that a copy by
  // offset would read every byte a second time. See doc/benchmark.md.
  bool takesWritesBestFrom(const InputFile* input) const override;
  // Whether cutting the output back makes the call wait until the output's
  // dirty pages are written out (xfs, while the file in memory is longer than
  // on the disk). A join into such an output holds each input's final GOPs
  // whole, so that it never writes the final stretch it would have to cut
  // (see ReadPlan::holdsFinalGops), finishes the GOP under way when
  // interrupted (see finishingGraceOver), and reserves no room it would have
  // to give back with a cut.
  bool cutWaitsForWriteBack() const override;

  // Both files on one file system that shares blocks (xfs, btrfs), with
  // `offset` as far into a block as the output's end. Then every GOP after it
  // lines up too.
  bool wouldShareBlocks(const InputFile* input, std::uint64_t offset, CopyPath* path) override;
  bool cutRefusedInUse() const override { return cutRefusedInUse_; }

 private:
  friend struct OutputTestAccess;
  // Windows' copier writes the blocks it has read ahead (copy_ahead_win32.h).
  friend bool copyAhead(NativeHandle source, std::uint64_t offset, std::uint64_t size,
                        OutputFile* output, Written* written);

  // Writes all `size` bytes or fails. On failure what the output wrote stays,
  // up to the ledger's cut back. Once an interruption is asked for, a write
  // that waits (a pipe whose reader does not read) fails once the finishing
  // grace is over (see finishingGraceOver).
  Written writeBytes(const unsigned char* bytes, std::size_t size) override;
  // In the kernel where the platform allows it, else through `scratch`.
  // Where the output's file system shares blocks between files and `offset`
  // lies as far into a block as the output's end, the bytes up to the next
  // block boundary go first, so that the rest is copied from boundaries and
  // its whole blocks are shared, not written.
  Written copyBytes(InputFile* input, std::uint64_t offset, std::uint64_t size, CopyScratch scratch,
                    CopyPath* path) override;
  bool cutTo(std::uint64_t length) override;
  // Every write of an output that appends goes to its end: it is cut there.
  bool writeOnFrom(std::uint64_t position) override;

  // The common part's (files_common.cpp).
  // Locks an output that can be cut and sets up what the run writes from
  // where the handle stands (from the file's end when it appends); `cut`:
  // what stands behind that goes at once, else it is cut off when the output
  // is closed. On a failure the handle is closed.
  OutputOpened adopt(NativeHandle handle, bool cut);
  // Appends `size` bytes of `source`, from `offset` on, through the scratch,
  // at output offset `at`. A scratch of more than a page holds each block
  // where it copies fastest.
  Written copyThroughScratch(NativeHandle source, std::uint64_t offset, std::uint64_t size,
                             std::uint64_t at, CopyScratch scratch);

  // Each platform's (files_win32.cpp; on POSIX the locks and unmarkEmptied
  // in output_locks_posix.cpp, writeAt in files_posix.cpp, reserveAhead in
  // output_room_posix.cpp).
  enum class LockOutcome {
    kLocked,
    kInUse,     // another run holds the lock
    kUnlocked,  // the file system has no locks: the file is written unlocked
    kNotAFile,  // (Windows) the lock failed and the handle answers as no file
  };
  // Takes the output's advisory locks (see open) without waiting for them.
  LockOutcome lock();
  // Gives back the locks it holds.
  void unlock();
  // Takes off the mark that ext4, xfs and btrfs set on a file that is emptied
  // (xfs: cut shorter): that its last close write it all out, against a
  // crash between rewriting a file and its write-back. Every close of the
  // file looks at the mark and takes it off, writing out what there is; so
  // another open and close while nothing is written yet takes it off for
  // nothing. Else the output's close, and so the end of an interrupted run,
  // would wait for the write-back of the whole output (measured: 0.2 to 0.4
  // s per GB). False when a lock of the output that the extra close gave
  // back could not be taken again (another run took it meanwhile).
  bool unmarkEmptied();
  // Writes `size` bytes at output offset `at`, the output's end or where a
  // copy has got to; what it wrote.
  Written writeAt(std::uint64_t at, const unsigned char* bytes, std::size_t size);
  // Reserves the next stretch of room ahead of a write of `size` bytes at
  // `at` (see reserveRoom).
  void reserveAhead(std::uint64_t at, std::uint64_t size);

  NativeHandle handle_{};
  Interruption interruption_;  // the run's request, given at the open
  bool isOpen_ = false;
  bool reserved_ = false;      // room beyond its end was reserved on the disk (or a
                               // reservation failed, which may keep some)
  bool cutAtClose_ = false;    // the file holds bytes behind end() that the close cuts off
  bool locked_ = false;        // this run holds the output's advisory lock
  bool recordLocked_ = false;  // POSIX: and the output's record lock
  bool nameLocked_ = false;    // POSIX: and the lock on its name (nameLock_, see open)
  NativeHandle nameLock_{};
  bool identityLocked_ = false;  // Linux, a block device: and the lock on its identity
  NativeHandle identityLock_{};
  bool backingLocked_ = false;  // Linux, a loop device: and the flock of its backing file
  NativeHandle backingLock_{};
  bool cutRefusedInUse_ = false;    // the last cut failed: another program holds the file
  std::uint64_t reservedUpTo_ = 0;  // room is reserved up to this offset
  std::uint64_t reserveLimit_ = 0;  // and is to be up to this one, a step at a time
  // What the file system it is on is, asked once when it is opened (see
  // fileSystemOf in files_native.h): 0 where that could not be asked.
  std::uint32_t fileSystemType_ = 0;
  std::uint32_t fileSystemBlock_ = 0;
};

// The identity of what `path` names, following links, without reading,
// writing or changing it. False when nothing is there, when it is a
// directory, or when it cannot be asked. True with neither key known where
// the name is found but which file it is cannot be told (Windows: a pipe, a
// file of a file system that gives no id).
bool identifyPath(const char* path, FileIdentity* identity);
// False when standard output (standard error) is closed or cannot be asked.
bool identifyStandardOutput(FileIdentity* identity);
bool identifyStandardError(FileIdentity* identity);

// Opens an existing file for reading. False when it does not exist, access is
// refused, or it is a directory.
bool openInputFile(const char* path, InputFile* file, Interruption interruption);
// Whether openInputFile would open the file at `path` now: it is opened for
// reading and closed again, nothing else asked. Not for a FIFO or a pipe,
// whose open waits for the other end and takes the connection.
bool inputOpens(const char* path);

// What readInputFile returns besides a count.
constexpr long long kReadError = -1;
constexpr long long kReadInterrupted = -2;  // an interruption came while the read waited

// Reads up to `capacity` bytes at the input's current position. Returns the
// count delivered, 0 at the end of the input, kReadError, or kReadInterrupted
// when a read that was waiting (on a pipe) was cut short by an interruption.
long long readInputFile(InputFile* file, unsigned char* destination, std::size_t capacity);

void closeInputFile(InputFile* file);

// Whether the input can be read on one thread while another copies from it by
// offset. Where it cannot, the splicer does all the work on one thread.
bool canReadBesideCopies();

// How many processors this process may run on (at least 1).
unsigned usableProcessors();
