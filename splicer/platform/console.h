// How a line of the report reaches the stream it goes to: a Windows console
// window is written to in UTF-16, from a thread of its own (console_win32.h),
// so that it shows every name as typed; files and pipes, and every stream on
// POSIX, get the UTF-8 bytes.
#pragma once

#include <cstdarg>
#include <cstdio>

// Prints one report line to `stream`.
void printReport(std::FILE* stream, const char* format, std::va_list arguments);
