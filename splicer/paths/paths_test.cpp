// Each read path's loop, through the one dispatch, against a fake input and
// a fake output and the real ledger: what the output holds, every line of
// the report and the status, the same on every path, and the path each mode
// takes in the end (a table of inputs and outputs that fail, run for every
// mode of kReadModes, so a new path is in it at once), and how each path
// hands the bytes on (which bytes, when, and what after a failed write or
// an interruption).
#include "splicer/paths/paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "splicer/testing.h"
#include "tests/support/packets.h"

// the modes by their names in the tests' output
void PrintTo(const NamedReadMode& mode, std::ostream* stream) {
  *stream << mode.name;
}

namespace {

using support::Bytes;

// A GOP of `packets` packets, as a layout for support::packets.
std::string gop(std::size_t packets) {
  return "G" + std::string(packets - 1, '.');
}

std::string hit(std::uint64_t index) {
  char line[96];
  std::snprintf(line, sizeof line,
                "in.m2t : hit GOP Header : packet[%" PRIX64 "] : size[%" PRIX64 "]\n", index,
                index * 188);
  return line;
}

// The costly facts: the output does not take writes best, and the search
// thread runs where the plan asks for it.
class Answers final : public CostlyFacts {
 public:
  explicit Answers(SearchThread* searchThread) : searchThread_(searchThread) {}
  bool outputTakesWritesBest() override { return false; }
  bool searchThreadRuns() override { return searchThread_->runs(); }

 private:
  SearchThread* searchThread_;
};

struct Joined {
  ReadPlan plan;
  PathTaken taken;
  std::string report;
  int status;
};

// Where the fake input fails or asks for an interruption (see FakeReader).
struct ReadFaults {
  std::size_t failAt = ~std::size_t{0};
  bool readInterrupted = false;  // the read that fails was cut short by an interruption
  std::size_t interruptRunAt = ~std::size_t{0};
  std::atomic<int>* runInterruption = nullptr;
};

// What the splicer holds for the run, as Splicer sizes it.
class LoopTest : public testing::Test {
 protected:
  LoopTest()
      : limits_(usableLimits(smallSplicerLimits())),
        sizes_(sizesFor(limits_)),
        buffer_(sizes_.gopBuffer + kCopyPage),
        window_(GopBuffer{buffer_.data(), sizes_.gopBuffer}),
        copier_(limits_.copyScratchSize, limits_.copyPiece),
        queue_(limits_.eventQueueLength),
        pending_(sizes_.pendingGops) {}

  // Splices `input` into `output`, read the way `mode` says, as a regular
  // file of known size on a machine with processors to spare.
  Joined splice(ReadMode mode, const Bytes& input, FakeOutput* output, ReadFaults faults,
                Interruption interruption) {
    limits_.readMode = mode;
    ReadFacts facts;
    facts.mode = mode;
    facts.inputIsSeekable = true;
    facts.outputCanCut = output->canCut();
    facts.canReadBesideCopies = true;
    facts.processors = 4;
    facts.inputSize = input.size();
    facts.searchRead = limits_.searchRead;
    Answers answers(&searchThread_);
    Joined joined{chooseReadPath(facts, answers), {ReadPath::kFromMemory, nullptr}, {}, 0};

    std::FILE* stream = std::tmpfile();
    Report report(stream);
    GopLedger ledger(InputNames{"in.m2t", "out.m2t"}, &report, output, pending_.data(),
                     pending_.size(), interruption, joined.plan.finishesInterruptedGop);
    FakeReader reader(input);
    reader.failAt = faults.failAt;
    reader.interrupts = faults.readInterrupted;
    reader.interruptRunAt = faults.interruptRunAt;
    reader.runInterruption = faults.runInterruption;
    output->source = &input;
    InputFile file{};  // the fake output copies from `source`
    window_.restart(&reader);
    copier_.startInput(&file, output);
    joined.taken = spliceByPlan(joined.plan, input.size(), window_, ledger, *output, copier_,
                                queue_, searchThread_, limits_, interruption);
    joined.status = ledger.status();
    std::fflush(stream);
    std::rewind(stream);
    for (int c; (c = std::fgetc(stream)) != EOF;) joined.report += static_cast<char>(c);
    std::fclose(stream);
    return joined;
  }

  SplicerLimits limits_;
  SplicerSizes sizes_;
  std::vector<unsigned char> buffer_;
  InputWindow window_;
  OffsetCopier copier_;
  EventQueue queue_;
  std::vector<PendingGop> pending_;
  SearchThread searchThread_;
};

// Written through, why a row's input goes on from memory (nullptr: it does
// not), as PathTaken says it.
constexpr const char* kRefused = "the output refused a write";
constexpr const char* kFinalHeld = "the final GOPs are held whole";

struct PathCase {
  const char* name;
  std::string layout;
  std::string report;
  int status;
  std::size_t first;  // the output holds packets first to end - 1 of the input
  std::size_t end;
  // Where written through goes on from memory, and why: as the plan has it,
  // and holding the final GOPs whole.
  const char* writtenThroughGoesOn;
  const char* holdingEndGoesOn;
  std::uint64_t room = ~std::uint64_t{0};  // what the output takes
  std::size_t failAt = ~std::size_t{0};    // the input's read past this byte fails
  bool interrupted = false;                // the run is interrupted from the start
  // the read that delivers this byte asks for an interruption
  std::size_t interruptRunAt = ~std::size_t{0};
  // Read as a pipe (kUnseekable), where that differs.
  bool pipeDiffers = false;
  std::string pipeReport = {};
  int pipeStatus = 0;
  std::size_t pipeEnd = 0;
};

// The inputs are regular files longer than one of the search's reads, so
// the tool's own choice searches beside the copies.
const PathCase kCases[] = {
    {"GopsBetweenStretches", ".." + gop(3) + gop(30) + gop(2) + "G...",
     hit(2) + hit(3) + hit(30) + hit(2), 0, 2, 37, nullptr, kFinalHeld},
    {"NoGop", ".....", "in.m2t : no GOP\n", kExitBadInput, 0, 0, nullptr, nullptr},
    {"BadSyncInsideTheSecondGop", gop(3) + "G....X",
     hit(0) + hit(3) + "in.m2t : not correct m2t data : packet[5] : size[3AC]\n", kExitBadInput, 0,
     3, nullptr, kFinalHeld},
    {"ReadErrorInsideTheSecondGop", gop(3) + gop(30) + "G",
     hit(0) + hit(3) + "file read error : in.m2t\n", kExitBadInput, 0, 3, nullptr, kFinalHeld,
     ~std::uint64_t{0}, 20 * 188},
    {"ReadErrorBeforeTheFirstGop", "...." + gop(3) + "G", "file read error : in.m2t\n",
     kExitBadInput, 0, 0, nullptr, nullptr, ~std::uint64_t{0}, 100},
    // longer than the GOP buffer: copied by offset, but from a pipe
    {"GopLongerThanTheBuffer", gop(3) + gop(50) + gop(2) + "G", hit(0) + hit(3) + hit(50) + hit(2),
     0, 0, 55, nullptr, kFinalHeld, ~std::uint64_t{0}, ~std::size_t{0}, false, ~std::size_t{0},
     true, hit(0) + hit(3) + hit(50) + "in.m2t : GOP too long to join from a pipe\n", kExitBadInput,
     3},
    // a full output: the GOP that does not fit gets its line, then the error,
    // and the output keeps the GOPs before it; written through, the refused
    // write is inside the GOP being read, whose end is not known yet
    {"OutputFullInTheSecondGop", gop(3) + gop(30) + gop(2) + "G",
     hit(0) + hit(3) + hit(30) + "file write error : out.m2t\n", kExitWriteError, 0, 3, kRefused,
     kFinalHeld, 13 * 188},
    // a final stretch is never part of the output, whatever was written of it
    {"OutputFullInTheFinalStretch", gop(3) + gop(30) + "G" + std::string(40, '.'),
     hit(0) + hit(3) + hit(30), 0, 0, 33, kRefused, kFinalHeld, 33 * 188 + 3000},
    {"InterruptedFromTheStart", gop(3) + gop(30) + "G..", "", kRunInterrupted, 0, 0, nullptr,
     nullptr, ~std::uint64_t{0}, ~std::size_t{0}, true},
    // asked for once the first GOP header packet is found: the input ends at
    // the next read, nothing of it in the output
    {"InterruptedAtTheFirstGop", gop(3) + gop(30) + "G..", hit(0), kRunInterrupted, 0, 0, nullptr,
     kFinalHeld, ~std::uint64_t{0}, ~std::size_t{0}, false, 0},
};

void PrintTo(const PathCase& c, std::ostream* stream) {
  *stream << c.name;
}

// The path `mode` takes for the input of `c` in the end.
PathTaken expectedPath(ReadMode mode, const PathCase& c) {
  const auto writtenThrough = [](const char* goesOn) {
    return goesOn == nullptr ? PathTaken{ReadPath::kWrittenThrough, nullptr}
                             : PathTaken{ReadPath::kFromMemory, goesOn};
  };
  switch (mode) {
    case ReadMode::kAutomatic:
    case ReadMode::kBesideSearch:
      return PathTaken{ReadPath::kBesideSearch, nullptr};
    case ReadMode::kWrittenThrough:
      return writtenThrough(c.writtenThroughGoesOn);
    case ReadMode::kWrittenThroughHoldingEnd:
      return writtenThrough(c.holdingEndGoesOn);
    case ReadMode::kFromMemory:
    case ReadMode::kUnseekable:
      break;
  }
  return PathTaken{ReadPath::kFromMemory, nullptr};
}

std::string describe(PathTaken taken) {
  return std::string(nameOf(taken.path)) +
         (taken.wentOnBecause == nullptr ? "" : std::string(", because ") + taken.wentOnBecause);
}

class LoopCaseTest : public LoopTest, public testing::WithParamInterface<PathCase> {};

TEST_P(LoopCaseTest, EveryPathSplicesAlike) {
  const PathCase& c = GetParam();
  const Bytes input = support::packets(c.layout);
  for (const NamedReadMode& named : kReadModes) {
    SCOPED_TRACE(named.name);
    const bool pipe = named.mode == ReadMode::kUnseekable && c.pipeDiffers;
    FakeOutput output;
    output.room = c.room;
    std::atomic<int> interruption{c.interrupted ? 2 : 0};
    ReadFaults faults;
    faults.failAt = c.failAt;
    faults.interruptRunAt = c.interruptRunAt;
    faults.runInterruption = &interruption;
    const Joined joined = splice(named.mode, input, &output, faults, Interruption(interruption));
    EXPECT_EQ(joined.report, pipe ? c.pipeReport : c.report);
    EXPECT_EQ(joined.status, pipe ? c.pipeStatus : c.status);
    EXPECT_TRUE(output.closed() == support::packetRange(input, c.first, pipe ? c.pipeEnd : c.end))
        << "the output holds " << output.closed().size() << " bytes; " << output.callList();
    EXPECT_EQ(describe(joined.taken), describe(expectedPath(named.mode, c)));
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, LoopCaseTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<PathCase>& info) {
                           return std::string(info.param.name);
                         });

// A call of the fake output: "write 564+400".
struct Call {
  std::string what;
  std::uint64_t at;
  std::uint64_t size;
};
std::vector<Call> parse(const std::vector<std::string>& calls) {
  std::vector<Call> parsed;
  for (const std::string& call : calls) {
    char what[16];
    unsigned long long at = 0;
    unsigned long long size = 0;
    const int fields = std::sscanf(call.c_str(), "%15s %llu+%llu", what, &at, &size);
    parsed.push_back(Call{what, at, fields == 3 ? size : 0});
  }
  return parsed;
}

// How each path hands the bytes on, for an input of three GOPs longer than
// a page of the output and a final stretch: from memory each GOP goes out in
// one write once its end is known; written through, blocks go out before
// the GOP they belong to is known to be complete, and the final stretch
// written of them is cut back at the close; holding the final GOPs, the
// output is never cut; beside the search, every byte is copied by offset.
class HandingOnTest : public LoopTest, public testing::WithParamInterface<NamedReadMode> {};

TEST_P(HandingOnTest, EachPathHandsOnTheBytesItsOwnWay) {
  const std::string layout = ".." + gop(30) + gop(30) + gop(30) + "G" + std::string(20, '.');
  const Bytes input = support::packets(layout);
  const std::uint64_t gopBytes = 30 * 188;
  const std::uint64_t committed = 3 * gopBytes;
  FakeOutput output;
  const Joined joined = splice(GetParam().mode, input, &output, ReadFaults(), Interruption());
  ASSERT_EQ(joined.status, 0);
  ASSERT_TRUE(output.closed() == support::packetRange(input, 2, 92));
  const std::vector<Call> calls = parse(output.calls);
  ASSERT_FALSE(calls.empty());
  const auto all = [&](const char* what) {
    return std::all_of(calls.begin(), calls.end(),
                       [&](const Call& call) { return call.what == what; });
  };
  switch (joined.plan.path) {
    case ReadPath::kFromMemory:
      EXPECT_TRUE(all("write")) << output.callList();
      for (std::size_t index = 0; index < calls.size(); ++index) {
        EXPECT_EQ(calls[index].at, index * gopBytes) << output.callList();
        EXPECT_EQ(calls[index].size, gopBytes) << output.callList();
      }
      return;
    case ReadPath::kBesideSearch:
      EXPECT_TRUE(all("copy")) << output.callList();
      return;
    case ReadPath::kWrittenThrough:
      if (joined.plan.holdsFinalGops) {
        EXPECT_TRUE(std::none_of(calls.begin(), calls.end(), [](const Call& call) {
          return call.what == "cut" || call.what == "writeOnFrom";
        })) << output.callList();
        return;
      }
      // a write that ends inside the first GOP, before its end was found
      EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [&](const Call& call) {
        return call.what == "write" && call.at + call.size < gopBytes;
      })) << output.callList();
      EXPECT_EQ(output.calls.back(), "writeOnFrom " + std::to_string(committed))
          << output.callList();
      return;
    default:
      break;
  }
  GTEST_SKIP() << "no case here yet for how the path that mode " << nameOf(GetParam().mode)
               << " takes hands its bytes on";
}

INSTANTIATE_TEST_SUITE_P(Modes, HandingOnTest, testing::ValuesIn(kReadModes),
                         [](const testing::TestParamInfo<NamedReadMode>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c != 0; ++c) {
                             if (*c != '-') name += *c;
                           }
                           return name;
                         });

// Written through, a write the output refuses inside the GOP still being
// read: nobody knows yet whether that GOP completes, so the output is cut
// back to its last whole GOP at once and the input goes on from memory.
TEST_F(LoopTest, WrittenThroughGoesOnFromMemoryAfterARefusedWrite) {
  const Bytes input = support::packets(gop(3) + gop(30) + gop(2) + "G");
  FakeOutput output;
  output.room = 13 * 188;  // inside the second GOP
  const Joined joined =
      splice(ReadMode::kWrittenThrough, input, &output, ReadFaults(), Interruption());
  EXPECT_EQ(joined.status, kExitWriteError);
  const std::vector<Call> calls = parse(output.calls);
  // the first refused write, the cut back to the first GOP's end that
  // follows it at once, and a write of the second GOP whole from memory
  const auto refused = std::find_if(calls.begin(), calls.end(), [](const Call& call) {
    return call.what == "write" && call.at + call.size == 13 * 188;
  });
  ASSERT_NE(refused, calls.end()) << output.callList();
  ASSERT_NE(refused + 1, calls.end()) << output.callList();
  EXPECT_EQ(refused[1].what, "cut");
  EXPECT_EQ(refused[1].at, 3 * 188u);
  ASSERT_NE(refused + 2, calls.end()) << output.callList();
  EXPECT_EQ(refused[2].what, "write");
  EXPECT_EQ(refused[2].at, 3 * 188u);
  EXPECT_TRUE(output.closed() == support::packetRange(input, 0, 3));
}

// Written through, an output that can share the input's blocks gets every
// GOP copied by offset, from memory's loop, from the first GOP on: a copy
// that shares blocks costs nothing, a write costs every byte.
TEST_F(LoopTest, WrittenThroughGoesOnFromMemoryWhereTheOutputSharesBlocks) {
  const Bytes input = support::packets(".." + gop(3) + gop(30) + gop(2) + "G...");
  FakeOutput output;
  output.sharesBlocks = true;
  const Joined joined =
      splice(ReadMode::kWrittenThrough, input, &output, ReadFaults(), Interruption());
  EXPECT_EQ(joined.status, 0);
  EXPECT_EQ(describe(joined.taken),
            describe(PathTaken{ReadPath::kFromMemory, "the output shares the input's blocks"}));
  EXPECT_TRUE(output.closed() == support::packetRange(input, 2, 37));
  for (const Call& call : parse(output.calls)) EXPECT_EQ(call.what, "copy") << output.callList();
}

// Once interrupted where stopping inside a GOP costs (the final GOPs held,
// for an output whose cut waits for its write-back), written through
// finishes the GOP under way, part of which is in the output already: its
// line is printed and the input ends there, with no cut. From memory
// nothing of that GOP is out yet: the input ends at once, at the GOP
// before.
TEST_F(LoopTest, TheGopUnderWayIsFinishedWhereStoppingInsideItCosts) {
  if (finishingGraceOver()) GTEST_SKIP() << "here an interruption ends the run at once";
  // long enough that its first GOPs are written through, not held
  const Bytes input = support::packets(gop(3) + gop(60) + gop(60) + gop(3) + "G...");
  struct Row {
    ReadMode mode;
    std::string report;
    std::size_t end;
  };
  const Row rows[] = {
      {ReadMode::kWrittenThroughHoldingEnd, hit(0) + hit(3) + hit(60), 63},
      {ReadMode::kFromMemory, hit(0) + hit(3), 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(nameOf(row.mode));
    FakeOutput output;
    std::atomic<int> interruption{0};
    ReadFaults faults;
    faults.interruptRunAt = 6000;  // inside the second GOP, after a write of 4096 bytes
    faults.runInterruption = &interruption;
    const Joined joined = splice(row.mode, input, &output, faults, Interruption(interruption));
    EXPECT_EQ(joined.status, kRunInterrupted);
    EXPECT_EQ(joined.report, row.report);
    EXPECT_TRUE(output.closed() == support::packetRange(input, 0, row.end))
        << "the output holds " << output.closed().size() << " bytes; " << output.callList();
  }
}

// A read that an interruption cut short ends the input as interrupted on
// every path, not as a read error, the output holding whole GOPs only.
TEST_F(LoopTest, AReadCutShortByAnInterruptionIsNoReadError) {
  const Bytes input = support::packets(gop(3) + gop(30) + gop(30) + "G");
  for (const NamedReadMode& named : kReadModes) {
    SCOPED_TRACE(named.name);
    FakeOutput output;
    std::atomic<int> interruption{0};
    ReadFaults faults;
    faults.failAt = 40 * 188;
    faults.readInterrupted = true;
    const Joined joined = splice(named.mode, input, &output, faults, Interruption(interruption));
    EXPECT_EQ(joined.status, kRunInterrupted);
    EXPECT_EQ(joined.report.find("read error"), std::string::npos) << joined.report;
    const std::string held = output.closed();
    EXPECT_TRUE(held.empty() || held == support::packetRange(input, 0, 3) ||
                held == support::packetRange(input, 0, 33))
        << "the output holds " << held.size() << " bytes; " << output.callList();
  }
}

// A cut back that fails leaves a piece of a GOP in the output: a write
// error, told as such, on every path. Each writes past the commit point when
// the output takes a write or a copy in part: written through a block of the
// GOP being read, beside the search a copy, from memory a GOP written from
// the buffer or, longer than the buffer, copied by offset.
struct FailedCutCase {
  ReadMode mode;
  std::string layout;
};

TEST_F(LoopTest, AFailedCutBackIsAWriteError) {
  const FailedCutCase cases[] = {
      {ReadMode::kWrittenThrough, gop(3) + gop(30) + "G....X"},
      {ReadMode::kBesideSearch, gop(3) + gop(30) + "G....X"},
      {ReadMode::kFromMemory, gop(3) + gop(30) + "G....X"},
      {ReadMode::kFromMemory, gop(3) + gop(50) + "G....X"},
  };
  for (const FailedCutCase& c : cases) {
    SCOPED_TRACE(std::string(nameOf(c.mode)) + ", " + c.layout);
    const Bytes input = support::packets(c.layout);
    FakeOutput output;
    output.room = 13 * 188;
    output.cutsFail = true;
    const Joined joined = splice(c.mode, input, &output, ReadFaults(), Interruption());
    EXPECT_EQ(joined.status, kExitWriteError);
    EXPECT_NE(joined.report.find("file write error : out.m2t\n"), std::string::npos)
        << joined.report;
    // the output held bytes past its commit point, and the cut back was tried
    EXPECT_TRUE(std::any_of(output.calls.begin(), output.calls.end(), [](const std::string& call) {
      return call == "cut 564";
    })) << output.callList();
  }
}

}  // namespace
