// What files_win32.cpp does beyond the interface of files.h, for its tests:
// how a path the user typed becomes the name the native API opens, which
// names are whole disks, and how a handle's answers make its identity.
#pragma once

#include <cstddef>
#include <cstdint>

#include "splicer/platform/files.h"
#include "splicer/platform/win32_hold.h"

// The longest name the native API takes, in UTF-16 units with the zero.
constexpr std::size_t kLongestNativePath = 32768;

// The name under which `path` (UTF-8, as typed) is opened: its full path,
// with `\\?\` in front (`\\?\UNC\` for a share), so that no length limit
// applies. A name already in the `\\?\` form, or a device name (`\\.\`, and
// what the system makes of `NUL` and the like), is taken as it stands.
// False for an empty path, one that is not valid UTF-8 (a lone surrogate
// included) and one too long for any file name.
//
// A reserved device name with more to it (`con.m2t`, `dir\nul`, `NUL.txt`)
// is refused too: Windows 10 takes it for the device (the console, the null
// device) where the user meant a file; Windows 11 takes it for a file. A
// device name typed as it is (`NUL`, `CON`) stands.
bool nativePath(const char* path, wchar_t* native, std::size_t capacity);

// What a handle answers of what it leads to, for handleLeadsTo.
struct HandleAnswers {
  DWORD type = FILE_TYPE_UNKNOWN;  // GetFileType
  // GetFileInformationByHandleEx(FileNameInfo) gave the name within the
  // volume, or its length (ERROR_MORE_DATA)
  bool nameAnswered = false;
  DWORD nameBytes = 0;  // FILE_NAME_INFO's FileNameLength
};

enum class HandleLeadsTo {
  kFile,    // a file on a file system
  kStream,  // a device that takes a stream: the null device, a console, a port, a pipe
  kNoFile,  // a disk, a volume, a partition opened whole, or what answers nothing
};

// What a handle leads to, by what it answers rather than by the name it was
// opened by: a disk handle that names no file within its volume is a disk
// or a volume, however its name was spelled. A disk or a volume is no
// output: it would be written over from its first sector.
HandleLeadsTo handleLeadsTo(const HandleAnswers& answers);

// The number of a final path name (GetFinalPathNameByHandleW): the same for
// two names that Windows takes for one (each unit upper-cased by the
// system's table, then compared as numbers, as the file systems compare
// names), another for every other name. Never 0.
std::uint64_t finalNameNumber(const wchar_t* name);

// The identity that a handle's two answers make (see FileIdentity): `id`
// from GetFileInformationByHandleEx(FileIdInfo), `information` from
// GetFileInformationByHandle, each null where the call failed. A key of
// zeros, or of all ones (the id no file has), is no key. False when neither
// answer names the file.
bool identityFromAnswers(const FILE_ID_INFO* id, const BY_HANDLE_FILE_INFORMATION* information,
                         FileIdentity* identity);

// Whether every write through the handle goes to the file's end: it was
// opened with FILE_APPEND_DATA but not FILE_WRITE_DATA, as a program that
// starts the tool may open standard output for appending. Such a handle
// cannot set the file's end either (SetEndOfFile needs write access).
bool writesOnlyAppend(HANDLE handle);

// How long a cut of the output is tried again while another program maps
// the file (ERROR_USER_MAPPED_FILE: a player, a virus scanner or an indexer
// looking at it), before the run gives up with "file is in use".
constexpr DWORD kInUseRetryMilliseconds = 2000;
