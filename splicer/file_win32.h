// What file_win32.cpp does beyond the platform interface, for its tests: how
// a path the user typed becomes the name the native API opens, and the
// handler of the console's control events.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>

// The longest name the native API takes, in UTF-16 units with the zero.
constexpr std::size_t kLongestNativePath = 32768;

// The name under which `path` (UTF-8, as typed) is opened: its full path,
// with `\\?\` in front (`\\?\UNC\` for a share), so that no length limit
// applies. A name already in the `\\?\` form, or a device name (`\\.\`, and
// what the system makes of `NUL` and the like), is taken as it stands.
// False for an empty path, one that is not valid UTF-8 (a lone surrogate
// included) and one too long for any file name.
bool nativePath(const char* path, wchar_t* native, std::size_t capacity);

// How long the handler waits, after an event that ends the process as soon
// as the handler returns (a closed console, log-off, shutdown), for the run
// to end the process itself. The system waits 5 s for a closed console.
constexpr DWORD kCloseGraceMilliseconds = 4000;

// The handler installInterruptHandlers() gives SetConsoleCtrlHandler.
BOOL WINAPI onConsoleControl(DWORD event);
