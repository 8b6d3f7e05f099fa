// Files on Windows: native handles opened by their full UTF-16 names with the
// \\?\ prefix, so that no path is too long; 64-bit offsets on the 32-bit
// build too; file identity by the 128-bit file id where the file system has
// one; copies by offset through a second handle, read ahead on a thread of
// their own; and the console's control events as interruptions.
#include "splicer/file_win32.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "splicer/file.h"
#include "splicer/file_native.h"
#include "splicer/placement.h"

namespace {

// An interruption, as the console's control handler sees it.
std::atomic<int> gInterruptRequest{0};

// The thread the run reads on. A read of a pipe can keep it waiting for as
// long as the writer takes; the control handler cuts such a read short.
HANDLE gRunThread = nullptr;
std::atomic<bool> gRunThreadWaits{false};

// The other programs the user runs may read, write or even delete the files
// while they are joined, as with the C library's fopen.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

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

// Names are converted on the run's thread, one at a time.
wchar_t gTypedPath[kLongestNativePath];
wchar_t gFullPath[kLongestNativePath];
wchar_t gNativePath[kLongestNativePath];

bool startsWith(const wchar_t* text, const wchar_t* prefix) {
  return std::wcsncmp(text, prefix, std::wcslen(prefix)) == 0;
}

// Device names, and names the file system is to take exactly as they are.
bool isDeviceOrVerbatim(const wchar_t* path) {
  return startsWith(path, L"\\\\?\\") || startsWith(path, L"\\\\.\\");
}

// Marks a call of the run's thread that may wait on another program (the
// open of a pipe or of a file on a server that does not answer, a read or a
// write of a pipe): the control handler cuts it short (CancelSynchronousIo).
// The call is not to be made when an interruption is already asked for.
class Waiting {
 public:
  explicit Waiting(bool mayWait) : mayWait_(mayWait) {
    if (mayWait_) gRunThreadWaits.store(true);
  }
  ~Waiting() {
    if (mayWait_) gRunThreadWaits.store(false);
  }
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;
  bool interrupted() const { return mayWait_ && gInterruptRequest.load() != 0; }

 private:
  bool mayWait_;
};

HANDLE openByName(const char* path, DWORD access, DWORD disposition, DWORD flags) {
  if (!nativePath(path, gNativePath, kLongestNativePath)) return INVALID_HANDLE_VALUE;
  return ::CreateFileW(gNativePath, access, kShareAll, nullptr, disposition, flags, nullptr);
}

// The open of an input or the output, which an interruption ends (the file
// is then not opened). Before the control handler is installed no
// interruption is asked for, and the identity checks open nothing that waits.
HANDLE openWaiting(const char* path, DWORD access, DWORD disposition, DWORD flags) {
  Waiting wait(true);
  if (wait.interrupted()) return INVALID_HANDLE_VALUE;
  HANDLE handle = openByName(path, access, disposition, flags);
  if (handle == INVALID_HANDLE_VALUE) return handle;
  // a handle opened just as the interruption came is not used
  if (gInterruptRequest.load() != 0) {
    ::CloseHandle(handle);
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

bool setPosition(HANDLE handle, std::uint64_t position) {
  LARGE_INTEGER target;
  target.QuadPart = static_cast<LONGLONG>(position);
  return ::SetFilePointerEx(handle, target, nullptr, FILE_BEGIN) != 0;
}

// Reads at `offset`; on a handle opened for plain (not overlapped) access
// this moves the file pointer, so copies read through a handle of their own.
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

// The 128-bit file id where the system and the file system have one (ReFS
// ids do not fit in 64 bits); else volume serial number and file index.
// Both handles of a comparison are asked the same way, as they are on the
// same kind of file system whenever they can be the same file.
bool identifyHandle(HANDLE handle, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION information;
  const bool haveInformation = ::GetFileInformationByHandle(handle, &information) != 0;
  FILE_ID_INFO id;
  if (::GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
    std::uint64_t high;
    std::uint64_t low;
    std::memcpy(&low, id.FileId.Identifier, sizeof low);
    std::memcpy(&high, id.FileId.Identifier + sizeof low, sizeof high);
    *identity = FileIdentity{id.VolumeSerialNumber, high, low};
  } else if (haveInformation) {
    *identity =
        FileIdentity{information.dwVolumeSerialNumber, 0,
                     (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
  } else {
    return false;
  }
  // for the files that may be the same one (see maybeSameFile)
  if (!haveInformation) return true;
  identity->regular = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                      ::GetFileType(handle) == FILE_TYPE_DISK;
  identity->size = (std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
  identity->modified = (std::uint64_t{information.ftLastWriteTime.dwHighDateTime} << 32) |
                       information.ftLastWriteTime.dwLowDateTime;
  return true;
}

bool isDirectory(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information;
  return ::GetFileInformationByHandle(handle, &information) &&
         (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A second handle to the file `handle` leads to, for the copies. Reopening
// the handle cannot reach another file; where the file system cannot reopen
// by handle, the name is opened again and must lead to the same file. The
// copies trail the search: the cache may let go of what they have read.
HANDLE openForCopies(HANDLE handle, const wchar_t* name) {
  HANDLE copies = ::ReOpenFile(handle, GENERIC_READ, kShareAll, FILE_FLAG_SEQUENTIAL_SCAN);
  if (copies != INVALID_HANDLE_VALUE) return copies;
  copies = ::CreateFileW(name, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (copies == INVALID_HANDLE_VALUE) return copies;
  FileIdentity opened;
  FileIdentity reopened;
  if (identifyHandle(handle, &opened) && identifyHandle(copies, &reopened) &&
      sameIdentity(opened, reopened)) {
    return copies;
  }
  ::CloseHandle(copies);
  return INVALID_HANDLE_VALUE;
}

// Windows' own lock, held for a scope. The copies hand every block from one
// thread to the other: the C++ library's mutex and condition variable go
// through the runtime's POSIX layer, whose hand-over costs ten times as much
// (under Wine 175 us against 18).
class Hold {
 public:
  explicit Hold(SRWLOCK* lock) : lock_(lock) { ::AcquireSRWLockExclusive(lock_); }
  ~Hold() { ::ReleaseSRWLockExclusive(lock_); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  SRWLOCK* lock_;
};

// Copies read ahead: a thread of the copies' own reads the stretch to copy,
// block by block, into a small ring while the caller writes the blocks read
// so far. Writing the output is the slow half of a copy; this way it never
// waits for the input, and the worker's search reads beside both.
class CopyAhead {
 public:
  static constexpr std::size_t kBlockSize = std::size_t{1} << 20;
  static constexpr std::size_t kBlocks = 4;

  // The one copier of the process, started on first use; null when no
  // thread can be had. It lives as long as the process, so it is never
  // destroyed while its thread waits.
  static CopyAhead* instance() {
    static CopyAhead* copier = start();
    return copier;
  }

  // Appends `size` bytes of `source` from `offset` to the output.
  CopyResult copy(HANDLE source, std::uint64_t offset, std::uint64_t size, OutputFile* output) {
    Hold oneCopyAtATime(&copying_);
    {
      Hold hold(&lock_);
      source_ = source;
      nextOffset_ = offset;
      // where the output takes the copy's bytes, for where a block is placed
      outputMinusInput_ = output->bytesWritten - offset;
      remaining_ = size;
      blocksRead_ = 0;
      blocksWritten_ = 0;
      readFailed_ = false;
      ::WakeAllConditionVariable(&changed_);
    }
    CopyResult result = CopyResult::kDone;
    for (std::uint64_t written = 0; written < size;) {
      std::size_t slot;
      {
        Hold hold(&lock_);
        while (blocksRead_ == blocksWritten_ && !readFailed_) wait();
        if (blocksRead_ == blocksWritten_) {
          result = CopyResult::kReadError;
          break;
        }
        slot = blocksWritten_ % kBlocks;
      }
      if (!writeOutputFile(output, block(slot) + shifts_[slot], counts_[slot])) {
        result = CopyResult::kWriteError;
        break;
      }
      written += counts_[slot];
      Hold hold(&lock_);
      ++blocksWritten_;
      ::WakeAllConditionVariable(&changed_);
    }
    // the reader lets go of the source before the caller may close it
    Hold hold(&lock_);
    remaining_ = 0;
    while (reading_) wait();
    return result;
  }

 private:
  static CopyAhead* start() {
    // without its memory or its thread, copies go through the caller's scratch
    CopyAhead* copier = nullptr;
    try {
      copier = new CopyAhead;
      std::thread(&CopyAhead::readBlocks, copier).detach();
    } catch (const std::exception&) {
      delete copier;
      return nullptr;
    }
    return copier;
  }

  // each block has a page more than it holds, for where its bytes are placed
  static constexpr std::size_t kSlotSize = kBlockSize + kCopyPage;

  CopyAhead() : blocks_(kBlocks * kSlotSize) {}

  unsigned char* block(std::size_t slot) { return blocks_.data() + slot * kSlotSize; }

  // With lock_ held.
  void wait() { ::SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0); }

  void readBlocks() {
    Hold hold(&lock_);
    for (;;) {
      while (remaining_ == 0 || blocksRead_ - blocksWritten_ == kBlocks) wait();
      const std::size_t slot = blocksRead_ % kBlocks;
      const DWORD want = static_cast<DWORD>(remaining_ < kBlockSize ? remaining_ : kBlockSize);
      const std::uint64_t offset = nextOffset_;
      const std::size_t shift = placementShift(block(slot), offset, offset + outputMinusInput_);
      reading_ = true;
      ::ReleaseSRWLockExclusive(&lock_);
      // the input was shorter than what was scanned of it: it changed under us
      long long count = readAt(source_, offset, block(slot) + shift, want);
      ::AcquireSRWLockExclusive(&lock_);
      reading_ = false;
      if (remaining_ == 0) {
        // the copy has ended without this block
      } else if (count <= 0) {
        readFailed_ = true;
        remaining_ = 0;
      } else {
        counts_[slot] = static_cast<DWORD>(count);
        shifts_[slot] = shift;
        ++blocksRead_;
        nextOffset_ += static_cast<std::uint64_t>(count);
        remaining_ -= static_cast<std::uint64_t>(count);
      }
      ::WakeAllConditionVariable(&changed_);
    }
  }

  SRWLOCK copying_ = SRWLOCK_INIT;
  SRWLOCK lock_ = SRWLOCK_INIT;
  CONDITION_VARIABLE changed_ = CONDITION_VARIABLE_INIT;
  std::vector<unsigned char> blocks_;
  DWORD counts_[kBlocks] = {};
  std::size_t shifts_[kBlocks] = {};  // where in its slot each block starts
  // the copy in hand
  HANDLE source_ = nullptr;
  std::uint64_t outputMinusInput_ = 0;  // output offset less input offset, modulo 2^64
  std::uint64_t nextOffset_ = 0;        // where the next block is read from
  std::uint64_t remaining_ = 0;         // what is still to be read; 0 once the copy ends
  std::size_t blocksRead_ = 0;
  std::size_t blocksWritten_ = 0;
  bool readFailed_ = false;
  bool reading_ = false;  // the reader is in a read, outside the lock
};

// A name that holds a lone surrogate (NTFS names may, UTF-8 cannot) reaches
// the report in its generalised UTF-8 form, ED A0..BF 80..BF. It is shown
// as U+FFFD, the replacement character, which takes as many bytes.
void showLoneSurrogates(char* text, int length) {
  for (int at = 0; at + 2 < length; ++at) {
    unsigned char* bytes = reinterpret_cast<unsigned char*>(text + at);
    if (bytes[0] == 0xED && bytes[1] >= 0xA0 && bytes[1] <= 0xBF && (bytes[2] & 0xC0) == 0x80) {
      bytes[0] = 0xEF;
      bytes[1] = 0xBF;
      bytes[2] = 0xBD;
      at += 2;
    }
  }
}

}  // namespace

bool nativePath(const char* path, wchar_t* native, std::size_t capacity) {
  if (path[0] == '\0') return false;
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, gTypedPath,
                            static_cast<int>(kLongestNativePath)) <= 0) {
    return false;
  }
  const wchar_t* full = gTypedPath;
  if (!isDeviceOrVerbatim(gTypedPath)) {
    // relative, drive-relative, with . and .., forward slashes: the system
    // resolves them as it would for a short name
    DWORD length =
        ::GetFullPathNameW(gTypedPath, static_cast<DWORD>(kLongestNativePath), gFullPath, nullptr);
    if (length == 0 || length >= kLongestNativePath) return false;
    full = gFullPath;
  }
  const wchar_t* prefix = L"";
  if (isDeviceOrVerbatim(full)) {
    // NUL, CON and the like come back as \\.\ names
  } else if (startsWith(full, L"\\\\")) {
    prefix = L"\\\\?\\UNC\\";
    full += 2;
  } else {
    prefix = L"\\\\?\\";
  }
  const std::size_t prefixLength = std::wcslen(prefix);
  const std::size_t fullLength = std::wcslen(full);
  if (prefixLength + fullLength >= capacity || prefixLength + fullLength >= kLongestNativePath) {
    return false;
  }
  std::wmemcpy(native, prefix, prefixLength);
  std::wmemcpy(native + prefixLength, full, fullLength + 1);
  return true;
}

namespace {

// A named pipe is no file that an output or standard output can be, and to
// open one, even for its attributes only, takes the connection its writer
// waits for.
bool namesAPipe(const char* path) {
  if (!nativePath(path, gNativePath, kLongestNativePath)) return false;
  return ::_wcsnicmp(gNativePath, L"\\\\.\\pipe\\", 9) == 0 ||
         ::_wcsnicmp(gNativePath, L"\\\\?\\pipe\\", 9) == 0;
}

}  // namespace

bool identifyPath(const char* path, FileIdentity* identity) {
  if (namesAPipe(path)) return false;
  // asking for attributes only reads nothing and changes nothing; backup
  // semantics let a directory open too, so that it can be told apart
  HANDLE handle = openByName(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (handle == INVALID_HANDLE_VALUE) return false;
  bool identified = !isDirectory(handle) && identifyHandle(handle, identity);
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
  HANDLE handle = openWaiting(path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (handle == INVALID_HANDLE_VALUE) return false;
  // CreateFileW refuses a directory without FILE_FLAG_BACKUP_SEMANTICS, but
  // not every implementation of the API does
  if (isDirectory(handle)) {
    ::CloseHandle(handle);
    return false;
  }
  const bool isDisk = ::GetFileType(handle) == FILE_TYPE_DISK;
  HANDLE copies = INVALID_HANDLE_VALUE;
  if (isDisk) {
    copies = openForCopies(handle, gNativePath);
    if (copies == INVALID_HANDLE_VALUE) {
      ::CloseHandle(handle);
      return false;
    }
  }
  file->handle = handle;
  file->copyHandle = copies;
  file->isOpen = true;
  file->isSeekable = isDisk;
  LARGE_INTEGER size;
  file->size = isDisk && ::GetFileSizeEx(handle, &size) ? static_cast<std::uint64_t>(size.QuadPart)
                                                        : kUnknownSize;
  file->identityKnown = identifyHandle(handle, &file->identity);
  return true;
}

namespace {

// The advisory lock of an output: one byte far past the end of any file, so
// that other programs' reads and writes are not hindered; another run that
// asks for it is refused at once.
constexpr DWORD kLockOffsetLow = 0xFFFFFFFEu;
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFFu;

// The output's lock, as a range for LockFileEx and UnlockFileEx.
OVERLAPPED lockRange() {
  OVERLAPPED where{};
  where.Offset = kLockOffsetLow;
  where.OffsetHigh = kLockOffsetHigh;
  return where;
}

}  // namespace

void fileSystemOf(NativeHandle, std::uint32_t* type, std::uint32_t* blockSize) {
  // nothing on Windows chooses by file system
  *type = 0;
  *blockSize = 0;
}

bool isCuttableFile(NativeHandle handle) {
  return ::GetFileType(handle) == FILE_TYPE_DISK;
}

LockOutcome lockOutput(NativeHandle handle) {
  OVERLAPPED where = lockRange();
  if (::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) {
    return LockOutcome::kLocked;
  }
  return ::GetLastError() == ERROR_LOCK_VIOLATION ? LockOutcome::kInUse : LockOutcome::kUnlocked;
}

void unlockOutput(NativeHandle handle) {
  OVERLAPPED where = lockRange();
  ::UnlockFileEx(handle, 0, 1, 0, &where);
}

bool writesAppend(NativeHandle) {
  return false;
}

bool fileLength(NativeHandle handle, std::uint64_t* length) {
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(handle, &size)) return false;
  *length = static_cast<std::uint64_t>(size.QuadPart);
  return true;
}

bool filePosition(NativeHandle handle, std::uint64_t* position) {
  LARGE_INTEGER at{};
  LARGE_INTEGER zero{};
  if (!::SetFilePointerEx(handle, zero, &at, FILE_CURRENT) || at.QuadPart < 0) return false;
  *position = static_cast<std::uint64_t>(at.QuadPart);
  return true;
}

bool placeFile(NativeHandle handle, std::uint64_t position) {
  return setPosition(handle, position);
}

bool cutFile(NativeHandle handle, std::uint64_t length, bool) {
  // the end of a file is set where its handle stands
  return setPosition(handle, length) && ::SetEndOfFile(handle) != 0;
}

// NTFS keeps no such mark
void unmarkEmptiedFile(NativeHandle) {}

bool closeFile(NativeHandle handle) {
  return ::CloseHandle(handle) != 0;
}

long long readFileAt(NativeHandle handle, std::uint64_t offset, unsigned char* destination,
                     std::size_t size) {
  return readAt(handle, offset, destination, static_cast<DWORD>(size));
}

bool openOutputFile(const char* path, OutputFile* file) {
  *file = OutputFile{};
  // Opened as it is and then emptied: CREATE_ALWAYS refuses an existing
  // hidden or system file unless given its very attributes, and the lock
  // comes before the cut. The file keeps its attributes, as an overwritten
  // file keeps its mode on POSIX systems. Attributes are read too, for the
  // file identity.
  HANDLE handle =
      openWaiting(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (handle == INVALID_HANDLE_VALUE) return false;
  return takeOutput(handle, true, file);
}

bool openStandardOutputAsOutput(OutputFile* file) {
  *file = OutputFile{};
  HANDLE process = ::GetCurrentProcess();
  HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE handle = nullptr;
  if (output == nullptr || output == INVALID_HANDLE_VALUE ||
      !::DuplicateHandle(process, output, process, &handle, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return false;
  }
  return takeOutput(handle, false, file);
}

void reserveOutputSpace(OutputFile*, std::uint64_t) {}

std::uint64_t regularFileSize(const char*) {
  return 0;
}

long long readInputFile(InputFile* file, unsigned char* destination, std::size_t capacity) {
  DWORD want = static_cast<DWORD>(capacity < kLargestTransfer ? capacity : kLargestTransfer);
  // only a pipe or a device can keep a read waiting, and only the run's own
  // thread reads one
  const bool mayWait = !file->isSeekable;
  for (;;) {
    DWORD count = 0;
    BOOL read;
    DWORD error;
    {
      Waiting wait(mayWait);
      if (wait.interrupted()) return kReadInterrupted;
      read = ::ReadFile(file->handle, destination, want, &count, nullptr);
      error = read ? ERROR_SUCCESS : ::GetLastError();
    }
    if (read) return count;
    if (error == ERROR_OPERATION_ABORTED) {
      if (gInterruptRequest.load() != 0) return kReadInterrupted;
      continue;
    }
    // a pipe whose writer has gone has simply ended
    return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF ? 0 : kReadError;
  }
}

bool writeOutputFile(OutputFile* file, const unsigned char* source, std::size_t size) {
  // A file on a disk takes a write at once. A pipe, a console or a device can
  // keep it waiting for as long as its reader takes: an interruption cuts
  // that short, and the write fails.
  const bool mayWait = !file->canCut;
  while (size > 0) {
    DWORD want = static_cast<DWORD>(size < kLargestTransfer ? size : kLargestTransfer);
    DWORD count = 0;
    BOOL wrote;
    DWORD error;
    {
      Waiting wait(mayWait);
      if (wait.interrupted()) return false;
      wrote = ::WriteFile(file->handle, source, want, &count, nullptr);
      error = wrote ? ERROR_SUCCESS : ::GetLastError();
    }
    // what a cancelled write took before it was cut short counts too
    file->bytesWritten += count;
    source += count;
    size -= count;
    if (!wrote && error == ERROR_OPERATION_ABORTED && gInterruptRequest.load() != 0) {
      if (mayWait) return false;
      // the control handler, cutting short a read that waited, can reach the
      // write to a disk that followed it: that write is made again
      continue;
    }
    if (!wrote || count == 0) return false;
  }
  return true;
}

CopyResult copyInputRange(InputFile* input, std::uint64_t offset, std::uint64_t size,
                          OutputFile* output, unsigned char* scratch, std::size_t scratchSize,
                          CopyPath*) {
  CopyAhead* copier = size > CopyAhead::kBlockSize ? CopyAhead::instance() : nullptr;
  if (copier != nullptr) return copier->copy(input->copyHandle, offset, size, output);
  return copyThroughScratch(input->copyHandle, offset, size, output, scratch, scratchSize);
}

void closeInputFile(InputFile* file) {
  if (!file->isOpen) return;
  if (file->copyHandle != INVALID_HANDLE_VALUE && file->copyHandle != nullptr) {
    ::CloseHandle(file->copyHandle);
  }
  ::CloseHandle(file->handle);
  file->isOpen = false;
}

void printReport(std::FILE* stream, const char* format, std::va_list arguments) {
  int length = std::vsnprintf(gReportLine, sizeof gReportLine, format, arguments);
  if (length <= 0) return;
  if (length >= static_cast<int>(sizeof gReportLine)) length = sizeof gReportLine - 1;
  showLoneSurrogates(gReportLine, length);
  if (stream != stdout || gConsoleOutput == INVALID_HANDLE_VALUE) {
    // a file or a pipe gets UTF-8, through the C library in text mode
    std::fwrite(gReportLine, 1, static_cast<std::size_t>(length), stream);
    return;
  }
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
  // copies read through the input's second handle
  return true;
}

bool outputTakesWritesBest(const InputFile*, const OutputFile*) {
  // copies go through the process here too, read ahead on a thread of their
  // own beside the search: measured the faster under Wine
  return false;
}

bool outputCutWaitsForWriteBack(const OutputFile*) {
  return false;
}

bool copyWouldShareBlocks(const InputFile*, std::uint64_t, const OutputFile*, CopyPath*) {
  // ReFS shares blocks only on request (FSCTL_DUPLICATE_EXTENTS_TO_FILE)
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

BOOL WINAPI onConsoleControl(DWORD event) {
  // the first interruption decides how the run ends; CTRL_C_EVENT is 0,
  // which means none
  int none = 0;
  gInterruptRequest.compare_exchange_strong(none, static_cast<int>(event) + 1);
  // After Ctrl-C and Ctrl-Break the process goes on, and the run ends it once
  // the output is back at its commit point. After the other events the
  // system ends the process as soon as this returns: it waits, within the
  // system's grace period, for the run to end the process first.
  const bool endsOnReturn = event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT;
  // The grace period is measured by the clock: a Sleep(10) lasts anything
  // from a few to 16 ms and more, so counting polls would misjudge it.
  constexpr DWORD kPollMilliseconds = 10;
  const ULONGLONG start = ::GetTickCount64();
  for (;;) {
    // a read that waits on a pipe, or is just about to, is cut short
    const bool waits = gRunThreadWaits.load();
    if (waits && gRunThread != nullptr) ::CancelSynchronousIo(gRunThread);
    if (!waits && !endsOnReturn) return TRUE;
    if (::GetTickCount64() - start >= kCloseGraceMilliseconds) return TRUE;
    ::Sleep(kPollMilliseconds);
  }
}

void installInterruptHandlers() {
  if (gRunThread == nullptr) {
    HANDLE process = ::GetCurrentProcess();
    if (!::DuplicateHandle(process, ::GetCurrentThread(), process, &gRunThread, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
      gRunThread = nullptr;
    }
  }
  ::SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

const std::atomic<int>& interruptRequest() {
  return gInterruptRequest;
}

// An interrupted run stops at once here: a write that waits on a pipe is
// cancelled (see writeOutputFile), and no cut is taken to wait
// (outputCutWaitsForWriteBack).
bool finishingGraceOver() {
  return true;
}

void endAsInterrupted(int) {
  // what a console program ended by Ctrl-C conventionally reports
  ::ExitProcess(0xC000013Au);
}
