// What files_common.cpp asks of each platform's file (files_posix.cpp,
// files_win32.cpp): the few system calls the output's bookkeeping stands on,
// and what the common part gives them back. Only the platform's sources
// include this; everything else goes through files.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "splicer/platform/files.h"

// The system calls, one platform's each.

// Whether the handle leads to a file that can be cut back (a regular file,
// on Windows a disk file).
bool isCuttableFile(NativeHandle handle);

enum class LockOutcome {
  kLocked,
  kInUse,     // another run holds the lock
  kUnlocked,  // the file system has no locks: the file is written unlocked
};
// Takes the output's advisory locks (see openOutputFile) without waiting for
// them, and notes in `file` which it holds.
LockOutcome lockOutput(OutputFile* file);
// Gives back the locks `file` holds.
void unlockOutput(OutputFile* file);
// Whether one more file could be opened now: false only when the process
// has no descriptor (handle) left.
bool descriptorLeft();

// Whether every write through the handle goes to the file's end.
bool writesAppend(NativeHandle handle);
// The file's length; false when it cannot be asked.
bool fileLength(NativeHandle handle, std::uint64_t* length);
// Where the handle's next write goes; false when it cannot be asked.
bool filePosition(NativeHandle handle, std::uint64_t* position);
// Moves the handle's position to `position`.
bool placeFile(NativeHandle handle, std::uint64_t position);
// Cuts the file to `length` bytes; with `writeOnThere`, the handle's next
// write goes there too.
bool cutFile(NativeHandle handle, std::uint64_t length, bool writeOnThere);
// Whether the last cut that failed did so because another program holds the
// file (Windows: a view of it mapped, ERROR_USER_MAPPED_FILE); never on POSIX.
bool lastCutRefusedInUse();
// Takes off the mark that ext4, xfs and btrfs set on a file that is emptied
// (xfs: cut shorter): that its last close write it all out, against a crash
// between rewriting a file and its write-back. Every close of the file looks
// at the mark and takes it off, writing out what there is; so another open
// and close while nothing is written yet takes it off for nothing. Else the
// output's close, and so the end of an interrupted run, would wait for the
// write-back of the whole output (measured: 0.2 to 0.4 s per GB). False
// when a lock of the output that the extra close gave back could not be
// taken again (another run took it meanwhile).
bool unmarkEmptiedFile(OutputFile* file);
// The kind of file system the handle's file is on (statfs's f_type on Linux)
// and the block size it allocates in; 0 for what cannot be asked.
void fileSystemOf(NativeHandle handle, std::uint32_t* type, std::uint32_t* blockSize);
// Closes the handle; false when the close reported an error.
bool closeFile(NativeHandle handle);
// Reads up to `size` bytes from `offset` on: the count read, 0 at the file's
// end, kReadError.
long long readFileAt(NativeHandle handle, std::uint64_t offset, unsigned char* destination,
                     std::size_t size);

// What the common part gives the platforms.

// Locks an output that can be cut and sets up what the run writes from where
// the handle stands (from the file's end when it appends); `cut`: what stands
// behind that goes at once, else it is cut off when the output is closed.
// False when another run holds the lock (file->inUse) or the file cannot be
// cut; the handle is closed then.
bool takeOutput(NativeHandle handle, bool cut, OutputFile* file);

// Appends `size` bytes of `source`, from `offset` on, to the output through
// the scratch, on the caller's thread. A scratch of more than a page holds
// each block where it copies fastest.
CopyResult copyThroughScratch(NativeHandle source, std::uint64_t offset, std::uint64_t size,
                              OutputFile* output, unsigned char* scratch, std::size_t scratchSize);
