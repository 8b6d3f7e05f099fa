// Tests of the Windows file layer: the names paths are opened by, which
// handles are whole disks, file identity from a handle's two answers, an
// existing output that is hidden or a system file, a handle that only
// appends, and copies that run beside the reads. They run under Wine in the
// cross builds, and on Windows as they are.
#include "splicer/platform/files_win32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "splicer/platform/files.h"
#include "splicer/platform/interrupt_win32.h"
#include "splicer/testing.h"
#include "tests/support/files.h"
#include "tests/support/wide_text_win32.h"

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
  return support::utf8(native.data());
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
  const std::string folder = support::utf8(currentFolder());  // D:\... with no \ at the end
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

// Windows 10 takes `con.m2t` for the console and `nul.txt` for the null
// device (Windows 11 takes them for files): never opened as the device.
TEST(NativePathTest, ReservedNamesWithMoreToThemAreNoDevices) {
  for (const char* typed : {"con.m2t", "CON.M2T", "dir\\nul", "nul.txt", "aux.m2t", "COM1.m2t",
                            "conout$.m2t", "clips\\prn.m2t"}) {
    bool converted = false;
    const std::string native = nativeOf(typed, &converted);
    EXPECT_TRUE(!converted || native.compare(0, 4, "\\\\.\\") != 0) << typed << " -> " << native;
  }
}

// A disk or a volume is told by what its handle answers, not by its name:
// Win32 resolves `\\.\C:\..\PhysicalDrive1` and the GLOBALROOT names
// itself, so that no spelling test knows them all. A fake answer each,
// as such a handle gives it on Windows (Wine opens no disk).
struct HandleCase {
  const char* name;
  HandleAnswers answers;
  HandleLeadsTo leadsTo;
};

HandleAnswers answers(DWORD type, bool nameAnswered, DWORD nameBytes) {
  HandleAnswers handle;
  handle.type = type;
  handle.nameAnswered = nameAnswered;
  handle.nameBytes = nameBytes;
  return handle;
}

const HandleCase kHandleCases[] = {
    // `\Videos\joined.m2t` within its volume
    {"FileOnAVolume", answers(FILE_TYPE_DISK, true, 36), HandleLeadsTo::kFile},
    // a name longer than the buffer asked with: ERROR_MORE_DATA and its length
    {"FileWithALongName", answers(FILE_TYPE_DISK, true, 60000), HandleLeadsTo::kFile},
    // `\\.\E:`, `\\?\Volume{...}`, `\\.\C:\..\E:`: a volume opened whole
    // names nothing within it
    {"VolumeOpenedWhole", answers(FILE_TYPE_DISK, true, 0), HandleLeadsTo::kNoFile},
    {"VolumeRootOnly", answers(FILE_TYPE_DISK, true, 2), HandleLeadsTo::kNoFile},
    // `\\.\PhysicalDrive1`, `\\.\C:\..\PhysicalDrive1`,
    // `\\?\GLOBALROOT\GLOBAL??\PhysicalDrive1`,
    // `\\?\GLOBALROOT\Device\Harddisk1\DR1`: the disk's driver answers no
    // file name at all
    {"DiskOpenedWhole", answers(FILE_TYPE_DISK, false, 0), HandleLeadsTo::kNoFile},
    {"NullDevice", answers(FILE_TYPE_CHAR, false, 0), HandleLeadsTo::kStream},
    {"Console", answers(FILE_TYPE_CHAR, false, 0), HandleLeadsTo::kStream},
    {"Pipe", answers(FILE_TYPE_PIPE, false, 0), HandleLeadsTo::kStream},
    {"TypeUnknown", answers(FILE_TYPE_UNKNOWN, true, 36), HandleLeadsTo::kNoFile},
};

class HandleTest : public ::testing::TestWithParam<HandleCase> {};

TEST_P(HandleTest, LeadsToWhatItAnswers) {
  EXPECT_EQ(handleLeadsTo(GetParam().answers), GetParam().leadsTo);
}

INSTANTIATE_TEST_SUITE_P(Answers, HandleTest, ::testing::ValuesIn(kHandleCases),
                         [](const ::testing::TestParamInfo<HandleCase>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// File identity from a handle's two answers

FILE_ID_INFO idInfo(std::uint64_t volume, std::uint64_t high, std::uint64_t low) {
  FILE_ID_INFO id{};
  id.VolumeSerialNumber = volume;
  std::memcpy(id.FileId.Identifier, &low, sizeof low);
  std::memcpy(id.FileId.Identifier + sizeof low, &high, sizeof high);
  return id;
}

BY_HANDLE_FILE_INFORMATION fileInformation(DWORD volume, std::uint64_t index) {
  BY_HANDLE_FILE_INFORMATION information{};
  information.dwFileAttributes = FILE_ATTRIBUTE_ARCHIVE;
  information.dwVolumeSerialNumber = volume;
  information.nFileIndexHigh = static_cast<DWORD>(index >> 32);
  information.nFileIndexLow = static_cast<DWORD>(index);
  information.nFileSizeLow = 188000;
  return information;
}

struct AnswersCase {
  const char* name;
  bool haveId;
  FILE_ID_INFO id;
  bool haveInformation;
  BY_HANDLE_FILE_INFORMATION information;
  bool identified;
  bool idKnown;
  bool indexKnown;
};

std::vector<AnswersCase> answersCases() {
  const FILE_ID_INFO ntfs = idInfo(0x1D5A3C4B5A000000, 0, 0x0005000000012345);
  const BY_HANDLE_FILE_INFORMATION older = fileInformation(0x5A000000, 0x0005000000012345);
  return {
      {"Both", true, ntfs, true, older, true, true, true},
      {"TheOlderCallOnly", false, {}, true, older, true, false, true},
      {"FileIdInfoOnly", true, ntfs, false, {}, true, true, false},
      // a file system without 128-bit ids gives zeros: every file would
      // match every other
      {"ZeroIdIsNoKey", true, idInfo(0x1D5A3C4B5A000000, 0, 0), true, older, true, false, true},
      {"OnesIdIsNoKey", true, idInfo(0x1D5A3C4B5A000000, ~0ull, ~0ull), true, older, true, false,
       true},
      {"ZeroIndexIsNoKey", true, ntfs, true, fileInformation(0x5A000000, 0), true, true, false},
      {"NothingToGoBy", true, idInfo(1, 0, 0), true, fileInformation(1, 0), false, false, false},
      {"NoAnswer", false, {}, false, {}, false, false, false},
  };
}

class AnswersTest : public ::testing::TestWithParam<AnswersCase> {};

TEST_P(AnswersTest, GiveTheKeysTheyHold) {
  const AnswersCase& c = GetParam();
  FileIdentity identity;
  EXPECT_EQ(identityFromAnswers(c.haveId ? &c.id : nullptr,
                                c.haveInformation ? &c.information : nullptr, &identity),
            c.identified);
  if (!c.identified) return;
  EXPECT_EQ(identity.idKnown, c.idKnown);
  EXPECT_EQ(identity.indexKnown, c.indexKnown);
}

INSTANTIATE_TEST_SUITE_P(Answers, AnswersTest, ::testing::ValuesIn(answersCases()),
                         [](const ::testing::TestParamInfo<AnswersCase>& info) {
                           return std::string(info.param.name);
                         });

// Two files of a file system without 128-bit ids (FileIdInfo answers
// zeros) are two files, told apart by their indexes.
TEST(AnswersTest, ZeroIdsDoNotMakeTwoFilesOne) {
  const FILE_ID_INFO zeros = idInfo(0x1D5A3C4B5A000000, 0, 0);
  const BY_HANDLE_FILE_INFORMATION first = fileInformation(0x5A000000, 17);
  const BY_HANDLE_FILE_INFORMATION second = fileInformation(0x5A000000, 18);
  FileIdentity a;
  FileIdentity b;
  ASSERT_TRUE(identityFromAnswers(&zeros, &first, &a));
  ASSERT_TRUE(identityFromAnswers(&zeros, &second, &b));
  EXPECT_FALSE(sameIdentity(a, b));
}

// ---------------------------------------------------------------------------
// Two files, as the run asks before it empties an existing output: one
// file, two, or nothing tells (a file system or a share that gives no id:
// FILE_ID_INFO's FileId is 0 there). What nothing tells is taken for one
// file, so that the output is not emptied.

struct FileAnswers {
  bool haveId;
  FILE_ID_INFO id;
  bool haveInformation;
  BY_HANDLE_FILE_INFORMATION information;
  const wchar_t* finalName;  // null: GetFinalPathNameByHandleW failed
};

// As identifyHandle makes a disk file's identity of what it answers.
FileIdentity diskFile(const FileAnswers& answers) {
  FileIdentity identity;
  identityFromAnswers(answers.haveId ? &answers.id : nullptr,
                      answers.haveInformation ? &answers.information : nullptr, &identity);
  if (!answers.haveInformation) identity.regular = true;
  identity.finalNameKnown = answers.finalName != nullptr;
  if (identity.finalNameKnown) identity.finalName = finalNameNumber(answers.finalName);
  return identity;
}

BY_HANDLE_FILE_INFORMATION information(DWORD volume, std::uint64_t index, DWORD size,
                                       DWORD modified) {
  BY_HANDLE_FILE_INFORMATION answer = fileInformation(volume, index);
  answer.nFileSizeLow = size;
  answer.ftLastWriteTime.dwLowDateTime = modified;
  return answer;
}

struct SameFileCase {
  const char* name;
  FileAnswers a;
  FileAnswers b;
  bool same;      // sameIdentity: one file for certain
  bool maybeOne;  // maybeSameFile: writing one may destroy the other
};

std::vector<SameFileCase> sameFileCases() {
  const FILE_ID_INFO ntfsA = idInfo(0x1D5A3C4B5A000000, 0, 0x0005000000012345);
  const FILE_ID_INFO ntfsB = idInfo(0x1D5A3C4B5A000000, 0, 0x0005000000012346);
  const FILE_ID_INFO zeros = idInfo(0x1D5A3C4B5A000000, 0, 0);
  const auto known = [](const FILE_ID_INFO& id, std::uint64_t index, DWORD size,
                        const wchar_t* name) {
    return FileAnswers{true, id, true, information(0x5A000000, index, size, 7), name};
  };
  // no key at all: zeros for the 128-bit id, 0 for the index
  const auto unknown = [&](DWORD size, DWORD modified, const wchar_t* name) {
    return FileAnswers{true, zeros, true, information(0x5A000000, 0, size, modified), name};
  };
  const wchar_t* share = L"\\Device\\Mup\\server\\videos\\a.m2t";
  const wchar_t* local = L"\\Device\\HarddiskVolume3\\videos\\a.m2t";
  return {
      // ids known: the ids decide
      {"IdsKnownOneFile", known(ntfsA, 0x12345, 188000, local),
       known(ntfsA, 0x12345, 188000, local), true, true},
      {"IdsKnownTwoFiles", known(ntfsA, 0x12345, 188000, local),
       known(ntfsB, 0x12346, 376000, L"\\Device\\HarddiskVolume3\\videos\\b.m2t"), false, false},
      // a copy that kept the time (copy, robocopy, an archive): the ids tell
      {"IdsKnownTwinOfAFile", known(ntfsA, 0x12345, 188000, local),
       known(ntfsB, 0x12346, 188000, L"\\Device\\HarddiskVolume3\\videos\\b.m2t"), false, false},
      // ids unknown: one final name, as Windows compares names
      {"UnknownIdsOneName", unknown(188000, 7, share),
       unknown(188000, 7, L"\\DEVICE\\MUP\\Server\\Videos\\A.M2T"), true, true},
      {"UnknownIdsOneNameInCyrillic", unknown(188000, 7, L"\\Device\\Mup\\s\\v\\\u0416.m2t"),
       unknown(188000, 7, L"\\Device\\Mup\\s\\v\\\u0436.m2t"), true, true},
      // ordinal: no letter becomes two
      {"UnknownIdsSharpSIsNotSs", unknown(188000, 7, L"\\Device\\Mup\\s\\v\\Stra\u00dfe.m2t"),
       unknown(188000, 7, L"\\Device\\Mup\\s\\v\\STRASSE.m2t"), false, true},
      // ids unknown, names differ: a length or a time that differs tells two
      {"UnknownIdsOtherLength", unknown(188000, 7, share),
       unknown(376000, 7, L"\\Device\\Mup\\server\\videos\\b.m2t"), false, false},
      {"UnknownIdsOtherTime", unknown(188000, 7, share),
       unknown(188000, 8, L"\\Device\\Mup\\server\\videos\\b.m2t"), false, false},
      // a hard link, or an exact copy: nothing tells, nothing is emptied
      {"UnknownIdsNothingTells", unknown(188000, 7, share),
       unknown(188000, 7, L"\\Device\\Mup\\server\\videos\\link.m2t"), false, true},
      {"UnknownIdsNoFinalName", unknown(188000, 7, nullptr), unknown(188000, 7, share), false,
       true},
      {"UnknownIdsNoAnswerAtAll", FileAnswers{false, {}, false, {}, nullptr},
       unknown(188000, 7, share), false, true},
      // two empty files: nothing to lose
      {"UnknownIdsBothEmpty", unknown(0, 7, share),
       unknown(0, 7, L"\\Device\\Mup\\server\\videos\\b.m2t"), false, false},
      // mixed: a local file by its id, the same file through a share that
      // gives none; the names differ
      {"MixedSameLengthAndTime", known(ntfsA, 0x12345, 188000, local), unknown(188000, 7, share),
       false, true},
      {"MixedOtherLength", known(ntfsA, 0x12345, 188000, local), unknown(376000, 7, share), false,
       false},
      // zeros in one answer, the index in the other: the index decides
      {"ZeroIdIndexKnown",
       FileAnswers{true, zeros, true, information(0x5A000000, 17, 188000, 7), share},
       FileAnswers{true, zeros, true, information(0x5A000000, 18, 188000, 7),
                   L"\\Device\\Mup\\server\\videos\\b.m2t"},
       false, true},
  };
}

class SameFileTest : public ::testing::TestWithParam<SameFileCase> {};

TEST_P(SameFileTest, DecidesByWhatIsKnown) {
  const SameFileCase& c = GetParam();
  const FileIdentity a = diskFile(c.a);
  const FileIdentity b = diskFile(c.b);
  EXPECT_EQ(sameIdentity(a, b), c.same);
  EXPECT_EQ(sameIdentity(b, a), c.same);
  EXPECT_EQ(maybeSameFile(a, b), c.maybeOne);
  EXPECT_EQ(maybeSameFile(b, a), c.maybeOne);
}

INSTANTIATE_TEST_SUITE_P(Pairs, SameFileTest, ::testing::ValuesIn(sameFileCases()),
                         [](const ::testing::TestParamInfo<SameFileCase>& info) {
                           return std::string(info.param.name);
                         });

// A console or a pipe as standard output is no recording that the report
// could land in, also beside a file that gives no id.
TEST(SameFileTest, AConsoleIsNoFile) {
  FileIdentity console;
  identityFromAnswers(nullptr, nullptr, &console);
  console.regular = false;
  const FileIdentity input = diskFile(FileAnswers{
      true, idInfo(1, 0, 0), true, information(0x5A000000, 0, 188000, 7), L"\\Device\\Mup\\s\\a"});
  EXPECT_FALSE(maybeSameFile(input, console));
}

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

// A real file, asked both ways, is the same file as itself asked one way
// only (a share whose client refuses FileIdInfo), and another file is not.
TEST_F(FileTest, EitherAnswerOfAFileMatchesItsOwnKind) {
  auto answers = [](const std::wstring& name, FILE_ID_INFO* id, bool* haveId,
                    BY_HANDLE_FILE_INFORMATION* information) {
    HANDLE handle = ::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    *haveId = ::GetFileInformationByHandleEx(handle, FileIdInfo, id, sizeof *id) != 0;
    const bool haveInformation = ::GetFileInformationByHandle(handle, information) != 0;
    ::CloseHandle(handle);
    return haveInformation;
  };
  write(path(L"part1.m2t"), "a recording");
  write(path(L"part2.m2t"), "another one");
  FILE_ID_INFO id1;
  FILE_ID_INFO id2;
  bool haveId1 = false;
  bool haveId2 = false;
  BY_HANDLE_FILE_INFORMATION information1;
  BY_HANDLE_FILE_INFORMATION information2;
  ASSERT_TRUE(answers(path(L"part1.m2t"), &id1, &haveId1, &information1));
  ASSERT_TRUE(answers(path(L"part2.m2t"), &id2, &haveId2, &information2));
  FileIdentity local;
  FileIdentity throughShare;
  FileIdentity other;
  ASSERT_TRUE(identityFromAnswers(haveId1 ? &id1 : nullptr, &information1, &local));
  ASSERT_TRUE(identityFromAnswers(nullptr, &information1, &throughShare));
  ASSERT_TRUE(identityFromAnswers(nullptr, &information2, &other));
  EXPECT_TRUE(sameIdentity(local, throughShare));
  EXPECT_FALSE(sameIdentity(other, throughShare));
  FileIdentity otherLocal;
  ASSERT_TRUE(identityFromAnswers(haveId2 ? &id2 : nullptr, &information2, &otherLocal));
  EXPECT_FALSE(sameIdentity(local, otherLocal));
}

// Standard output opened to append only: every write goes to the file's
// end, and the end cannot be set through it.
TEST_F(FileTest, AHandleThatOnlyAppendsIsKnown) {
  const std::wstring name = path(L"joined.m2t");
  write(name, "earlier");
  struct AccessCase {
    DWORD access;
    bool onlyAppends;
  };
  for (const AccessCase& c :
       {AccessCase{FILE_APPEND_DATA | SYNCHRONIZE, true},
        AccessCase{FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, true},
        AccessCase{GENERIC_WRITE, false}, AccessCase{GENERIC_READ, false},
        AccessCase{GENERIC_READ | GENERIC_WRITE, false}}) {
    HANDLE handle = ::CreateFileW(name.c_str(), c.access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(writesOnlyAppend(handle), c.onlyAppends) << std::hex << c.access;
    ::CloseHandle(handle);
  }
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
  ASSERT_EQ(output.open(support::utf8(name).c_str(), Interruption()), OutputOpened::kOpened);
  const unsigned char gop[] = "GOP";
  EXPECT_EQ(output.write(gop, 3).result, CopyResult::kDone);
  EXPECT_TRUE(output.close());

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
// A program that holds a file without sharing it for a moment (a virus
// scanner looking at a part just copied) does not make the input fail: the
// open is tried again, as a cut that meets a mapped file is.
TEST_F(FileTest, AnInputHeldForAMomentOpens) {
  const std::wstring name = path(L"part1.m2t");
  write(name, pattern(188 * 4));
  HANDLE held = ::CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::thread scanner([held] {
    ::Sleep(300);
    ::CloseHandle(held);
  });
  InputFile input{};
  const bool opened = openInputFile(support::utf8(name).c_str(), &input, Interruption());
  scanner.join();
  ASSERT_TRUE(opened);
  EXPECT_EQ(input.size, 188u * 4);
  closeInputFile(&input);
}

// The control handler waits for the run only while its output is open
// (interrupt_win32.cpp): from the open to the close.
TEST_F(FileTest, TheOutputIsUnderWayFromItsOpenToItsClose) {
  const std::wstring name = path(L"joined.m2t");
  EXPECT_FALSE(joinWrites());
  OutputFile output;
  ASSERT_EQ(output.open(support::utf8(name).c_str(), Interruption()), OutputOpened::kOpened);
  EXPECT_TRUE(joinWrites());
  EXPECT_TRUE(output.close());
  EXPECT_FALSE(joinWrites());
}

TEST_F(FileTest, AnOutputBeingWrittenIsNotOpenedTwice) {
  std::wstring name = path(L"joined.m2t");
  write(name, "an earlier join");
  OutputFile first{};
  ASSERT_EQ(first.open(support::utf8(name).c_str(), Interruption()), OutputOpened::kOpened);
  EXPECT_TRUE(first.holdsLock());
  const unsigned char gop[] = "GOP";
  EXPECT_EQ(first.write(gop, 3).result, CopyResult::kDone);

  OutputFile second{};
  EXPECT_EQ(second.open(support::utf8(name).c_str(), Interruption()), OutputOpened::kInUse);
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
  EXPECT_TRUE(first.close());
  EXPECT_EQ(read(name), "GOP!");

  ASSERT_EQ(second.open(support::utf8(name).c_str(), Interruption()), OutputOpened::kOpened);
  EXPECT_TRUE(second.close());
  EXPECT_EQ(read(name), "");
}

// ---------------------------------------------------------------------------
// Copies beside the reads

// The search reads the input on one thread while the joiner copies from it
// by offset on another: neither may see the other's position.
TEST_F(FileTest, CopiesByOffsetLeaveTheReadsBesideThemAlone) {
  const std::string bytes = pattern(9 * 1048576 + 1234);
  std::wstring inputName = path(L"input.m2t");
  std::wstring outputName = path(L"output.m2t");
  write(inputName, bytes);

  InputFile input{};
  ASSERT_TRUE(openInputFile(support::utf8(inputName).c_str(), &input, Interruption()));
  ASSERT_TRUE(input.isSeekable);
  OutputFile output{};
  ASSERT_EQ(output.open(support::utf8(outputName).c_str(), Interruption()), OutputOpened::kOpened);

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
    ASSERT_EQ(output
                  .copy(&input, range[0], range[1], CopyScratch{scratch.data(), scratch.size()},
                        &copyPath)
                  .result,
              CopyResult::kDone);
    expected += bytes.substr(range[0], range[1]);
  }
  reader.join();
  closeInputFile(&input);
  EXPECT_TRUE(output.close());
  EXPECT_EQ(output.end(), expected.size());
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
  ASSERT_TRUE(openInputFile(support::utf8(inputName).c_str(), &input, Interruption()));
  std::vector<unsigned char> scratch(4096);
  CopyPath copyPath;

  OutputFile output{};
  ASSERT_EQ(output.open(support::utf8(outputName).c_str(), Interruption()), OutputOpened::kOpened);
  // past the end of the input: it has changed since it was searched
  EXPECT_EQ(output
                .copy(&input, 1048576, 4 * 1048576, CopyScratch{scratch.data(), scratch.size()},
                      &copyPath)
                .result,
            CopyResult::kReadError);
  EXPECT_LE(output.end(), 2u * 1048576);
  EXPECT_TRUE(output.close());

  // an output that takes nothing
  OutputFile refusing;
  OutputTestAccess::adoptHandleAsItIs(
      &refusing, ::CreateFileW(outputName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr));
  EXPECT_EQ(
      refusing.copy(&input, 0, bytes.size(), CopyScratch{scratch.data(), scratch.size()}, &copyPath)
          .result,
      CopyResult::kWriteError);
  EXPECT_TRUE(refusing.close());

  ASSERT_EQ(output.open(support::utf8(outputName).c_str(), Interruption()), OutputOpened::kOpened);
  EXPECT_EQ(
      output.copy(&input, 0, bytes.size(), CopyScratch{scratch.data(), scratch.size()}, &copyPath)
          .result,
      CopyResult::kDone);
  EXPECT_TRUE(output.close());
  closeInputFile(&input);
  EXPECT_TRUE(read(outputName) == bytes);
}

}  // namespace
