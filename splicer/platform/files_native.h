// The few system calls on a handle that each platform's file gives
// (files_posix.cpp, files_win32.cpp) and the output's bookkeeping in
// files_common.cpp stands on, beside OutputFile's own members of each
// platform. Only the platform's sources include this; everything else goes
// through files.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "splicer/platform/files.h"

// Whether the handle leads to a file that can be cut back (a regular file,
// on Windows a disk file).
bool isCuttableFile(NativeHandle handle);
// Whether the handle leads to a device that keeps what is written to it (a
// block device): it is not cut, but locked as a file is.
bool isLockedDevice(NativeHandle handle);
// Whether one more file could be opened now: false only when the process
// has no descriptor (handle) left.
bool descriptorLeft();

// `interruption`, where a call takes one, is the run's request: on Windows
// it ends the call that would wait (a share that does not answer); on POSIX
// these calls do not wait.

// Whether every write through the handle goes to the file's end.
bool writesAppend(NativeHandle handle);
// The file's length; false when it cannot be asked.
bool fileLength(NativeHandle handle, std::uint64_t* length, Interruption interruption);
// Where the handle's next write goes; false when it cannot be asked.
bool filePosition(NativeHandle handle, std::uint64_t* position);
// Moves the handle's position to `position`.
bool placeFile(NativeHandle handle, std::uint64_t position);
// Cuts the file to `length` bytes; with `writeOnThere`, the handle's next
// write goes there too.
bool cutFile(NativeHandle handle, std::uint64_t length, bool writeOnThere,
             Interruption interruption);
// Whether the last cut that failed did so because another program holds the
// file (Windows: a view of it mapped, ERROR_USER_MAPPED_FILE); never on POSIX.
bool lastCutRefusedInUse();
// The kind of file system the handle's file is on (statfs's f_type on Linux)
// and the block size it allocates in; 0 for what cannot be asked.
void fileSystemOf(NativeHandle handle, std::uint32_t* type, std::uint32_t* blockSize);
// Closes the handle; false when the close reported an error.
bool closeFile(NativeHandle handle);
// Reads up to `size` bytes from `offset` on: the count read, 0 at the file's
// end, kReadError.
long long readFileAt(NativeHandle handle, std::uint64_t offset, unsigned char* destination,
                     std::size_t size, Interruption interruption);
