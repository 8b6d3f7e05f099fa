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
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e_support.h"

namespace {

using namespace e2e;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kBufferBytes = 10 * kMiB;

struct GopFile;

class FaultTest : public Gopjoin {
 protected:
  // Joins in.m2t (`input`) and sends the tool `signalNumber` after `delay`
  // microseconds. True when the signal cut the join short: the run must then
  // have ended by that signal within a fraction of a second (the bound leaves
  // room for a machine busy with other tests), its report whole lines, its
  // output the first GOPs announced or fewer. A join over before the signal
  // came must have joined everything.
  bool interruptJoin(const GopFile& input, int signalNumber, int delay);
};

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

// --- every early end leaves whole GOPs ----------------------------------------
//
// An input of GOPs of many lengths, written once for the tests below; the
// report of a run that ends early must be a prefix of its full report, line
// by line, and the output exactly the first GOPs announced in it, however
// many of them the run got to.

struct GopFile {
  fs::path path;
  std::uint64_t firstGop = 0;           // offset of the first GOP header packet
  std::vector<std::uint64_t> gopSizes;  // bytes
  std::vector<std::size_t> headers;     // packet index of every GOP header packet
};

// GOPs of 1 to about 4,000 packets, in a repeating but uneven pattern.
GopFile writeGopFile(const fs::path& path, std::uint64_t totalBytes) {
  GopFile file;
  file.path = path;
  InputWriter writer(path);
  writer.plain(3);
  file.firstGop = writer.offset();
  for (std::uint64_t gop = 0; writer.offset() < totalBytes; ++gop) {
    const std::uint64_t length = 1 + ((gop + 7) * 2654435761u) % 4000;
    file.headers.push_back(writer.offset() / kPacketSize);
    file.gopSizes.push_back(length * kPacketSize);
    writer.gop(length);
  }
  file.headers.push_back(writer.offset() / kPacketSize);
  writer.gop(5);  // the final stretch
  writer.close();
  return file;
}

// The report holds the first lines of the full report, each whole; the
// output holds the GOPs of the first `kept` hit lines after the first. Sets
// `gopsKept` to the number of GOPs in the output.
::testing::AssertionResult wholeGopsOf(const GopFile& input, const std::string& name,
                                       const std::string& report, const std::string& tail,
                                       const fs::path& output, std::size_t* gopsKept = nullptr) {
  const std::string full = hits(name, input.headers);
  if (report.size() < tail.size() ||
      report.compare(report.size() - tail.size(), tail.size(), tail) != 0) {
    return ::testing::AssertionFailure()
           << "the report does not end in " << tail << ": "
           << report.substr(report.size() > 300 ? report.size() - 300 : 0);
  }
  const std::string lines = report.substr(0, report.size() - tail.size());
  if (full.compare(0, lines.size(), lines) != 0 || (!lines.empty() && lines.back() != '\n')) {
    return ::testing::AssertionFailure()
           << "the report is no prefix of whole lines of the full report";
  }
  const std::size_t announced =
      static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n'));
  // a signal that comes before the output is created leaves none
  const std::uint64_t outputSize = fs::exists(output) ? fs::file_size(output) : 0;
  if (outputSize == 0) return ::testing::AssertionSuccess();
  std::uint64_t whole = 0;
  std::size_t gops = 0;
  while (gops < input.gopSizes.size() && whole < outputSize) whole += input.gopSizes[gops++];
  if (whole != outputSize) {
    return ::testing::AssertionFailure()
           << "the output (" << outputSize << " bytes) ends inside a GOP";
  }
  if (announced > 0 && gops > announced - 1) {
    return ::testing::AssertionFailure()
           << "the output holds " << gops << " GOPs, the report announced " << announced - 1;
  }
  if (gopsKept != nullptr) *gopsKept = gops;
  return outputIs(output, {{input.path, input.firstGop, outputSize}});
}

// A real full disk: a small tmpfs mounted for the test. The output takes GOPs
// until the file system is full; it keeps the whole ones.
class FullDiskTest : public FaultTest {
 protected:
  void SetUp() override {
    FaultTest::SetUp();
    if (!runsNatively()) GTEST_SKIP() << "needs a Linux file system of its own";
    disk_ = work_ / "small";
    fs::create_directory(disk_);
    if (::mount("tmpfs", disk_.c_str(), "tmpfs", 0, "size=4m") != 0) {
      GTEST_SKIP() << "not tested: cannot mount a tmpfs here (" << std::strerror(errno)
                   << "; needs root)";
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) ::umount2(disk_.c_str(), MNT_DETACH);
    FaultTest::TearDown();
  }
  fs::path disk_;
  bool mounted_ = false;
};

TEST_F(FullDiskTest, OutputKeepsTheWholeGops) {
  struct Case {
    const char* name;
    bool inputOnTheDisk;  // copied in the kernel within one file system
    bool pipe;            // written from the tool's memory
  };
  const Case kCases[] = {
      {"input on another file system", false, false},
      {"input on the full file system", true, false},
      {"input through a pipe", false, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path inputPath = c.inputOnTheDisk ? disk_ / "in.m2t" : path("in.m2t");
    const GopFile input = writeGopFile(inputPath, c.inputOnTheDisk ? 2500000 : 6000000);
    std::string name = c.inputOnTheDisk ? "small/in.m2t" : "in.m2t";
    pid_t feeder = -1;
    if (c.pipe) {
      makeFifo(path("pipe.m2t"));
      feeder = feedFifo(path("pipe.m2t"), readWholeFile(inputPath), 1 << 16);
      name = "pipe.m2t";
    }
    RunResult result = run({"small/out.m2t", name});
    if (feeder > 0) stopFeeder(feeder);
    EXPECT_EQ(result.ending, "exit 5");
    std::size_t kept = 0;
    EXPECT_TRUE(wholeGopsOf(input, name, result.report, writeError("small/out.m2t"),
                            disk_ / "out.m2t", &kept));
    // the GOP refused did not fit in what the input left free
    const std::uint64_t room = 4 * kMiB - (c.inputOnTheDisk ? fs::file_size(inputPath) : 0);
    ASSERT_LT(kept, input.gopSizes.size());
    EXPECT_GT(fs::file_size(disk_ / "out.m2t") + input.gopSizes[kept], room);
    fs::remove(disk_ / "out.m2t");
    fs::remove(inputPath);
    fs::remove(path("pipe.m2t"));
  }
}

bool FaultTest::interruptJoin(const GopFile& input, int signalNumber, int delay) {
  SCOPED_TRACE(format("signal %d (%s) after %d us", signalNumber, strsignal(signalNumber), delay));
  RunOptions options;
  std::chrono::steady_clock::time_point sent;
  options.whileRunning = [&](pid_t tool) {
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    sent = std::chrono::steady_clock::now();
    ::kill(tool, signalNumber);
  };
  RunResult result = run({"out.m2t", "in.m2t"}, options);
  const double waited =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  if (result.ending == "exit 0") {
    EXPECT_EQ(result.report, hits("in.m2t", input.headers));
    return false;
  }
  EXPECT_EQ(result.ending, format("signal %d", signalNumber));
  EXPECT_TRUE(wholeGopsOf(input, "in.m2t", result.report, "", path("out.m2t")));
  EXPECT_LT(waited, 5.0);
  return true;
}

// Signals at many moments of a join of a large file: the run finishes no
// further GOP, the output goes back to its last whole GOP, every line of the
// report is out whole, and the run ends by the signal.
TEST_F(FaultTest, InterruptedJoinKeepsWholeGops) {
  if (!runsNatively()) GTEST_SKIP() << "needs POSIX signals";
  const GopFile input = writeGopFile(path("in.m2t"), 200 * kMiB);
  const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  const int kDelaysMicroseconds[] = {0, 300, 2000, 8000, 20000, 45000, 90000, 150000, 250000};
  int cut = 0;
  for (int signalNumber : kSignals) {
    for (int delay : kDelaysMicroseconds) {
      if (interruptJoin(input, signalNumber, delay)) ++cut;
    }
  }
  std::printf("%d of %zu runs were interrupted before their end\n", cut,
              std::size(kSignals) * std::size(kDelaysMicroseconds));
  EXPECT_GT(cut, 0) << "no signal came during a join: the input is too small for this machine";
}

// A pipe that keeps the run waiting does not keep an interrupted run.
TEST_F(FaultTest, InterruptWhileWaitingOnAPipe) {
  if (!runsNatively()) GTEST_SKIP() << "needs POSIX signals and FIFOs";
  makeFifo(path("pipe.m2t"));
  // opened for both directions, the FIFO stays open without a reader
  int writer = ::open(path("pipe.m2t").c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  const Bytes gops = packets("..G...G.G..");
  ASSERT_EQ(::write(writer, gops.data(), gops.size()), static_cast<ssize_t>(gops.size()));
  RunOptions options;
  options.whileRunning = [](pid_t tool) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(tool, SIGINT);
  };
  options.timeoutSeconds = 20;
  expectRun({"out.m2t", "pipe.m2t"}, hits("pipe.m2t", {2, 6, 8}), format("signal %d", SIGINT),
            options);
  ::close(writer);
  EXPECT_TRUE(sameBytes(read("out.m2t"), packetRange(gops, 2, 8)));
}

// Every other signal whose default action ends the process, and that a
// process can catch, ends a join the way SIGINT does: no further GOP, the
// output back at its last whole GOP, the report out whole, then the signal's
// own default action (a shell shows 128 + N). SIGPIPE and SIGXFSZ sent by
// another program count too. On the write-through path (one processor, as in
// the OneCpu variant, or ext4) and beside copies by offset (tmpfs).
TEST_F(FaultTest, EverySignalThatEndsTheProcessKeepsWholeGops) {
  if (!runsNatively()) GTEST_SKIP() << "needs POSIX signals";
  const GopFile input = writeGopFile(path("in.m2t"), 200 * kMiB);
  std::vector<int> signals = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                              SIGXCPU, SIGPIPE, SIGXFSZ, SIGPOLL, SIGSTKFLT};
#ifdef SIGPWR
  signals.push_back(SIGPWR);
#endif
  signals.push_back(SIGRTMIN);
  signals.push_back(SIGRTMAX);
  const int kDelaysMicroseconds[] = {5000, 20000, 60000};
  for (int signalNumber : signals) {
    int cut = 0;
    for (int delay : kDelaysMicroseconds) {
      if (interruptJoin(input, signalNumber, delay)) ++cut;
    }
    EXPECT_GT(cut, 0) << "signal " << signalNumber
                      << " came during no join: the input is too small for this machine";
  }
}

// Waits (up to 5 s) until the process ignores the signal, as its SigIgn in
// /proc shows.
void waitUntilIgnored(pid_t process, int signalNumber) {
  const std::string statusPath = "/proc/" + std::to_string(process) + "/status";
  for (int tries = 0; tries < 5000; ++tries) {
    std::ifstream status(statusPath);
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("SigIgn:", 0) != 0) continue;
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      if ((mask >> (signalNumber - 1)) & 1) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A signal ignored when the run starts (nohup, a shell's background job)
// stays ignored: the join goes on to its end.
TEST_F(FaultTest, SignalIgnoredAtStartStaysIgnored) {
  if (!runsNatively()) GTEST_SKIP() << "needs POSIX signals";
  const GopFile input = writeGopFile(path("in.m2t"), 60 * kMiB);
  for (int signalNumber : {SIGINT, SIGQUIT, SIGHUP, SIGUSR1, SIGPIPE}) {
    SCOPED_TRACE(format("signal %d (%s)", signalNumber, strsignal(signalNumber)));
    RunOptions options;
    options.ignoredSignals = {signalNumber};
    options.whileRunning = [signalNumber](pid_t tool) {
      // not before the child has set the signal aside, which a loaded
      // machine may take a while to get to
      waitUntilIgnored(tool, signalNumber);
      for (int n = 0; n < 5; ++n) {
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
        ::kill(tool, signalNumber);
      }
    };
    expectRun({"out.m2t", "in.m2t"}, hits("in.m2t", input.headers), "exit 0", options);
    EXPECT_TRUE(outputIs(path("out.m2t"),
                         {{input.path, input.firstGop,
                           std::uint64_t{input.headers.back()} * kPacketSize - input.firstGop}}));
  }
}

// SIGQUIT (Ctrl-\) still dumps core where core dumps are enabled, once the
// output is back at its last whole GOP.
TEST_F(FaultTest, QuitStillDumpsCore) {
  if (!runsNatively()) GTEST_SKIP() << "needs POSIX signals";
#ifdef GOPJOIN_SANITIZED_BUILD
  GTEST_SKIP() << "the sanitizers turn core dumps off (disable_coredump)";
#endif
  std::ifstream pattern("/proc/sys/kernel/core_pattern");
  std::string corePattern;
  std::getline(pattern, corePattern);
  if (corePattern.empty() || corePattern[0] == '|') {
    GTEST_SKIP() << "core dumps go to a program here (" << corePattern << "): not tested";
  }
  const GopFile input = writeGopFile(path("in.m2t"), 100 * kMiB);
  RunOptions options;
  options.coreDumps = true;
  options.whileRunning = [](pid_t tool) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::kill(tool, SIGQUIT);
  };
  RunResult result = run({"out.m2t", "in.m2t"}, options);
  if (result.ending == "exit 0") GTEST_SKIP() << "the join was over before the signal came";
  EXPECT_EQ(result.ending, format("signal %d", SIGQUIT));
  EXPECT_TRUE(result.dumpedCore);
  EXPECT_TRUE(wholeGopsOf(input, "in.m2t", result.report, "", path("out.m2t")));
}

// The waits on another program end with an interruption: the open of a FIFO
// input that no one writes, the open of a FIFO output that no one reads, and
// a write to a pipe whose reader has stopped reading. The run ends by the
// signal within a fraction of a second, its report whole.
TEST_F(FaultTest, InterruptionEndsEveryWait) {
  if (!runsNatively()) GTEST_SKIP() << "needs POSIX signals and FIFOs";
  const Bytes first = packets("..G...G.G..");
  write("first.m2t", first);
  const GopFile big = writeGopFile(path("big.m2t"), 8 * kMiB);
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool readerThatDoesNotRead;  // the FIFO is held open for reading, never read
    std::string report;          // expected, or empty: a prefix of big.m2t's
    int signalNumber;
  };
  const Case kCases[] = {
      {"FIFO input no one writes",
       {"out.m2t", "first.m2t", "fifo.m2t"},
       false,
       hits("first.m2t", {2, 6, 8}),
       SIGINT},
      {"FIFO output no one reads", {"fifo.m2t", "first.m2t"}, false, "", SIGINT},
      {"pipe output whose reader stopped reading", {"fifo.m2t", "big.m2t"}, true, "", SIGINT},
      {"pipe output whose reader stopped reading, SIGTERM",
       {"fifo.m2t", "big.m2t"},
       true,
       "",
       SIGTERM},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove(path("fifo.m2t"));
    fs::remove(path("out.m2t"));
    makeFifo(path("fifo.m2t"));
    int reader = -1;
    if (c.readerThatDoesNotRead) {
      reader = ::open(path("fifo.m2t").c_str(), O_RDONLY | O_NONBLOCK);
      ASSERT_GE(reader, 0);
    }
    RunOptions options;
    options.timeoutSeconds = 20;
    std::chrono::steady_clock::time_point sent;
    options.whileRunning = [&](pid_t tool) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      sent = std::chrono::steady_clock::now();
      ::kill(tool, c.signalNumber);
    };
    RunResult result = run(c.arguments, options);
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    if (reader >= 0) ::close(reader);
    EXPECT_EQ(result.ending, format("signal %d", c.signalNumber));
    EXPECT_LT(waited, 2.0);
    if (c.readerThatDoesNotRead) {
      // the lines of the GOPs that went into the pipe, each whole
      const std::string full = hits("big.m2t", big.headers);
      EXPECT_EQ(full.compare(0, result.report.size(), result.report), 0) << result.report;
      EXPECT_TRUE(result.report.empty() || result.report.back() == '\n');
    } else {
      EXPECT_EQ(result.report, c.report);
    }
    if (c.arguments[0] == "out.m2t") {
      EXPECT_TRUE(sameBytes(read("out.m2t"), packetRange(first, 2, 8)));
    }
  }
}

// A cut back to the last whole GOP that fails leaves part of a GOP in the
// output: that is a write error, and the run ends with status 5.
TEST_F(FaultTest, FailedCutBackIsAWriteError) {
  if (faultShim().empty()) GTEST_SKIP() << "needs the Linux fault shim";
  const std::string cutFails = "GOPJOIN_FAULT_CUT_PATH=" + path("out.m2t").string();
  const std::string seekFails = "GOPJOIN_FAULT_SEEK_PATH=" + path("out.m2t").string();
  // GOPs longer than a block written through (1 MiB), so that part of the
  // GOP being read is in the output when the input ends
  const std::size_t kLong = 7000;
  write("next.m2t", packets("G..G"));
  if (writesThroughInto(work_)) {
    struct Case {
      const char* name;
      std::string layout;
      std::string fault;
      std::string tail;
    };
    const std::string bad = "G..G" + plains(kLong) + "X";
    const std::string stretch = "G..G" + plains(kLong);
    const Case kCases[] = {
        {"bad packet inside a GOP, the cut fails", bad, cutFails,
         notM2t("in.m2t", kLong + 1) + writeError("out.m2t")},
        {"final stretch, the seek back fails", stretch, seekFails, writeError("out.m2t")},
    };
    for (const Case& c : kCases) {
      SCOPED_TRACE(c.name);
      const Bytes in = packets(c.layout);
      write("in.m2t", in);
      RunOptions options;
      options.environment = {"LD_PRELOAD=" + faultShim(), c.fault};
      expectRun({"out.m2t", "in.m2t", "next.m2t"}, hits("in.m2t", {0, 3}) + c.tail, "exit 5",
                options);
    }
    return;
  }
  // beside the search: a copy that meets a read error inside a GOP
  const GopFile input = writeGopFile(path("in.m2t"), 8 * kMiB);
  const std::size_t middle = input.gopSizes.size() / 2;
  const std::uint64_t badOffset =
      std::uint64_t{input.headers[middle]} * kPacketSize + input.gopSizes[middle] / 2;
  RunOptions options;
  options.environment = {"LD_PRELOAD=" + faultShim(),
                         "GOPJOIN_FAULT_READ_PATH=" + path("in.m2t").string(),
                         "GOPJOIN_FAULT_READ_OFFSET=" + std::to_string(badOffset),
                         "GOPJOIN_FAULT_COPY_ONLY=1", cutFails};
  const std::vector<std::size_t> reported(input.headers.begin(),
                                          input.headers.begin() + middle + 2);
  expectRun({"out.m2t", "in.m2t", "next.m2t"},
            hits("in.m2t", reported) + readError("in.m2t") + writeError("out.m2t"), "exit 5",
            options);
}

// The search stops with the join: after a write error on an input's first
// GOP it reads no further than its lead, not to the next GOP header 400 MiB
// behind (written through, no further than the block the error came in).
TEST_F(FaultTest, SearchStopsWhenTheJoinDoes) {
  if (faultShim().empty()) GTEST_SKIP() << "counting reads needs the Linux fault shim";
  const std::uint64_t kFarPackets = 400 * kMiB / kPacketSize;
  InputWriter writer(path("in.m2t"));
  writer.gop(3);
  writer.gop(kFarPackets);
  writer.gop(2);
  writer.close();
  RunOptions options;
  options.environment = {"LD_PRELOAD=" + faultShim(),
                         "GOPJOIN_COUNT_READS_PATH=" + path("in.m2t").string(),
                         "GOPJOIN_COUNT_READS_LOG=" + path("reads.txt").string()};
  // the first GOP (564 bytes) does not fit
  options.fileSizeLimit = 400;
  expectRun({"out.m2t", "in.m2t"}, hits("in.m2t", {0, 3}) + writeError("out.m2t"), "exit 5",
            options);
  const std::uint64_t bytesRead = std::stoull(read("reads.txt"));
  std::printf("the search read %llu bytes\n", static_cast<unsigned long long>(bytesRead));
  // the search's lead (128 MiB) and one read of 1 MiB
  EXPECT_LE(bytesRead, 130 * kMiB);
}

// The search reads ahead of the copies by at most its lead (128 MiB) and one
// read, however slow the output is, so that what it read is still in the
// page cache when the copy comes.
TEST_F(FaultTest, SearchLeadIsBounded) {
  if (faultShim().empty()) GTEST_SKIP() << "counting reads needs the Linux fault shim";
  if (writesThroughInto(work_)) GTEST_SKIP() << "the tool writes each block through here";
  const GopFile input = writeGopFile(path("in.m2t"), 600 * kMiB);
  RunOptions options;
  options.environment = {
      "LD_PRELOAD=" + faultShim(), "GOPJOIN_COUNT_READS_PATH=" + path("in.m2t").string(),
      "GOPJOIN_COUNT_READS_LOG=" + path("reads.txt").string(), "GOPJOIN_SLOW_COPY_MS=20"};
  expectRun({"out.m2t", "in.m2t"}, hits("in.m2t", input.headers), "exit 0", options);
  unsigned long long bytesRead = 0;
  unsigned long long largestLead = 0;
  ASSERT_EQ(std::sscanf(read("reads.txt").c_str(), "%llu %llu", &bytesRead, &largestLead), 2);
  std::printf("largest lead of the search: %llu bytes\n", largestLead);
  EXPECT_EQ(bytesRead, fs::file_size(path("in.m2t")));
  EXPECT_LE(largestLead, input.firstGop + 129 * kMiB);
  EXPECT_TRUE(outputIs(path("out.m2t"),
                       {{input.path, input.firstGop,
                         std::uint64_t{input.headers.back()} * kPacketSize - input.firstGop}}));
}

// A read error that only the copies meet (the search read past it): the
// report ends with the GOP the copy failed in, the output with the GOP in
// front of it. Also with the copies going through the tool's own buffer.
TEST_F(FaultTest, CopyThatMeetsAReadError) {
  if (faultShim().empty()) GTEST_SKIP() << "read faults need the Linux fault shim";
  if (writesThroughInto(work_)) GTEST_SKIP() << "the tool makes no copies by offset here";
  const GopFile input = writeGopFile(path("in.m2t"), 40 * kMiB);
  write("next.m2t", packets("G..G"));
  struct Case {
    const char* name;
    std::size_t gop;        // the GOP the fault lies in
    std::uint64_t intoGop;  // bytes into it
  };
  const std::size_t middle = input.gopSizes.size() / 2;
  const Case kCases[] = {
      {"first byte of the first GOP", 0, 0},
      {"inside the first GOP", 0, input.gopSizes[0] / 2},
      {"first byte of a GOP in the middle", middle, 0},
      {"last byte of a GOP in the middle", middle, input.gopSizes[middle] - 1},
      {"inside the last GOP", input.gopSizes.size() - 1, 200},
  };
  for (bool kernelCopy : {true, false}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + (kernelCopy ? ", in-kernel copy" : ", plain copy"));
      const std::uint64_t badOffset = std::uint64_t{input.headers[c.gop]} * kPacketSize + c.intoGop;
      RunOptions options;
      options.environment = {
          "LD_PRELOAD=" + faultShim(), "GOPJOIN_FAULT_READ_PATH=" + path("in.m2t").string(),
          "GOPJOIN_FAULT_READ_OFFSET=" + std::to_string(badOffset), "GOPJOIN_FAULT_COPY_ONLY=1"};
      if (!kernelCopy) options.environment.push_back("GOPJOIN_FAULT_NO_KERNEL_COPY=1");
      const std::vector<std::size_t> reported(input.headers.begin(),
                                              input.headers.begin() + c.gop + 2);
      expectRun({"out.m2t", "in.m2t", "next.m2t"}, hits("in.m2t", reported) + readError("in.m2t"),
                "exit 10", options);
      EXPECT_TRUE(outputIs(path("out.m2t"),
                           {{input.path, input.firstGop,
                             std::uint64_t{input.headers[c.gop]} * kPacketSize - input.firstGop}}));
    }
  }
}

// Which path a join takes follows the output's file system: into ext4 the
// tool writes each block through as it reads it, into tmpfs it copies by
// offset beside its search. A read fault that only copies meet tells them
// apart: written through, the join never sees it.
TEST_F(FaultTest, ThePathFollowsTheOutputsFileSystem) {
  if (faultShim().empty()) GTEST_SKIP() << "read faults need the Linux fault shim";
  if (pinnedToOneCpu() || std::thread::hardware_concurrency() < 2) {
    GTEST_SKIP() << "on one processor every join is written through";
  }
  // the build tree is on a disk; the test's own folder may be in memory
  const fs::path disk = support::makeTempFolder("gopjoin-path-", fs::current_path());
  const fs::path memory = support::makeTempFolder("gopjoin-path-", support::memoryFolder());
  struct Cleanup {
    fs::path folders[2];
    ~Cleanup() {
      for (const fs::path& folder : folders) {
        if (!folder.empty()) support::removeFolder(folder);
      }
    }
  } cleanup{{disk, memory}};
  ASSERT_FALSE(disk.empty() || memory.empty());
  if (!writesThroughInto(disk) || writesThroughInto(memory)) {
    GTEST_SKIP() << "needs " << disk << " on ext4 and " << memory << " on tmpfs";
  }
  const GopFile input = writeGopFile(path("in.m2t"), 8 * kMiB);
  const std::size_t middle = input.headers.size() / 2;
  RunOptions options;
  options.environment = {"LD_PRELOAD=" + faultShim(),
                         "GOPJOIN_FAULT_READ_PATH=" + path("in.m2t").string(),
                         "GOPJOIN_FAULT_READ_OFFSET=" +
                             std::to_string(std::uint64_t{input.headers[middle]} * kPacketSize),
                         "GOPJOIN_FAULT_COPY_ONLY=1"};
  expectRun({(disk / "out.m2t").string(), "in.m2t"}, hits("in.m2t", input.headers), "exit 0",
            options);
  const std::vector<std::size_t> copied(input.headers.begin(), input.headers.begin() + middle + 2);
  expectRun({(memory / "out.m2t").string(), "in.m2t"}, hits("in.m2t", copied) + readError("in.m2t"),
            "exit 10", options);
}

// Copies through the tool's own buffer (no in-kernel copy between the two
// files) give the same join.
TEST_F(FaultTest, PlainCopiesJoinAlike) {
  if (faultShim().empty()) GTEST_SKIP() << "needs the Linux fault shim";
  if (writesThroughInto(work_)) GTEST_SKIP() << "the tool makes no copies by offset here";
  const GopFile first = writeGopFile(path("first.m2t"), 30 * kMiB);
  const GopFile second = writeGopFile(path("second.m2t"), 3 * kMiB);
  RunOptions options;
  options.environment = {"LD_PRELOAD=" + faultShim(), "GOPJOIN_FAULT_NO_KERNEL_COPY=1"};
  expectRun({"out.m2t", "first.m2t", "second.m2t"},
            hits("first.m2t", first.headers) + hits("second.m2t", second.headers), "exit 0",
            options);
  auto joined = [](const GopFile& input) {
    return Stretch{input.path, input.firstGop,
                   std::uint64_t{input.headers.back()} * kPacketSize - input.firstGop};
  };
  EXPECT_TRUE(outputIs(path("out.m2t"), {joined(first), joined(second)}));
}

// Between two file systems the kernel copies nothing (EXDEV): each GOP goes
// to the output from the buffer the search read it into, and the input is
// read once, not a second time by copies through the tool's own buffer.
TEST_F(FaultTest, AcrossFileSystemsTheInputIsReadOnce) {
  if (faultShim().empty()) GTEST_SKIP() << "counting reads needs the Linux fault shim";
  const GopFile input = writeGopFile(path("in.m2t"), 30 * kMiB);
  RunOptions options;
  options.environment = {"LD_PRELOAD=" + faultShim(), "GOPJOIN_FAULT_CROSS_DEVICE=1",
                         "GOPJOIN_COUNT_READS_PATH=" + path("in.m2t").string(),
                         "GOPJOIN_COUNT_READS_LOG=" + path("reads.txt").string()};
  expectRun({"out.m2t", "in.m2t"}, hits("in.m2t", input.headers), "exit 0", options);
  EXPECT_EQ(std::stoull(read("reads.txt")), fs::file_size(path("in.m2t")));
  EXPECT_TRUE(outputIs(path("out.m2t"),
                       {{input.path, input.firstGop,
                         std::uint64_t{input.headers.back()} * kPacketSize - input.firstGop}}));
}

// The output is standard output (a pipe or a file): the stream holds GOPs
// only, and the report goes to standard error.
TEST_F(FaultTest, StandardOutputAsTheOutput) {
  if (!runsNatively()) GTEST_SKIP() << "needs /dev/stdout";
  const Bytes in = packets("..G..G.G.", 100);
  const Bytes next = packets("G..G.", 300);
  write("in.m2t", in);
  write("next.m2t", next);
  for (bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "a pipe" : "a file");
    RunOptions options;
    options.reportThroughPipe = pipe;
    RunResult result = runGopjoin(work_, root_, {"/dev/stdout", "in.m2t", "next.m2t"}, options);
    EXPECT_EQ(result.ending, "exit 0");
    EXPECT_EQ(result.errors, hits("in.m2t", {2, 5, 7}) + hits("next.m2t", {0, 3}));
    EXPECT_TRUE(sameBytes(result.report, packetRange(in, 2, 7) + packetRange(next, 0, 3)));
  }
}

// Room reserved on the disk for the output ahead of the writes is given back
// when the run ends, however it ends: the file takes the blocks of its own
// length only.
TEST_F(FaultTest, ReservedRoomIsGivenBack) {
  if (!runsNatively()) GTEST_SKIP() << "needs st_blocks";
  const GopFile input = writeGopFile(path("in.m2t"), 24 * kMiB);
  write("none.m2t", packets("...."));
  struct Case {
    const char* name;
    std::vector<std::string> inputs;
    std::string ending;
  };
  const Case kCases[] = {
      {"a whole join", {"in.m2t", "in.m2t"}, "exit 0"},
      {"a join that ends at an input without GOPs", {"in.m2t", "none.m2t", "in.m2t"}, "exit 10"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments{"out.m2t"};
    arguments.insert(arguments.end(), c.inputs.begin(), c.inputs.end());
    EXPECT_EQ(run(arguments).ending, c.ending);
    struct stat status;
    ASSERT_EQ(::stat(path("out.m2t").c_str(), &status), 0);
    const std::uint64_t allocated =
        std::uint64_t{static_cast<std::uint64_t>(status.st_blocks)} * 512;
    EXPECT_LE(allocated, static_cast<std::uint64_t>(status.st_size) + kMiB)
        << "the output keeps blocks behind its end";
  }
}

// --- room on a real ext4 --------------------------------------------------------
//
// A small ext4 of its own, on a loop device, for the reservation of room
// ahead of the writes: whatever ends a run that the tool sees, the output
// occupies no more than its length; after SIGKILL, at most one reservation
// step (64 MiB) more.
class Ext4RoomTest : public FaultTest {
 protected:
  static constexpr std::uint64_t kDiskBytes = 256 * kMiB;
  static constexpr std::uint64_t kStep = 64 * kMiB;

  void SetUp() override {
    FaultTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    if (!runsNatively()) GTEST_SKIP() << "needs a Linux file system of its own";
    if (pinnedToOneCpu()) GTEST_SKIP() << "into ext4 the join takes the same path on any processor";
    if (::geteuid() != 0) GTEST_SKIP() << "not tested: a loop mount needs root";
    const fs::path image = root_ / "ext4.img";
    disk_ = work_ / "disk";
    fs::create_directory(disk_);
    { std::ofstream file(image, std::ios::binary); }
    fs::resize_file(image, kDiskBytes);
    const std::string make = "mkfs.ext4 -q -F " + image.string() + " >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0)
      GTEST_SKIP() << "not tested: mkfs.ext4 failed or is missing";
    const std::string mount =
        "mount -o loop " + image.string() + " " + disk_.string() + " >/dev/null 2>&1";
    if (std::system(mount.c_str()) != 0) {
      GTEST_SKIP() << "not tested: cannot mount an ext4 image on a loop device here";
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) {
      const std::string unmount = "umount " + disk_.string() + " >/dev/null 2>&1";
      if (std::system(unmount.c_str()) != 0) ::umount2(disk_.c_str(), MNT_DETACH);
    }
    FaultTest::TearDown();
  }

  // What the output occupies on the disk, and its length.
  static std::uint64_t occupied(const fs::path& file, std::uint64_t* length) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) return 0;
    *length = static_cast<std::uint64_t>(status.st_size);
    return static_cast<std::uint64_t>(status.st_blocks) * 512;
  }
  std::uint64_t freeBytes() const {
    struct statvfs room {};
    ::statvfs(disk_.c_str(), &room);
    return std::uint64_t{room.f_bavail} * room.f_frsize;
  }

  fs::path disk_;
  bool mounted_ = false;
};

TEST_F(Ext4RoomTest, OutputOccupiesNoMoreThanItsLength) {
  // more than the disk holds, twice over
  const GopFile big = writeGopFile(path("big.m2t"), 150 * kMiB);
  const std::uint64_t emptyDisk = freeBytes();
  struct Case {
    const char* name;
    std::vector<std::string> inputs;
    bool partialReservations;  // each fallocate keeps half of what it was asked and fails
    std::string ending;
    std::string tail;  // the report's last line
  };
  const Case kCases[] = {
      {"a later input is missing",
       {"big.m2t", "missing.m2t", "big.m2t"},
       false,
       "exit 10",
       cannotOpen("missing.m2t")},
      {"a later input is missing, reservations fail",
       {"big.m2t", "missing.m2t", "big.m2t"},
       true,
       "exit 10",
       cannotOpen("missing.m2t")},
      {"the first input is missing, the rest more than the disk holds",
       {"missing.m2t", "big.m2t", "big.m2t"},
       false,
       "exit 10",
       cannotOpen("missing.m2t")},
      {"the disk is full", {"big.m2t", "big.m2t"}, false, "exit 5", writeError("disk/out.m2t")},
      {"the disk is full, reservations fail",
       {"big.m2t", "big.m2t"},
       true,
       "exit 5",
       writeError("disk/out.m2t")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.partialReservations && faultShim().empty()) continue;
    std::vector<std::string> arguments{"disk/out.m2t"};
    arguments.insert(arguments.end(), c.inputs.begin(), c.inputs.end());
    RunOptions options;
    if (c.partialReservations) {
      options.environment = {"LD_PRELOAD=" + faultShim(), "GOPJOIN_FAULT_PARTIAL_RESERVE=1"};
    }
    RunResult result = run(arguments, options);
    EXPECT_EQ(result.ending, c.ending);
    ASSERT_GE(result.report.size(), c.tail.size());
    EXPECT_EQ(result.report.substr(result.report.size() - c.tail.size()), c.tail);
    std::uint64_t length = 0;
    const std::uint64_t taken = occupied(disk_ / "out.m2t", &length);
    std::printf("%s: output of %llu bytes occupies %llu\n", c.name,
                static_cast<unsigned long long>(length), static_cast<unsigned long long>(taken));
    // the blocks of its length, and the few that map them
    EXPECT_LE(taken, length + kMiB) << "the output keeps room behind its end";
    // and the file system has every other block free again
    EXPECT_GE(freeBytes() + taken + kMiB, emptyDisk);
    fs::remove(disk_ / "out.m2t");
  }
}

TEST_F(Ext4RoomTest, SigkillLeavesAtMostOneStep) {
  const GopFile big = writeGopFile(path("big.m2t"), 150 * kMiB);
  int killed = 0;
  for (int delayMilliseconds : {30, 80, 150}) {
    SCOPED_TRACE(format("SIGKILL after %d ms", delayMilliseconds));
    RunOptions options;
    options.whileRunning = [delayMilliseconds](pid_t tool) {
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMilliseconds));
      ::kill(tool, SIGKILL);
    };
    RunResult result = run({"disk/out.m2t", "big.m2t"}, options);
    std::uint64_t length = 0;
    const std::uint64_t taken = occupied(disk_ / "out.m2t", &length);
    std::printf("SIGKILL after %d ms (%s): output of %llu bytes occupies %llu\n", delayMilliseconds,
                result.ending.c_str(), static_cast<unsigned long long>(length),
                static_cast<unsigned long long>(taken));
    if (result.ending == format("signal %d", SIGKILL)) ++killed;
    EXPECT_LE(taken, length + kStep + kMiB) << "more than one reservation step behind its end";
    fs::remove(disk_ / "out.m2t");
  }
  EXPECT_GT(killed, 0) << "every join was over before SIGKILL came";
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
