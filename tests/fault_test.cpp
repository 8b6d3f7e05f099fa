// Faults provoked for real against the built gopjoin: a full disk and a
// file-size limit on the output, inputs that are not plain files, the output
// named as an input, a closed standard output, GOPs longer than the buffer
// with the peak memory they cost, and an input over 4 GiB.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

// --- helpers -----------------------------------------------------------------

using Bytes = std::string;
constexpr std::size_t kPacket = 188;

// The binary under test: GOPJOIN_BINARY when set, else the one built here.
std::string binaryPath() {
  const char* path = std::getenv("GOPJOIN_BINARY");
  return path != nullptr && *path != '\0' ? path : GOPJOIN_BUILT_BINARY;
}

// A packet in step that is not a GOP header packet; `serial` goes into
// bytes 4 to 7 so that every packet of a test differs from the others.
Bytes plainPacket(std::uint32_t serial) {
  Bytes packet(kPacket, '\xFF');
  packet[0] = '\x47';
  packet[1] = '\x01';
  for (int byte = 0; byte < 4; ++byte) packet[4 + byte] = static_cast<char>(serial >> (8 * byte));
  return packet;
}

Bytes gopHeaderPacket(std::uint32_t serial) {
  Bytes packet = plainPacket(serial);
  packet[1] = '\x41';
  packet.replace(23, 4, "\x00\x00\x01\xB3", 4);
  return packet;
}

void writeFile(const std::string& path, const Bytes& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size()) << path;
  ASSERT_EQ(std::fclose(file), 0) << path;
}

// Byte strings compared without printing megabytes of them.
::testing::AssertionResult sameBytes(const char* actualText, const char* expectedText,
                                     const Bytes& actual, const Bytes& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return ::testing::AssertionFailure()
         << actualText << " (" << actual.size() << " bytes) differs from " << expectedText << " ("
         << expected.size() << " bytes) from byte " << at;
}

Bytes readFile(const std::string& path) {
  Bytes bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return "<cannot open " + path + ">";
  char block[65536];
  std::size_t count;
  while ((count = std::fread(block, 1, sizeof block, file)) > 0) bytes.append(block, count);
  std::fclose(file);
  return bytes;
}

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kBufferBytes = 10 * kMiB;

// A GOP: its header packet and `packets - 1` plain packets, each one told
// apart by `serial` so that a misplaced byte shows.
Bytes gop(std::size_t packets, std::uint32_t* serial) {
  Bytes bytes = gopHeaderPacket((*serial)++);
  for (std::size_t packet = 1; packet < packets; ++packet) bytes += plainPacket((*serial)++);
  return bytes;
}

Bytes plainRun(std::size_t packets, std::uint32_t* serial) {
  Bytes bytes;
  bytes.reserve(packets * kPacket);
  for (std::size_t packet = 0; packet < packets; ++packet) bytes += plainPacket((*serial)++);
  return bytes;
}

// How standard output of the tool is treated.
enum class Stdout {
  kCaptured,              // read to the end
  kClosedAfterFirstLine,  // `gopjoin ... | head -n 1`
  kClosed,                // `gopjoin ... >&-`
};

struct Launch {
  std::vector<std::string> arguments;  // after the program name
  rlim_t fileSizeLimit = RLIM_INFINITY;
  bool ignoreSigxfsz = false;  // as a caller's shell may have set it
  uid_t user = 0;              // 0: as the test runs
  Stdout out = Stdout::kCaptured;
};

struct Outcome {
  std::string report;  // what standard output received (up to its close)
  int status = -1;     // exit status, or -1 when ended by a signal
  int signal = 0;
  long peakRssKiB = 0;
};

// Runs the tool in a child with the faults asked for. A child that hangs is
// ended by an alarm, which shows as a signal in the outcome.
Outcome launch(const Launch& how) {
  // The child's peak memory counts what it shares with this process when it
  // forks: hand freed heap back first, so the peak measured is the tool's.
  ::malloc_trim(0);
  int pipeEnds[2] = {-1, -1};
  if (how.out != Stdout::kClosed && ::pipe(pipeEnds) != 0) std::abort();
  pid_t child = ::fork();
  if (child < 0) std::abort();
  if (child == 0) {
    if (how.out == Stdout::kClosed) {
      ::close(STDOUT_FILENO);
    } else {
      ::dup2(pipeEnds[1], STDOUT_FILENO);
      ::close(pipeEnds[0]);
      ::close(pipeEnds[1]);
    }
    if (how.fileSizeLimit != RLIM_INFINITY) {
      struct rlimit limit = {how.fileSizeLimit, how.fileSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ::signal(SIGXFSZ, how.ignoreSigxfsz ? SIG_IGN : SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);
    if (how.user != 0 && (::setgid(how.user) != 0 || ::setuid(how.user) != 0)) ::_exit(126);
    ::alarm(120);
    std::vector<char*> argv;
    std::string program = binaryPath();
    argv.push_back(&program[0]);
    std::vector<std::string> arguments = how.arguments;
    for (std::string& argument : arguments) argv.push_back(&argument[0]);
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  Outcome outcome;
  if (how.out != Stdout::kClosed) {
    ::close(pipeEnds[1]);
    char byte;
    // one byte at a time until the first line is complete, then, for the
    // closed case, nothing more: the tool's later writes meet a closed pipe
    for (;;) {
      ssize_t count = ::read(pipeEnds[0], &byte, 1);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) break;
      outcome.report += byte;
      if (byte == '\n' && how.out == Stdout::kClosedAfterFirstLine) break;
    }
    if (how.out == Stdout::kCaptured) {
      char block[65536];
      ssize_t count;
      while ((count = ::read(pipeEnds[0], block, sizeof block)) != 0) {
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) break;
        outcome.report.append(block, static_cast<std::size_t>(count));
      }
    }
    ::close(pipeEnds[0]);
  }
  int waitStatus = 0;
  struct rusage usage {};
  while (::wait4(child, &waitStatus, 0, &usage) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(waitStatus)) outcome.status = WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) outcome.signal = WTERMSIG(waitStatus);
  outcome.peakRssKiB = usage.ru_maxrss;
  return outcome;
}

std::string hitLine(const std::string& path, std::uint64_t index) {
  char line[4096];
  std::snprintf(line, sizeof line, "%s : hit GOP Header : packet[%llX] : size[%llX]\n",
                path.c_str(), static_cast<unsigned long long>(index),
                static_cast<unsigned long long>(index * kPacket));
  return line;
}

// A fresh folder per test, removed afterwards.
class FaultTest : public ::testing::Test {
 public:
  std::string path(const std::string& name) const { return folder_ + "/" + name; }
  std::string write(const std::string& name, const Bytes& bytes) const {
    writeFile(path(name), bytes);
    return path(name);
  }

 protected:
  void SetUp() override {
    char pattern[] = "/tmp/gopjoin_fault.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string folder_;
};

// --- the output refuses part of a GOP ---------------------------------------

struct WriteFaultCase {
  const char* name;
  bool toDevFull;       // else a file under a file-size limit
  std::uint64_t limit;  // bytes the output may grow to
  bool ignoreSigxfsz;   // already ignored by the caller
  std::size_t
      longPackets;  // packets of the second GOP (several times the buffer: copied by offset)
};

TEST_F(FaultTest, OutputRefusesPartOfAGop) {
  const std::size_t kLong = 3 * kBufferBytes / kPacket;
  const WriteFaultCase kCases[] = {
      {"full disk", true, 0, false, 5},
      {"limit inside the second GOP", false, 564 + 300, false, 5},
      {"limit inside the second GOP, SIGXFSZ ignored by the caller", false, 564 + 300, true, 5},
      {"limit at the end of the first GOP", false, 564, false, 5},
      {"limit inside a GOP longer than the buffer", false, 564 + 2 * kBufferBytes, false, kLong},
  };
  for (const WriteFaultCase& testCase : kCases) {
    SCOPED_TRACE(testCase.name);
    std::uint32_t serial = 0;
    const Bytes first = gop(3, &serial);
    const Bytes second = gop(testCase.longPackets, &serial);
    const std::string input = write("in.m2t", first + second + gop(2, &serial));
    const std::string output = testCase.toDevFull ? "/dev/full" : path("out.m2t");

    Launch how;
    how.arguments = {output, input, input};
    how.fileSizeLimit = testCase.toDevFull ? RLIM_INFINITY : testCase.limit;
    how.ignoreSigxfsz = testCase.ignoreSigxfsz;
    Outcome outcome = launch(how);

    // /dev/full refuses the first GOP; a limit the second one
    std::string expected = hitLine(input, 0) + hitLine(input, 3);
    if (!testCase.toDevFull) expected += hitLine(input, testCase.longPackets);
    expected += "file write error : " + output + "\n";
    EXPECT_EQ(outcome.report, expected);
    EXPECT_EQ(outcome.status, 5);
    EXPECT_EQ(outcome.signal, 0);
    if (!testCase.toDevFull) {
      // what the output took stays, and every GOP before the failing one is whole
      EXPECT_PRED_FORMAT2(sameBytes, readFile(output), (first + second).substr(0, testCase.limit));
    }
  }
}

// --- inputs that are not plain files ----------------------------------------

struct OddInputCase {
  const char* name;
  std::function<std::string(FaultTest*)> make;  // gives the path to name
  std::function<std::string(const std::string&)> expectedReport;
};

std::string cannotOpen(const std::string& path) {
  return "file cannot open : " + path + "\n";
}

class OddInputTest : public FaultTest {};

TEST_F(OddInputTest, RefusedWithItsMessage) {
  const OddInputCase kCases[] = {
      {"a directory",
       [](FaultTest* test) {
         std::filesystem::create_directory(test->path("dir.m2t"));
         return test->path("dir.m2t");
       },
       cannotOpen},
      {"a dangling symbolic link",
       [](FaultTest* test) {
         std::filesystem::create_symlink(test->path("missing.m2t"), test->path("link.m2t"));
         return test->path("link.m2t");
       },
       cannotOpen},
      {"a device that is empty", [](FaultTest*) { return std::string("/dev/null"); },
       [](const std::string& path) { return path + " : no GOP\n"; }},
      // the tool's own memory at address 0, which is never mapped: the
      // first read fails for real
      {"a file whose reads fail", [](FaultTest*) { return std::string("/proc/self/mem"); },
       [](const std::string& path) { return "file read error : " + path + "\n"; }},
      {"a device of endless zero bytes", [](FaultTest*) { return std::string("/dev/zero"); },
       [](const std::string& path) {
         return path + " : not correct m2t data : packet[0] : size[0]\n";
       }},
  };
  for (const OddInputCase& testCase : kCases) {
    SCOPED_TRACE(testCase.name);
    std::uint32_t serial = 0;
    const Bytes earlier = gop(2, &serial);
    const std::string good = write("good.m2t", earlier + gop(2, &serial));
    const std::string odd = testCase.make(this);

    Launch how;
    how.arguments = {path("out.m2t"), good, odd, good};
    Outcome outcome = launch(how);

    EXPECT_EQ(outcome.report, hitLine(good, 0) + hitLine(good, 2) + testCase.expectedReport(odd));
    EXPECT_EQ(outcome.status, 10);
    EXPECT_PRED_FORMAT2(sameBytes, readFile(path("out.m2t")), earlier);
  }
}

// --- a FIFO as an input -------------------------------------------------------

// Feeds `bytes` into the FIFO at `path` from a child process, in pieces of odd
// sizes so that packets straddle the reads. Ends by itself if nobody reads.
pid_t feedFifo(const std::string& path, const Bytes& bytes) {
  pid_t child = ::fork();
  if (child != 0) return child;
  ::alarm(120);
  ::signal(SIGPIPE, SIG_IGN);  // the tool may stop reading early
  int fd = ::open(path.c_str(), O_WRONLY);
  if (fd < 0) ::_exit(1);
  std::size_t offset = 0;
  for (std::size_t piece = 0; offset < bytes.size(); ++piece) {
    std::size_t want = std::min<std::size_t>(piece % 3 == 0 ? 1000 : 70001, bytes.size() - offset);
    ssize_t count = ::write(fd, bytes.data() + offset, want);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) ::_exit(0);
    offset += static_cast<std::size_t>(count);
  }
  ::_exit(0);
}

struct FifoCase {
  const char* name;
  std::size_t leadingPackets;  // in front of the first GOP header packet
  std::size_t middlePackets;   // the GOP between two short ones
  std::size_t finalPackets;    // the stretch behind the last GOP header packet
  bool refused;                // the middle GOP cannot be read again from a pipe
};

TEST_F(FaultTest, FifoInput) {
  const std::size_t kLonger = kBufferBytes / kPacket + 100;
  const FifoCase kCases[] = {
      {"GOPs that fit the buffer", 4, 5000, 7, false},
      {"a leading stretch longer than the buffer", kLonger, 5000, 7, false},
      {"a final stretch longer than the buffer", 4, 5000, kLonger, false},
      {"a GOP longer than the buffer", 4, kLonger, 7, true},
  };
  for (const FifoCase& testCase : kCases) {
    SCOPED_TRACE(testCase.name);
    std::uint32_t serial = 0;
    const Bytes leading = plainRun(testCase.leadingPackets, &serial);
    const Bytes first = gop(3, &serial);
    const Bytes middle = gop(testCase.middlePackets, &serial);
    const Bytes last = gop(2, &serial);
    Bytes finalStretch = gop(testCase.finalPackets, &serial);
    finalStretch += plainPacket(serial++).substr(0, 100);
    const std::string good = write("good.m2t", first + gop(1, &serial));
    const std::string fifo = path("fifo.m2t");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    pid_t feeder = feedFifo(fifo, leading + first + middle + last + finalStretch);

    Launch how;
    how.arguments = {path("out.m2t"), good, fifo, good};
    Outcome outcome = launch(how);
    ::kill(feeder, SIGKILL);
    ::waitpid(feeder, nullptr, 0);

    std::string expected = hitLine(good, 0) + hitLine(good, 3) +
                           hitLine(fifo, testCase.leadingPackets) + hitLine(fifo, 3) +
                           hitLine(fifo, testCase.middlePackets);
    if (testCase.refused) {
      expected += fifo + " : GOP too long to join from a pipe\n";
      EXPECT_EQ(outcome.status, 10);
      EXPECT_PRED_FORMAT2(sameBytes, readFile(path("out.m2t")), first + first);
    } else {
      expected += hitLine(fifo, 2) + hitLine(good, 0) + hitLine(good, 3);
      EXPECT_EQ(outcome.status, 0);
      EXPECT_PRED_FORMAT2(sameBytes, readFile(path("out.m2t")),
                          first + first + middle + last + first);
    }
    EXPECT_EQ(outcome.report, expected);
    std::filesystem::remove(fifo);
  }
}

// --- an input without read permission --------------------------------------

TEST_F(FaultTest, InputWithoutReadPermission) {
  Launch how;
  if (::geteuid() == 0) {
    // root reads everything: run the tool as nobody, in a folder it may use
    how.user = 65534;
    ::chmod(folder_.c_str(), 0777);
    Launch probe = how;
    probe.arguments = {};
    if (launch(probe).status != 10) {
      GTEST_SKIP() << "the tool cannot be run as user 65534 here; refused reads not tested";
    }
  }
  std::uint32_t serial = 0;
  const Bytes first = gop(2, &serial);
  const std::string good = write("good.m2t", first + gop(1, &serial));
  const std::string locked = write("locked.m2t", first + gop(1, &serial));
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  ::chmod(good.c_str(), 0644);

  how.arguments = {path("out.m2t"), good, locked, good};
  Outcome outcome = launch(how);

  EXPECT_EQ(outcome.report, hitLine(good, 0) + hitLine(good, 2) + cannotOpen(locked));
  EXPECT_EQ(outcome.status, 10);
  EXPECT_PRED_FORMAT2(sameBytes, readFile(path("out.m2t")), first);
}

// --- the output named as an input ------------------------------------------

struct OutputAsInputCase {
  const char* name;
  bool hardLink;           // else a symbolic link
  bool afterEarlierInput;  // a good input has written to the output first
};

TEST_F(FaultTest, OutputNamedAsAnInput) {
  const OutputAsInputCase kCases[] = {
      {"hard link after an earlier input wrote", true, true},
      {"symbolic link after an earlier input wrote", false, true},
      {"hard link while nothing is written", true, false},
      {"symbolic link while nothing is written", false, false},
  };
  for (const OutputAsInputCase& testCase : kCases) {
    SCOPED_TRACE(testCase.name);
    std::uint32_t serial = 0;
    const Bytes first = gop(2, &serial);
    const Bytes second = gop(3, &serial);
    const std::string good = write("good.m2t", first + second + gop(1, &serial));
    const std::string output = write("out.m2t", "left from an earlier run");
    const std::string alias = path("alias.m2t");
    std::filesystem::remove(alias);
    if (testCase.hardLink) {
      std::filesystem::create_hard_link(output, alias);
    } else {
      std::filesystem::create_symlink(output, alias);
    }

    Launch how;
    if (testCase.afterEarlierInput) {
      how.arguments = {output, good, alias, good};
    } else {
      how.arguments = {output, alias, good};
    }
    // a tool that appended the output to itself would grow it without end
    how.fileSizeLimit = 1 << 20;
    Outcome outcome = launch(how);

    if (testCase.afterEarlierInput) {
      EXPECT_EQ(outcome.report, hitLine(good, 0) + hitLine(good, 2) + hitLine(good, 3) + alias +
                                    " : input is the output file\n");
      EXPECT_PRED_FORMAT2(sameBytes, readFile(output), first + second);
    } else {
      EXPECT_EQ(outcome.report, alias + " : no GOP\n");
      EXPECT_PRED_FORMAT2(sameBytes, readFile(output), "");
    }
    EXPECT_EQ(outcome.status, 10);
  }
}

// --- a closed standard output ------------------------------------------------

struct ClosedStdoutCase {
  const char* name;
  Stdout out;
  bool lastInputHasNoGop;
};

TEST_F(FaultTest, ClosedStandardOutput) {
  const ClosedStdoutCase kCases[] = {
      {"a pipe closed after the first line, every input joined", Stdout::kClosedAfterFirstLine,
       false},
      {"a pipe closed after the first line, the last input fails", Stdout::kClosedAfterFirstLine,
       true},
      {"closed outright, every input joined", Stdout::kClosed, false},
      {"closed outright, the last input fails", Stdout::kClosed, true},
  };
  // far more report than a pipe holds, so the tool writes to it after it closed
  std::uint32_t serial = 0;
  Bytes gops;
  for (int count = 0; count < 3000; ++count) gops += gop(2, &serial);
  const std::string many = write("many.m2t", gops + gop(1, &serial));
  const std::string none = write("none.m2t", plainRun(3, &serial));
  for (const ClosedStdoutCase& testCase : kCases) {
    SCOPED_TRACE(testCase.name);
    Launch how;
    how.arguments = {path("out.m2t"), many, many};
    if (testCase.lastInputHasNoGop) how.arguments.push_back(none);
    how.out = testCase.out;
    Outcome outcome = launch(how);

    EXPECT_EQ(outcome.signal, 0);
    EXPECT_EQ(outcome.status, testCase.lastInputHasNoGop ? 10 : 0);
    EXPECT_PRED_FORMAT2(sameBytes, readFile(path("out.m2t")), gops + gops);
    if (testCase.out == Stdout::kClosedAfterFirstLine) {
      EXPECT_EQ(outcome.report, hitLine(many, 0));
    }
  }
}

// --- GOPs and final stretches longer than the buffer -------------------------

// Writes a made-up input packet by packet, so that the test never holds it:
// the tool's peak memory is measured from a child of this process, and the
// child's count starts from what this process holds when it forks.
class InputWriter {
 public:
  explicit InputWriter(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {
    if (file_ == nullptr) std::abort();
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
  }
  ~InputWriter() { close(); }
  std::uint64_t offset() const { return offset_; }
  void plain(std::uint64_t packets) {
    for (std::uint64_t packet = 0; packet < packets; ++packet) put(plainPacket(serial_++));
  }
  void gop(std::uint64_t packets) {
    put(gopHeaderPacket(serial_++));
    plain(packets - 1);
  }
  void fragment(std::size_t bytes) { put(plainPacket(serial_++).substr(0, bytes)); }
  // Many plain packets fast: one block of them, written again and again.
  void plainInBulk(std::uint64_t packets) {
    constexpr std::uint64_t kBlockPackets = 1 << 16;
    Bytes block;
    block.reserve(kBlockPackets * kPacket);
    for (std::uint64_t packet = 0; packet < kBlockPackets; ++packet) {
      block += plainPacket(serial_++);
    }
    for (; packets >= kBlockPackets; packets -= kBlockPackets) put(block);
    plain(packets);
  }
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

// A stretch of an input file that the output should hold.
struct Stretch {
  std::string path;
  std::uint64_t offset;
  std::uint64_t size;
};

// The output is exactly the stretches, back to back; compared block by block.
::testing::AssertionResult outputIs(const std::string& output, const std::vector<Stretch>& parts) {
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

// The tool's resident memory stays bounded whatever the GOP length: it holds
// the buffer and copies longer GOPs from the input by offset.
constexpr long kPeakRssLimitKiB = 32 * 1024;

void expectBoundedMemory(const Outcome& outcome) {
  std::printf("peak resident memory of the tool: %ld KiB\n", outcome.peakRssKiB);
#ifdef GOPJOIN_SANITIZED_BUILD
  std::printf("note: not checked against the bound in a sanitizer build\n");
#else
  EXPECT_LT(outcome.peakRssKiB, kPeakRssLimitKiB);
#endif
}

TEST_F(FaultTest, GopsLongerThanTheBuffer) {
  const std::uint64_t kLongGop = 4 * kBufferBytes / kPacket + 11;
  const std::uint64_t kLongStretch = 3 * kBufferBytes / kPacket + 5;
  const std::string input = path("long.m2t");
  InputWriter writer(input);
  writer.plain(2);
  const std::uint64_t firstGop = writer.offset();
  writer.gop(3);
  writer.gop(kLongGop);
  writer.gop(4);
  const std::uint64_t finalStretch = writer.offset();
  writer.gop(kLongStretch);
  writer.fragment(60);
  writer.close();
  std::uint32_t serial = 0;
  const Bytes small = gop(2, &serial);
  const std::string next = write("next.m2t", small + gop(1, &serial));

  Launch how;
  how.arguments = {path("out.m2t"), input, next};
  Outcome outcome = launch(how);

  EXPECT_EQ(outcome.report, hitLine(input, 2) + hitLine(input, 3) + hitLine(input, kLongGop) +
                                hitLine(input, 4) + hitLine(next, 0) + hitLine(next, 2));
  EXPECT_EQ(outcome.status, 0);
  EXPECT_TRUE(outputIs(path("out.m2t"),
                       {{input, firstGop, finalStretch - firstGop}, {next, 0, small.size()}}));
  expectBoundedMemory(outcome);
}

// --- an input over 4 GiB ------------------------------------------------------

class BigInput : public FaultTest {};

// One input of a little over 4 GiB: its first GOP header packet 1 MiB before
// the 4 GiB mark and a GOP across the mark. Joined once as it is, then once
// more with that first header packet turned into a plain one, so that the
// first GOP header packet stands beyond 4 GiB and its offset needs 64 bits.
TEST_F(BigInput, Over4GiB) {
  const std::uint64_t k4GiB = std::uint64_t{1} << 32;
  struct statvfs disk;
  ASSERT_EQ(::statvfs(folder_.c_str(), &disk), 0);
  const std::uint64_t room = std::uint64_t{disk.f_bavail} * disk.f_frsize;
  if (room < k4GiB + 1024 * kMiB) {
    GTEST_SKIP() << "not tested: " << folder_ << " has " << room / kMiB
                 << " MiB free, the input over 4 GiB needs about 5 GiB";
  }
  const std::string input = path("big.m2t");
  InputWriter writer(input);
  writer.plainInBulk((k4GiB - kMiB) / kPacket);
  const std::uint64_t first = writer.offset();
  writer.gop(2 * kMiB / kPacket);
  const std::uint64_t second = writer.offset();
  writer.gop(kMiB / kPacket);
  const std::uint64_t third = writer.offset();
  writer.gop(100);
  writer.fragment(150);
  writer.close();
  ASSERT_LT(first, k4GiB);
  ASSERT_GT(second, k4GiB);

  Launch how;
  how.arguments = {path("out.m2t"), input};
  Outcome outcome = launch(how);
  EXPECT_EQ(outcome.report, hitLine(input, first / kPacket) +
                                hitLine(input, (second - first) / kPacket) +
                                hitLine(input, (third - second) / kPacket));
  EXPECT_EQ(outcome.status, 0);
  EXPECT_TRUE(outputIs(path("out.m2t"), {{input, first, third - first}}));
  expectBoundedMemory(outcome);

  // byte 1 of a plain packet: no payload unit start
  std::FILE* file = std::fopen(input.c_str(), "r+b");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(::fseeko(file, static_cast<off_t>(first + 1), SEEK_SET), 0);
  ASSERT_EQ(std::fputc(0x01, file), 0x01);
  ASSERT_EQ(std::fclose(file), 0);

  outcome = launch(how);
  const std::string beyond = hitLine(input, second / kPacket);
  EXPECT_NE(beyond.find("size[1000"), std::string::npos) << beyond;
  EXPECT_EQ(outcome.report, beyond + hitLine(input, (third - second) / kPacket));
  EXPECT_EQ(outcome.status, 0);
  EXPECT_TRUE(outputIs(path("out.m2t"), {{input, second, third - second}}));
  expectBoundedMemory(outcome);
}

}  // namespace
