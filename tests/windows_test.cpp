// gopjoin.exe on Windows itself, started as a child process the way a
// console, a script or Explorer starts it: paths of 300 characters and more
// in every form a user may type, an existing output that is hidden or a
// system file, arguments that are not valid UTF-16, one file named through a
// share and locally, an output that another program holds, standard output
// opened to append only, names that are devices or streams, the report on a
// console, a start by Explorer, and the console's control events (Ctrl-C,
// Ctrl-Break, a closed console) sent to a join that is running. The cross
// builds run these under Wine; where Wine does not behave as Windows
// documents, a case says so.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/packets.h"
#include "tests/support/wide_text_win32.h"

namespace {

using support::kPacketSize;
// how a console program ended by a control event reports its end
constexpr DWORD kInterruptedStatus = 0xC000013A;
// how long a holder of the output keeps it: well within the 2 s that the
// run tries a refused cut again
constexpr DWORD kInUseMoment = 1000;

bool underWine() {
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// ---------------------------------------------------------------------------
// Packets, text and report lines

// The serial number a packet of tests/support carries at bytes 4 to 7.
std::uint32_t serialOf(const char* packet) {
  std::uint32_t serial = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    serial = (serial << 8) | static_cast<unsigned char>(packet[4 + i]);
  }
  return serial;
}

// `count` GOPs of `length` packets and the GOP header packet that ends the
// last, serials from `first` on.
std::string gops(std::size_t count, std::size_t length, std::uint32_t first = 0) {
  return support::packets(support::regularGops(count, length, 0), first);
}

std::string hit(const std::wstring& input, unsigned long long packetIndex) {
  char numbers[80];
  std::snprintf(numbers, sizeof numbers, "packet[%llX] : size[%llX]\n", packetIndex,
                packetIndex * kPacketSize);
  return support::utf8(input) + " : hit GOP Header : " + numbers;
}

// The hit lines of an input that is `count` GOPs of `length` packets and the
// header packet after them.
std::string hits(const std::wstring& input, std::size_t count, std::size_t length) {
  std::string lines = hit(input, 0);
  for (std::size_t gop = 0; gop < count; ++gop) lines += hit(input, length);
  return lines;
}

// ---------------------------------------------------------------------------
// Files and processes

std::wstring verbatim(const std::wstring& fullPath) {
  if (fullPath.compare(0, 4, L"\\\\?\\") == 0) return fullPath;
  if (fullPath.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + fullPath.substr(2);
  return L"\\\\?\\" + fullPath;
}

// Makes every folder on the way to `fullPath`, at any length.
void makeFolders(const std::wstring& fullPath) {
  std::wstring name = verbatim(fullPath);
  for (std::size_t at = name.find(L'\\', 8); at != std::wstring::npos;
       at = name.find(L'\\', at + 1)) {
    ::CreateDirectoryW(name.substr(0, at).c_str(), nullptr);
  }
}

void writeFile(const std::wstring& fullPath, const std::string& bytes) {
  makeFolders(fullPath);
  HANDLE file = ::CreateFileW(verbatim(fullPath).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << support::utf8(fullPath);
  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  ::CloseHandle(file);
}

std::string readFile(const std::wstring& fullPath) {
  HANDLE file =
      ::CreateFileW(verbatim(fullPath).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "(no such file)";
  std::string bytes;
  std::vector<char> block(1 << 20);
  DWORD count = 0;
  while (::ReadFile(file, block.data(), static_cast<DWORD>(block.size()), &count, nullptr) &&
         count > 0) {
    bytes.append(block.data(), count);
  }
  ::CloseHandle(file);
  return bytes;
}

bool exists(const std::wstring& fullPath) {
  return ::GetFileAttributesW(verbatim(fullPath).c_str()) != INVALID_FILE_ATTRIBUTES;
}

long long fileSize(const std::wstring& fullPath) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(verbatim(fullPath).c_str(), GetFileExInfoStandard, &data)) {
    return -1;
  }
  return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

void removeTree(const std::wstring& fullPath) {
  std::wstring name = verbatim(fullPath);
  WIN32_FIND_DATAW entry;
  HANDLE search = ::FindFirstFileW((name + L"\\*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::wstring child = entry.cFileName;
      if (child == L"." || child == L"..") continue;
      std::wstring childPath = name + L"\\" + child;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        removeTree(childPath);
      } else {
        ::SetFileAttributesW(childPath.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(childPath.c_str());
      }
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
  }
  ::RemoveDirectoryW(name.c_str());
}

std::wstring programFolder() {
  wchar_t self[MAX_PATH];
  DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, length);
  return path.substr(0, path.rfind(L'\\'));
}

std::wstring gopjoinPath() {
  return programFolder() + L"\\gopjoin.exe";
}

std::string withoutCarriageReturns(const std::string& report) {
  std::string lines;
  for (std::size_t at = 0; at < report.size(); ++at) {
    if (report[at] == '\r' && at + 1 < report.size() && report[at + 1] == '\n') continue;
    lines += report[at];
  }
  return lines;
}

struct RunResult {
  DWORD exitCode = 0;
  std::string report;  // standard output, each CR LF as LF
};

// How a child is started: by the test itself, as a script starts it, unless
// told otherwise.
struct Start {
  std::wstring program;     // empty: gopjoin.exe beside the tests
  DWORD flags = 0;          // CREATE_NEW_CONSOLE: alone on a console of its own
  HANDLE output = nullptr;  // standard output (inheritable); null: the report file
  HANDLE error = nullptr;   // standard error (inheritable); null: the report file
};

// A running gopjoin.exe, its report going to a file.
class Child {
 public:
  Child(const std::wstring& folder, const std::vector<std::wstring>& arguments,
        const Start& start = {})
      : reportPath_(folder + L"\\report.txt") {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    report_ = ::CreateFileW(reportPath_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    nothing_ = ::CreateFileW(L"NUL", GENERIC_READ, 0, &inherited, OPEN_EXISTING, 0, nullptr);
    std::wstring program = start.program.empty() ? gopjoinPath() : start.program;
    std::wstring commandLine = support::quoteArgument(program);
    for (const std::wstring& argument : arguments)
      commandLine += L" " + support::quoteArgument(argument);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing_;
    startup.hStdOutput = start.output != nullptr ? start.output : report_;
    startup.hStdError = start.error != nullptr ? start.error : report_;
    started_ = ::CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE,
                                start.flags, nullptr, folder.c_str(), &startup, &process_) != 0;
  }
  ~Child() {
    if (started_) {
      if (::WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
        ::TerminateProcess(process_.hProcess, 99);
      }
      ::CloseHandle(process_.hThread);
      ::CloseHandle(process_.hProcess);
    }
    ::CloseHandle(report_);
    ::CloseHandle(nothing_);
  }

  bool started() const { return started_; }
  HANDLE process() const { return process_.hProcess; }
  bool running() const { return ::WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT; }

  // Waits for the end; "timed out" ends it.
  RunResult finish(DWORD timeoutMilliseconds = 120000) {
    RunResult result;
    if (::WaitForSingleObject(process_.hProcess, timeoutMilliseconds) != WAIT_OBJECT_0) {
      ::TerminateProcess(process_.hProcess, 99);
      ::WaitForSingleObject(process_.hProcess, INFINITE);
      result.report = "(timed out) ";
    }
    ::GetExitCodeProcess(process_.hProcess, &result.exitCode);
    result.report += withoutCarriageReturns(readFile(reportPath_));
    return result;
  }

 private:
  std::wstring reportPath_;
  HANDLE report_ = INVALID_HANDLE_VALUE;
  HANDLE nothing_ = INVALID_HANDLE_VALUE;
  PROCESS_INFORMATION process_{};
  bool started_ = false;
};

// A named pipe that a join reads as an input, and waits on until the test
// writes to it and closes it.
class InputPipe {
 public:
  InputPipe() {
    name_ = L"\\\\.\\pipe\\gopjoin-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
            std::to_wstring(::GetTickCount()) + L"-" + std::to_wstring(++serial_);
    pipe_ = ::CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED,
                               PIPE_TYPE_BYTE | PIPE_WAIT, 1, 1 << 20, 1 << 20, 0, nullptr);
    done_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~InputPipe() {
    close();
    ::CloseHandle(done_);
  }
  InputPipe(const InputPipe&) = delete;
  InputPipe& operator=(const InputPipe&) = delete;

  bool made() const { return pipe_ != INVALID_HANDLE_VALUE; }
  const std::wstring& name() const { return name_; }
  // Until the join has opened the pipe; false when it ended first.
  bool waitForTheJoin(const Child& child) {
    OVERLAPPED connected{};
    connected.hEvent = done_;
    if (::ConnectNamedPipe(pipe_, &connected) || ::GetLastError() != ERROR_IO_PENDING) return true;
    HANDLE either[] = {done_, child.process()};
    return ::WaitForMultipleObjects(2, either, FALSE, 60000) == WAIT_OBJECT_0;
  }
  bool write(const std::string& bytes) {
    OVERLAPPED wrote{};
    wrote.hEvent = done_;
    DWORD written = 0;
    if (!::WriteFile(pipe_, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &wrote) &&
        ::GetLastError() != ERROR_IO_PENDING) {
      return false;
    }
    return ::GetOverlappedResult(pipe_, &wrote, &written, TRUE) && written == bytes.size();
  }
  // The input ends.
  void close() {
    if (pipe_ != INVALID_HANDLE_VALUE) ::CloseHandle(pipe_);
    pipe_ = INVALID_HANDLE_VALUE;
  }

 private:
  static inline unsigned serial_ = 0;
  std::wstring name_;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  HANDLE done_ = nullptr;
};

// A fresh folder under the temporary folder, removed with all it holds.
class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temporary[MAX_PATH];
    DWORD length = ::GetTempPathW(MAX_PATH, temporary);
    ASSERT_GT(length, 0u);
    // Wine gives out process ids again from run to run: a folder that a run
    // could not remove is passed over
    static unsigned serial = 0;
    bool made = false;
    for (int tries = 0; tries < 100 && !made; ++tries) {
      folder_ = std::wstring(temporary, length) + L"gopjoin-windows-" +
                std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++serial);
      made = ::CreateDirectoryW(folder_.c_str(), nullptr) != 0;
    }
    ASSERT_TRUE(made);
    // the folder as the system spells it, so that it compares with the
    // report
    wchar_t longName[MAX_PATH];
    length = ::GetLongPathNameW(folder_.c_str(), longName, MAX_PATH);
    if (length > 0 && length < MAX_PATH) folder_.assign(longName, length);
  }
  void TearDown() override { removeTree(folder_); }

  std::wstring path(const std::wstring& name) const { return folder_ + L"\\" + name; }

  RunResult run(const std::vector<std::wstring>& arguments, const Start& start = {}) {
    Child child(folder_, arguments, start);
    EXPECT_TRUE(child.started()) << "cannot start gopjoin.exe beside the test";
    if (!child.started()) return {};
    return child.finish();
  }

  std::wstring folder_;
};

// ---------------------------------------------------------------------------
// Paths of 300 characters and more, in every form

enum class Root { kTemporary, kShare };

struct PathForm {
  const char* name;
  Root root;
  // How a file at `relative` under the root is typed, given the root's full
  // path (the child runs in the temporary folder) and, for a share, its
  // name as \\SERVER\SHARE.
  std::wstring (*typed)(const std::wstring& root, const std::wstring& share,
                        const std::wstring& relative);
};

std::wstring forwardSlashes(std::wstring path) {
  for (wchar_t& c : path) {
    if (c == L'\\') c = L'/';
  }
  return path;
}

const PathForm kPathForms[] = {
    {"Relative", Root::kTemporary,
     [](const std::wstring&, const std::wstring&, const std::wstring& relative) {
       return relative;
     }},
    {"DotsAndForwardSlashes", Root::kTemporary,
     [](const std::wstring&, const std::wstring&, const std::wstring& relative) {
       return L"./x/../" + forwardSlashes(relative);
     }},
    {"Absolute", Root::kTemporary,
     [](const std::wstring& root, const std::wstring&, const std::wstring& relative) {
       return root + L"\\" + relative;
     }},
    // the drive of the current folder, relative to the current folder there
    {"DriveRelative", Root::kTemporary,
     [](const std::wstring& root, const std::wstring&, const std::wstring& relative) {
       return root.substr(0, 2) + relative;
     }},
    {"Verbatim", Root::kTemporary,
     [](const std::wstring& root, const std::wstring&, const std::wstring& relative) {
       return L"\\\\?\\" + root + L"\\" + relative;
     }},
    {"Unc", Root::kShare,
     [](const std::wstring&, const std::wstring& share, const std::wstring& relative) {
       return share + L"\\" + relative;
     }},
    {"UncWithDots", Root::kShare,
     [](const std::wstring&, const std::wstring& share, const std::wstring& relative) {
       return share + L"\\x\\..\\" + relative;
     }},
    {"VerbatimUnc", Root::kShare,
     [](const std::wstring&, const std::wstring& share, const std::wstring& relative) {
       return L"\\\\?\\UNC\\" + share.substr(2) + L"\\" + relative;
     }},
};

// A share that leads to a fresh folder. Wine takes \\SERVER\SHARE as the
// folder dosdevices\unc\SERVER\SHARE of its prefix; on Windows the
// administrative share of the temporary folder's drive stands in, where it
// is open to the user.
class Share {
 public:
  explicit Share(const std::wstring& temporaryFolder) {
    std::wstring leaf = L"gopjoin-share-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                        std::to_wstring(::GetTickCount());
    if (underWine()) {
      wchar_t prefix[MAX_PATH];
      DWORD length = ::GetEnvironmentVariableW(L"WINEPREFIX", prefix, MAX_PATH);
      if (length == 0 || length >= MAX_PATH || prefix[0] != L'/') return;
      // Z: is the Unix root in a Wine prefix
      std::wstring unc = L"Z:" + std::wstring(prefix, length) + L"\\dosdevices\\unc\\localhost";
      for (wchar_t& c : unc) {
        if (c == L'/') c = L'\\';
      }
      local_ = unc + L"\\" + leaf;
      name_ = L"\\\\localhost\\" + leaf;
      makeFolders(local_ + L"\\");
    } else {
      local_ = temporaryFolder + L"\\" + leaf;
      makeFolders(local_ + L"\\");
      name_ = L"\\\\localhost\\" + temporaryFolder.substr(0, 1) + L"$" +
              local_.substr(2);  // C:\... as \\localhost\C$\...
    }
    available_ = ::GetFileAttributesW(name_.c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  ~Share() {
    if (!local_.empty()) removeTree(local_);
  }
  bool available() const { return available_; }
  const std::wstring& name() const { return name_; }    // \\SERVER\SHARE\...
  const std::wstring& local() const { return local_; }  // the same folder by its local path

 private:
  std::wstring local_;
  std::wstring name_;
  bool available_ = false;
};

class LongPathTest : public WindowsTest, public ::testing::WithParamInterface<PathForm> {};

// Three folders of 100 characters: every path is past the 260 that the
// system takes without the \\?\ prefix.
const std::wstring kDeep =
    std::wstring(100, L'a') + L"\\" + std::wstring(100, L'b') + L"\\" + std::wstring(100, L'c');

TEST_P(LongPathTest, JoinsAndReportsThePathsAsTyped) {
  const PathForm& form = GetParam();
  std::unique_ptr<Share> share;
  std::wstring root = folder_;
  std::wstring shareName;
  if (form.root == Root::kShare) {
    share.reset(new Share(folder_));
    if (!share->available()) GTEST_SKIP() << "no share to reach a folder by";
    root = shareName = share->name();
  }
  const std::string first = gops(2, 5, 0);
  const std::string second = gops(1, 3, 100);
  writeFile(root + L"\\" + kDeep + L"\\part1.m2t", first);
  writeFile(root + L"\\" + kDeep + L"\\part2.m2t", second);
  // an earlier join, to be emptied
  writeFile(root + L"\\" + kDeep + L"\\joined.m2t", "an earlier join");

  const std::wstring output = form.typed(folder_, shareName, kDeep + L"\\joined.m2t");
  const std::wstring input1 = form.typed(folder_, shareName, kDeep + L"\\part1.m2t");
  const std::wstring input2 = form.typed(folder_, shareName, kDeep + L"\\part2.m2t");
  ASSERT_GE(output.size(), 300u);
  RunResult result = run({output, input1, input2});
  EXPECT_EQ(result.report, hits(input1, 2, 5) + hits(input2, 1, 3));
  EXPECT_EQ(result.exitCode, 0u);
  EXPECT_TRUE(readFile(root + L"\\" + kDeep + L"\\joined.m2t") ==
              first.substr(0, 10 * kPacketSize) + second.substr(0, 3 * kPacketSize));
}

INSTANTIATE_TEST_SUITE_P(Forms, LongPathTest, ::testing::ValuesIn(kPathForms),
                         [](const ::testing::TestParamInfo<PathForm>& info) {
                           return std::string(info.param.name);
                         });

// The same long file by two spellings is recognised before it is emptied.
TEST_F(WindowsTest, LongOutputNamedAsAnInputByAnotherSpelling) {
  const std::string joined = gops(1, 4);
  writeFile(path(kDeep + L"\\joined.m2t"), joined);
  const std::wstring output = L"./" + forwardSlashes(kDeep) + L"/JOINED.M2T";
  const std::wstring input = L"\\\\?\\" + path(kDeep + L"\\joined.m2t");
  RunResult result = run({output, input});
  EXPECT_EQ(result.report, support::utf8(input) + " : input is the output file\n");
  EXPECT_EQ(result.exitCode, 10u);
  EXPECT_TRUE(readFile(path(kDeep + L"\\joined.m2t")) == joined);
}

// Why these cases matter: without the prefix the system itself refuses such
// a name. Wine opens it all the same, so under Wine the cases above pass
// with or without the prefix.
TEST_F(WindowsTest, SystemRefusesLongNamesWithoutThePrefix) {
  if (underWine()) GTEST_SKIP() << "Wine 8 opens names past 260 characters without \\\\?\\";
  writeFile(path(kDeep + L"\\part1.m2t"), gops(1, 2));
  HANDLE file = ::CreateFileW(path(kDeep + L"\\part1.m2t").c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    ::CloseHandle(file);
    GTEST_SKIP() << "this Windows has long paths enabled for the test program";
  }
}

// ---------------------------------------------------------------------------
// An existing output that is hidden or a system file

struct AttributeCase {
  const char* name;
  DWORD attributes;
};

class HiddenOutputTest : public WindowsTest, public ::testing::WithParamInterface<AttributeCase> {};

TEST_P(HiddenOutputTest, IsEmptiedAndJoinedInto) {
  const DWORD attributes = GetParam().attributes;
  const std::string input = gops(2, 3);
  writeFile(path(L"part1.m2t"), input);
  writeFile(path(L"joined.m2t"), std::string(5000, 'x'));
  ASSERT_TRUE(::SetFileAttributesW(path(L"joined.m2t").c_str(), attributes));
  RunResult result = run({L"joined.m2t", L"part1.m2t"});
  EXPECT_EQ(result.report, hits(L"part1.m2t", 2, 3));
  EXPECT_EQ(result.exitCode, 0u);
  EXPECT_TRUE(readFile(path(L"joined.m2t")) == input.substr(0, 6 * kPacketSize));
  // it stays what the user made it
  EXPECT_EQ(::GetFileAttributesW(path(L"joined.m2t").c_str()) & attributes, attributes);
}

INSTANTIATE_TEST_SUITE_P(
    Attributes, HiddenOutputTest,
    ::testing::Values(AttributeCase{"Hidden", FILE_ATTRIBUTE_HIDDEN},
                      AttributeCase{"System", FILE_ATTRIBUTE_SYSTEM},
                      AttributeCase{"HiddenSystem", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM}),
    [](const ::testing::TestParamInfo<AttributeCase>& info) {
      return std::string(info.param.name);
    });

// Why these cases matter: Windows documents that CREATE_ALWAYS refuses such
// a file. Wine overwrites it, so under Wine they pass either way.
TEST_F(WindowsTest, SystemRefusesToCreateOverAHiddenFile) {
  if (underWine()) GTEST_SKIP() << "Wine 8 lets CREATE_ALWAYS replace a hidden file";
  writeFile(path(L"joined.m2t"), "x");
  ASSERT_TRUE(::SetFileAttributesW(path(L"joined.m2t").c_str(), FILE_ATTRIBUTE_HIDDEN));
  HANDLE file = ::CreateFileW(path(L"joined.m2t").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
}

// ---------------------------------------------------------------------------
// Arguments that are not valid UTF-16

struct ArgumentCase {
  const char* name;
  std::wstring output;
  std::wstring input;  // after part1.m2t, which joins
  std::string report;  // after part1.m2t's lines
  DWORD exitCode;
  // a file by the name a lossy conversion makes of the argument: it must
  // not be read (as an input) or made (as the output)
  std::wstring decoy;
  bool decoyIsInput;
};

std::vector<ArgumentCase> argumentCases() {
  return {
      {"LoneHighSurrogateInput", L"joined.m2t", L"clip\xD800-2.m2t",
       "file cannot open : clip\xEF\xBF\xBD-2.m2t\n", 10, L"clip\xFFFD-2.m2t", true},
      {"LoneLowSurrogateInput", L"joined.m2t", L"\xDC00.m2t",
       "file cannot open : \xEF\xBF\xBD.m2t\n", 10, L"\xFFFD.m2t", true},
      {"LoneSurrogateOutput", L"joined\xDBFF.m2t", L"",
       "file cannot create : joined\xEF\xBF\xBD.m2t\n", 5, L"joined\xFFFD.m2t", false},
      // a pair is one character beyond the first 65536, and opens
      {"SurrogatePair", L"joined.m2t", L"clip\xD83C\xDFA5.m2t", "", 0, L"", true},
  };
}

class ArgumentTest : public WindowsTest, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(ArgumentTest, IsRefusedInsteadOfOpeningAnotherName) {
  const ArgumentCase& c = GetParam();
  const std::string part1 = gops(1, 2);
  const std::string pair = gops(1, 3, 50);
  writeFile(path(L"part1.m2t"), part1);
  writeFile(path(L"clip\xD83C\xDFA5.m2t"), pair);
  if (!c.decoy.empty() && c.decoyIsInput) writeFile(path(c.decoy), gops(3, 2, 200));

  std::vector<std::wstring> arguments{c.output, L"part1.m2t"};
  if (!c.input.empty()) arguments.push_back(c.input);
  RunResult result = run(arguments);

  // an input that cannot be opened is refused before the output is made
  std::string report = c.exitCode == 0 ? hits(L"part1.m2t", 1, 2) + hits(c.input, 1, 3) : c.report;
  EXPECT_EQ(result.report, report);
  EXPECT_EQ(result.exitCode, c.exitCode);
  if (!c.decoyIsInput) {
    EXPECT_FALSE(exists(path(c.decoy))) << "an output by another name was made";
  } else if (c.exitCode == 0) {
    EXPECT_TRUE(readFile(path(L"joined.m2t")) ==
                part1.substr(0, 2 * kPacketSize) + pair.substr(0, 3 * kPacketSize));
  } else {
    EXPECT_FALSE(exists(path(L"joined.m2t")));
  }
}

INSTANTIATE_TEST_SUITE_P(Utf16, ArgumentTest, ::testing::ValuesIn(argumentCases()),
                         [](const ::testing::TestParamInfo<ArgumentCase>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// One file named through a share and locally

// \\localhost\C$\...\joined.m2t and C:\...\joined.m2t are one file, whichever
// kind of file id each name answers with: the existing output is not
// emptied.
TEST_F(WindowsTest, OneFileNamedThroughAShareAndLocally) {
  Share share(folder_);
  if (!share.available()) GTEST_SKIP() << "no share to reach a folder by";
  const std::string joined = gops(2, 3);
  writeFile(share.local() + L"\\joined.m2t", joined);
  const std::wstring throughShare = share.name() + L"\\joined.m2t";
  const std::wstring local = share.local() + L"\\joined.m2t";
  for (const auto& names : {std::vector<std::wstring>{throughShare, local},
                            std::vector<std::wstring>{local, throughShare}}) {
    RunResult result = run(names);
    EXPECT_EQ(result.report, support::utf8(names[1]) + " : input is the output file\n");
    EXPECT_EQ(result.exitCode, 10u);
    EXPECT_TRUE(readFile(local) == joined);
  }
}

// ---------------------------------------------------------------------------
// An output that another program holds

// Another program's view of a file (a player, a virus scanner, an indexer
// reading it): while it is mapped, the file cannot shrink.
class MappedView {
 public:
  explicit MappedView(const std::wstring& fullPath) {
    file_ = ::CreateFileW(verbatim(fullPath).c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) return;
    mapping_ = ::CreateFileMappingW(file_, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping_ != nullptr) view_ = ::MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, 0);
  }
  ~MappedView() { release(); }
  MappedView(const MappedView&) = delete;
  MappedView& operator=(const MappedView&) = delete;

  bool mapped() const { return view_ != nullptr; }
  void release() {
    if (view_ != nullptr) ::UnmapViewOfFile(view_);
    if (mapping_ != nullptr) ::CloseHandle(mapping_);
    if (file_ != INVALID_HANDLE_VALUE) ::CloseHandle(file_);
    view_ = nullptr;
    mapping_ = nullptr;
    file_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE file_ = INVALID_HANDLE_VALUE;
  HANDLE mapping_ = nullptr;
  void* view_ = nullptr;
};

enum class Holder { kMapped, kMappedForAMoment, kOpenedWithoutSharing };

struct HolderCase {
  const char* name;
  Holder holder;
  bool joins;  // else "file is in use", status 5, the output as it was
};

const HolderCase kHolderCases[] = {
    {"Mapped", Holder::kMapped, false},
    // the holder lets go within the moment the cut is tried again
    {"MappedForAMoment", Holder::kMappedForAMoment, true},
    {"OpenedWithoutSharing", Holder::kOpenedWithoutSharing, false},
};

class OutputHolderTest : public WindowsTest, public ::testing::WithParamInterface<HolderCase> {};

// An existing output that another program holds cannot be emptied: the run
// says the file is in use and leaves it as it was.
TEST_P(OutputHolderTest, EmptiesTheOutputOrSaysItIsInUse) {
  const HolderCase& c = GetParam();
  const std::string input = gops(2, 3);
  const std::string earlier(5000, 'x');
  writeFile(path(L"part1.m2t"), input);
  writeFile(path(L"joined.m2t"), earlier);
  MappedView view(path(L"joined.m2t"));
  HANDLE unshared = INVALID_HANDLE_VALUE;
  if (c.holder == Holder::kOpenedWithoutSharing) {
    view.release();
    unshared = ::CreateFileW(path(L"joined.m2t").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(unshared, INVALID_HANDLE_VALUE);
  } else {
    ASSERT_TRUE(view.mapped());
  }
  std::thread letGo;
  if (c.holder == Holder::kMappedForAMoment) {
    letGo = std::thread([&view] {
      ::Sleep(kInUseMoment);
      view.release();
    });
  }
  RunResult result = run({L"joined.m2t", L"part1.m2t"});
  if (letGo.joinable()) letGo.join();
  view.release();
  if (unshared != INVALID_HANDLE_VALUE) ::CloseHandle(unshared);
  if (c.joins) {
    EXPECT_EQ(result.report, hits(L"part1.m2t", 2, 3));
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_TRUE(readFile(path(L"joined.m2t")) == input.substr(0, 6 * kPacketSize));
  } else {
    EXPECT_EQ(result.report, "file is in use : joined.m2t\n");
    EXPECT_EQ(result.exitCode, 5u);
    EXPECT_TRUE(readFile(path(L"joined.m2t")) == earlier);
  }
}

INSTANTIATE_TEST_SUITE_P(Holders, OutputHolderTest, ::testing::ValuesIn(kHolderCases),
                         [](const ::testing::TestParamInfo<HolderCase>& info) {
                           return std::string(info.param.name);
                         });

// The output is mapped while the run waits on its last input, a pipe: the
// cut when the output is closed, which takes off the final stretch the
// first input left behind, is refused. The run says so; a holder that lets
// go within moments does not stop it.
class HolderDuringTheRunTest : public WindowsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(HolderDuringTheRunTest, CutsTheOutputOrSaysItIsInUse) {
  const bool letsGo = GetParam();
  // two GOPs and a final stretch of 21 packets, which goes out and is cut off
  const std::string first = support::packets(support::regularGops(2, 3, 20), 0);
  const std::string last = gops(1, 2, 100);
  writeFile(path(L"part1.m2t"), first);
  InputPipe pipe;
  ASSERT_TRUE(pipe.made());
  Child child(folder_, {L"joined.m2t", L"part1.m2t", pipe.name()});
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(pipe.waitForTheJoin(child)) << "the join did not open the pipe";
  // the first input is over, and what was written of its final stretch
  // stands behind the output's end, past where the last input's GOP goes
  ASSERT_GT(fileSize(path(L"joined.m2t")), static_cast<long long>(8 * kPacketSize));
  MappedView view(path(L"joined.m2t"));
  ASSERT_TRUE(view.mapped());
  ASSERT_TRUE(pipe.write(last));
  pipe.close();
  std::thread letGo;
  if (letsGo) {
    letGo = std::thread([&view] {
      ::Sleep(kInUseMoment);
      view.release();
    });
  }
  RunResult result = child.finish();
  if (letGo.joinable()) letGo.join();
  view.release();
  const std::string joined = first.substr(0, 6 * kPacketSize) + last.substr(0, 2 * kPacketSize);
  const std::string report = hits(L"part1.m2t", 2, 3) + hits(pipe.name(), 1, 2);
  if (letsGo) {
    EXPECT_EQ(result.report, report);
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_TRUE(readFile(path(L"joined.m2t")) == joined);
  } else {
    EXPECT_EQ(result.report, report + "file is in use, not cut back : joined.m2t\n");
    EXPECT_EQ(result.exitCode, 5u);
    EXPECT_TRUE(readFile(path(L"joined.m2t")).compare(0, joined.size(), joined) == 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Holders, HolderDuringTheRunTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "LetsGo" : "HoldsOn");
                         });

// ---------------------------------------------------------------------------
// Standard output opened to append only

struct AppendCase {
  const char* name;
  DWORD access;
};

const AppendCase kAppendCases[] = {
    {"ReadsAttributes", FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE},
    {"AppendsOnly", FILE_APPEND_DATA | SYNCHRONIZE},
};

class AppendOnlyOutputTest : public WindowsTest,
                             public ::testing::WithParamInterface<AppendCase> {};

// The output is standard output, opened by whatever started the run to
// append only: the GOPs follow what the file held, and the final stretch
// written through is cut off again.
TEST_P(AppendOnlyOutputTest, TakesWholeGopsAfterWhatTheFileHeld) {
  const std::string input = support::packets(support::regularGops(2, 3, 5), 0);
  const std::string earlier = "an earlier join's report\r\n";
  writeFile(path(L"part1.m2t"), input);
  writeFile(path(L"joined.m2t"), earlier);
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE append =
      ::CreateFileW(path(L"joined.m2t").c_str(), GetParam().access,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(append, INVALID_HANDLE_VALUE);
  Start start;
  start.output = append;
  RunResult result = run({L"joined.m2t", L"part1.m2t"}, start);
  ::CloseHandle(append);
  EXPECT_EQ(result.report, hits(L"part1.m2t", 2, 3));
  EXPECT_EQ(result.exitCode, 0u);
  EXPECT_TRUE(readFile(path(L"joined.m2t")) == earlier + input.substr(0, 6 * kPacketSize))
      << "the output holds " << fileSize(path(L"joined.m2t")) << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Access, AppendOnlyOutputTest, ::testing::ValuesIn(kAppendCases),
                         [](const ::testing::TestParamInfo<AppendCase>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Names that are devices or streams

struct NameCase {
  const char* name;
  std::vector<std::wstring> arguments;  // part1.m2t joins
  std::string report;
  DWORD exitCode;
  std::wstring notMade;  // a file the run must not make
  bool underWineOnly;
};

std::vector<NameCase> nameCases() {
  return {
      // Windows 10 takes nul.m2t for the null device: the join would vanish
      {"DeviceNameWithAnExtension",
       {L"nul.m2t", L"part1.m2t"},
       "file cannot create : nul.m2t\n",
       5,
       L"",
       false},
      // and con.m2t for the console, which a read would wait on: refused
      // before the output is made
      {"ConsoleNameAsAnInput",
       {L"joined.m2t", L"part1.m2t", L"con.m2t"},
       "file cannot open : con.m2t\n",
       10,
       L"joined.m2t",
       false},
      // a new stream of an input is made in that input
      {"StreamOfAnInput",
       {L"part1.m2t:joined", L"part1.m2t"},
       "part1.m2t : input is the output file\n",
       10,
       L"part1.m2t:joined",
       false},
      // a volume is written over from its first sector; on Windows the
      // manual checks try one (bench/windows-checks.ps1)
      {"Volume", {L"\\\\.\\C:", L"part1.m2t"}, "file cannot create : \\\\.\\C:\n", 5, L"", true},
  };
}

class DeviceNameTest : public WindowsTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(DeviceNameTest, IsRefusedAndTouchesNoInput) {
  const NameCase& c = GetParam();
  if (c.underWineOnly && !underWine()) {
    GTEST_SKIP() << "a volume that can be lost is needed: bench/windows-checks.ps1 asks for one";
  }
  const std::string input = gops(2, 3);
  writeFile(path(L"part1.m2t"), input);
  RunResult result = run(c.arguments);
  EXPECT_EQ(result.report, c.report);
  EXPECT_EQ(result.exitCode, c.exitCode);
  EXPECT_TRUE(readFile(path(L"part1.m2t")) == input);
  if (!c.notMade.empty()) {
    EXPECT_FALSE(exists(path(c.notMade)));
  }
}

INSTANTIATE_TEST_SUITE_P(Names, DeviceNameTest, ::testing::ValuesIn(nameCases()),
                         [](const ::testing::TestParamInfo<NameCase>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// The report on a console

// The text of a console screen buffer, each row without the blanks at its
// end, down to the last row that holds anything.
std::wstring screenText(HANDLE screen) {
  CONSOLE_SCREEN_BUFFER_INFO buffer;
  if (!::GetConsoleScreenBufferInfo(screen, &buffer)) return L"(no screen buffer)";
  std::wstring text;
  std::wstring row(static_cast<std::size_t>(buffer.dwSize.X), L' ');
  std::size_t filled = 0;
  for (SHORT y = 0; y < buffer.dwSize.Y && y < 200; ++y) {
    DWORD read = 0;
    if (!::ReadConsoleOutputCharacterW(screen, &row[0], static_cast<DWORD>(row.size()), COORD{0, y},
                                       &read)) {
      break;
    }
    std::wstring line = row.substr(0, read);
    line.erase(line.find_last_not_of(L' ') + 1);
    text += line + L"\n";
    if (!line.empty()) filled = text.size();
  }
  return text.substr(0, filled);
}

struct ConsoleCase {
  const char* name;
  const wchar_t* standardOutput;  // the file standard output is, as cmd's `>` or `>>` opens it
  bool appends;
};

const ConsoleCase kConsoleCases[] = {
    // `gopjoin.exe joined.m2t café-Ж.m2t > joined.m2t`: the report goes to
    // standard error
    {"OutputIsStandardOutput", L"joined.m2t", false},
    // `... >> café-Ж.m2t`: refused on standard error
    {"StandardOutputIntoAnInput", L"caf\x00E9-\x0416.m2t", true},
};

class ConsoleReportTest : public WindowsTest, public ::testing::WithParamInterface<ConsoleCase> {};

// Standard error on a console is written to in UTF-16, as standard output
// is: a name outside the console's code page shows as typed. Under Wine a
// program has a console only when started from a terminal:
// windows_console_test.sh runs these so.
TEST_P(ConsoleReportTest, StandardErrorShowsNamesAsTyped) {
  const ConsoleCase& c = GetParam();
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE screen =
      ::CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherited, CONSOLE_TEXTMODE_BUFFER, nullptr);
  if (screen == INVALID_HANDLE_VALUE) {
    GTEST_SKIP() << "no console to write to (Wine gives one to a program started from a "
                    "terminal: tests/windows_console_test.sh)";
  }
  const std::wstring input = L"caf\x00E9-\x0416.m2t";
  const std::string recording = gops(2, 3);
  writeFile(path(input), recording);
  HANDLE output = ::CreateFileW(path(c.standardOutput).c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                c.appends ? OPEN_EXISTING : CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(output, INVALID_HANDLE_VALUE);
  LARGE_INTEGER none{};
  if (c.appends) ::SetFilePointerEx(output, none, nullptr, FILE_END);
  Start start;
  start.output = output;
  start.error = screen;
  RunResult result = run({L"joined.m2t", input}, start);
  ::CloseHandle(output);
  const std::wstring shown = screenText(screen);
  ::CloseHandle(screen);
  std::string expected =
      c.appends ? support::utf8(input) + " : input is the output file\n" : hits(input, 2, 3);
  EXPECT_EQ(support::utf8(shown), expected);
  EXPECT_EQ(result.exitCode, c.appends ? 10u : 0u);
  EXPECT_TRUE(readFile(path(input)) == recording);
}

INSTANTIATE_TEST_SUITE_P(Streams, ConsoleReportTest, ::testing::ValuesIn(kConsoleCases),
                         [](const ::testing::TestParamInfo<ConsoleCase>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// A start by Explorer

std::wstring explorerStandIn() {
  return programFolder() + L"\\explorer-stand-in\\explorer.exe";
}

enum class Starter { kExplorer, kAloneOnAConsole, kScript };

struct LaunchCase {
  const char* name;
  Starter starter;
  bool cameraPart;  // part1.m2t is a camera's part; else an earlier join's output
};

const LaunchCase kLaunchCases[] = {
    // two parts dropped on gopjoin.exe: Explorer names them as they are, the
    // first as the output
    {"PartsDroppedOnTheProgram", Starter::kExplorer, true},
    // a Run key, a Startup shortcut, the Run box: alone on a console of its own
    {"PartsGivenAloneOnAConsole", Starter::kAloneOnAConsole, true},
    {"PartsGivenByAScript", Starter::kScript, true},
    // a rerun into gopjoin's own output is emptied and joined, whoever starts it
    {"RerunStartedByExplorer", Starter::kExplorer, false},
    {"RerunAloneOnAConsole", Starter::kAloneOnAConsole, false},
    {"RerunByAScript", Starter::kScript, false},
};

class LaunchTest : public WindowsTest, public ::testing::WithParamInterface<LaunchCase> {};

// A camera's part named first is kept by what it holds, whoever started the
// run; gopjoin's own output is emptied and written, also from Explorer.
TEST_P(LaunchTest, TheFirstPartIsKeptByWhatItHolds) {
  const LaunchCase& c = GetParam();
  // a camera's part begins with packets in front of its first GOP header
  const std::string part1 =
      c.cameraPart ? support::packets(".." + support::regularGops(2, 3, 0)) : gops(2, 3);
  const std::string part2 = gops(1, 4, 100);
  writeFile(path(L"part1.m2t"), part1);
  writeFile(path(L"part2.m2t"), part2);
  Start start;
  std::vector<std::wstring> arguments{L"part1.m2t", L"part2.m2t"};
  if (c.starter == Starter::kExplorer) {
    start.program = explorerStandIn();
    arguments.insert(arguments.begin(), gopjoinPath());
  }
  if (c.starter == Starter::kAloneOnAConsole) start.flags = CREATE_NEW_CONSOLE;
  RunResult result = run(arguments, start);
  if (c.cameraPart) {
    EXPECT_EQ(result.report, "part1.m2t : not emptied: a recording that gopjoin did not write\n");
    EXPECT_EQ(result.exitCode, 10u);
    EXPECT_TRUE(readFile(path(L"part1.m2t")) == part1);
  } else {
    EXPECT_EQ(result.report, hits(L"part2.m2t", 1, 4));
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_TRUE(readFile(path(L"part1.m2t")) == part2.substr(0, 4 * kPacketSize));
  }
  EXPECT_TRUE(readFile(path(L"part2.m2t")) == part2);
}

INSTANTIATE_TEST_SUITE_P(Starters, LaunchTest, ::testing::ValuesIn(kLaunchCases),
                         [](const ::testing::TestParamInfo<LaunchCase>& info) {
                           return std::string(info.param.name);
                         });

// Explorer's start with a new output joins as any other.
TEST_F(WindowsTest, ExplorersStartJoinsIntoANewOutput) {
  const std::string part1 = gops(2, 3);
  writeFile(path(L"part1.m2t"), part1);
  Start start;
  start.program = explorerStandIn();
  RunResult result = run({gopjoinPath(), L"joined.m2t", L"part1.m2t"}, start);
  EXPECT_EQ(result.report, hits(L"part1.m2t", 2, 3));
  EXPECT_EQ(result.exitCode, 0u);
  EXPECT_TRUE(readFile(path(L"joined.m2t")) == part1.substr(0, 6 * kPacketSize));
}

// ---------------------------------------------------------------------------
// Control events sent to a running join

// Sends `event` to the process as the system does: a new thread of that
// process runs the console's control routine, which calls the handlers.
struct EventResult {
  bool sent = false;
  bool handlersReturned = false;  // the routine's thread came back before the process ended
  DWORD took = 0;                 // milliseconds from the event to the end of the process
};

EventResult sendControlEvent(HANDLE process, DWORD event) {
  EventResult result;
  FARPROC routine = ::GetProcAddress(::GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine");
  if (routine == nullptr) {
    routine = ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "CtrlRoutine");
  }
  if (routine == nullptr) return result;
  const DWORD start = ::GetTickCount();
  HANDLE handler = ::CreateRemoteThread(
      process, nullptr, 0,
      reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(routine)),
      reinterpret_cast<void*>(static_cast<DWORD_PTR>(event)), 0, nullptr);
  if (handler == nullptr) return result;
  result.sent = true;
  ::WaitForSingleObject(handler, 30000);
  // a thread that the end of the process stops ends with the process's status
  DWORD threadStatus = 0;
  ::GetExitCodeThread(handler, &threadStatus);
  ::CloseHandle(handler);
  result.handlersReturned = threadStatus != kInterruptedStatus;
  // After a closed console, log-off or shutdown the system ends the process
  // once the handlers return; Wine does not, so that is done here.
  if (result.handlersReturned && event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
    ::TerminateProcess(process, 77);
  }
  ::WaitForSingleObject(process, 30000);
  result.took = ::GetTickCount() - start;
  return result;
}

bool waitFor(bool (*done)(const std::wstring&, long long), const std::wstring& file, long long size,
             const Child& child) {
  for (int waited = 0; waited < 60000; ++waited) {
    if (done(file, size)) return true;
    if (!child.running()) return false;
    ::Sleep(1);
  }
  return false;
}

struct EventCase {
  const char* name;
  DWORD event;
};

const EventCase kEventCases[] = {
    {"CtrlC", CTRL_C_EVENT},
    {"CtrlBreak", CTRL_BREAK_EVENT},
    {"ConsoleClosed", CTRL_CLOSE_EVENT},
};

bool ctrlRoutineReachable() {
  return ::GetProcAddress(::GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine") != nullptr ||
         ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "CtrlRoutine") != nullptr;
}

class ControlEventTest : public WindowsTest, public ::testing::WithParamInterface<EventCase> {};

// The run waits for a pipe to deliver; the event cuts the wait short. The
// output keeps the GOPs that came whole, and the report says so.
TEST_P(ControlEventTest, EndsAJoinThatWaitsOnAPipe) {
  if (!ctrlRoutineReachable()) GTEST_SKIP() << "no control routine to call";
  const std::wstring pipeName = L"\\\\.\\pipe\\gopjoin-test-" +
                                std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                std::to_wstring(::GetTickCount());
  HANDLE pipe = ::CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_BYTE | PIPE_WAIT, 1, 1 << 20, 1 << 20, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  Child child(folder_, {L"joined.m2t", pipeName});
  ASSERT_TRUE(child.started());
  // the join opens the pipe, unless it ends first
  OVERLAPPED connected{};
  connected.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!::ConnectNamedPipe(pipe, &connected) && ::GetLastError() == ERROR_IO_PENDING) {
    HANDLE either[] = {connected.hEvent, child.process()};
    ASSERT_EQ(::WaitForMultipleObjects(2, either, FALSE, 60000), WAIT_OBJECT_0)
        << "the join did not open the pipe";
  }
  const std::string stream = gops(2, 4);  // the third header ends the second GOP
  OVERLAPPED wrote{};
  wrote.hEvent = connected.hEvent;
  DWORD written = 0;
  if (!::WriteFile(pipe, stream.data(), static_cast<DWORD>(stream.size()), nullptr, &wrote)) {
    ASSERT_EQ(::GetLastError(), DWORD{ERROR_IO_PENDING});
  }
  ASSERT_TRUE(::GetOverlappedResult(pipe, &wrote, &written, TRUE));
  ASSERT_TRUE(
      waitFor([](const std::wstring& file, long long size) { return fileSize(file) == size; },
              path(L"joined.m2t"), 8 * kPacketSize, child))
      << "the two GOPs did not reach the output";

  const EventResult sent = sendControlEvent(child.process(), GetParam().event);
  RunResult result = child.finish(10000);
  ::CloseHandle(pipe);
  ::CloseHandle(connected.hEvent);
  ASSERT_TRUE(sent.sent);
  EXPECT_EQ(result.exitCode, kInterruptedStatus);
  EXPECT_EQ(result.report, hits(pipeName, 2, 4));
  EXPECT_TRUE(readFile(path(L"joined.m2t")) == stream.substr(0, 8 * kPacketSize));
  EXPECT_LT(sent.took, 5000u) << "a closed console gives the process 5 s";
}

// GOPs longer than a piece of a copy (32 MiB), so that an event mostly comes
// in the middle of one.
constexpr std::uint32_t kLongGop = 190000;  // packets: 35.7 MB
constexpr std::uint32_t kLongGops = 8;

void writeLongGops(const std::wstring& fullPath) {
  HANDLE file = ::CreateFileW(fullPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  std::string block;
  const std::uint32_t packets = kLongGop * kLongGops + 1;
  for (std::uint32_t serial = 0; serial < packets; ++serial) {
    block +=
        serial % kLongGop == 0 ? support::gopHeaderPacket(serial) : support::plainPacket(serial);
    if (block.size() >= (1u << 20) || serial + 1 == packets) {
      DWORD written = 0;
      ASSERT_TRUE(
          ::WriteFile(file, block.data(), static_cast<DWORD>(block.size()), &written, nullptr));
      block.clear();
    }
  }
  ::CloseHandle(file);
}

// The output holds the first GOPs of writeLongGops' input, whole and in
// order; `gopCount` says how many.
::testing::AssertionResult holdsWholeLongGops(const std::wstring& output, std::size_t* gopCount) {
  HANDLE file = ::CreateFileW(output.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return ::testing::AssertionFailure() << "no output";
  std::vector<char> block(kPacketSize * 8192);
  std::uint64_t packets = 0;
  DWORD count = 0;
  bool inOrder = true;
  while (inOrder &&
         ::ReadFile(file, block.data(), static_cast<DWORD>(block.size()), &count, nullptr) &&
         count > 0) {
    for (DWORD at = 0; at + kPacketSize <= count; at += kPacketSize, ++packets) {
      if (serialOf(block.data() + at) != packets) inOrder = false;
    }
    if (count % kPacketSize != 0) inOrder = false;
  }
  ::CloseHandle(file);
  if (!inOrder) return ::testing::AssertionFailure() << "packet " << packets << " out of place";
  if (packets % kLongGop != 0) {
    return ::testing::AssertionFailure()
           << "the output holds " << packets << " packets: not whole GOPs";
  }
  *gopCount = static_cast<std::size_t>(packets / kLongGop);
  return ::testing::AssertionSuccess();
}

// The event comes while GOPs are copied: the output is cut back to the last
// whole GOP, and the report names exactly the GOPs it holds.
TEST_P(ControlEventTest, CutsACopyBackToTheLastWholeGop) {
  if (!ctrlRoutineReachable()) GTEST_SKIP() << "no control routine to call";
  writeLongGops(path(L"long-gops.m2t"));
  Child child(folder_, {L"joined.m2t", L"long-gops.m2t"});
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(waitFor([](const std::wstring& file, long long) { return fileSize(file) > 0; },
                      path(L"joined.m2t"), 0, child))
      << "the join ended before it could be interrupted";

  const long long joinedBefore = fileSize(path(L"joined.m2t"));
  const EventResult sent = sendControlEvent(child.process(), GetParam().event);
  SCOPED_TRACE("the output held " + std::to_string(joinedBefore) +
               " bytes when the event was sent");
  RunResult result = child.finish(30000);
  ASSERT_TRUE(sent.sent);
  EXPECT_EQ(result.exitCode, kInterruptedStatus);
  std::size_t gopCount = 0;
  EXPECT_TRUE(holdsWholeLongGops(path(L"joined.m2t"), &gopCount));
  EXPECT_LT(gopCount, kLongGops) << "the event came after the join";
  EXPECT_EQ(result.report, hits(L"long-gops.m2t", gopCount, kLongGop));
  EXPECT_LT(sent.took, 5000u) << "a closed console gives the process 5 s";
}

INSTANTIATE_TEST_SUITE_P(Events, ControlEventTest, ::testing::ValuesIn(kEventCases),
                         [](const ::testing::TestParamInfo<EventCase>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// The drop target: parts dropped onto gopjoin-drop.cmd in Explorer

// What a run of the script showed in its window.
struct DropResult {
  DWORD exitCode = 0;
  std::string window;     // its output, cmd's lines and gopjoin's report; CR LF as LF
  bool heldOpen = false;  // it waited for a key with the report shown
};

// Runs the script as Explorer does for files dropped onto a batch file:
// cmd.exe /c with the script's path in quotes and each dropped path behind
// it, in quotes only when it holds a space (Explorer quotes no other name),
// all of it in one more pair of quotes. The script runs in `folder`; a key
// is pressed once it waits for one.
DropResult drop(const std::wstring& script, const std::wstring& folder,
                const std::vector<std::wstring>& dropped) {
  DropResult result;
  std::wstring commandLine = L"cmd.exe /c \"\"" + script + L"\"";
  for (const std::wstring& path : dropped) {
    commandLine += path.find(L' ') == std::wstring::npos ? L" " + path : L" \"" + path + L"\"";
  }
  commandLine += L"\"";
  wchar_t system[MAX_PATH];
  UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
  const std::wstring cmd = std::wstring(system, length) + L"\\cmd.exe";

  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE keyboardRead = nullptr, keyboardWrite = nullptr;
  if (!::CreatePipe(&keyboardRead, &keyboardWrite, &inherited, 0)) return result;
  ::SetHandleInformation(keyboardWrite, HANDLE_FLAG_INHERIT, 0);
  const std::wstring windowPath = folder + L"\\window.txt";
  HANDLE window = ::CreateFileW(windowPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = keyboardRead;
  startup.hStdOutput = window;
  startup.hStdError = window;
  PROCESS_INFORMATION process{};
  const bool started = ::CreateProcessW(cmd.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0,
                                        nullptr, folder.c_str(), &startup, &process) != 0;
  ::CloseHandle(keyboardRead);
  ::CloseHandle(window);
  if (!started) {
    ::CloseHandle(keyboardWrite);
    result.window = "(cmd.exe did not start)";
    return result;
  }
  // the window stays open on the report: the script waits for a key
  for (int waited = 0; waited < 60000 && !result.heldOpen; waited += 10) {
    if (::WaitForSingleObject(process.hProcess, 10) != WAIT_TIMEOUT) break;
    result.heldOpen = readFile(windowPath).find("Press any key") != std::string::npos;
  }
  DWORD written = 0;
  ::WriteFile(keyboardWrite, "\r\n", 2, &written, nullptr);
  ::CloseHandle(keyboardWrite);
  if (::WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
    ::TerminateProcess(process.hProcess, 99);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    result.window = "(timed out) ";
  }
  ::GetExitCodeProcess(process.hProcess, &result.exitCode);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  result.window += withoutCarriageReturns(readFile(windowPath));
  return result;
}

// A part: packets as support::packets lays them out ("G" a GOP header
// packet, "." a plain one), serials from `first` on.
struct Part {
  const wchar_t* name;
  const char* layout;
  std::uint32_t first;
};

std::string partBytes(const Part& part) {
  return support::packets(part.layout, part.first);
}

// What a join takes of a part: from its first GOP header packet up to its
// last one.
// The report's lines for a part: the first GOP header packet counted from
// the start, each later one from the one before.
std::string hitLines(const std::wstring& input, const std::string& layout) {
  std::string lines;
  std::size_t previous = 0;
  for (std::size_t at = layout.find('G'); at != std::string::npos; at = layout.find('G', at + 1)) {
    lines += hit(input, at - previous);
    previous = at;
  }
  return lines;
}

std::string joinedBytes(const Part& part) {
  const std::string layout = part.layout;
  const std::size_t first = layout.find('G'), last = layout.rfind('G');
  return partBytes(part).substr(first * kPacketSize, (last - first) * kPacketSize);
}

struct DropCase {
  const char* name;
  std::vector<Part> parts;
  std::vector<std::size_t> dropped;  // the parts dropped, in Explorer's order
  // The new file's name, beside the parts, or nullptr when none is made; and
  // the parts joined into it, in order (none when it is left empty).
  const wchar_t* output;
  std::vector<std::size_t> joined;
  DWORD exitCode;
  const char* shows;   // a line of the window
  bool onlyOnWindows;  // Wine's cmd parses ! and % in a name's value again
};

void PrintTo(const DropCase& dropCase, std::ostream* stream) {
  *stream << dropCase.name;
}

const DropCase kDropCases[] = {
    // spaces, & and ( ) inside quotes, and names outside ASCII with a space
    // and without one (Explorer leaves café unquoted); dropped out of order
    {"NamesInOrder",
     {{L"a part 1.m2t", ".G..G..G.", 0},
      {L"b part (2) & more.m2t", "G..G..G..G", 100},
      {L"c \u30ab\u30e1\u30e9 3.m2t", "..G..G.", 200},
      {L"d caf\u00e9-4.m2t", "G.G..G", 300}},
     {2, 0, 3, 1},
     L"a part 1-joined.m2t",
     {0, 1, 2, 3},
     0,
     "Status 0: every part was joined into",
     false},
    {"OnePart",
     {{L"only.m2t", "G..G..G", 0}},
     {0},
     L"only-joined.m2t",
     {0},
     0,
     "Joining 1 part into",
     false},
    // a first part with no GOP: the new file stays empty, as gopjoin leaves it
    {"RefusedFirstPart",
     {{L"plain start.m2t", "......", 0}, {L"second.m2t", "G..G..G", 10}},
     {1, 0},
     L"plain start-joined.m2t",
     {},
     10,
     "The new file holds the GOPs joined before that, none when it was the first part.",
     false},
    // Explorer leaves a name with & and no space unquoted: cmd cuts it at
    // the & and would run the rest, "hit", after the script
    {"AmpersandWithoutSpace",
     {{L"x&hit", "G..G..G", 0}, {L"y part.m2t", "G..G..G", 10}},
     {0, 1},
     nullptr,
     {},
     10,
     "This part cannot be found, or is a folder:",
     false},
    // and cmd takes the ^ of a name without a space for an escape
    {"CaretWithoutSpace",
     {{L"x^y.m2t", "G..G..G", 0}},
     {0},
     nullptr,
     {},
     10,
     "This part cannot be found, or is a folder:",
     false},
    // ! and % stay as they are in Windows's cmd, which Wine's does not do
    {"BangAndPercent",
     {{L"e!x!.m2t", "G..G..G", 0}, {L"f 100% (!).m2t", "G..G..G", 10}},
     {1, 0},
     L"e!x!-joined.m2t",
     {0, 1},
     0,
     "Status 0: every part was joined into",
     true},
};

class DropTest : public WindowsTest, public ::testing::WithParamInterface<DropCase> {
 protected:
  // gopjoin.exe and the script, in a folder whose name holds a space, & and
  // parentheses, as a zip unpacked into "Program Files (x86)" would
  void SetUp() override {
    WindowsTest::SetUp();
    tools_ = path(L"tools & more (x86)");
    ASSERT_TRUE(::CreateDirectoryW(tools_.c_str(), nullptr));
    for (const wchar_t* name : {L"gopjoin.exe", L"gopjoin-drop.cmd"}) {
      ASSERT_TRUE(::CopyFileW((programFolder() + L"\\" + name).c_str(),
                              (tools_ + L"\\" + name).c_str(), FALSE))
          << support::utf8(name) << " is not beside the test";
    }
    // what cmd would run of a name cut at its &
    writeFile(path(L"hit.cmd"), "@echo ran> hit-ran.txt\r\n");
  }

  std::wstring tools_;
};

TEST_P(DropTest, JoinsIntoANewFileAndWaits) {
  const DropCase& c = GetParam();
  if (c.onlyOnWindows && underWine()) {
    GTEST_SKIP() << "Wine 8's cmd parses ! and % in a variable's value again";
  }
  std::vector<std::wstring> paths;
  for (const Part& part : c.parts) {
    paths.push_back(path(part.name));
    writeFile(paths.back(), partBytes(part));
  }
  std::vector<std::wstring> dropped;
  for (std::size_t index : c.dropped) dropped.push_back(paths[index]);

  const DropResult result = drop(tools_ + L"\\gopjoin-drop.cmd", folder_, dropped);
  EXPECT_EQ(result.exitCode, c.exitCode) << result.window;
  EXPECT_TRUE(result.heldOpen) << result.window;
  EXPECT_NE(result.window.find(c.shows), std::string::npos) << result.window;
  EXPECT_FALSE(exists(path(L"hit-ran.txt"))) << "cmd ran a piece of a name";
  // only the new file: no other file is made, none changed
  WIN32_FIND_DATAW entry;
  HANDLE search = ::FindFirstFileW((folder_ + L"\\*").c_str(), &entry);
  std::size_t files = 0;
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++files;
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
  }
  // the parts, hit.cmd, window.txt and the new file
  EXPECT_EQ(files, c.parts.size() + 2 + (c.output != nullptr ? 1 : 0));
  for (std::size_t index = 0; index < c.parts.size(); ++index) {
    EXPECT_TRUE(readFile(paths[index]) == partBytes(c.parts[index])) << support::utf8(paths[index]);
  }
  if (c.output == nullptr) return;
  const std::wstring output = path(c.output);
  std::string expected, report;
  for (std::size_t index : c.joined) {
    const Part& part = c.parts[index];
    expected += joinedBytes(part);
    report += hitLines(paths[index], part.layout);
  }
  EXPECT_TRUE(readFile(output) == expected) << support::utf8(output);
  EXPECT_NE(result.window.find(report), std::string::npos) << result.window;
}

// A file of the new file's name is there already: the join goes beside it.
TEST_F(DropTest, NeverWritesOverAFile) {
  writeFile(path(L"take one.m2t"), gops(2, 3));
  writeFile(path(L"take one-joined.m2t"), "keep this");
  writeFile(path(L"take one-joined-2.m2t"), "and this");
  const DropResult result = drop(tools_ + L"\\gopjoin-drop.cmd", folder_, {path(L"take one.m2t")});
  EXPECT_EQ(result.exitCode, 0u) << result.window;
  EXPECT_EQ(readFile(path(L"take one-joined.m2t")), "keep this");
  EXPECT_EQ(readFile(path(L"take one-joined-2.m2t")), "and this");
  EXPECT_TRUE(readFile(path(L"take one-joined-3.m2t")) == gops(2, 3).substr(0, 6 * kPacketSize));
}

// A double-click: no parts. The window says what the script is for.
TEST_F(DropTest, DoubleClickShowsWhatItIsFor) {
  const DropResult result = drop(tools_ + L"\\gopjoin-drop.cmd", folder_, {});
  EXPECT_EQ(result.exitCode, 10u);
  EXPECT_TRUE(result.heldOpen) << result.window;
  EXPECT_NE(result.window.find("Drop the parts of a recording onto gopjoin-drop.cmd"),
            std::string::npos)
      << result.window;
}

INSTANTIATE_TEST_SUITE_P(Names, DropTest, ::testing::ValuesIn(kDropCases),
                         [](const ::testing::TestParamInfo<DropCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
