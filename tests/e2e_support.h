// What the tests that run the gopjoin binary share: packets and streams made
// in the test, the report lines the tool prints, running the binary with the
// faults a test asks for, the read path of the tests' variant, and a fixture
// with a fresh temporary folder. Inputs too large to hold are in
// gop_files.h, file systems mounted for a test in mounts.h.
//
// The binary under test is $GOPJOIN_BIN (by default the CMake setting
// GOPJOIN_TEST_BINARY), or, in the variants that force a read path
// ($GOPJOIN_TEST_READ_PATH), the tests' front end $GOPJOIN_FORCED_BIN (by
// default GOPJOIN_TEST_FORCED_BINARY); $GOPJOIN_RUNNER, when set (for
// example "wine"), is put in front of it.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "splicer/read_path.h"
#include "tests/support/files.h"
#include "tests/support/packets.h"

namespace e2e {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Packets and streams (tests/support/packets.h)

using support::Bytes;
using support::kPacketSize;
using support::kSignatureSize;
// The tool holds a GOP in a 10 MiB buffer: 55,775 whole packets.
constexpr std::size_t kBufferPackets = 10 * 1024 * 1024 / kPacketSize;

using support::badSyncPacket;
using support::fragment;
using support::gopHeaderPacket;
using support::groupStartPacket;
using support::packetRange;
using support::packets;
using support::plainPacket;
using support::plains;
using support::regularGops;

// ---------------------------------------------------------------------------
// Expected report lines

std::string format(const char* pattern, ...)
#if defined(__GNUC__) || defined(__clang__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

extern const char kUsage[];

std::string hit(const std::string& path, unsigned long long index);
std::string notM2t(const std::string& path, unsigned long long index);
std::string noGop(const std::string& path);
std::string isOutput(const std::string& path);
std::string cannotCreate(const std::string& path);
std::string cannotOpen(const std::string& path);
std::string readError(const std::string& path);
std::string writeError(const std::string& path);
// The hit lines of an input whose GOP header packets stand at `headers`
// (indexes from the start of the input).
std::string hits(const std::string& path, const std::vector<std::size_t>& headers);
// Header indexes 0, gopLength, 2 × gopLength, ..., gopCount × gopLength.
std::vector<std::size_t> everyGop(std::size_t gopCount, std::size_t gopLength);

// ---------------------------------------------------------------------------
// Processes and files: everything that depends on the operating system.

struct RunOptions {
  std::vector<std::string> environment;     // extra NAME=value entries
  bool reportToClosedPipe = false;          // stdout: a pipe whose reading end is closed
  bool reportClosedAfterFirstLine = false;  // stdout: a pipe read up to its first line, then closed
  bool reportClosed = false;                // stdout closed outright (`>&-`)
  long long fileSizeLimit = -1;             // RLIMIT_FSIZE in bytes with SIGXFSZ ignored; -1 none
  bool sigxfszToTool = false;               // with a file-size limit: SIGXFSZ left at its default
  int openFileLimit = -1;                   // RLIMIT_NOFILE; -1 none
  uid_t user = 0;  // 0: as the test runs; else run as this user and group id
  int timeoutSeconds = 300;
  bool reportThroughPipe = false;  // stdout: a pipe read to its end
  // stdout: this file, opened with these open(2) flags (O_WRONLY | O_APPEND
  // is a shell's `>>`, O_RDWR its `<>`), instead of the captured report
  fs::path reportFile;
  int reportFileFlags = 0;
  // stdout: this descriptor of the test's, so that the open file is shared
  // with the test and with other runs given it (-1: none)
  int reportDescriptor = -1;
  // stderr: this file, opened with these open(2) flags (`2>> file`), or the
  // very open file stdout is (`2>&1`), instead of the captured errors
  fs::path errorsFile;
  int errorsFileFlags = 0;
  bool errorsToReport = false;
  long long addressSpaceLimit = -1;  // RLIMIT_AS in bytes (`ulimit -v`); -1 none
  // Called in the test's process once the tool has started, with its process
  // id, while the tool runs (to send it a signal, say).
  std::function<void(pid_t tool)> whileRunning;
  // The tool starts with every signal at its default action and none
  // blocked, as from an interactive shell, but for these, which it starts
  // with ignored (as nohup, or a shell's background job, starts it).
  std::vector<int> ignoredSignals;
  // A core dump, where a signal's default action makes one, is written
  // (RLIMIT_CORE unlimited); else none is (RLIMIT_CORE 0).
  bool coreDumps = false;
  // In a variant that forces a path, every input read from a regular file
  // into a regular-file output must end on the path the variant forces
  // (see RunResult::pathsTaken): a run whose inputs may leave it says why
  // here, and its inputs are then not held to it.
  const char* leavesForcedPath = nullptr;
};

// How one input was read, as the tests' front end logs it
// ($GOPJOIN_TEST_PATH_LOG, tests/forced_path).
struct PathTakenEntry {
  std::string input;  // as named on the command line
  std::string ends;   // "file to file", "stream to file", ...: regular files or not
  std::string path;   // the path it ended on (nameOf(ReadPath))
  std::string why;    // why that is not the forced path; empty when it is
  // how its copies by offset went ("in the kernel", "by read and write"),
  // empty where it made none: not part of the path, so not compared here
  // (the tests of copies ask it)
  std::string copies;
  bool operator==(const PathTakenEntry& other) const {
    return input == other.input && ends == other.ends && path == other.path && why == other.why;
  }
};
std::ostream& operator<<(std::ostream& out, const PathTakenEntry& entry);

struct RunResult {
  std::string ending;  // "exit N", "signal N" or "timed out"
  bool dumpedCore = false;
  std::string report;   // standard output
  std::string errors;   // standard error
  long peakRssKiB = 0;  // the child's peak resident memory
  // In a variant that forces a path, how each input that was read was read
  // (none in the tool's own choice, which logs nothing).
  std::vector<PathTakenEntry> pathsTaken;
};

std::string environmentOr(const char* name, const std::string& fallback);
std::string binaryUnderTest();
std::string runner();
// A Linux binary, run directly or by qemu-user: POSIX devices, resource
// limits and signals apply (preloading only to one run directly: faultShim).
bool runsNatively();
// A Linux binary for another processor, run by qemu-user: the process's
// memory and /proc entries are qemu's.
bool runsUnderQemu();
// A Windows build, run through a runner such as Wine: its report lines end
// in CR LF and it knows Windows spellings of paths.
bool isWindowsBinary();
// The report with each CR LF turned into LF; false when a line ends in LF
// alone or a CR stands alone.
bool crLfLinesToLf(const std::string& report, std::string* lines);
// The read path of the tests' variant, from $GOPJOIN_TEST_READ_PATH, which
// CTest sets for each variant (cmake/test-variants.cmake) to the name of its
// mode (splicer/read_modes.def), which is also the prefix of its
// tests' names. kAutomatic runs the real binary, which chooses each input's
// path itself; the others run the tests' front end (tests/forced_path),
// which forces that path wherever it applies (a pipe is read from memory
// whatever is asked). A test that holds on some paths only asks this: the
// variant chose the path, nothing predicts it.
ReadMode readMode();
// The path that `mode` forces; false for kAutomatic, which forces none. The
// tests' own statement, not the choice's: a choice that falls back in
// silence fails the variant.
bool pathForcedBy(ReadMode mode, ReadPath* path);
// The reason an input held to the written-through-holding-end variant's
// path gives where its final GOPs are held whole (the plan's own way), and
// how an input that short (all of it within the final GOPs) is logged when
// read from a regular file into one in this variant, which forces `forced`.
std::string heldFinalGops();
PathTakenEntry forcedFileEntry(const std::string& input, ReadPath forced);
// Why a test of `what`, which holds on `modes` only, skips in this variant.
std::string holdsOnlyOn(const std::vector<ReadMode>& modes, const std::string& what);
// The preloaded fault library, where it can be used.
std::string faultShim();

// A fresh temporary folder for one test.
inline fs::path makeTempFolder() {
  return support::makeTempFolder("gopjoin-e2e-");
}
void makeFifo(const fs::path& path);
// Permission bits bind only a user who is not root.
bool permissionsBind();
// Takes away the right to add files to a folder.
void makeReadOnlyFolder(const fs::path& folder);
void makeUnreadable(const fs::path& file);
void makeHardLink(const fs::path& target, const fs::path& link);
void makeSymlink(const fs::path& target, const fs::path& link);
// Starts a process that writes `bytes` into the FIFO at `path` in pieces of
// `piece` bytes with a short pause after each. Returns its id for stopFeeder.
pid_t feedFifo(const fs::path& path, const Bytes& bytes, std::size_t piece);
// Ends the feeder, also when the reader never opened the FIFO.
void stopFeeder(pid_t feeder);
// Lets the owner into everything again, so the folder can be removed.
using support::readWholeFile;
using support::removeFolder;

// Runs the binary under test with `arguments` in `folder`: stdin /dev/null,
// stdout and stderr captured in files in `captureFolder`. No shell is
// involved, so every argument reaches the program exactly as given.
RunResult runGopjoin(const fs::path& folder, const fs::path& captureFolder,
                     const std::vector<std::string>& arguments, const RunOptions& options);

// ---------------------------------------------------------------------------
// Fixture and checks

// Compares file contents without printing megabytes: sizes and the first
// byte that differs, with its packet.
::testing::AssertionResult sameBytes(const Bytes& actual, const Bytes& expected);

using Files = std::vector<std::pair<std::string, Bytes>>;

class Gopjoin : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(binaryUnderTest().empty()) << "set GOPJOIN_BIN to the gopjoin binary to test";
    root_ = makeTempFolder();
    ASSERT_FALSE(root_.empty()) << "cannot make a temporary folder";
    work_ = root_ / "work";
    fs::create_directory(work_);
  }
  void TearDown() override {
    if (!root_.empty()) removeFolder(root_);
  }

  fs::path path(const std::string& name) const { return work_ / name; }
  void write(const std::string& name, const Bytes& bytes) const {
    support::writeWholeFile(path(name), bytes);
  }
  void write(const Files& files) const {
    for (const auto& [name, bytes] : files) write(name, bytes);
  }
  Bytes read(const std::string& name) const { return readWholeFile(path(name)); }
  bool exists(const std::string& name) const { return fs::exists(fs::symlink_status(path(name))); }

  RunResult run(const std::vector<std::string>& arguments, const RunOptions& options = {}) {
    RunResult result = runGopjoin(work_, root_, arguments, options);
    // Wine, started by the hundred side by side, now and then fails to start
    // a program at all: status 1 and nothing on standard output, which the
    // tool never ends with. Such a run is tried once more.
    if (!runner().empty() && result.ending == "exit 1" && result.report.empty()) {
      std::fprintf(stderr, "the runner started nothing (status 1, no report): trying again\n");
      result = runGopjoin(work_, root_, arguments, options);
    }
    // Every message belongs on standard output (a runner such as wine may
    // chatter on standard error, so only a direct run is held to it).
    if (runner().empty()) {
      EXPECT_EQ(result.errors, "") << "standard error";
    }
    // Line by line, the only difference a Windows build may show is CR LF.
    std::string lines;
    if (isWindowsBinary()) {
      if (crLfLinesToLf(result.report, &lines)) {
        result.report = lines;
      } else {
        ADD_FAILURE() << "a report line does not end in CR LF: " << result.report;
      }
    }
    return result;
  }

  // Runs `arguments` and checks the report and the exit status; the run's
  // result, for what else a test asks of it.
  RunResult expectRun(const std::vector<std::string>& arguments, const std::string& report,
                      const std::string& ending, const RunOptions& options = {}) {
    RunResult result = run(arguments, options);
    EXPECT_EQ(result.report, report);
    EXPECT_EQ(result.ending, ending);
    return result;
  }

  fs::path root_;
  fs::path work_;
};

}  // namespace e2e
