// The run (joinFiles) against fake files: where a refusal's line goes and
// its status, with nothing opened for writing; the output's open failures;
// the first failure deciding the status and ending the run; an interruption
// ending it with the output closed at its commit point; and standard output
// as the output, the report then on standard error.
#include "splicer/run.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "splicer/testing.h"
#include "tests/support/packets.h"

namespace {

using support::Bytes;

constexpr std::size_t kGopPackets = 30;
constexpr std::uint64_t kGopBytes = kGopPackets * 188;

// Two plain packets, three GOPs, a final stretch; each part's packets
// numbered apart, so that the output shows whose they are.
Bytes part(std::uint32_t firstSerial) {
  return support::packets(".." + support::regularGops(3, kGopPackets, 20), firstSerial);
}
const Bytes kA = part(0);
const Bytes kB = part(1000);
const Bytes kC = part(2000);

// The first `gops` GOPs of a part.
Bytes gopsOf(const Bytes& input, std::size_t gops) {
  return support::packetRange(input, 2, 2 + kGopPackets * gops);
}
// The report's lines on a part: its first GOP header, then `gops` GOPs.
std::string hitsOf(const char* name, std::size_t gops) {
  std::string lines;
  for (std::size_t n = 0; n <= gops; ++n) {
    const std::uint64_t packets = n == 0 ? 2 : kGopPackets;
    char line[128];
    std::snprintf(line, sizeof line,
                  "%s : hit GOP Header : packet[%" PRIX64 "] : size[%" PRIX64 "]\n", name, packets,
                  packets * 188);
    lines += line;
  }
  return lines;
}

// `gopjoin out.m2t a.m2t b.m2t c.m2t` on a terminal, the three parts
// regular files, unless a test changes the files.
void addParts(FakeFiles& files) {
  files.add("a.m2t", kA);
  files.add("b.m2t", kB);
  files.add("c.m2t", kC);
}

// Joins the parts on `files`, the report on the files' standard output.
int joinOn(FakeFiles& files, const char* outputPath = "out.m2t") {
  const char* inputs[] = {"a.m2t", "b.m2t", "c.m2t"};
  RunRequest request;
  request.outputPath = outputPath;
  request.inputPaths = inputs;
  request.inputCount = 3;
  request.limits = smallSplicerLimits();
  request.interruption = files.interruption();
  request.files = &files;
  Report report(files.standardOutput());
  return joinFiles(request, &report);
}

TEST(RunTest, ARunJoinsEveryInputAndReservesRoomForTheRegularOnes) {
  FakeFiles files;
  addParts(files);
  files.add("b.m2t", kB, true);  // a FIFO: its length is not known
  EXPECT_EQ(joinOn(files), 0);
  EXPECT_EQ(files.standardOutputText(),
            hitsOf("a.m2t", 3) + hitsOf("b.m2t", 3) + hitsOf("c.m2t", 3));
  EXPECT_EQ(files.standardErrorText(), "");
  const FakeOutput& output = *files.output;
  EXPECT_TRUE(output.closed() == gopsOf(kA, 3) + gopsOf(kB, 3) + gopsOf(kC, 3));
  EXPECT_EQ(output.calls.front(), "reserve " + std::to_string(kA.size() + kC.size()));
  EXPECT_EQ(output.calls.back(), "close");
  for (const char* name : {"a.m2t", "b.m2t", "c.m2t"}) EXPECT_EQ(files.file(name).openNow, 0);
}

struct RefusalCase {
  const char* name;
  std::function<void(FakeFiles&)> given;
  const char* outputPath;
  std::string standardOutput;  // what each stream is given
  std::string standardError;
};

// A refused run opens nothing for writing, leaves the output as it was and
// ends with status 10, its one line where it lands in no recording.
TEST(RunTest, ARefusalOpensNothingForWritingAndPrintsWhereTheCheckSays) {
  const Bytes recording = support::packets("...G");  // a stream, not begun by a GOP header
  const RefusalCase cases[] = {
      {"an input as the output", [](FakeFiles&) {}, "b.m2t", "b.m2t : input is the output file\n",
       ""},
      {"standard output into an input",
       [](FakeFiles& files) { files.standardOutputFile = "c.m2t"; }, "out.m2t", "",
       "c.m2t : input is the output file\n"},
      // `/dev/stdout ... > out.m2t 2>&1`, out.m2t just made by the shell
      {"the report into the output",
       [](FakeFiles& files) {
         files.add("out.m2t");
         files.standardOutputFile = "out.m2t";
         files.standardErrorFile = "out.m2t";
       },
       "out.m2t", "", "out.m2t : report is the output file\n"},
      {"an input whose open is refused",
       [](FakeFiles& files) { files.file("b.m2t").refusesOpen = true; }, "out.m2t",
       "file cannot open : b.m2t\n", ""},
      {"an input that is not there", [](FakeFiles& files) { files.remove("c.m2t"); }, "out.m2t",
       "file cannot open : c.m2t\n", ""},
      {"another program's recording as the output",
       [&](FakeFiles& files) { files.add("out.m2t", recording); }, "out.m2t",
       "out.m2t : not emptied: a recording that gopjoin did not write\n", ""},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFiles files;
    addParts(files);
    c.given(files);
    EXPECT_EQ(joinOn(files, c.outputPath), kExitBadInput);
    EXPECT_EQ(files.standardOutputText(), c.standardOutput);
    EXPECT_EQ(files.standardErrorText(), c.standardError);
    EXPECT_EQ(files.outputOpenCalls, 0);
  }
}

struct OutputOpenCase {
  const char* name;
  OutputOpened answer;
  bool interrupted;  // a FIFO that no one reads, its open ended by an interruption
  std::string report;
  int status;
};

// An output that does not open ends the run before any input is read.
TEST(RunTest, AnOutputThatDoesNotOpenEndsTheRunWithItsOwnLine) {
  const OutputOpenCase cases[] = {
      {"cannot create", OutputOpened::kCannotCreate, false, "file cannot create : out.m2t\n",
       kExitWriteError},
      {"in use", OutputOpened::kInUse, false, "file is in use : out.m2t\n", kExitWriteError},
      // as the first input's open would have ended the run
      {"no descriptor left", OutputOpened::kNoDescriptorLeft, false, "file cannot open : a.m2t\n",
       kExitBadInput},
      {"interrupted", OutputOpened::kOpened, true, "", kRunInterrupted},
  };
  for (const OutputOpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFiles files;
    addParts(files);
    files.outputOpens = c.answer;
    files.outputOpenInterrupted = c.interrupted;
    EXPECT_EQ(joinOn(files), c.status);
    EXPECT_EQ(files.standardOutputText(), c.report);
    EXPECT_EQ(files.outputOpenCalls, 1);
    EXPECT_EQ(files.output, nullptr);
    EXPECT_EQ(files.file("a.m2t").opened, 1) << "only the check's open of the input";
  }
}

struct FailureCase {
  const char* name;
  std::function<void(FakeFiles&)> given;
  std::string report;  // after a.m2t's lines
  int status;
  Bytes joined;  // after a.m2t's GOPs
};

// The first input that fails decides the status and ends the run: the
// inputs after it are not opened, and what was joined stays. A close that
// fails is the run's failure only where nothing failed before it.
TEST(RunTest, TheFirstFailureDecidesTheStatus) {
  const Bytes noGop = support::packets(support::plains(9));
  const FailureCase cases[] = {
      {"no GOP in b.m2t", [&](FakeFiles& files) { files.add("b.m2t", noGop); }, "b.m2t : no GOP\n",
       kExitBadInput, ""},
      {"a read of b.m2t fails in its second GOP",
       [](FakeFiles& files) { files.file("b.m2t").readFailsAt = 40 * 188; },
       hitsOf("b.m2t", 1) + "file read error : b.m2t\n", kExitBadInput, gopsOf(kB, 1)},
      // the GOP that does not fit has its line, then the error
      {"the output full in b.m2t's second GOP",
       [](FakeFiles& files) { files.outputRoom = 4 * kGopBytes + 100; },
       hitsOf("b.m2t", 2) + "file write error : out.m2t\n", kExitWriteError, gopsOf(kB, 1)},
      {"the close fails", [](FakeFiles& files) { files.outputCloseFails = true; },
       hitsOf("b.m2t", 3) + hitsOf("c.m2t", 3) + "file write error : out.m2t\n", kExitWriteError,
       gopsOf(kB, 3) + gopsOf(kC, 3)},
      {"the close refused, the file in use",
       [](FakeFiles& files) {
         files.outputCloseFails = true;
         files.outputCutInUse = true;
       },
       hitsOf("b.m2t", 3) + hitsOf("c.m2t", 3) + "file is in use, not cut back : out.m2t\n",
       kExitWriteError, gopsOf(kB, 3) + gopsOf(kC, 3)},
      {"the close fails after a failed input",
       [&](FakeFiles& files) {
         files.add("b.m2t", noGop);
         files.outputCloseFails = true;
       },
       "b.m2t : no GOP\n", kExitBadInput, ""},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFiles files;
    addParts(files);
    c.given(files);
    EXPECT_EQ(joinOn(files), c.status);
    EXPECT_EQ(files.standardOutputText(), hitsOf("a.m2t", 3) + c.report);
    const FakeOutput& output = *files.output;
    EXPECT_TRUE(output.closed() == gopsOf(kA, 3) + c.joined) << output.callList();
    EXPECT_EQ(output.calls.back(), "close");
    if (c.report.find("c.m2t") == std::string::npos) {
      EXPECT_EQ(files.file("c.m2t").opened, 1) << "only the check's open of the input after";
    }
  }
}

struct InterruptionCase {
  const char* name;
  std::function<void(FakeFiles&)> given;
};

// However the interruption comes, the run ends with kRunInterrupted once the
// output is closed at its commit point, holding whole GOPs only, and the
// inputs after are not opened.
TEST(RunTest, AnInterruptionEndsTheRunWithTheOutputClosedAtItsCommitPoint) {
  const InterruptionCase cases[] = {
      {"at b.m2t's open", [](FakeFiles& files) { files.file("b.m2t").interruptsAtOpen = true; }},
      {"inside b.m2t's second GOP",
       [](FakeFiles& files) { files.file("b.m2t").interruptsAt = 40 * 188; }},
      {"inside b.m2t's second GOP, b.m2t a FIFO",
       [](FakeFiles& files) { files.add("b.m2t", kB, true).interruptsAt = 40 * 188; }},
  };
  for (const InterruptionCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFiles files;
    addParts(files);
    c.given(files);
    EXPECT_EQ(joinOn(files), kRunInterrupted);
    const FakeOutput& output = *files.output;
    EXPECT_EQ(output.calls.back(), "close");
    const Bytes closed = output.closed();
    const Bytes whole = gopsOf(kA, 3) + gopsOf(kB, 3);
    EXPECT_TRUE(closed.size() >= 3 * kGopBytes && closed.size() % kGopBytes == 0 &&
                whole.compare(0, closed.size(), closed) == 0)
        << "the output holds " << closed.size() << " bytes; " << output.callList();
    EXPECT_EQ(files.file("c.m2t").opened, 1) << "only the check's open of the input after";
  }
}

// `gopjoin /dev/stdout a.m2t b.m2t c.m2t >> out.m2t`: the output is written
// from where standard output stands, and the report goes to standard error.
TEST(RunTest, StandardOutputAsTheOutputSendsTheReportToStandardError) {
  FakeFiles files;
  addParts(files);
  const Bytes earlier = gopsOf(part(3000), 2);
  files.add("out.m2t", earlier);
  files.standardOutputFile = "out.m2t";
  EXPECT_EQ(joinOn(files, "out.m2t"), 0);
  EXPECT_EQ(files.standardOutputText(), "");
  EXPECT_EQ(files.standardErrorText(),
            hitsOf("a.m2t", 3) + hitsOf("b.m2t", 3) + hitsOf("c.m2t", 3));
  const FakeOutput& output = *files.output;
  EXPECT_EQ(output.start(), earlier.size());
  EXPECT_EQ(output.closed().size(), earlier.size() + 9 * kGopBytes);
  EXPECT_TRUE(output.closed().substr(earlier.size()) ==
              gopsOf(kA, 3) + gopsOf(kB, 3) + gopsOf(kC, 3));
}

}  // namespace
