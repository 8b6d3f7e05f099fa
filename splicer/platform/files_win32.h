// What files_win32.cpp does beyond the interface of files.h, for its tests:
// how a path the user typed becomes the name the native API opens, which
// names are whole disks, and how a handle's answers make its identity.
#pragma once

#include <cstddef>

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

// Whether a native name leads to a whole device rather than to a file on
// it: `\\.\E:`, `\\?\E:`, `\\.\PhysicalDrive1`, `\\?\Volume{...}`,
// `\\?\GLOBALROOT\Device\HarddiskVolume3`: nothing follows the device's
// own name. Such a name is no output when it is a disk or a volume (the
// caller asks the device's type); `\\.\NUL` and the like are devices too.
bool namesWholeDevice(const wchar_t* native);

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
