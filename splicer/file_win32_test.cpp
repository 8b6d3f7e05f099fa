// Tests of the Windows file layer: the names paths are opened by, an
// existing output that is hidden or a system file, copies that run beside
// the reads, and the console's control events. They run under Wine in the
// cross builds, and on Windows as they are.
#include "splicer/file_win32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "splicer/file.h"
#include "tests/support/files.h"

namespace {

std::wstring currentFolder() {
  wchar_t folder[MAX_PATH];
  DWORD length = ::GetCurrentDirectoryW(MAX_PATH, folder);
  return std::wstring(folder, length);
}

// File names are case-blind: the system may spell a drive either way.
std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string nativeOf(const std::string& typed, bool* converted) {
  std::vector<wchar_t> native(kLongestNativePath);
  *converted = nativePath(typed.c_str(), native.data(), native.size());
  if (!*converted) return {};
  std::wstring wide(native.data());
  std::string text(wide.size() * 3, '\0');
  int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                     &text[0], static_cast<int>(text.size()), nullptr, nullptr);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

std::string narrow(const std::wstring& wide) {
  std::string text(wide.size() * 3, '\0');
  int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                     &text[0], static_cast<int>(text.size()), nullptr, nullptr);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

// A folder name of `length` characters, for paths past every length limit.
std::string longName(std::size_t length, char letter) {
  return std::string(length, letter);
}

// ---------------------------------------------------------------------------
// The names paths are opened by

struct NativeCase {
  const char* name;
  std::string typed;
  std::string expected;  // "" for a path that is refused
};

std::vector<NativeCase> nativeCases() {
  const std::string folder = narrow(currentFolder());  // D:\... with no \ at the end
  const std::string drive = folder.substr(0, 2);
  const std::string deep =
      longName(120, 'a') + "\\" + longName(120, 'b') + "\\" + longName(120, 'c') + "\\part1.m2t";
  return {
      {"Relative", "dir\\part1.m2t", "\\\\?\\" + folder + "\\dir\\part1.m2t"},
      {"DotsAndForwardSlashes", "./x/../dir/part1.m2t", "\\\\?\\" + folder + "\\dir\\part1.m2t"},
      {"Absolute", drive + "\\dir\\sub\\..\\part1.m2t", "\\\\?\\" + drive + "\\dir\\part1.m2t"},
      {"DriveRelative", drive + "part1.m2t", "\\\\?\\" + folder + "\\part1.m2t"},
      {"Unc", "\\\\server\\share\\dir\\part1.m2t", "\\\\?\\UNC\\server\\share\\dir\\part1.m2t"},
      {"UncForwardSlashes", "//server/share/dir/../part1.m2t",
       "\\\\?\\UNC\\server\\share\\part1.m2t"},
      {"LongRelative", deep, "\\\\?\\" + folder + "\\" + deep},
      {"LongUnc", "\\\\server\\share\\" + deep, "\\\\?\\UNC\\server\\share\\" + deep},
      // the user asked for exactly this name: nothing is resolved
      {"Verbatim", "\\\\?\\" + drive + "\\dir\\..\\part1.m2t",
       "\\\\?\\" + drive + "\\dir\\..\\part1.m2t"},
      {"VerbatimUnc", "\\\\?\\UNC\\server\\share\\part1.m2t",
       "\\\\?\\UNC\\server\\share\\part1.m2t"},
      {"Device", "\\\\.\\NUL", "\\\\.\\NUL"},
      {"DeviceName", "NUL", "\\\\.\\NUL"},
      {"Empty", "", ""},
      {"NotUtf8", "caf\xC3.m2t", ""},
      {"LoneSurrogate", "a\xED\xA0\x80.m2t", ""},
      {"LongerThanAnyName", std::string(33000, 'x'), ""},
  };
}

class NativePathTest : public ::testing::TestWithParam<NativeCase> {};

TEST_P(NativePathTest, IsTheFullPathWithThePrefix) {
  const NativeCase& c = GetParam();
  bool converted = false;
  std::string native = nativeOf(c.typed, &converted);
  if (c.expected.empty()) {
    EXPECT_FALSE(converted) << native;
  } else {
    ASSERT_TRUE(converted);
    EXPECT_EQ(upper(native), upper(c.expected));
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, NativePathTest, ::testing::ValuesIn(nativeCases()),
                         [](const ::testing::TestParamInfo<NativeCase>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Files in a fresh folder

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = support::makeTempFolder("gopjoin-win32-");
    ASSERT_FALSE(folder_.empty());
  }
  void TearDown() override { support::removeFolder(folder_); }

  std::wstring path(const wchar_t* name) { return (folder_ / name).wstring(); }
  static void write(const std::wstring& name, const std::string& bytes) {
    ASSERT_TRUE(support::writeWholeFile(name, bytes));
  }
  static std::string read(const std::wstring& name) {
    std::error_code error;
    if (!support::fs::is_regular_file(name, error)) return "(cannot open)";
    return support::readWholeFile(name);
  }

  support::fs::path folder_;
};

// Bytes that differ from place to place, so that a copy from the wrong
// offset shows.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 12345;
  for (char& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

// ---------------------------------------------------------------------------
// An existing output that is hidden or a system file

struct AttributeCase {
  const char* name;
  DWORD attributes;
};

class ExistingOutputTest : public FileTest, public ::testing::WithParamInterface<AttributeCase> {};

// CREATE_ALWAYS refuses such a file (Windows documents ERROR_ACCESS_DENIED;
// Wine 8 overwrites it all the same). The output must be emptied and
// written, and keep its attributes.
TEST_P(ExistingOutputTest, IsEmptiedAndKeepsItsAttributes) {
  const DWORD attributes = GetParam().attributes;
  std::wstring name = path(L"joined.m2t");
  write(name, "an earlier join");
  ASSERT_TRUE(::SetFileAttributesW(name.c_str(), attributes));

  OutputFile output{};
  ASSERT_TRUE(openOutputFile(narrow(name).c_str(), &output));
  const unsigned char gop[] = "GOP";
  EXPECT_TRUE(writeOutputFile(&output, gop, 3));
  EXPECT_TRUE(closeOutputFile(&output));

  EXPECT_EQ(read(name), "GOP");
  EXPECT_EQ(::GetFileAttributesW(name.c_str()) & attributes, attributes);
}

INSTANTIATE_TEST_SUITE_P(
    Attributes, ExistingOutputTest,
    ::testing::Values(AttributeCase{"Hidden", FILE_ATTRIBUTE_HIDDEN},
                      AttributeCase{"System", FILE_ATTRIBUTE_SYSTEM},
                      AttributeCase{"HiddenSystem", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM}),
    [](const ::testing::TestParamInfo<AttributeCase>& info) {
      return std::string(info.param.name);
    });

// An output being written is locked: a second opening (another run) is
// refused without emptying it, while other programs still read and write the
// file; once the first is closed the output opens again.
TEST_F(FileTest, AnOutputBeingWrittenIsNotOpenedTwice) {
  std::wstring name = path(L"joined.m2t");
  write(name, "an earlier join");
  OutputFile first{};
  ASSERT_TRUE(openOutputFile(narrow(name).c_str(), &first));
  EXPECT_TRUE(first.locked);
  const unsigned char gop[] = "GOP";
  EXPECT_TRUE(writeOutputFile(&first, gop, 3));

  OutputFile second{};
  EXPECT_FALSE(openOutputFile(narrow(name).c_str(), &second));
  EXPECT_TRUE(second.inUse);
  HANDLE other = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  char bytes[3] = {};
  DWORD count = 0;
  EXPECT_TRUE(::ReadFile(other, bytes, 3, &count, nullptr));
  EXPECT_EQ(std::string(bytes, count), "GOP");
  EXPECT_TRUE(::WriteFile(other, "!", 1, &count, nullptr));
  ::CloseHandle(other);
  EXPECT_TRUE(closeOutputFile(&first));
  EXPECT_EQ(read(name), "GOP!");

  ASSERT_TRUE(openOutputFile(narrow(name).c_str(), &second));
  EXPECT_TRUE(closeOutputFile(&second));
  EXPECT_EQ(read(name), "");
}

// ---------------------------------------------------------------------------
// Copies beside the reads

// The worker reads the input on one thread while the joiner copies from it
// by offset on another: neither may see the other's position.
TEST_F(FileTest, CopiesByOffsetLeaveTheReadsBesideThemAlone) {
  const std::string bytes = pattern(9 * 1048576 + 1234);
  std::wstring inputName = path(L"input.m2t");
  std::wstring outputName = path(L"output.m2t");
  write(inputName, bytes);

  InputFile input{};
  ASSERT_TRUE(openInputFile(narrow(inputName).c_str(), &input));
  ASSERT_TRUE(input.isSeekable);
  OutputFile output{};
  ASSERT_TRUE(openOutputFile(narrow(outputName).c_str(), &output));

  std::string readBack;
  std::thread reader([&] {
    std::vector<unsigned char> block(65536 + 7);
    for (;;) {
      long long count = readInputFile(&input, block.data(), block.size());
      if (count <= 0) break;
      readBack.append(reinterpret_cast<const char*>(block.data()), static_cast<std::size_t>(count));
    }
  });
  // short copies go through the scratch buffer, long ones are read ahead
  const std::uint64_t ranges[][2] = {{0, 188},        {3000000, 5000000}, {100, 1048576},
                                     {8000000, 1000}, {1048576, 2097152}, {0, bytes.size()}};
  std::string expected;
  std::vector<unsigned char> scratch(4096);
  CopyPath copyPath;
  for (const auto& range : ranges) {
    ASSERT_EQ(copyInputRange(&input, range[0], range[1], &output, scratch.data(), scratch.size(),
                             &copyPath),
              CopyResult::kDone);
    expected += bytes.substr(range[0], range[1]);
  }
  reader.join();
  closeInputFile(&input);
  EXPECT_TRUE(closeOutputFile(&output));
  EXPECT_EQ(output.bytesWritten, expected.size());
  EXPECT_TRUE(readBack == bytes) << "read " << readBack.size() << " bytes";
  EXPECT_TRUE(read(outputName) == expected);
}

// A copy that fails, on either side, ends without leaving the copier stuck:
// the next copy goes through.
TEST_F(FileTest, FailedCopiesEndAndTheNextOneWorks) {
  const std::string bytes = pattern(3 * 1048576);
  std::wstring inputName = path(L"input.m2t");
  std::wstring outputName = path(L"output.m2t");
  write(inputName, bytes);
  InputFile input{};
  ASSERT_TRUE(openInputFile(narrow(inputName).c_str(), &input));
  std::vector<unsigned char> scratch(4096);
  CopyPath copyPath;

  OutputFile output{};
  ASSERT_TRUE(openOutputFile(narrow(outputName).c_str(), &output));
  // past the end of the input: it has changed since it was searched
  EXPECT_EQ(copyInputRange(&input, 1048576, 4 * 1048576, &output, scratch.data(), scratch.size(),
                           &copyPath),
            CopyResult::kReadError);
  EXPECT_LE(output.bytesWritten, 2u * 1048576);
  EXPECT_TRUE(closeOutputFile(&output));

  // an output that takes nothing
  OutputFile refusing{};
  refusing.handle = ::CreateFileW(outputName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  refusing.isOpen = true;
  EXPECT_EQ(
      copyInputRange(&input, 0, bytes.size(), &refusing, scratch.data(), scratch.size(), &copyPath),
      CopyResult::kWriteError);
  EXPECT_TRUE(closeOutputFile(&refusing));

  ASSERT_TRUE(openOutputFile(narrow(outputName).c_str(), &output));
  EXPECT_EQ(
      copyInputRange(&input, 0, bytes.size(), &output, scratch.data(), scratch.size(), &copyPath),
      CopyResult::kDone);
  EXPECT_TRUE(closeOutputFile(&output));
  closeInputFile(&input);
  EXPECT_TRUE(read(outputName) == bytes);
}

// ---------------------------------------------------------------------------
// The console's control events, given to the handler as the system gives
// them: on a thread of its own. Each runs in a process of its own, which the
// event ends.

constexpr int kInterruptedStatus = static_cast<int>(0xC000013Au);
// what the process ends with when the system ends it after the handler
// returned
constexpr int kEndedBySystem = 7;

void waitForRequest() {
  while (interruptRequest().load() == 0) ::Sleep(1);
}

// Ctrl-C and Ctrl-Break: the handler returns at once and the run ends the
// process itself once it has cut the output back.
void interruptWithEvent(DWORD event) {
  installInterruptHandlers();
  std::thread system([event] {
    if (onConsoleControl(event) != TRUE) ::ExitProcess(kEndedBySystem);
  });
  system.join();
  if (interruptRequest().load() == 0) ::ExitProcess(1);
  std::fputs("cut back\n", stderr);
  std::fflush(stderr);
  endAsInterrupted(interruptRequest().load());
}

TEST(ConsoleControlDeathTest, CtrlCIsLeftToTheRun) {
  EXPECT_EXIT(interruptWithEvent(CTRL_C_EVENT), ::testing::ExitedWithCode(kInterruptedStatus),
              "cut back");
}

TEST(ConsoleControlDeathTest, CtrlBreakIsLeftToTheRun) {
  EXPECT_EXIT(interruptWithEvent(CTRL_BREAK_EVENT), ::testing::ExitedWithCode(kInterruptedStatus),
              "cut back");
}

// A closed console, log-off and shutdown: the system ends the process when
// the handler returns, so the handler waits until the run has cut the
// output back and ended the process.
void closeWhileTheRunCutsBack(DWORD event) {
  installInterruptHandlers();
  std::thread([event] {
    onConsoleControl(event);
    ::ExitProcess(kEndedBySystem);
  }).detach();
  waitForRequest();
  ::Sleep(500);  // cutting back and writing out the report take their time
  std::fputs("cut back\n", stderr);
  std::fflush(stderr);
  endAsInterrupted(interruptRequest().load());
}

TEST(ConsoleControlDeathTest, ClosedConsoleWaitsForTheRun) {
  EXPECT_EXIT(closeWhileTheRunCutsBack(CTRL_CLOSE_EVENT),
              ::testing::ExitedWithCode(kInterruptedStatus), "cut back");
}

TEST(ConsoleControlDeathTest, ShutdownWaitsForTheRun) {
  EXPECT_EXIT(closeWhileTheRunCutsBack(CTRL_SHUTDOWN_EVENT),
              ::testing::ExitedWithCode(kInterruptedStatus), "cut back");
}

// A run that cannot end in time does not keep the handler past the
// system's 5 s: the system then ends the process as it would anyway.
void closeWhileTheRunHangs() {
  installInterruptHandlers();
  std::thread([] {
    const ULONGLONG start = ::GetTickCount64();
    onConsoleControl(CTRL_CLOSE_EVENT);
    const ULONGLONG waited = ::GetTickCount64() - start;
    std::fprintf(stderr, "handler returned after %lu ms\n", static_cast<unsigned long>(waited));
    std::fflush(stderr);
    ::ExitProcess(waited + 200 >= kCloseGraceMilliseconds && waited < 5000 ? kEndedBySystem : 1);
  }).detach();
  ::Sleep(INFINITE);
}

TEST(ConsoleControlDeathTest, ClosedConsoleWaitsNoLongerThanTheSystem) {
  EXPECT_EXIT(closeWhileTheRunHangs(), ::testing::ExitedWithCode(kEndedBySystem),
              "handler returned");
}

// A read that waits on a pipe is cut short, so that the run can end.
void interruptWaitingRead() {
  HANDLE readEnd;
  HANDLE writeEnd;
  if (!::CreatePipe(&readEnd, &writeEnd, nullptr, 0)) ::ExitProcess(1);
  InputFile pipe{};
  pipe.handle = readEnd;
  pipe.isOpen = true;
  pipe.isSeekable = false;
  installInterruptHandlers();
  std::thread([writeEnd] {
    ::Sleep(300);  // the run is waiting in its read by now
    onConsoleControl(CTRL_C_EVENT);
    // a read that was not cut short ends when the pipe delivers
    ::Sleep(3000);
    DWORD written;
    ::WriteFile(writeEnd, "G", 1, &written, nullptr);
  }).detach();
  unsigned char block[188];
  long long result = readInputFile(&pipe, block, sizeof block);
  ::ExitProcess(result == kReadInterrupted ? 3 : 1);
}

TEST(ConsoleControlDeathTest, WaitingPipeReadIsCutShort) {
  EXPECT_EXIT(interruptWaitingRead(), ::testing::ExitedWithCode(3), "");
}

}  // namespace
