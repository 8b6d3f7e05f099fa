// Files on Windows: native handles opened by their full UTF-16 names with the
// \\?\ prefix, so that no path is too long; 64-bit offsets on the 32-bit
// build too; file identity by either of the ids a file system gives; copies
// by offset through a second handle (read ahead by copy_ahead_win32.cpp).
// Every open, read and write may wait, and an interruption cuts it short
// (interrupt_win32.cpp).
#include "splicer/platform/files_win32.h"

#include <winternl.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "splicer/platform/copy_ahead_win32.h"
#include "splicer/platform/files.h"
#include "splicer/platform/files_native.h"
#include "splicer/platform/interrupt_native.h"

namespace {

// The other programs the user runs may read, write or even delete the files
// while they are joined, as with the C library's fopen.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// ReadFile and WriteFile count in 32 bits; the 64-bit build asks in pieces.
constexpr std::size_t kLargestTransfer = std::size_t{1} << 30;

// Names are converted on the run's thread, one at a time.
wchar_t gTypedPath[kLongestNativePath];
wchar_t gFullPath[kLongestNativePath];
wchar_t gNativePath[kLongestNativePath];

// The final path names asked so far, each once: two that Windows takes for
// one name get one number (see finalNameNumber). Never freed: the numbers
// live as long as the process.
SRWLOCK gFinalNamesLock = SRWLOCK_INIT;
std::vector<std::wstring>* gFinalNames = nullptr;

std::uint64_t finalNameNumberLocked(const wchar_t* name) {
  if (gFinalNames == nullptr) gFinalNames = new std::vector<std::wstring>;
  for (std::size_t at = 0; at < gFinalNames->size(); ++at) {
    // as the file systems of Windows compare names: each unit upper-cased by
    // the system's table, then compared as numbers (CompareStringOrdinal,
    // https://learn.microsoft.com/en-us/windows/win32/api/stringapiset/nf-stringapiset-comparestringordinal)
    if (::CompareStringOrdinal((*gFinalNames)[at].c_str(), -1, name, -1, TRUE) == CSTR_EQUAL) {
      return at + 1;
    }
  }
  gFinalNames->emplace_back(name);
  return gFinalNames->size();
}

bool startsWith(const wchar_t* text, const wchar_t* prefix) {
  return std::wcsncmp(text, prefix, std::wcslen(prefix)) == 0;
}

// Device names, and names the file system is to take exactly as they are.
bool isDeviceOrVerbatim(const wchar_t* path) {
  return startsWith(path, L"\\\\?\\") || startsWith(path, L"\\\\.\\");
}

HANDLE openByName(const char* path, DWORD access, DWORD disposition, DWORD flags) {
  if (!nativePath(path, gNativePath, kLongestNativePath)) return INVALID_HANDLE_VALUE;
  return ::CreateFileW(gNativePath, access, kShareAll, nullptr, disposition, flags, nullptr);
}

// The open of an input or the output, which an interruption ends (the file
// is then not opened). Before the control handler is installed no
// interruption is asked for, and the identity checks open nothing that waits.
//
// A sharing violation (another program holds the file without sharing it:
// a virus scanner or an indexer looking at a file just written, mostly for
// a moment) is tried again, as a cut that meets a mapped file is, for
// kInUseRetryMilliseconds; an interruption ends the wait. The error of the
// last try stays for the caller (GetLastError).
HANDLE openWaiting(const char* path, DWORD access, DWORD disposition, DWORD flags,
                   Interruption interruption) {
  HANDLE handle;
  const ULONGLONG start = ::GetTickCount64();
  for (;;) {
    DWORD error;
    {
      WaitingCall wait(interruption);
      if (wait.interrupted()) return INVALID_HANDLE_VALUE;
      handle = openByName(path, access, disposition, flags);
      error = handle == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
    }
    if (handle != INVALID_HANDLE_VALUE || error != ERROR_SHARING_VIOLATION ||
        ::GetTickCount64() - start >= kInUseRetryMilliseconds || interruption.asked()) {
      ::SetLastError(error);
      break;
    }
    ::Sleep(50);
  }
  if (handle == INVALID_HANDLE_VALUE) return handle;
  // a handle opened just as the interruption came is not used
  if (interruption.asked()) {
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
long long readAt(HANDLE handle, std::uint64_t offset, unsigned char* destination, DWORD size,
                 Interruption interruption) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD count = 0;
  BOOL read;
  DWORD error;
  {
    WaitingCall wait(interruption);
    // the caller ends the copy when an interruption is asked for
    if (wait.interrupted()) return kReadError;
    read = ::ReadFile(handle, destination, size, &count, &where);
    error = read ? ERROR_SUCCESS : ::GetLastError();
  }
  if (!read) return error == ERROR_HANDLE_EOF ? 0 : kReadError;
  return count;
}

// What a handle answers of what it leads to (see handleLeadsTo): a disk
// file answers its name within its volume (FILE_NAME_INFO; ERROR_MORE_DATA
// still gives the name's length,
// https://learn.microsoft.com/en-us/windows/win32/api/winbase/ns-winbase-file_name_info);
// a disk or a volume opened whole answers none, or an empty one.
HandleAnswers askHandle(HANDLE handle, Interruption interruption) {
  HandleAnswers answers;
  WaitingCall wait(interruption);
  // a share that does not answer: the run is ending anyway
  if (wait.interrupted()) return answers;
  answers.type = ::GetFileType(handle);
  if (answers.type != FILE_TYPE_DISK) return answers;
  union {
    FILE_NAME_INFO info;
    unsigned char bytes[sizeof(FILE_NAME_INFO) + 64 * sizeof(wchar_t)];
  } name{};
  const BOOL named = ::GetFileInformationByHandleEx(handle, FileNameInfo, &name, sizeof name);
  answers.nameAnswered = named || ::GetLastError() == ERROR_MORE_DATA;
  answers.nameBytes = answers.nameAnswered ? name.info.FileNameLength : 0;
  return answers;
}

wchar_t gFinalName[kLongestNativePath];

// The final path name of a disk file's handle: its path once every link
// and mount point is followed (GetFinalPathNameByHandleW,
// https://learn.microsoft.com/en-us/windows/win32/api/fileapi/nf-fileapi-getfinalpathnamebyhandlew),
// its volume named by the NT device path, which every volume has (not each
// has a drive letter). A share that cannot normalise a name (SMB answers
// ERROR_ACCESS_DENIED for a folder on the way that the user may not read)
// gives the name as opened. False when neither answers.
bool finalNameOf(HANDLE handle, std::uint64_t* number) {
  Hold hold(&gFinalNamesLock);
  const DWORD kinds[] = {FILE_NAME_NORMALIZED | VOLUME_NAME_NT, FILE_NAME_OPENED | VOLUME_NAME_NT};
  for (DWORD kind : kinds) {
    const DWORD length = ::GetFinalPathNameByHandleW(handle, gFinalName,
                                                     static_cast<DWORD>(kLongestNativePath), kind);
    // 0: it failed; the capacity or more: the name did not fit
    if (length == 0 || length >= kLongestNativePath) continue;
    *number = finalNameNumberLocked(gFinalName);
    return true;
  }
  return false;
}

// What a handle tells of the file it leads to (see FileIdentity): both ids,
// its length and last write, its final path name. True for a disk file,
// whatever its file system answers of its ids, and for anything else that
// answers an id; false for a disk or a volume, and for a console or a pipe
// without an id.
bool identifyHandle(HANDLE handle, FileIdentity* identity, Interruption interruption) {
  const HandleAnswers answers = askHandle(handle, interruption);
  if (answers.type == FILE_TYPE_DISK && handleLeadsTo(answers) != HandleLeadsTo::kFile) {
    return false;
  }
  // a share that stops answering keeps each of these waiting
  WaitingCall wait(interruption);
  if (wait.interrupted()) return false;
  BY_HANDLE_FILE_INFORMATION information;
  const bool haveInformation = ::GetFileInformationByHandle(handle, &information) != 0;
  FILE_ID_INFO id;
  const bool haveId = ::GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id) != 0;
  const bool keys = identityFromAnswers(haveId ? &id : nullptr,
                                        haveInformation ? &information : nullptr, identity);
  if (answers.type != FILE_TYPE_DISK) {
    identity->regular = false;
    return keys;
  }
  // A file of a file system that gives no id is still a file whose name
  // opens: what else it answers decides (see matchWithoutKeys).
  identity->regular = !haveInformation || identity->regular;
  if (!haveInformation) {
    LARGE_INTEGER size;
    FILE_BASIC_INFO times;
    if (::GetFileSizeEx(handle, &size) &&
        ::GetFileInformationByHandleEx(handle, FileBasicInfo, &times, sizeof times)) {
      identity->size = static_cast<std::uint64_t>(size.QuadPart);
      identity->modified = static_cast<std::uint64_t>(times.LastWriteTime.QuadPart);
      identity->sizeAndTimeKnown = true;
    }
  }
  // Only a file short of a key is told by its name (see matchWithoutKeys):
  // two files that answer both keys are told by them.
  if (!identity->idKnown || !identity->indexKnown) {
    identity->finalNameKnown = finalNameOf(handle, &identity->finalName);
  }
  return true;
}

// What an output's handle leads to. A handle opened to append only may not
// be let ask its name: the same file reopened for its attributes is asked.
HandleLeadsTo outputHandleLeadsTo(HANDLE handle, Interruption interruption) {
  const HandleAnswers answers = askHandle(handle, interruption);
  if (answers.type != FILE_TYPE_DISK || answers.nameAnswered) return handleLeadsTo(answers);
  HANDLE attributes;
  {
    WaitingCall wait(interruption);
    if (wait.interrupted()) return HandleLeadsTo::kNoFile;
    attributes = ::ReOpenFile(handle, FILE_READ_ATTRIBUTES, kShareAll, 0);
  }
  if (attributes == INVALID_HANDLE_VALUE) return HandleLeadsTo::kNoFile;
  const HandleLeadsTo leadsTo = handleLeadsTo(askHandle(attributes, interruption));
  ::CloseHandle(attributes);
  return leadsTo;
}

bool isDirectory(HANDLE handle, Interruption interruption) {
  BY_HANDLE_FILE_INFORMATION information;
  WaitingCall wait(interruption);
  return !wait.interrupted() && ::GetFileInformationByHandle(handle, &information) &&
         (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A second handle to the file `handle` leads to, for the copies. Reopening
// the handle cannot reach another file; where the file system cannot reopen
// by handle, the name is opened again and must lead to the same file. The
// copies trail the search: the cache may let go of what they have read.
HANDLE openForCopies(HANDLE handle, const wchar_t* name, Interruption interruption) {
  HANDLE copies;
  {
    // a share that stops answering keeps an open waiting
    WaitingCall wait(interruption);
    if (wait.interrupted()) return INVALID_HANDLE_VALUE;
    copies = ::ReOpenFile(handle, GENERIC_READ, kShareAll, FILE_FLAG_SEQUENTIAL_SCAN);
    if (copies != INVALID_HANDLE_VALUE) return copies;
    copies = ::CreateFileW(name, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  }
  if (copies == INVALID_HANDLE_VALUE) return copies;
  FileIdentity opened;
  FileIdentity reopened;
  if (identifyHandle(handle, &opened, interruption) &&
      identifyHandle(copies, &reopened, interruption) && sameIdentity(opened, reopened)) {
    return copies;
  }
  ::CloseHandle(copies);
  return INVALID_HANDLE_VALUE;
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
    // `con.m2t` or `dir\nul` made a device of a file name (Windows 10 does,
    // as the documentation of file names warns); `NUL` typed as it is stands
    if (startsWith(full, L"\\\\.\\") && ::_wcsicmp(full + 4, gTypedPath) != 0) return false;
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

// Where the name of a file's stream starts in a native name (`a.m2t:x`,
// `a.m2t:x:$DATA`): at the first colon of the last component; 0 for a name
// without one.
std::size_t streamNameAt(const wchar_t* native) {
  const wchar_t* last = std::wcsrchr(native, L'\\');
  const wchar_t* component = last != nullptr ? last + 1 : native;
  const wchar_t* colon = std::wcschr(component, L':');
  if (colon == nullptr || colon == component) return 0;
  return static_cast<std::size_t>(colon - native);
}

// The access a handle was opened with (NtQueryObject, which ntdll.dll
// exports and the documentation says to link to at run time); false when it
// cannot be asked.
bool accessOf(HANDLE handle, ACCESS_MASK* access) {
  using QueryObject = NTSTATUS(NTAPI*)(HANDLE, OBJECT_INFORMATION_CLASS, PVOID, ULONG, PULONG);
  static const QueryObject query = reinterpret_cast<QueryObject>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
  if (query == nullptr) return false;
  PUBLIC_OBJECT_BASIC_INFORMATION information{};
  if (query(handle, ObjectBasicInformation, &information, sizeof information, nullptr) < 0) {
    return false;
  }
  *access = information.GrantedAccess;
  return true;
}

}  // namespace

HandleLeadsTo handleLeadsTo(const HandleAnswers& answers) {
  // the null device, a console, a serial port, a pipe: what they take goes on
  if (answers.type == FILE_TYPE_CHAR || answers.type == FILE_TYPE_PIPE) {
    return HandleLeadsTo::kStream;
  }
  // a file's name within its volume is at least `\x`
  if (answers.type == FILE_TYPE_DISK && answers.nameAnswered &&
      answers.nameBytes >= 2 * sizeof(wchar_t)) {
    return HandleLeadsTo::kFile;
  }
  return HandleLeadsTo::kNoFile;
}

std::uint64_t finalNameNumber(const wchar_t* name) {
  Hold hold(&gFinalNamesLock);
  return finalNameNumberLocked(name);
}

bool identityFromAnswers(const FILE_ID_INFO* id, const BY_HANDLE_FILE_INFORMATION* information,
                         FileIdentity* identity) {
  *identity = FileIdentity{0, 0, 0};
  identity->idKnown = false;
  identity->sizeAndTimeKnown = false;
  if (id != nullptr) {
    std::uint64_t high;
    std::uint64_t low;
    std::memcpy(&low, id->FileId.Identifier, sizeof low);
    std::memcpy(&high, id->FileId.Identifier + sizeof low, sizeof high);
    // zeros: the file system has no 128-bit ids; all ones: no file's id
    const bool zeros = high == 0 && low == 0;
    const bool ones = high == ~std::uint64_t{0} && low == ~std::uint64_t{0};
    if (!zeros && !ones) {
      identity->idKnown = true;
      // "The file identifier and the volume serial number uniquely identify
      // a file on a single computer" (FILE_ID_INFO,
      // https://learn.microsoft.com/en-us/windows/win32/api/winbase/ns-winbase-file_id_info):
      // one length and one time then say nothing more (a copy keeps the
      // time). The older 64-bit index alone is not enough: ReFS may give two
      // files one.
      identity->idsSound = true;
      identity->volume = id->VolumeSerialNumber;
      identity->fileIdHigh = high;
      identity->fileIdLow = low;
    }
  }
  if (information != nullptr) {
    const std::uint64_t index =
        (std::uint64_t{information->nFileIndexHigh} << 32) | information->nFileIndexLow;
    if (index != 0 && index != ~std::uint64_t{0}) {
      identity->indexKnown = true;
      identity->indexVolume = information->dwVolumeSerialNumber;
      identity->index = index;
    }
    // for the files that may be the same one (see maybeSameFile)
    identity->sizeAndTimeKnown = true;
    identity->regular = (information->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    identity->size = (std::uint64_t{information->nFileSizeHigh} << 32) | information->nFileSizeLow;
    identity->modified = (std::uint64_t{information->ftLastWriteTime.dwHighDateTime} << 32) |
                         information->ftLastWriteTime.dwLowDateTime;
  }
  return identity->idKnown || identity->indexKnown;
}

bool writesOnlyAppend(HANDLE handle) {
  ACCESS_MASK access = 0;
  return accessOf(handle, &access) && (access & FILE_APPEND_DATA) != 0 &&
         (access & FILE_WRITE_DATA) == 0;
}

bool identifyPath(const char* path, FileIdentity* identity) {
  // A pipe is taken as found by its name: opening it, even for its
  // attributes, would take the connection its writer waits for. Which pipe
  // it is stays unknown, and its open is left to its turn.
  if (namesAPipe(path)) {
    *identity = FileIdentity{0, 0, 0};
    identity->idKnown = false;
    identity->pipe = true;
    return true;
  }
  // asking for attributes only reads nothing and changes nothing; backup
  // semantics let a directory open too, so that it can be told apart
  HANDLE handle = openByName(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (handle == INVALID_HANDLE_VALUE) {
    // A stream that does not exist yet (`a.m2t:x`) is made in its file,
    // which it names as the file's other streams do: writing it would touch
    // that file.
    const std::size_t stream = streamNameAt(gNativePath);
    if (stream == 0) return false;
    gNativePath[stream] = 0;
    handle = ::CreateFileW(gNativePath, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
  }
  // the checks of the run's names come before the control handler is
  // installed: no interruption can be asked for yet
  const Interruption none;
  bool identified = !isDirectory(handle, none) && identifyHandle(handle, identity, none);
  ::CloseHandle(handle);
  return identified;
}

bool OutputFile::identify(FileIdentity* identity) const {
  return identifyHandle(handle_, identity, interruption_);
}

bool identifyStandardOutput(FileIdentity* identity) {
  HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE) return false;
  // asked before the control handler is installed, as identifyPath is
  const Interruption none;
  if (identifyHandle(output, identity, none)) return true;
  // A handle opened to append only, without the right to read attributes,
  // answers nothing; the same file reopened for its attributes does.
  if (::GetFileType(output) != FILE_TYPE_DISK) return false;
  HANDLE attributes = ::ReOpenFile(output, FILE_READ_ATTRIBUTES, kShareAll, 0);
  if (attributes == INVALID_HANDLE_VALUE) return false;
  const bool identified = identifyHandle(attributes, identity, none);
  ::CloseHandle(attributes);
  return identified;
}

bool identifyStandardError(FileIdentity* identity) {
  HANDLE errors = ::GetStdHandle(STD_ERROR_HANDLE);
  if (errors == nullptr || errors == INVALID_HANDLE_VALUE) return false;
  return identifyHandle(errors, identity, Interruption());  // as identifyPath
}

bool openInputFile(const char* path, InputFile* file, Interruption interruption) {
  HANDLE handle =
      openWaiting(path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, interruption);
  if (handle == INVALID_HANDLE_VALUE) return false;
  // CreateFileW refuses a directory without FILE_FLAG_BACKUP_SEMANTICS, but
  // not every implementation of the API does
  if (isDirectory(handle, interruption)) {
    ::CloseHandle(handle);
    return false;
  }
  const bool isDisk = ::GetFileType(handle) == FILE_TYPE_DISK;
  HANDLE copies = INVALID_HANDLE_VALUE;
  if (isDisk) {
    copies = openForCopies(handle, gNativePath, interruption);
    if (copies == INVALID_HANDLE_VALUE) {
      ::CloseHandle(handle);
      return false;
    }
  }
  file->handle = handle;
  file->copyHandle = copies;
  file->isOpen = true;
  file->isSeekable = isDisk;
  file->interruption = interruption;
  LARGE_INTEGER size;
  bool sized;
  {
    WaitingCall wait(interruption);
    sized = isDisk && !wait.interrupted() && ::GetFileSizeEx(handle, &size);
  }
  file->size = sized ? static_cast<std::uint64_t>(size.QuadPart) : kUnknownSize;
  file->identityKnown = identifyHandle(handle, &file->identity, interruption);
  return true;
}

bool inputOpens(const char* path) {
  // asked by the run's checks, before the control handler is installed
  const Interruption none;
  HANDLE handle = openWaiting(path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, none);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool opens = !isDirectory(handle, none);
  ::CloseHandle(handle);
  return opens;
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
  // a handle that may only append cannot set the file's end
  return ::GetFileType(handle) == FILE_TYPE_DISK && !writesOnlyAppend(handle);
}

bool isLockedDevice(NativeHandle) {
  return false;
}

OutputFile::LockOutcome OutputFile::lock() {
  OVERLAPPED where = lockRange();
  BOOL taken;
  DWORD error;
  {
    WaitingCall wait(interruption_);
    if (wait.interrupted()) return LockOutcome::kNotAFile;
    taken =
        ::LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where);
    error = taken ? ERROR_SUCCESS : ::GetLastError();
  }
  if (taken) {
    locked_ = true;
    return LockOutcome::kLocked;
  }
  if (error == ERROR_LOCK_VIOLATION) return LockOutcome::kInUse;
  // A file system without byte-range locks (ERROR_NOT_SUPPORTED,
  // ERROR_INVALID_FUNCTION) still writes a file: written unlocked. What
  // answers no length, or an interrupted call, is not written from offset
  // 0 on the strength of it.
  std::uint64_t length = 0;
  if (error == ERROR_OPERATION_ABORTED || !fileLength(handle_, &length, interruption_)) {
    return LockOutcome::kNotAFile;
  }
  return LockOutcome::kUnlocked;
}

void OutputFile::unlock() {
  // The output is given up (its close, after the cut back to the commit
  // point, or a failed open): the process may end as it stands.
  noteJoinWrites(false);
  if (!locked_) return;
  OVERLAPPED where = lockRange();
  ::UnlockFileEx(handle_, 0, 1, 0, &where);
  locked_ = false;
}

bool descriptorLeft() {
  // a process's handles are not counted out as descriptors are
  return true;
}

bool writesAppend(NativeHandle handle) {
  return writesOnlyAppend(handle);
}

bool fileLength(NativeHandle handle, std::uint64_t* length, Interruption interruption) {
  LARGE_INTEGER size;
  {
    WaitingCall wait(interruption);
    if (wait.interrupted() || !::GetFileSizeEx(handle, &size)) return false;
  }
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

namespace {

// The last cut failed because another program maps the file.
bool gCutRefusedInUse = false;

// While the output is adopted (OutputFile::adopt: its lock, its length, its
// cut to nothing), an interruption cuts short a call that waits. A cut back
// to the commit point is never cut short.
bool gAdoptingOutput = false;

struct AdoptingOutput {
  AdoptingOutput() { gAdoptingOutput = true; }
  ~AdoptingOutput() { gAdoptingOutput = false; }
};

}  // namespace

bool cutFile(NativeHandle handle, std::uint64_t length, bool, Interruption interruption) {
  // A file that another program maps (a player, a virus scanner, an indexer
  // reading it) cannot shrink below what it maps, and such a program mostly
  // lets go within moments: the cut is tried again for a while.
  const ULONGLONG start = ::GetTickCount64();
  for (;;) {
    // the end of a file is set where its handle stands
    auto setEnd = [&] { return setPosition(handle, length) && ::SetEndOfFile(handle) != 0; };
    bool cut;
    if (gAdoptingOutput) {
      WaitingCall wait(interruption);
      if (wait.interrupted()) return false;
      cut = setEnd();
    } else {
      cut = setEnd();
    }
    const DWORD error = cut ? ERROR_SUCCESS : ::GetLastError();
    if (cut) {
      gCutRefusedInUse = false;
      return true;
    }
    gCutRefusedInUse = error == ERROR_USER_MAPPED_FILE;
    if (!gCutRefusedInUse || ::GetTickCount64() - start >= kInUseRetryMilliseconds) return false;
    ::Sleep(50);
  }
}

bool lastCutRefusedInUse() {
  return gCutRefusedInUse;
}

// NTFS keeps no such mark
bool OutputFile::unmarkEmptied() {
  return true;
}

bool closeFile(NativeHandle handle) {
  return ::CloseHandle(handle) != 0;
}

long long readFileAt(NativeHandle handle, std::uint64_t offset, unsigned char* destination,
                     std::size_t size, Interruption interruption) {
  return readAt(handle, offset, destination, static_cast<DWORD>(size), interruption);
}

OutputOpened OutputFile::open(const char* path, Interruption interruption) {
  interruption_ = interruption;
  // Opened as it is and then emptied: CREATE_ALWAYS refuses an existing
  // hidden or system file unless given its very attributes, and the lock
  // comes before the cut. The file keeps its attributes, as an overwritten
  // file keeps its mode on POSIX systems. Attributes are read too, for the
  // file identity.
  HANDLE handle = openWaiting(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, interruption_);
  if (handle == INVALID_HANDLE_VALUE) {
    // another program has it open without sharing it for writing
    const DWORD error = ::GetLastError();
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
                   error == ERROR_USER_MAPPED_FILE
               ? OutputOpened::kInUse
               : OutputOpened::kCannotCreate;
  }
  // A disk or a volume would be written over from its first sector: it is
  // no output, however it was named (`\\.\C:\..\PhysicalDrive1`,
  // `\\?\GLOBALROOT\Device\Harddisk1\DR1`: the system resolves such names
  // itself, see "File path formats",
  // https://learn.microsoft.com/en-us/dotnet/standard/io/file-path-formats).
  // The handle is asked before a byte is written; a device that takes a
  // stream (the null device, the console, a serial port, a pipe) stays.
  if (outputHandleLeadsTo(handle, interruption_) == HandleLeadsTo::kNoFile) {
    ::CloseHandle(handle);
    return OutputOpened::kCannotCreate;
  }
  AdoptingOutput adopting;
  const OutputOpened opened = adopt(handle, true);
  if (opened == OutputOpened::kOpened) noteJoinWrites(true);
  return opened;
}

OutputOpened OutputFile::openStandardOutput(Interruption interruption) {
  interruption_ = interruption;
  HANDLE process = ::GetCurrentProcess();
  HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE handle = nullptr;
  if (output == nullptr || output == INVALID_HANDLE_VALUE ||
      !::DuplicateHandle(process, output, process, &handle, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return OutputOpened::kCannotCreate;
  }
  // Standard output opened to append only goes on at the file's end, but a
  // handle that may only append cannot cut the file back to a whole GOP.
  // The same file reopened for writing can, from the end on; where it cannot
  // be reopened, the join goes as into a pipe (whole GOPs only).
  if (::GetFileType(handle) == FILE_TYPE_DISK && writesOnlyAppend(handle)) {
    HANDLE writable = ::ReOpenFile(handle, GENERIC_WRITE | FILE_READ_ATTRIBUTES, kShareAll, 0);
    LARGE_INTEGER none{};
    if (writable != INVALID_HANDLE_VALUE && ::SetFilePointerEx(writable, none, nullptr, FILE_END)) {
      ::CloseHandle(handle);
      handle = writable;
    } else if (writable != INVALID_HANDLE_VALUE) {
      ::CloseHandle(writable);
    }
  }
  // `> \\.\PhysicalDrive1` is written from its first sector too
  if (outputHandleLeadsTo(handle, interruption_) == HandleLeadsTo::kNoFile) {
    ::CloseHandle(handle);
    return OutputOpened::kCannotCreate;
  }
  AdoptingOutput adopting;
  const OutputOpened opened = adopt(handle, false);
  if (opened == OutputOpened::kOpened) noteJoinWrites(true);
  return opened;
}

void OutputFile::reserveRoom(std::uint64_t) {}

long long readInputFile(InputFile* file, unsigned char* destination, std::size_t capacity) {
  DWORD want = static_cast<DWORD>(capacity < kLargestTransfer ? capacity : kLargestTransfer);
  for (;;) {
    DWORD count = 0;
    BOOL read;
    DWORD error;
    {
      // a pipe, a share, a file in the cloud or a slow card can keep a read
      // waiting
      WaitingCall wait(file->interruption);
      if (wait.interrupted()) return kReadInterrupted;
      read = ::ReadFile(file->handle, destination, want, &count, nullptr);
      error = read ? ERROR_SUCCESS : ::GetLastError();
    }
    if (read) return count;
    if (error == ERROR_OPERATION_ABORTED) {
      if (file->interruption.asked()) return kReadInterrupted;
      continue;
    }
    // a pipe whose writer has gone has simply ended
    return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF ? 0 : kReadError;
  }
}

void OutputFile::reserveAhead(std::uint64_t, std::uint64_t) {}

Written OutputFile::writeAt(std::uint64_t, const unsigned char* bytes, std::size_t size) {
  // A pipe, a console, a device, a share or a slow card can keep a write
  // waiting for as long as its reader or medium takes: an interruption cuts
  // that short, and the write fails. Once one is asked for, nothing more is
  // written: the output is cut back to its commit point.
  std::uint64_t took = 0;
  while (size > 0) {
    DWORD want = static_cast<DWORD>(size < kLargestTransfer ? size : kLargestTransfer);
    DWORD count = 0;
    BOOL wrote;
    {
      WaitingCall wait(interruption_);
      if (wait.interrupted()) return Written{took, CopyResult::kWriteError};
      wrote = ::WriteFile(handle_, bytes, want, &count, nullptr);
    }
    // what a cancelled write took before it was cut short counts too
    took += count;
    bytes += count;
    size -= count;
    if (!wrote || count == 0) {
      // a write that failed in a file may have left bytes past the count:
      // the close cuts them off
      if (canCut()) cutAtClose_ = true;
      return Written{took, CopyResult::kWriteError};
    }
  }
  return Written{took, CopyResult::kDone};
}

Written OutputFile::copyBytes(InputFile* input, std::uint64_t offset, std::uint64_t size,
                              CopyScratch scratch, CopyPath* path) {
  // the kernel copies nothing here: every byte is read, then written
  path->readAndWritten = true;
  Written written;
  if (size > kCopyAheadBlock && copyAhead(input->copyHandle, offset, size, this, &written)) {
    return written;
  }
  return copyThroughScratch(input->copyHandle, offset, size, end(), scratch);
}

void closeInputFile(InputFile* file) {
  if (!file->isOpen) return;
  if (file->copyHandle != INVALID_HANDLE_VALUE && file->copyHandle != nullptr) {
    ::CloseHandle(file->copyHandle);
  }
  ::CloseHandle(file->handle);
  file->isOpen = false;
}

bool canReadBesideCopies() {
  // copies read through the input's second handle
  return true;
}

bool OutputFile::takesWritesBestFrom(const InputFile*) const {
  // copies go through the process here too, read ahead on a thread of their
  // own beside the search: measured the faster under Wine
  return false;
}

bool OutputFile::cutWaitsForWriteBack() const {
  return false;
}

bool OutputFile::wouldShareBlocks(const InputFile*, std::uint64_t, CopyPath*) {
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
