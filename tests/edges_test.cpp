// The promises at the edges of a run, tried for real against the built
// gopjoin: standard output that is an input, the output itself (a pipe, a
// file, a file appended to) or the stream the report would put into a
// recording, too little memory for the buffers, too few descriptors, a FAT
// card mounted through FUSE whose every spelling of a name has an inode of
// its own, an overlay mount that shows a layer's file under another
// identity, and two runs into one output. Each refusal touches no file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/mounts.h"

namespace {

using namespace e2e;

constexpr long long kMiB = 1 << 20;

std::string notEnoughMemory() {
  return "not enough memory\n";
}
// Whether process `pid`, once it runs the tool (before that it holds what
// the test holds), holds a descriptor on the file at `path` (Linux).
bool holdsOpen(pid_t pid, const fs::path& path) {
  std::error_code error;
  const std::string process = "/proc/" + std::to_string(pid);
  // under qemu-user the process's program is qemu (a runner of one word)
  const std::string program = runsUnderQemu() ? runner() : binaryUnderTest();
  if (fs::read_symlink(process + "/exe", error) != fs::canonical(program, error)) {
    return false;
  }
  const fs::path wanted = fs::canonical(path, error);
  for (const fs::directory_entry& entry : fs::directory_iterator(process + "/fd", error)) {
    std::error_code linkError;
    if (fs::read_symlink(entry.path(), linkError) == wanted) return true;
  }
  return false;
}

std::string inUse(const std::string& path) {
  return "file is in use : " + path + "\n";
}

class EdgesTest : public Gopjoin {
 protected:
  // Runs with standard output opened on `file` with `flags` (a shell's `>>`
  // is O_WRONLY | O_APPEND), standard error captured.
  RunResult runInto(const std::vector<std::string>& arguments, const std::string& file, int flags,
                    RunOptions options = {}) {
    options.reportFile = path(file);
    options.reportFileFlags = flags;
    return runGopjoin(work_, root_, arguments, options);
  }

  // A second run while a first one holds its output.
  struct SecondRun {
    const char* name;
    std::string output;          // of the second run
    std::string standardOutput;  // "": captured; else appended to
  };
  // A run into `firstOutput` waits on a slow FIFO, its output locked and
  // emptied; each second run, into the same file by another name, must stop
  // before it empties it, and the first run's join comes out exact.
  void expectSecondRunsRefused(const std::string& firstOutput, const std::vector<SecondRun>& cases,
                               const std::string& link);
};

constexpr int kAppend = O_WRONLY | O_APPEND;  // `>> file`
constexpr int kReadWrite = O_RDWR;            // `<> file`: opened as it is, not emptied

// --- standard output that is an input -----------------------------------------

// `gopjoin out.m2t b.m2t >> b.m2t` would append the report to the recording:
// refused on standard error before anything is opened for writing.
TEST_F(EdgesTest, StandardOutputThatIsAnInputIsRefused) {
  if (!runsNatively()) GTEST_SKIP() << "needs POSIX redirections";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string standardOutput;  // the file standard output is opened on
    int flags;
    std::string refused;  // the input named in the refusal
  };
  const Case kCases[] = {
      {"appended to the input, a new output",
       {"out.m2t", "a.m2t", "b.m2t"},
       "b.m2t",
       kAppend,
       "b.m2t"},
      {"appended to the input, an existing output",
       {"old.m2t", "b.m2t"},
       "b.m2t",
       kAppend,
       "b.m2t"},
      {"appended to a hard link of the input", {"out.m2t", "b.m2t"}, "link.m2t", kAppend, "b.m2t"},
      {"the input by another spelling",
       {"out.m2t", "a.m2t", "./sub/../b.m2t"},
       "b.m2t",
       kAppend,
       "./sub/../b.m2t"},
      {"opened for reading and writing", {"out.m2t", "b.m2t"}, "b.m2t", kReadWrite, "b.m2t"},
      {"the output is standard output", {"/dev/stdout", "b.m2t"}, "b.m2t", kAppend, "b.m2t"},
      {"the output and standard output the input", {"b.m2t", "b.m2t"}, "b.m2t", kAppend, "b.m2t"},
  };
  const Bytes a = packets("..G..G.G.");
  const Bytes b = packets("G...G..G..", 50);
  const Bytes old = packets("G..G", 90);
  fs::create_directory(path("sub"));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    write({{"a.m2t", a}, {"b.m2t", b}, {"old.m2t", old}});
    fs::remove(path("link.m2t"));
    makeHardLink(path("b.m2t"), path("link.m2t"));
    fs::remove(path("out.m2t"));
    RunResult result = runInto(c.arguments, c.standardOutput, c.flags);
    EXPECT_EQ(result.ending, "exit 10");
    EXPECT_EQ(result.errors, isOutput(c.refused));
    EXPECT_TRUE(sameBytes(read("a.m2t"), a));
    EXPECT_TRUE(sameBytes(read("b.m2t"), b));
    EXPECT_TRUE(sameBytes(read("old.m2t"), old));
    EXPECT_FALSE(exists("out.m2t"));
  }
}

// --- the report's own stream ------------------------------------------------------

std::string reportIsOutput(const std::string& output) {
  return output + " : report is the output file\n";
}

// With standard output as the output the report goes to standard error. When
// that is an input (`2>> a.m2t`) or the output itself (`> out.m2t 2>&1`, the
// common habit), the report would land in a recording: refused before anything
// is written. The refusal's line goes where it lands in no recording; when
// there is no such place, into an output that holds nothing yet, else nowhere.
TEST_F(EdgesTest, ReportIntoARecordingIsRefused) {
  if (!runsNatively()) GTEST_SKIP() << "needs POSIX redirections";
  constexpr int kCreate = O_WRONLY | O_TRUNC;  // `> file`
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string standardOutput;  // opened with `flags`; "": a pipe read to its end (`| cat`)
    int flags;
    std::string errors;  // "": `2>&1`; else the file standard error is appended to
    std::string ending;
    Files after;        // what these files hold after the run
    bool outMade;       // out.m2t exists after the run
    std::string piped;  // what came down the pipe
  };
  const Bytes a = packets("..G..G.G.");
  const Bytes b = packets("G...G..G..", 50);
  const Bytes coll = packets("G..G..G", 90);  // a recording, appended to
  const std::string joinedA = hits("a.m2t", {2, 5, 7});
  const Case kCases[] = {
      {"/dev/stdout > out.m2t 2>&1",
       {"/dev/stdout", "a.m2t", "b.m2t"},
       "out.m2t",
       kCreate,
       "",
       "exit 10",
       {{"out.m2t", reportIsOutput("/dev/stdout")}},
       true,
       ""},
      {"/dev/stdout >> coll.m2t 2>&1: the recording is left as it was",
       {"/dev/stdout", "a.m2t"},
       "coll.m2t",
       kAppend,
       "",
       "exit 10",
       {{"coll.m2t", coll}},
       false,
       ""},
      {"the output by its name > out.m2t 2>&1",
       {"out.m2t", "a.m2t"},
       "out.m2t",
       kCreate,
       "",
       "exit 10",
       {{"out.m2t", reportIsOutput("out.m2t")}},
       true,
       ""},
      {"/dev/stdout >> coll.m2t 2>> coll.m2t, each opened apart",
       {"/dev/stdout", "a.m2t"},
       "coll.m2t",
       kAppend,
       "coll.m2t",
       "exit 10",
       {{"coll.m2t", coll}},
       false,
       ""},
      {"/dev/stdout 2>&1 into a pipe",
       {"/dev/stdout", "a.m2t"},
       "",
       0,
       "",
       "exit 10",
       {},
       false,
       reportIsOutput("/dev/stdout")},
      {"/dev/stdout > out.m2t 2>> a.m2t: the line has no place",
       {"/dev/stdout", "a.m2t", "b.m2t"},
       "out.m2t",
       kCreate,
       "a.m2t",
       "exit 10",
       {{"out.m2t", ""}},
       true,
       ""},
      {"out.m2t a.m2t >> a.m2t 2>&1: the line has no place",
       {"out.m2t", "b.m2t", "a.m2t"},
       "a.m2t",
       kAppend,
       "",
       "exit 10",
       {},
       false,
       ""},
      {"/dev/stdout > /dev/null 2>&1: a device keeps nothing",
       {"/dev/stdout", "a.m2t"},
       "/dev/null",
       O_WRONLY,
       "",
       "exit 0",
       {},
       false,
       ""},
      {"out.m2t > log 2>> a.m2t: standard error carries nothing",
       {"out.m2t", "a.m2t"},
       "log.txt",
       kCreate,
       "a.m2t",
       "exit 0",
       {{"log.txt", joinedA}, {"out.m2t", packetRange(a, 2, 7)}},
       true,
       ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    write({{"a.m2t", a}, {"b.m2t", b}, {"coll.m2t", coll}});
    fs::remove(path("out.m2t"));
    fs::remove(path("log.txt"));
    RunOptions options;
    if (c.standardOutput.empty()) {
      options.reportThroughPipe = true;
    } else {
      options.reportFile =
          c.standardOutput == "/dev/null" ? fs::path("/dev/null") : path(c.standardOutput);
      options.reportFileFlags = c.flags;
    }
    if (c.errors.empty()) {
      options.errorsToReport = true;
    } else {
      options.errorsFile = path(c.errors);
      options.errorsFileFlags = kAppend;
    }
    RunResult result = runGopjoin(work_, root_, c.arguments, options);
    EXPECT_EQ(result.ending, c.ending);
    if (c.standardOutput.empty()) {
      EXPECT_EQ(result.report, c.piped);
    }
    Files expected{{"a.m2t", a}, {"b.m2t", b}, {"coll.m2t", coll}};
    for (const auto& [name, bytes] : c.after) {
      bool replaced = false;
      for (auto& [expectedName, expectedBytes] : expected) {
        if (expectedName == name) {
          expectedBytes = bytes;
          replaced = true;
        }
      }
      if (!replaced) expected.emplace_back(name, bytes);
    }
    for (const auto& [name, bytes] : expected) {
      EXPECT_TRUE(sameBytes(read(name), bytes)) << name;
    }
    EXPECT_EQ(exists("out.m2t"), c.outMade);
  }
}

// --- standard output as the output: the shell's descriptor, in its mode --------

// `gopjoin /dev/stdout a.m2t >> coll.m2t` appends, as `cat` does; what the run
// cuts back never goes below the length the file had when it started.
TEST_F(EdgesTest, StandardOutputAppendedTo) {
  if (!runsNatively()) GTEST_SKIP() << "needs /dev/stdout and POSIX redirections";
  const Bytes before = packets("G..G..G", 7);  // what coll.m2t held
  const Bytes a = packets("..G..G.G.", 100);
  const Bytes bad = packets("G...G.." + std::string("G.X.G."), 200);  // fails in its 3rd GOP
  const Bytes badFirst = packets("G..X.G.", 300);                     // fails in its 1st GOP
  write({{"a.m2t", a}, {"bad.m2t", bad}, {"bad-first.m2t", badFirst}});
  struct Case {
    const char* name;
    std::string output;
    std::vector<std::string> inputs;
    long long fileSizeLimit;  // -1 none
    std::string report;       // on standard error
    std::string ending;
    Bytes appended;  // what coll.m2t holds behind `before`
  };
  const std::string joinedA = hits("a.m2t", {2, 5, 7});
  const Case kCases[] = {
      {"/dev/stdout", "/dev/stdout", {"a.m2t"}, -1, joinedA, "exit 0", packetRange(a, 2, 7)},
      {"/dev/fd/1",
       "/dev/fd/1",
       {"a.m2t", "a.m2t"},
       -1,
       joinedA + joinedA,
       "exit 0",
       packetRange(a, 2, 7) + packetRange(a, 2, 7)},
      {"/proc/self/fd/1",
       "/proc/self/fd/1",
       {"a.m2t"},
       -1,
       joinedA,
       "exit 0",
       packetRange(a, 2, 7)},
      {"the file by its name", "coll.m2t", {"a.m2t"}, -1, joinedA, "exit 0", packetRange(a, 2, 7)},
      {"a bad packet in a later GOP: back to the last whole GOP",
       "/dev/stdout",
       {"a.m2t", "bad.m2t"},
       -1,
       joinedA + hits("bad.m2t", {0, 4, 7}) + notM2t("bad.m2t", 2),
       "exit 10",
       packetRange(a, 2, 7) + packetRange(bad, 0, 7)},
      {"a bad packet in the first GOP: back to where the run started",
       "/dev/stdout",
       {"bad-first.m2t", "a.m2t"},
       -1,
       hit("bad-first.m2t", 0) + notM2t("bad-first.m2t", 3),
       "exit 10",
       {}},
      {"a file-size limit inside the first GOP",
       "/dev/stdout",
       {"a.m2t"},
       static_cast<long long>(before.size() + kPacketSize),
       hits("a.m2t", {2, 5}) + writeError("/dev/stdout"),
       "exit 5",
       {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    write("coll.m2t", before);
    std::vector<std::string> arguments{c.output};
    arguments.insert(arguments.end(), c.inputs.begin(), c.inputs.end());
    RunOptions options;
    options.fileSizeLimit = c.fileSizeLimit;
    RunResult result = runInto(arguments, "coll.m2t", kAppend, options);
    EXPECT_EQ(result.ending, c.ending);
    EXPECT_EQ(result.errors, c.report);
    EXPECT_TRUE(sameBytes(read("coll.m2t"), before + c.appended));
  }
}

// The output is standard output (a pipe or a file): the stream holds GOPs
// only, and the report goes to standard error.
TEST_F(EdgesTest, StandardOutputAsTheOutput) {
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

// --- too little memory ----------------------------------------------------------

// The smallest address-space limit (`ulimit -v`) under which the tool starts
// and prints its usage: what it needs without its buffers. 0 when even
// 256 MiB is not enough (a build that maps much more).
long long smallestStartingLimit(const fs::path& folder, const fs::path& captureFolder) {
  auto starts = [&](long long limit) {
    RunOptions options;
    options.addressSpaceLimit = limit;
    RunResult result = runGopjoin(folder, captureFolder, {}, options);
    return result.ending == "exit 10" && result.report == kUsage;
  };
  long long low = kMiB;  // too little for any process
  long long high = 256 * kMiB;
  if (!starts(high)) return 0;
  while (high - low > 64 * 1024) {
    const long long middle = low + (high - low) / 2;
    (starts(middle) ? high : low) = middle;
  }
  return high;
}

// With too little memory for its buffers the run says so and touches no
// file: an existing output keeps its bytes, a missing one is not made.
TEST_F(EdgesTest, TooLittleMemoryTouchesNoFile) {
  if (!runsNatively()) GTEST_SKIP() << "needs POSIX resource limits";
  if (runsUnderQemu())
    GTEST_SKIP() << "qemu-user maps the guest's address space itself: the limit stops qemu";
#ifdef GOPJOIN_SANITIZED_BUILD
  GTEST_SKIP() << "a sanitizer build maps its shadow memory: no limit tells its buffers apart";
#endif
  const long long starting = smallestStartingLimit(work_, root_);
  if (starting == 0) GTEST_SKIP() << "the tool does not start within 256 MiB of address space";
  // room to start and print a line, not for the 11 MiB of buffers
  const long long tight = starting + 4 * kMiB;
  std::printf("the tool starts within %lld KiB; tested with %lld KiB\n", starting / 1024,
              tight / 1024);
  const Bytes a = packets("..G..G.G.", 100);
  const Bytes existing = packets("G..G", 5);
  write("a.m2t", a);
  struct Case {
    const char* name;
    std::string output;
    bool outputExists;
  };
  const Case kCases[] = {
      {"an existing output", "out.m2t", true},
      {"a new output", "new.m2t", false},
      {"standard output appended to", "/dev/stdout", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    write({{"out.m2t", existing}, {"coll.m2t", existing}});
    fs::remove(path("new.m2t"));
    RunOptions options;
    options.addressSpaceLimit = tight;
    RunResult result;
    if (c.output == "/dev/stdout") {
      result = runInto({c.output, "a.m2t"}, "coll.m2t", kAppend, options);
      EXPECT_EQ(result.errors, notEnoughMemory());
    } else {
      result = run({c.output, "a.m2t"}, options);
      EXPECT_EQ(result.report, notEnoughMemory());
    }
    EXPECT_EQ(result.ending, "exit 5");
    EXPECT_TRUE(sameBytes(read("out.m2t"), existing));
    EXPECT_TRUE(sameBytes(read("coll.m2t"), existing));
    EXPECT_FALSE(exists("new.m2t"));
    EXPECT_TRUE(sameBytes(read("a.m2t"), a));
  }
  // the limit is tight for the buffers only: with room for them the join runs
  RunOptions roomy;
  roomy.addressSpaceLimit = starting + 64 * kMiB;
  expectRun({"out.m2t", "a.m2t"}, hits("a.m2t", {2, 5, 7}), "exit 0", roomy);
  EXPECT_TRUE(sameBytes(read("out.m2t"), packetRange(a, 2, 7)));
}

// --- a FAT card through FUSE ------------------------------------------------------

// An exFAT file system in an image, on a loop device, mounted with exfat-fuse
// (as many Linux systems mount camcorder cards): every spelling of a name
// gets an inode number of its own there.
class FuseCardTest : public EdgesTest {
 protected:
  void SetUp() override {
    EdgesTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    if (!runsNatively()) GTEST_SKIP() << "needs Linux mounts";
    card_ = Mount::image("exfat", root_ / "card.img", path("card"), 32);
    if (!card_->reason().empty()) GTEST_SKIP() << card_->reason();
  }
  void TearDown() override {
    card_.reset();
    EdgesTest::TearDown();
  }
  std::optional<Mount> card_;
};

// `gopjoin card/00001.mts card/00001.MTS card/00002.MTS` would empty the
// recording and write the join over it.
TEST_F(FuseCardTest, AnotherSpellingOfAnInputIsRefused) {
  const Bytes recording = packets("..G..G.G.", 400);
  const Bytes second = packets("G..G...G", 500);
  write({{"card/00001.MTS", recording}, {"card/00002.MTS", second}});
  struct stat upper;
  struct stat lower;
  ASSERT_EQ(::stat(path("card/00001.MTS").c_str(), &upper), 0);
  ASSERT_EQ(::stat(path("card/00001.mts").c_str(), &lower), 0) << "the card is case-sensitive";
  if (upper.st_ino == lower.st_ino) {
    std::printf("each spelling has the same inode here: the ids alone would tell\n");
  }
  // the output another spelling of the recording
  expectRun({"card/00001.mts", "card/00001.MTS", "card/00002.MTS"}, isOutput("card/00001.MTS"),
            "exit 10");
  EXPECT_TRUE(sameBytes(read("card/00001.MTS"), recording));
  // standard output appended to another spelling of the recording
  RunResult result = runInto({"out.m2t", "card/00001.MTS"}, "card/00001.mts", kAppend);
  EXPECT_EQ(result.ending, "exit 10");
  EXPECT_EQ(result.errors, isOutput("card/00001.MTS"));
  EXPECT_TRUE(sameBytes(read("card/00001.MTS"), recording));
  EXPECT_FALSE(exists("out.m2t"));
  // a join into a new file on the card goes ahead
  expectRun({"card/joined.mts", "card/00001.MTS", "card/00002.MTS"},
            hits("card/00001.MTS", {2, 5, 7}) + hits("card/00002.MTS", {0, 3, 7}), "exit 0");
  EXPECT_TRUE(
      sameBytes(read("card/joined.mts"), packetRange(recording, 2, 7) + packetRange(second, 0, 7)));
}

// Each check of a run asks the same rule whether two names are one file: on
// the card a name in another case is, also while it is empty. A new output
// named again as an input is no input that opens: refused before it is made.
TEST_F(FuseCardTest, AnotherSpellingIsTheSameFileEverywhere) {
  struct Case {
    const char* name;
    Files before;  // on the card, besides a.m2t and b.m2t there
    std::vector<std::string> arguments;
    std::string standardOutput;  // appended to; "": captured
    std::string errors;          // appended to; "": captured
    std::string report;          // what the captured stream shows
    Files after;                 // what these files hold after the run
  };
  const Bytes a = packets("..G..G.G.", 400);
  const Bytes b = packets("G..G...G", 500);
  const Bytes coll = packets("G..G..G", 600);
  const Case kCases[] = {
      {"a new output named again as a later input",
       {},
       {"card/NEW.M2T", "card/a.m2t", "card/new.m2t"},
       "",
       "",
       cannotOpen("card/new.m2t"),
       {}},
      {"standard output appended to the empty output",
       {{"card/o.m2t", ""}},
       {"card/O.M2T", "card/a.m2t", "card/b.m2t"},
       "card/o.m2t",
       "",
       reportIsOutput("card/O.M2T"),
       {{"card/o.m2t", ""}}},
      {"standard output appended to the output, a recording",
       {{"card/o.m2t", coll}},
       {"card/O.M2T", "card/a.m2t"},
       "card/o.m2t",
       "",
       reportIsOutput("card/O.M2T"),
       {{"card/o.m2t", coll}}},
      {"standard error into the output, standard output",
       {{"card/x.m2t", coll}},
       {"/dev/stdout", "card/a.m2t"},
       "card/x.m2t",
       "card/X.M2T",
       "",
       {{"card/x.m2t", coll}}},
      {"standard output into an empty input",
       {{"card/e.m2t", ""}},
       {"out.m2t", "card/e.m2t"},
       "card/E.M2T",
       "",
       isOutput("card/e.m2t"),
       {{"card/e.m2t", ""}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"card/NEW.M2T", "card/o.m2t", "card/x.m2t", "card/e.m2t"}) {
      fs::remove(path(name));
    }
    fs::remove(path("out.m2t"));
    write({{"card/a.m2t", a}, {"card/b.m2t", b}});
    write(c.before);
    RunOptions options;
    // a run that reads its own output must stop, not fill the card
    options.fileSizeLimit = 4 * kMiB;
    if (!c.standardOutput.empty()) {
      options.reportFile = path(c.standardOutput);
      options.reportFileFlags = kAppend;
    }
    if (!c.errors.empty()) {
      options.errorsFile = path(c.errors);
      options.errorsFileFlags = kAppend;
    }
    RunResult result = runGopjoin(work_, root_, c.arguments, options);
    EXPECT_EQ(result.ending, "exit 10");
    EXPECT_EQ(c.standardOutput.empty() ? result.report : result.errors, c.report);
    EXPECT_TRUE(sameBytes(read("card/a.m2t"), a));
    EXPECT_TRUE(sameBytes(read("card/b.m2t"), b));
    for (const auto& [name, bytes] : c.after) {
      EXPECT_TRUE(sameBytes(read(name), bytes)) << name;
    }
    EXPECT_FALSE(exists("out.m2t"));
    EXPECT_FALSE(exists("card/NEW.M2T"));
  }
}

// --- an overlay mount ---------------------------------------------------------------

// An overlay mount (as containers use) over two folders of the test: the
// mount shows each file under a device of its own, with the file number of
// the layer's file, or of the one it was copied up from.
class OverlayTest : public EdgesTest {
 protected:
  void SetUp() override {
    EdgesTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    if (!runsNatively()) GTEST_SKIP() << "needs Linux mounts";
    if (geteuid() != 0) GTEST_SKIP() << "not tested: an overlay mount needs root";
    for (const char* folder : {"lower", "upper", "layers-work", "merged"}) {
      fs::create_directory(path(folder));
    }
  }
  void TearDown() override {
    overlay_.reset();
    EdgesTest::TearDown();
  }
  // Mounts the layers as they are now: they are not to change while mounted.
  // Empty when mounted; else why not.
  std::string mount() {
    overlay_ = Mount::overlay(path("merged"), path("lower"), path("upper"), path("layers-work"));
    return overlay_->reason();
  }
  void unmount() { overlay_.reset(); }
  std::optional<Mount> overlay_;
};

// Writing the output through one side would empty the input on the other:
// refused before anything is emptied, whichever side is which.
TEST_F(OverlayTest, TheSameFileThroughTheMountIsRefused) {
  struct Case {
    const char* name;
    std::string layerFile;  // made in a layer before the mount
    bool copiedUp;          // opened for writing through the mount first
    std::vector<std::string> arguments;
    std::string report;
    std::string ending;
    std::string kept;  // the file that must keep its bytes
  };
  const Bytes a = packets("..G..G.G.", 700);
  const Bytes y = packets("G..G...G", 800);
  const Case kCases[] = {
      {"the upper layer's file, through the mount",
       "upper/y.m2t",
       false,
       {"upper/y.m2t", "merged/y.m2t"},
       isOutput("merged/y.m2t"),
       "exit 10",
       "upper/y.m2t"},
      {"the lower layer's file, through the mount",
       "lower/y.m2t",
       false,
       {"lower/y.m2t", "merged/y.m2t"},
       isOutput("merged/y.m2t"),
       "exit 10",
       "lower/y.m2t"},
      {"the output through the mount, the upper layer's file",
       "upper/y.m2t",
       false,
       {"merged/y.m2t", "upper/y.m2t"},
       isOutput("upper/y.m2t"),
       "exit 10",
       "upper/y.m2t"},
      {"a file copied up, through the mount",
       "lower/y.m2t",
       true,
       {"upper/y.m2t", "merged/y.m2t"},
       isOutput("merged/y.m2t"),
       "exit 10",
       "upper/y.m2t"},
      {"a new output through the mount, a later input through the upper layer",
       "",
       false,
       {"merged/new.m2t", "a.m2t", "upper/new.m2t"},
       cannotOpen("upper/new.m2t"),
       "exit 10",
       "a.m2t"},
      {"a join through the mount",
       "lower/y.m2t",
       false,
       {"merged/joined.m2t", "merged/y.m2t"},
       hits("merged/y.m2t", {0, 3, 7}),
       "exit 0",
       "lower/y.m2t"},
  };
  write("a.m2t", a);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    unmount();
    for (const char* folder : {"lower", "upper", "layers-work"}) {
      fs::remove_all(path(folder));
      fs::create_directory(path(folder));
    }
    if (!c.layerFile.empty()) write(c.layerFile, y);
    const std::string notMounted = mount();
    if (!notMounted.empty()) GTEST_SKIP() << notMounted;
    if (c.copiedUp) {
      const int fd = ::open(path("merged/y.m2t").c_str(), O_WRONLY | O_APPEND);
      ASSERT_GE(fd, 0);
      ::close(fd);
      struct stat merged;
      struct stat upper;
      ASSERT_EQ(::stat(path("merged/y.m2t").c_str(), &merged), 0);
      ASSERT_EQ(::stat(path("upper/y.m2t").c_str(), &upper), 0) << "not copied up";
      if (merged.st_ino == upper.st_ino) {
        std::printf("the copy keeps its own file number here: the number alone would tell\n");
      }
    }
    RunOptions options;
    // a run that reads its own output must stop, not fill the disk
    options.fileSizeLimit = 4 * kMiB;
    expectRun(c.arguments, c.report, c.ending, options);
    EXPECT_TRUE(sameBytes(read(c.kept), c.kept == "a.m2t" ? a : y));
    if (c.arguments[1] == "a.m2t") {
      EXPECT_FALSE(exists("merged/new.m2t"));
    }
  }
}

// --- one length and one time where the file ids are sound ----------------------

// `cp -p`, `touch -r` and an archive's files give another file the length and
// the modification time of a part. On ext4 the file ids tell the two apart:
// a run into that file is no run into the part, and it joins.
TEST_F(EdgesTest, TwinOfAPartOnExt4IsJoinedInto) {
  if (!runsNatively()) GTEST_SKIP() << "needs Linux mounts";
  Mount disk = Mount::image("ext4", root_ / "ext4.img", path("disk"), 32);
  if (!disk.reason().empty()) GTEST_SKIP() << disk.reason();
  const Bytes part = packets("..G..G.G.");
  write("disk/p1.m2t", part);
  // a download of the same length that never finished: no stream
  write("disk/twin.m2t", Bytes(part.size(), '\0'));
  const struct timespec times[2] = {{1798000000, 0}, {1798000000, 0}};
  for (const char* name : {"disk/p1.m2t", "disk/twin.m2t"}) {
    ASSERT_EQ(::utimensat(AT_FDCWD, path(name).c_str(), times, 0), 0);
  }
  expectRun({"disk/twin.m2t", "disk/p1.m2t"}, hits("disk/p1.m2t", {2, 5, 7}), "exit 0");
  EXPECT_TRUE(sameBytes(read("disk/twin.m2t"), packetRange(part, 2, 7)));
  EXPECT_TRUE(sameBytes(read("disk/p1.m2t"), part));
}

// --- block devices ---------------------------------------------------------------

// A block device keeps what is written to it as a file does, whichever node
// names it, and a loop device is its backing file under another name: each
// run that would write into a device it reads, or into the file behind it,
// or put its report there, is refused before anything is written.
TEST_F(EdgesTest, BlockDeviceIsTheDeviceItNames) {
  if (!runsNatively()) GTEST_SKIP() << "needs Linux loop devices";
  // a part in an image of whole sectors, as a card's
  Bytes image = packets("..G..G.G.", 300);
  image.resize(64 << 10, '\0');
  write("img", image);
  LoopDevice loop(path("img"));
  if (!loop.reason().empty()) GTEST_SKIP() << loop.reason();
  const std::string device = loop.device();
  struct stat status;
  ASSERT_EQ(::stat(device.c_str(), &status), 0);
  ASSERT_EQ(::mknod(path("alias").c_str(), S_IFBLK | 0600, status.st_rdev), 0);
  const Bytes p2 = packets("..G..G.G.", 100);
  write("p2.m2t", p2);
  constexpr int kCreate = O_WRONLY | O_TRUNC;  // `> file`
  struct Case {
    const char* name;
    std::vector<std::string> arguments;  // "D": the device
    std::string standardOutput;          // "": captured; "D": the device
    int flags;
    std::string standardError;    // "": captured; "D": the device; "&1": standard output
    std::string refusedInReport;  // the input named in the refusal, on standard output
    std::string refusedInErrors;  // or on standard error
  };
  const Case kCases[] = {
      {"the report appended to an input", {"joined.m2t", "D"}, "D", kAppend, "", "", "D"},
      {"the report onto a later input", {"joined.m2t", "p2.m2t", "D"}, "D", kCreate, "", "", "D"},
      {"standard error appended to an input", {"/dev/stdout", "D"}, "j.m2t", kCreate, "D", "", ""},
      // nowhere to say it that is no recording
      {"the output and its report on the device",
       {"/dev/stdout", "p2.m2t"},
       "D",
       kCreate,
       "&1",
       "",
       ""},
      {"another node of the device", {"alias", "p2.m2t", "D"}, "", 0, "", "D", ""},
      {"the backing file as the output", {"img", "p2.m2t", "D"}, "", 0, "", "D", ""},
      {"the device as the output, its backing file an input",
       {"D", "p2.m2t", "img"},
       "",
       0,
       "",
       "img",
       ""},
  };
  const auto named = [&](const std::string& name) { return name == "D" ? device : name; };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments;
    for (const std::string& argument : c.arguments) arguments.push_back(named(argument));
    RunOptions options;
    if (!c.standardOutput.empty()) {
      options.reportFile = path(named(c.standardOutput));
      options.reportFileFlags = c.flags;
    }
    options.errorsToReport = c.standardError == "&1";
    if (!c.standardError.empty() && !options.errorsToReport) {
      options.errorsFile = path(named(c.standardError));
      options.errorsFileFlags = kAppend;
    }
    RunResult result = runGopjoin(work_, root_, arguments, options);
    EXPECT_EQ(result.ending, "exit 10");
    const auto refusal = [&](const std::string& input) {
      return input.empty() ? std::string() : isOutput(named(input));
    };
    if (c.standardOutput.empty()) {
      EXPECT_EQ(result.report, refusal(c.refusedInReport));
    }
    if (c.standardError.empty()) {
      EXPECT_EQ(result.errors, refusal(c.refusedInErrors));
    }
    EXPECT_TRUE(sameBytes(readWholeFile(device), image)) << "the device was written";
    EXPECT_TRUE(sameBytes(read("img"), image));
    EXPECT_TRUE(sameBytes(read("p2.m2t"), p2));
    EXPECT_FALSE(exists("joined.m2t"));
  }
  // A run into the device, or into its backing file, waits on a slow pipe,
  // its output locked; a second run into the same bytes by another name
  // finds the lock. The image now holds an earlier join of gopjoin's own,
  // which a run may empty.
  Bytes own = packets("G..G", 500);
  own.resize(image.size(), '\0');
  const Bytes slow = packets("..G..G.G.", 400);
  makeFifo(path("slow.m2t"));
  const struct {
    const char* name;
    std::string first;
    std::string second;
  } kLockCases[] = {
      {"the device, then another node of it", "D", "alias"},
      {"the device, then its backing file", "D", "img"},
      {"the backing file, then the device", "img", "D"},
  };
  for (const auto& c : kLockCases) {
    SCOPED_TRACE(c.name);
    write("img", own);
    // opened for both directions, the FIFO stays open while the test feeds it
    const int feeder = ::open(path("slow.m2t").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(feeder, 0);
    RunResult second;
    RunOptions first;
    first.timeoutSeconds = 30;
    first.whileRunning = [&](pid_t tool) {
      for (int wait = 0; wait < 4000 && !holdsOpen(tool, path("slow.m2t")); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      fs::create_directories(root_ / "second");
      second = runGopjoin(work_, root_ / "second", {named(c.second), "p2.m2t"}, {});
      if (::write(feeder, slow.data(), slow.size()) != static_cast<ssize_t>(slow.size())) {
        ADD_FAILURE() << "cannot feed the FIFO";
      }
      ::close(feeder);
    };
    fs::create_directories(root_ / "first");
    const RunResult result =
        runGopjoin(work_, root_ / "first", {named(c.first), "slow.m2t"}, first);
    EXPECT_EQ(second.ending, "exit 5");
    EXPECT_EQ(second.report, inUse(named(c.second)));
    EXPECT_EQ(result.ending, "exit 0");
    const Bytes written = packetRange(slow, 2, 7);
    EXPECT_TRUE(sameBytes(readWholeFile(path(named(c.first))).substr(0, written.size()), written));
  }
}

// --- two runs into one output -------------------------------------------------------

void EdgesTest::expectSecondRunsRefused(const std::string& firstOutput,
                                        const std::vector<SecondRun>& cases,
                                        const std::string& link) {
  const Bytes slow = packets("..G..G.G.", 100);
  const Bytes other = packets("G..G..G", 200);
  write("other.m2t", other);
  fs::remove(path("slow.m2t"));
  makeFifo(path("slow.m2t"));
  for (const SecondRun& c : cases) {
    SCOPED_TRACE(c.name);
    write(firstOutput, packets("G.G", 300));
    if (!link.empty()) {
      fs::remove(path(link));
      makeHardLink(path(firstOutput), path(link));
    }
    // opened for both directions, the FIFO stays open while the test feeds it
    // (not inherited: the tool must see the FIFO's end when the test closes it)
    int feeder = ::open(path("slow.m2t").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(feeder, 0);
    RunResult second;
    bool emptied = false;
    RunOptions first;
    first.timeoutSeconds = 30;
    first.whileRunning = [&](pid_t tool) {
      // the first run has locked and emptied its output, and waits for its
      // input: a FIFO that it has opened (closed before that, the FIFO would
      // drop what the test fed it and the open would wait for a writer)
      bool waiting = false;
      for (int wait = 0; wait < 4000 && !waiting; ++wait) {
        emptied = fs::file_size(path(firstOutput)) == 0;
        waiting = emptied && holdsOpen(tool, path("slow.m2t"));
        if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      const fs::path secondCapture = root_ / "second";
      fs::create_directories(secondCapture);
      RunOptions options;
      if (!c.standardOutput.empty()) {
        options.reportFile = path(c.standardOutput);
        options.reportFileFlags = kAppend;
      }
      second = runGopjoin(work_, secondCapture, {c.output, "other.m2t"}, options);
      // the first run's input comes, and ends
      if (::write(feeder, slow.data(), slow.size()) != static_cast<ssize_t>(slow.size())) {
        ADD_FAILURE() << "cannot feed the FIFO";
      }
      ::close(feeder);
    };
    const fs::path firstCapture = root_ / "first";
    fs::create_directories(firstCapture);
    RunResult result = runGopjoin(work_, firstCapture, {firstOutput, "slow.m2t"}, first);
    EXPECT_TRUE(emptied);
    EXPECT_EQ(second.ending, "exit 5");
    EXPECT_EQ(c.standardOutput.empty() ? second.report : second.errors, inUse(c.output));
    EXPECT_EQ(result.ending, "exit 0");
    EXPECT_EQ(result.report, hits("slow.m2t", {2, 5, 7}));
    EXPECT_TRUE(sameBytes(read(firstOutput), packetRange(slow, 2, 7)));
  }
}

// A run that waits on a slow pipe holds its output; a second run into the
// same file, however it names it, stops before emptying it.
TEST_F(EdgesTest, SecondRunIntoOneOutputIsRefused) {
  if (!runsNatively()) GTEST_SKIP() << "needs POSIX FIFOs and flock";
  expectSecondRunsRefused("out.m2t",
                          {{"by the same name", "out.m2t", ""},
                           {"by a hard link", "link.m2t", ""},
                           {"through standard output", "/dev/stdout", "out.m2t"}},
                          "link.m2t");
}

// On the card each spelling of a name is a file of its own to the kernel, and
// to its locks: the name's lock, in one case, is what the second run meets.
TEST_F(FuseCardTest, SecondRunByAnotherSpellingIsRefused) {
  fs::create_directory(path("card/DCIM"));
  expectSecondRunsRefused("card/DCIM/OUT.M2T",
                          {{"by the name in another case", "card/DCIM/out.m2t", ""},
                           {"by the folder in another case", "card/dcim/Out.M2T", ""},
                           {"through standard output", "/dev/stdout", "card/Dcim/out.m2t"}},
                          "");
}

// Two runs given one open file as standard output (`{ gopjoin /dev/stdout
// a.m2t & gopjoin /dev/stdout b.m2t; } > joined.m2t`): flock belongs to the
// open file, which both hold, the record lock to the process that took it.
// The second run is refused and the first one's join is exact.
TEST_F(EdgesTest, SecondRunSharingTheStandardOutputIsRefused) {
  if (!runsNatively()) GTEST_SKIP() << "needs POSIX FIFOs and record locks";
  struct Case {
    const char* name;
    int flags;
    Bytes before;  // what joined.m2t held
  };
  const Case kCases[] = {
      {"> joined.m2t", O_WRONLY | O_CREAT | O_TRUNC, {}},
      {">> joined.m2t", O_WRONLY | O_CREAT | O_APPEND, packets("G..G", 300)},
  };
  const Bytes slow = packets("..G..G.G.", 100);
  write("other.m2t", packets("G..G..G", 200));
  makeFifo(path("slow.m2t"));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    write("joined.m2t", c.before);
    const int shared = ::open(path("joined.m2t").c_str(), c.flags | O_CLOEXEC, 0600);
    ASSERT_GE(shared, 0);
    int feeder = ::open(path("slow.m2t").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(feeder, 0);
    RunResult second;
    RunOptions first;
    first.reportDescriptor = shared;
    first.timeoutSeconds = 30;
    first.whileRunning = [&](pid_t tool) {
      // the first run opens its output, and locks it, before its input
      for (int wait = 0; wait < 4000 && !holdsOpen(tool, path("slow.m2t")); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      const fs::path secondCapture = root_ / "second";
      fs::create_directories(secondCapture);
      RunOptions options;
      options.reportDescriptor = shared;
      second = runGopjoin(work_, secondCapture, {"/dev/stdout", "other.m2t"}, options);
      if (::write(feeder, slow.data(), slow.size()) != static_cast<ssize_t>(slow.size())) {
        ADD_FAILURE() << "cannot feed the FIFO";
      }
      ::close(feeder);
    };
    const fs::path firstCapture = root_ / "first";
    fs::create_directories(firstCapture);
    RunResult result = runGopjoin(work_, firstCapture, {"/dev/stdout", "slow.m2t"}, first);
    ::close(shared);
    EXPECT_EQ(second.ending, "exit 5");
    EXPECT_EQ(second.errors, inUse("/dev/stdout"));
    EXPECT_EQ(result.ending, "exit 0");
    EXPECT_EQ(result.errors, hits("slow.m2t", {2, 5, 7}));
    EXPECT_TRUE(sameBytes(read("joined.m2t"), c.before + packetRange(slow, 2, 7)));
  }
}

// --- too few descriptors ------------------------------------------------------------

// `ulimit -n 4` leaves a descriptor for the output and none for an input: the
// run stops as the input's open would have stopped it, before the output is
// emptied. One more, and the join runs.
TEST_F(EdgesTest, TooFewDescriptorsTouchNoFile) {
  if (!runsNatively()) GTEST_SKIP() << "needs POSIX resource limits";
  const Bytes a = packets("..G..G.G.", 100);
  const Bytes existing = packets("G..G", 5);
  write({{"a.m2t", a}, {"out.m2t", existing}});
  RunOptions tight;
  tight.openFileLimit = 4;
  expectRun({"out.m2t", "a.m2t"}, cannotOpen("a.m2t"), "exit 10", tight);
  EXPECT_TRUE(sameBytes(read("out.m2t"), existing));
  EXPECT_TRUE(sameBytes(read("a.m2t"), a));
  RunOptions enough;
  enough.openFileLimit = 5;
#ifdef GOPJOIN_SANITIZED_BUILD
  // the sanitizers' check of the search thread's state opens a pipe of
  // theirs, two descriptors that are no part of the tool's
  if (readMode() == ReadMode::kBesideSearch) enough.openFileLimit += 2;
#endif
  // the tests' front end opens its path log once the input is read, beside
  // the input and the output: a descriptor that is no part of the tool's
  if (readMode() != ReadMode::kAutomatic) enough.openFileLimit += 1;
  expectRun({"out.m2t", "a.m2t"}, hits("a.m2t", {2, 5, 7}), "exit 0", enough);
  EXPECT_TRUE(sameBytes(read("out.m2t"), packetRange(a, 2, 7)));
}

}  // namespace
