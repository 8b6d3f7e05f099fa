// Faults of the files a run is given, provoked for real against the built
// gopjoin beyond what the end-to-end tests cover: the output refusing part
// of a GOP (a file-size limit with SIGXFSZ left to the tool, a limit and a
// full device met by a GOP longer than the buffer), a cut back that fails,
// inputs that are not plain files, an input that another user cannot read,
// and a standard output closed after one line or closed outright. The
// signals, the search and its copies, the room on the disk and the big
// inputs have files of their own (signal_test.cpp, copy_test.cpp,
// room_test.cpp, big_input_test.cpp).
#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/gop_files.h"

namespace {

using namespace e2e;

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
    // written through, the output that refuses part of the GOP being read
    // is cut back to its last whole GOP and the input goes on from memory
    options.leavesForcedPath = "the output refuses part of the GOP being read";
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
  // found, but refused when it is opened before the output is made
  expectRun({"out.m2t", "first.m2t", "locked.m2t", "later.m2t"}, cannotOpen("locked.m2t"),
            "exit 10", options);
  EXPECT_FALSE(exists("out.m2t"));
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

// --- a cut back that fails ------------------------------------------------------

// A cut back to the last whole GOP that fails leaves part of a GOP in the
// output: that is a write error, and the run ends with status 5. Which cut a
// run makes follows its read path, so each test holds on the path it names,
// which its variant forces.
class FailedCutBackIsAWriteError : public FaultTest {
 protected:
  void SetUp() override {
    FaultTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    if (faultShim().empty()) GTEST_SKIP() << "needs the Linux fault shim";
    write("next.m2t", packets("G..G"));
  }
  std::string cutFails() const { return "GOPJOIN_FAULT_CUT_PATH=" + path("out.m2t").string(); }
};

// Written through, part of the GOP being read is in the output when it turns
// out bad or unfinished.
TEST_F(FailedCutBackIsAWriteError, WrittenThrough) {
  if (readMode() != ReadMode::kWrittenThrough) {
    GTEST_SKIP() << holdsOnlyOn({ReadMode::kWrittenThrough},
                                "a cut back of blocks written through");
  }
  const std::string seekFails = "GOPJOIN_FAULT_SEEK_PATH=" + path("out.m2t").string();
  // GOPs longer than a block written through (1 MiB), so that part of the
  // GOP being read is in the output when the input ends
  const std::size_t kLong = 7000;
  struct Case {
    const char* name;
    std::string layout;
    std::string fault;
    std::string tail;
  };
  const std::string bad = "G..G" + plains(kLong) + "X";
  const std::string stretch = "G..G" + plains(kLong);
  const Case kCases[] = {
      {"bad packet inside a GOP, the cut fails", bad, cutFails(),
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
}

// Beside the search, a copy that meets a read error inside a GOP has put
// part of it in the output.
TEST_F(FailedCutBackIsAWriteError, BesideTheSearch) {
  if (readMode() != ReadMode::kBesideSearch) {
    GTEST_SKIP() << holdsOnlyOn({ReadMode::kBesideSearch},
                                "a cut back after a copy beside the search");
  }
  const GopFile input = writeGopFile(path("in.m2t"), 8 * kMiB);
  const std::size_t middle = input.gopSizes.size() / 2;
  const std::uint64_t badOffset =
      std::uint64_t{input.headers[middle]} * kPacketSize + input.gopSizes[middle] / 2;
  RunOptions options;
  options.environment = {"LD_PRELOAD=" + faultShim(),
                         "GOPJOIN_FAULT_READ_PATH=" + path("in.m2t").string(),
                         "GOPJOIN_FAULT_READ_OFFSET=" + std::to_string(badOffset),
                         "GOPJOIN_FAULT_COPY_ONLY=1", cutFails()};
  const std::vector<std::size_t> reported(input.headers.begin(),
                                          input.headers.begin() + middle + 2);
  expectRun({"out.m2t", "in.m2t", "next.m2t"},
            hits("in.m2t", reported) + readError("in.m2t") + writeError("out.m2t"), "exit 5",
            options);
}

}  // namespace
