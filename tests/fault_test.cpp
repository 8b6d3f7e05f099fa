// Faults provoked for real against the built gopjoin, beyond what the
// end-to-end tests cover: a file-size limit with SIGXFSZ left to the tool and
// limits and a full device met by a GOP longer than the buffer, inputs that
// are not plain files, an unreadable input for a user who is not root, a
// standard output closed after one line or closed outright, the tool's peak
// memory on GOPs several times the buffer, and an input over 4 GiB.
//
// The big buffers of a test are built inside it, never as test parameters:
// the tool's peak memory is read from wait4, and a child starts out with what
// this process holds when it forks.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace {

using namespace e2e;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kBufferBytes = 10 * kMiB;

class FaultTest : public Gopjoin {};

// --- the output refuses part of a GOP ---------------------------------------

struct WriteFaultCase {
  const char* name;
  std::string output;
  std::string layout;  // of in.m2t
  long long limit;     // file-size limit, -1 none
  bool sigxfszToTool;
  std::vector<std::size_t> headers;  // GOP header packets reported before the failure
};

TEST_F(FaultTest, OutputRefusesPartOfAGop) {
  if (!runsNatively()) GTEST_SKIP() << "needs a POSIX file-size limit and /dev/full";
  const std::size_t kLong = 3 * kBufferPackets;  // copied from the input by offset
  const WriteFaultCase kCases[] = {
      // a shell's `ulimit -f` leaves SIGXFSZ at its default, which would end
      // the tool without a word
      {"limit inside the second GOP, SIGXFSZ at its default",
       "out.m2t",
       "..G" + plains(9) + "G" + plains(4) + "G.",
       2000,
       true,
       {2, 12, 17}},
      {"limit inside a GOP longer than the buffer",
       "out.m2t",
       "G..G" + plains(kLong - 1) + "G.",
       static_cast<long long>(3 * kPacketSize + 2 * kBufferBytes),
       false,
       {0, 3, 3 + kLong}},
      {"full device, GOP longer than the buffer",
       "/dev/full",
       "G" + plains(kLong - 1) + "G.",
       -1,
       false,
       {0, kLong}},
  };
  for (const WriteFaultCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes in = packets(c.layout);
    write("in.m2t", in);
    RunOptions options;
    options.fileSizeLimit = c.limit;
    options.sigxfszToTool = c.sigxfszToTool;
    expectRun({c.output, "in.m2t", "in.m2t"}, hits("in.m2t", c.headers) + writeError(c.output),
              "exit 5", options);
    if (c.limit >= 0) {
      // the output keeps the GOPs in front of the one refused, whole
      std::size_t keptEnd = c.headers.front();
      for (std::size_t header : c.headers) {
        if ((header - c.headers.front()) * kPacketSize <= static_cast<std::size_t>(c.limit)) {
          keptEnd = header;
        }
      }
      EXPECT_TRUE(sameBytes(read(c.output), packetRange(in, c.headers.front(), keptEnd)));
    }
  }
}

// --- inputs that are not plain files ----------------------------------------

struct OddInputCase {
  const char* name;
  std::string input;
  bool danglingLink;  // make `input` a symbolic link to a missing file
  std::string (*message)(const std::string& path);
};

std::string zeroBytes(const std::string& path) {
  return notM2t(path, 0);
}

TEST_F(FaultTest, InputThatIsNoPlainFile) {
  if (!runsNatively()) GTEST_SKIP() << "needs Linux devices and /proc";
  const OddInputCase kCases[] = {
      {"a dangling symbolic link", "link.m2t", true, cannotOpen},
      {"a device that is empty", "/dev/null", false, noGop},
      {"a device of endless zero bytes", "/dev/zero", false, zeroBytes},
      // the tool's own memory from address 0, which is never mapped: the
      // first read fails for real, no preloaded library involved
      {"a file whose reads fail", "/proc/self/mem", false, readError},
  };
  const Bytes first = packets("..G..G.G.");
  write("first.m2t", first);
  write("later.m2t", packets("G..G..", 100));
  for (const OddInputCase& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.danglingLink) makeSymlink(path("missing.m2t"), path(c.input));
    expectRun({"out.m2t", "first.m2t", c.input, "later.m2t"},
              hits("first.m2t", {2, 5, 7}) + c.message(c.input), "exit 10");
    EXPECT_TRUE(sameBytes(read("out.m2t"), packetRange(first, 2, 7)));
  }
}

// Permission bits do not bind root, so as root the tool runs as nobody.
TEST_F(FaultTest, UnreadableInputForAnotherUser) {
  if (!runsNatively()) GTEST_SKIP() << "needs POSIX permission bits";
  RunOptions options;
  if (!permissionsBind()) {
    constexpr uid_t kNobody = 65534;
    options.user = kNobody;
    fs::permissions(root_, fs::perms::all);
    fs::permissions(work_, fs::perms::all);
    if (run({}, options).ending != "exit 10") {
      GTEST_SKIP() << "the tool cannot run as user " << kNobody << " here: not tested";
    }
  }
  const Bytes first = packets("..G..G.G.");
  write("first.m2t", first);
  write("later.m2t", packets("G..G..", 100));
  write("locked.m2t", packets("G..G.."));
  makeUnreadable(path("locked.m2t"));
  expectRun({"out.m2t", "first.m2t", "locked.m2t", "later.m2t"},
            hits("first.m2t", {2, 5, 7}) + cannotOpen("locked.m2t"), "exit 10", options);
  EXPECT_TRUE(sameBytes(read("out.m2t"), packetRange(first, 2, 7)));
}

// --- a closed standard output ------------------------------------------------

struct ClosedStdoutCase {
  const char* name;
  bool afterFirstLine;  // `| head -n 1`; else `>&-`
  bool lastInputHasNoGop;
};

TEST_F(FaultTest, ClosedStandardOutput) {
  if (!runsNatively()) GTEST_SKIP() << "needs POSIX pipes";
  const ClosedStdoutCase kCases[] = {
      {"read up to the first line, every input joined", true, false},
      {"read up to the first line, the last input fails", true, true},
      {"closed outright, every input joined", false, false},
      {"closed outright, the last input fails", false, true},
  };
  // far more report than a pipe holds: the tool writes on after the reader left
  const Bytes many = packets(regularGops(3000, 2, 1));
  write("many.m2t", many);
  write("none.m2t", packets("...."));
  const Bytes gops = packetRange(many, 0, 6000);
  for (const ClosedStdoutCase& c : kCases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.reportClosedAfterFirstLine = c.afterFirstLine;
    options.reportClosed = !c.afterFirstLine;
    std::vector<std::string> arguments{"out.m2t", "many.m2t", "many.m2t"};
    if (c.lastInputHasNoGop) arguments.push_back("none.m2t");
    RunResult result = run(arguments, options);
    EXPECT_EQ(result.ending, c.lastInputHasNoGop ? "exit 10" : "exit 0");
    if (c.afterFirstLine) {
      EXPECT_EQ(result.report, hit("many.m2t", 0));
    }
    // with standard output closed, a file opened later must not take its place
    EXPECT_TRUE(sameBytes(read("out.m2t"), gops + gops));
  }
}

// --- memory on GOPs and stretches longer than the buffer ----------------------

// Writes a made-up input packet by packet, so the test never holds it.
class InputWriter {
 public:
  explicit InputWriter(const fs::path& path) : file_(std::fopen(path.c_str(), "wb")) {
    if (file_ == nullptr) std::abort();
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
  }
  ~InputWriter() { close(); }
  std::uint64_t offset() const { return offset_; }
  void plain(std::uint64_t count) {
    for (std::uint64_t packet = 0; packet < count; ++packet) put(plainPacket(serial_++));
  }
  // Many plain packets fast: one block of them, written again and again.
  void plainInBulk(std::uint64_t count) {
    constexpr std::uint64_t kBlockPackets = 1 << 16;
    Bytes block;
    block.reserve(kBlockPackets * kPacketSize);
    for (std::uint64_t packet = 0; packet < kBlockPackets; ++packet) {
      block += plainPacket(serial_++);
    }
    for (; count >= kBlockPackets; count -= kBlockPackets) put(block);
    plain(count);
  }
  void gop(std::uint64_t count) {
    put(gopHeaderPacket(serial_++));
    plain(count - 1);
  }
  void fragment(std::size_t length) { put(plainPacket(serial_++).substr(0, length)); }
  void close() {
    if (file_ != nullptr && std::fclose(file_) != 0) std::abort();
    file_ = nullptr;
  }

 private:
  void put(const Bytes& bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) std::abort();
    offset_ += bytes.size();
  }
  std::FILE* file_;
  std::uint64_t offset_ = 0;
  std::uint32_t serial_ = 0;
};

// A stretch of an input that the output should hold.
struct Stretch {
  fs::path path;
  std::uint64_t offset;
  std::uint64_t size;
};

// The output is exactly the stretches, back to back; compared block by block.
::testing::AssertionResult outputIs(const fs::path& output, const std::vector<Stretch>& parts) {
  std::FILE* actual = std::fopen(output.c_str(), "rb");
  if (actual == nullptr) return ::testing::AssertionFailure() << "cannot open " << output;
  std::vector<char> want(1 << 20);
  std::vector<char> got(1 << 20);
  std::uint64_t at = 0;
  for (const Stretch& part : parts) {
    std::FILE* source = std::fopen(part.path.c_str(), "rb");
    if (source == nullptr || ::fseeko(source, static_cast<off_t>(part.offset), SEEK_SET) != 0) {
      std::abort();
    }
    for (std::uint64_t left = part.size; left > 0;) {
      std::size_t block = static_cast<std::size_t>(std::min<std::uint64_t>(left, want.size()));
      if (std::fread(want.data(), 1, block, source) != block) std::abort();
      std::size_t count = std::fread(got.data(), 1, block, actual);
      if (count != block || std::memcmp(want.data(), got.data(), block) != 0) {
        std::fclose(source);
        std::fclose(actual);
        return ::testing::AssertionFailure()
               << output << " differs from the expected GOPs in the block at byte " << at;
      }
      at += block;
      left -= block;
    }
    std::fclose(source);
  }
  bool longer = std::fgetc(actual) != EOF;
  std::fclose(actual);
  if (longer) return ::testing::AssertionFailure() << output << " is longer than " << at;
  return ::testing::AssertionSuccess();
}

// Whatever the GOP length, the tool holds the buffer and copies a longer GOP
// from the input by offset, so its resident memory stays bounded.
constexpr long kPeakRssLimitKiB = 32 * 1024;

void expectBoundedMemory(const RunResult& result) {
  std::printf("peak resident memory of the tool: %ld KiB\n", result.peakRssKiB);
#ifdef GOPJOIN_SANITIZED_BUILD
  std::printf("not held to the bound in a sanitizer build\n");
#else
  EXPECT_LT(result.peakRssKiB, kPeakRssLimitKiB);
#endif
}

TEST_F(FaultTest, MemoryStaysBoundedOnLongGops) {
  if (!runsNatively()) GTEST_SKIP() << "needs wait4 on the tool itself";
  const std::uint64_t kLongGop = 4 * kBufferPackets + 11;
  const std::uint64_t kLongStretch = 3 * kBufferPackets + 5;
  InputWriter writer(path("long.m2t"));
  writer.plain(2);
  const std::uint64_t firstGop = writer.offset();
  writer.gop(3);
  writer.gop(kLongGop);
  writer.gop(4);
  const std::uint64_t finalStretch = writer.offset();
  writer.gop(kLongStretch);
  writer.fragment(60);
  writer.close();
  const Bytes next = packets("G..G", 100);
  write("next.m2t", next);

  RunResult result = run({"out.m2t", "long.m2t", "next.m2t"});
  EXPECT_EQ(result.report,
            hits("long.m2t", {2, 5, 5 + kLongGop, 9 + kLongGop}) + hits("next.m2t", {0, 3}));
  EXPECT_EQ(result.ending, "exit 0");
  EXPECT_TRUE(outputIs(path("out.m2t"), {{path("long.m2t"), firstGop, finalStretch - firstGop},
                                         {path("next.m2t"), 0, 3 * kPacketSize}}));
  expectBoundedMemory(result);
}

// --- an input over 4 GiB ------------------------------------------------------

class BigInput : public FaultTest {};

// One input of a little over 4 GiB: its first GOP header packet 1 MiB before
// the 4 GiB mark and a GOP across the mark. Joined once as it is, then once
// more with that first header packet turned into a plain one, so that the
// first GOP header packet stands beyond 4 GiB and its offset needs 64 bits.
TEST_F(BigInput, Over4GiB) {
  if (!runsNatively()) GTEST_SKIP() << "needs the native binary";
  const std::uint64_t k4GiB = std::uint64_t{1} << 32;
  struct statvfs disk;
  ASSERT_EQ(::statvfs(work_.c_str(), &disk), 0);
  const std::uint64_t room = std::uint64_t{disk.f_bavail} * disk.f_frsize;
  if (room < k4GiB + 1024 * kMiB) {
    GTEST_SKIP() << "not tested: " << work_ << " has " << room / kMiB
                 << " MiB free, the input over 4 GiB needs about 5 GiB";
  }
  const fs::path input = path("big.m2t");
  InputWriter writer(input);
  writer.plainInBulk((k4GiB - kMiB) / kPacketSize);
  const std::uint64_t first = writer.offset();
  writer.gop(2 * kMiB / kPacketSize);
  const std::uint64_t second = writer.offset();
  writer.gop(kMiB / kPacketSize);
  const std::uint64_t third = writer.offset();
  writer.gop(100);
  writer.fragment(150);
  writer.close();
  ASSERT_LT(first, k4GiB);
  ASSERT_GT(second, k4GiB);
  const std::vector<std::size_t> headers{first / kPacketSize, second / kPacketSize,
                                         third / kPacketSize};

  RunResult result = run({"out.m2t", "big.m2t"});
  EXPECT_EQ(result.report, hits("big.m2t", headers));
  EXPECT_EQ(result.ending, "exit 0");
  EXPECT_TRUE(outputIs(path("out.m2t"), {{input, first, third - first}}));
  expectBoundedMemory(result);

  // byte 1 of a plain packet: no payload unit start
  std::FILE* file = std::fopen(input.c_str(), "r+b");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(::fseeko(file, static_cast<off_t>(first + 1), SEEK_SET), 0);
  ASSERT_EQ(std::fputc(0x01, file), 0x01);
  ASSERT_EQ(std::fclose(file), 0);

  result = run({"out.m2t", "big.m2t"});
  const std::string beyond = hit("big.m2t", headers[1]);
  EXPECT_NE(beyond.find("size[1000"), std::string::npos) << beyond;
  EXPECT_EQ(result.report, hits("big.m2t", {headers[1], headers[2]}));
  EXPECT_EQ(result.ending, "exit 0");
  EXPECT_TRUE(outputIs(path("out.m2t"), {{input, second, third - second}}));
  expectBoundedMemory(result);
}

}  // namespace
