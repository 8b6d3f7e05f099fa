// The operating system's files as the splicer needs them. Everything that
// differs between platforms (handles, 64-bit offsets, file identity, in-kernel
// copies, path encoding) lives behind this header, one source file per
// platform. Paths are UTF-8 strings, exactly as the user typed them.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#ifdef _WIN32
using NativeHandle = void*;
#else
using NativeHandle = int;
#endif

struct InputFile {
  NativeHandle handle;
  bool isOpen;
  bool isSeekable;  // a regular file: a stretch of it can be read again by offset
};

struct OutputFile {
  NativeHandle handle;
  bool isOpen;
  std::uint64_t bytesWritten;  // what the output has taken in this run
};

// Opens an existing file for reading. False when it does not exist, access is
// refused, or it is a directory.
bool openInputFile(const char* path, InputFile* file);

// Creates the file, or empties an existing one, for writing.
bool openOutputFile(const char* path, OutputFile* file);

// Reads up to `capacity` bytes at the input's current position. Returns the
// count delivered, 0 at the end of the input, -1 on a read error.
long long readInputFile(InputFile* file, unsigned char* destination, std::size_t capacity);

// Writes all `size` bytes or fails. On failure what the output took stays.
bool writeOutputFile(OutputFile* file, const unsigned char* source, std::size_t size);

enum class CopyResult { kDone, kReadError, kWriteError };

// Appends `size` bytes of a seekable input, from byte `offset`, to the output,
// without moving the input's current position. In the kernel where the
// platform allows it.
CopyResult copyInputRange(InputFile* input, std::uint64_t offset, std::uint64_t size,
                          OutputFile* output);

// Cuts the output back to `size` bytes; used to take back an incomplete GOP.
bool truncateOutputFile(OutputFile* file, std::uint64_t size);

// True when both handles name the same file, however it was reached.
bool isSameFile(const InputFile* input, const OutputFile* output);

void closeInputFile(InputFile* file);

// False when the output could not be written out or closed.
bool closeOutputFile(OutputFile* file);

// Prints one report line to `stream`. A console window is written to so that
// it shows every name as typed; files and pipes get UTF-8.
void printReport(std::FILE* stream, const char* format, std::va_list arguments);

// A second thread, so that an input can be read and searched ahead of the
// copies: readInputFile on the worker and copyInputRange on the thread that
// started it run at the same time on one input. False where the platform
// cannot start one (or cannot copy by offset beside a reader); the caller then
// does all the work on its own thread and needs none of the functions below.
bool startWorker(void (*work)(void* context), void* context);

// Waits until the work started by startWorker has returned.
void joinWorker();

// One lock and one condition shared by the worker and the thread that started
// it. waitShared is called with the lock held; it releases the lock until
// wakeShared is called (or spuriously), then takes it again before returning.
void lockShared();
void unlockShared();
void waitShared();
void wakeShared();

// Process set-up before anything is printed or opened: a closed report pipe
// must not end the process, and standard streams that are closed are bound to
// a null device so that no file opened later takes their place.
void prepareProcess();
