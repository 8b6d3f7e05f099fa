// Files on Windows: native handles opened by their UTF-16 names, 64-bit
// offsets on the 32-bit build too, and file identity by volume and file index.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>

#include "splicer/file.h"

namespace {

// An interruption, as the console's control handler sees it.
std::atomic<int> gInterruptRequest{0};

// ReadFile and WriteFile count in 32 bits; the 64-bit build asks in pieces.
constexpr std::size_t kLargestTransfer = std::size_t{1} << 30;

// A path on the command line can hold at most 32767 UTF-16 units, and a
// message holds one path and a few dozen characters.
constexpr int kLongestLine = 40000;
char gReportLine[4 * kLongestLine];
wchar_t gReportLineWide[kLongestLine + 1];

// Set once before anything is printed: standard output is a console window,
// which is written to in UTF-16 so that every name shows as typed.
HANDLE gConsoleOutput = INVALID_HANDLE_VALUE;

// Paths reach the splicer in UTF-8; the native API takes UTF-16. Returns
// false for a path that is not valid UTF-8 or too long for any file name.
bool widenPath(const char* path, wchar_t* widePath, int capacity) {
  if (path[0] == '\0') return false;
  int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, widePath, capacity);
  return length > 0;
}

// Room for the longest path the native API takes (with the \\?\ prefix).
constexpr int kLongestPath = 32768;

HANDLE openByName(const char* path, DWORD access, DWORD disposition) {
  static wchar_t widePath[kLongestPath];
  if (!widenPath(path, widePath, kLongestPath)) return INVALID_HANDLE_VALUE;
  // The other programs the user runs may read, write or even delete the
  // files while they are joined, as with the C library's fopen.
  return ::CreateFileW(widePath, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool getPosition(HANDLE handle, std::uint64_t* position) {
  LARGE_INTEGER zero{};
  LARGE_INTEGER current;
  if (!::SetFilePointerEx(handle, zero, &current, FILE_CURRENT)) return false;
  *position = static_cast<std::uint64_t>(current.QuadPart);
  return true;
}

bool setPosition(HANDLE handle, std::uint64_t position) {
  LARGE_INTEGER target;
  target.QuadPart = static_cast<LONGLONG>(position);
  return ::SetFilePointerEx(handle, target, nullptr, FILE_BEGIN) != 0;
}

// Reads at `offset`; on a handle opened for plain (not overlapped) access
// this moves the file pointer, which the caller puts back.
long long readAt(HANDLE handle, std::uint64_t offset, unsigned char* destination, DWORD size) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD count = 0;
  if (!::ReadFile(handle, destination, size, &count, &where)) {
    return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : kReadError;
  }
  return count;
}

bool identifyHandle(HANDLE handle, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!::GetFileInformationByHandle(handle, &information)) return false;
  *identity = FileIdentity{information.dwVolumeSerialNumber, information.nFileIndexHigh,
                           information.nFileIndexLow};
  return true;
}

}  // namespace

bool identifyPath(const char* path, FileIdentity* identity) {
  // asking for attributes only reads nothing and changes nothing; backup
  // semantics let a directory open too, so that it can be told apart
  static wchar_t widePath[kLongestPath];
  if (!widenPath(path, widePath, kLongestPath)) return false;
  HANDLE handle = ::CreateFileW(widePath, FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION information;
  bool identified = ::GetFileInformationByHandle(handle, &information) &&
                    (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                    identifyHandle(handle, identity);
  ::CloseHandle(handle);
  return identified;
}

bool identifyOutput(const OutputFile* file, FileIdentity* identity) {
  return identifyHandle(file->handle, identity);
}

bool identifyStandardOutput(FileIdentity* identity) {
  HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE) return false;
  return identifyHandle(output, identity);
}

bool openInputFile(const char* path, InputFile* file) {
  HANDLE handle = openByName(path, GENERIC_READ, OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE) return false;
  // CreateFileW refuses a directory without FILE_FLAG_BACKUP_SEMANTICS, but
  // not every implementation of the API does
  BY_HANDLE_FILE_INFORMATION information;
  if (::GetFileInformationByHandle(handle, &information) &&
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    ::CloseHandle(handle);
    return false;
  }
  file->handle = handle;
  file->isOpen = true;
  file->isSeekable = ::GetFileType(handle) == FILE_TYPE_DISK;
  return true;
}

bool openOutputFile(const char* path, OutputFile* file) {
  // reading attributes too, for the file identity
  HANDLE handle = openByName(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, CREATE_ALWAYS);
  if (handle == INVALID_HANDLE_VALUE) return false;
  file->handle = handle;
  file->isOpen = true;
  file->canCut = ::GetFileType(handle) == FILE_TYPE_DISK;
  file->bytesWritten = 0;
  file->committedBytes = 0;
  file->reserved = false;
  file->hasTail = false;
  return true;
}

void reserveOutputSpace(OutputFile*, std::uint64_t) {}

std::uint64_t regularFileSize(const char*) {
  return 0;
}

long long readInputFile(InputFile* file, unsigned char* destination, std::size_t capacity) {
  DWORD want = static_cast<DWORD>(capacity < kLargestTransfer ? capacity : kLargestTransfer);
  DWORD count = 0;
  if (!::ReadFile(file->handle, destination, want, &count, nullptr)) {
    // a pipe whose writer has gone has simply ended
    DWORD error = ::GetLastError();
    return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF ? 0 : kReadError;
  }
  return count;
}

bool writeOutputFile(OutputFile* file, const unsigned char* source, std::size_t size) {
  while (size > 0) {
    DWORD want = static_cast<DWORD>(size < kLargestTransfer ? size : kLargestTransfer);
    DWORD count = 0;
    if (!::WriteFile(file->handle, source, want, &count, nullptr) || count == 0) return false;
    file->bytesWritten += count;
    source += count;
    size -= count;
  }
  return true;
}

CopyResult copyInputRange(InputFile* input, std::uint64_t offset, std::uint64_t size,
                          OutputFile* output, unsigned char* scratch, std::size_t scratchSize,
                          CopyPath*) {
  std::uint64_t position;
  if (!getPosition(input->handle, &position)) return CopyResult::kReadError;
  CopyResult result = CopyResult::kDone;
  while (size > 0) {
    DWORD want = static_cast<DWORD>(size < scratchSize ? size : scratchSize);
    long long count = readAt(input->handle, offset, scratch, want);
    // the input was shorter than what was scanned of it: it changed under us
    if (count <= 0) {
      result = CopyResult::kReadError;
      break;
    }
    if (!writeOutputFile(output, scratch, static_cast<std::size_t>(count))) {
      result = CopyResult::kWriteError;
      break;
    }
    offset += static_cast<std::uint64_t>(count);
    size -= static_cast<std::uint64_t>(count);
  }
  // the splicer reads on from where it stood
  if (!setPosition(input->handle, position) && result == CopyResult::kDone) {
    result = CopyResult::kReadError;
  }
  return result;
}

bool truncateOutputFile(OutputFile* file, std::uint64_t size) {
  if (!setPosition(file->handle, size) || !::SetEndOfFile(file->handle)) return false;
  file->bytesWritten = size;
  if (file->committedBytes > size) file->committedBytes = size;
  file->hasTail = false;
  return true;
}

bool rewindOutput(OutputFile* file) {
  if (!file->canCut || file->bytesWritten == file->committedBytes) return true;
  if (!setPosition(file->handle, file->committedBytes)) return false;
  file->bytesWritten = file->committedBytes;
  file->hasTail = true;
  return true;
}

bool isSameFile(const InputFile* input, const OutputFile* output) {
  FileIdentity inputIdentity;
  FileIdentity outputIdentity;
  return identifyHandle(input->handle, &inputIdentity) &&
         identifyHandle(output->handle, &outputIdentity) &&
         sameIdentity(inputIdentity, outputIdentity);
}

void closeInputFile(InputFile* file) {
  if (!file->isOpen) return;
  ::CloseHandle(file->handle);
  file->isOpen = false;
}

bool closeOutputFile(OutputFile* file) {
  if (!file->isOpen) return true;
  bool cut = !file->hasTail || (setPosition(file->handle, file->bytesWritten) &&
                                ::SetEndOfFile(file->handle) != 0);
  file->isOpen = false;
  return ::CloseHandle(file->handle) != 0 && cut;
}

void printReport(std::FILE* stream, const char* format, std::va_list arguments) {
  if (stream != stdout || gConsoleOutput == INVALID_HANDLE_VALUE) {
    // a file or a pipe gets UTF-8, through the C library in text mode
    std::vfprintf(stream, format, arguments);
    return;
  }
  int length = std::vsnprintf(gReportLine, sizeof gReportLine, format, arguments);
  if (length <= 0) return;
  int wideLength = ::MultiByteToWideChar(CP_UTF8, 0, gReportLine, -1, gReportLineWide,
                                         sizeof gReportLineWide / sizeof gReportLineWide[0]);
  // the terminating zero is not shown
  DWORD remaining = wideLength > 0 ? static_cast<DWORD>(wideLength - 1) : 0;
  const wchar_t* text = gReportLineWide;
  while (remaining > 0) {
    DWORD written = 0;
    if (!::WriteConsoleW(gConsoleOutput, text, remaining, &written, nullptr) || written == 0) {
      return;
    }
    text += written;
    remaining -= written;
  }
}

void prepareProcess() {
  // No "There is no disk in the drive" box for a card reader without a card:
  // the path simply cannot be opened.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode;
  if (output != nullptr && output != INVALID_HANDLE_VALUE && ::GetConsoleMode(output, &mode)) {
    gConsoleOutput = output;
  }
}

bool canReadBesideCopies() {
  // ReadFile at an offset moves the shared file pointer of a synchronous
  // handle, so a copy by offset cannot run beside the reads
  return false;
}

unsigned usableProcessors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) || process == 0) return 1;
  unsigned count = 0;
  for (; process != 0; process &= process - 1) ++count;
  return count;
}

std::thread startWorkerThread(std::function<void()> work) {
  return std::thread(std::move(work));
}

void installInterruptHandlers() {}

const std::atomic<int>& interruptRequest() {
  return gInterruptRequest;
}

void endAsInterrupted(int) {
  // what a console program ended by Ctrl-C conventionally reports
  ::ExitProcess(0xC000013Au);
}
