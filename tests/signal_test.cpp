// Signals and interruptions against the built gopjoin: SIGINT, SIGTERM and
// SIGHUP at many moments of a large join, every other signal whose default
// action ends the process, a signal ignored when the run starts, SIGQUIT's
// core dump, and the waits on another program (a FIFO no one writes or
// reads, a pipe whose reader stopped reading) that an interruption ends.
// An interrupted run must end by the signal within a fraction of a second,
// its report whole lines and its output exactly the first GOPs announced.
// The tests run on every read path, one variant each (tests/CMakeLists.txt).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/gop_files.h"

namespace {

using namespace e2e;

class SignalTest : public Gopjoin {
 protected:
  // Joins in.m2t (`input`) and sends the tool `signalNumber` after `delay`
  // microseconds. True when the signal cut the join short: the run must then
  // have ended by that signal within a fraction of a second (the bound leaves
  // room for a machine busy with other tests), its report whole lines, its
  // output the first GOPs announced or fewer. A join over before the signal
  // came must have joined everything.
  bool interruptJoin(const GopFile& input, int signalNumber, int delay);
};

bool SignalTest::interruptJoin(const GopFile& input, int signalNumber, int delay) {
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

// Signals at many moments of a join of a large file: the run finishes at
// most the GOP under way (where stopping inside it costs, as into an output
// whose cuts wait, with the final GOPs held), the output is cut back to its
// last whole GOP where it held more and keeps exactly the GOPs announced,
// every line of the report is out whole, and the run ends by the signal.
TEST_F(SignalTest, InterruptedJoinKeepsWholeGops) {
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
TEST_F(SignalTest, InterruptWhileWaitingOnAPipe) {
  if (!runsNatively()) GTEST_SKIP() << "needs POSIX signals and FIFOs";
  if (runsUnderQemu())
    GTEST_SKIP() << "qemu-user refuses the real-time signal (SIGRTMAX) that ends the wait: tgkill fails";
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
// another program count too. On each read path, one variant each.
TEST_F(SignalTest, EverySignalThatEndsTheProcessKeepsWholeGops) {
  if (!runsNatively()) GTEST_SKIP() << "needs POSIX signals";
  const GopFile input = writeGopFile(path("in.m2t"), 200 * kMiB);
  std::vector<int> signals = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                              SIGXCPU, SIGPIPE, SIGXFSZ, SIGPOLL, SIGSTKFLT};
#ifdef SIGPWR
  signals.push_back(SIGPWR);
#endif
  // qemu-user keeps real-time signals for itself and hands the guest others
  // under other numbers: a real-time signal sent to it is not the tool's
  if (!runsUnderQemu()) {
    signals.push_back(SIGRTMIN);
    signals.push_back(SIGRTMAX);
  }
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
TEST_F(SignalTest, SignalIgnoredAtStartStaysIgnored) {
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
TEST_F(SignalTest, QuitStillDumpsCore) {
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
TEST_F(SignalTest, InterruptionEndsEveryWait) {
  if (!runsNatively()) GTEST_SKIP() << "needs POSIX signals and FIFOs";
  if (runsUnderQemu())
    GTEST_SKIP() << "qemu-user refuses the real-time signal (SIGRTMAX) that ends the wait: tgkill fails";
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

}  // namespace
