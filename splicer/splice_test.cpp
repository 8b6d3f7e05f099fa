// The splicer against fake files: an input that does not open, one that is
// the output, the refused input held open until the splicer goes, and the
// read path each input gets from what its open, the output and the machine
// tell (seen in how the output is handed its bytes).
#include "splicer/splice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "splicer/testing.h"
#include "tests/support/packets.h"

namespace {

using support::Bytes;

constexpr std::size_t kGopPackets = 30;
constexpr std::uint64_t kGopBytes = kGopPackets * 188;

// Two plain packets, ten GOPs, a final stretch.
Bytes tenGops() {
  return support::packets(".." + support::regularGops(10, kGopPackets, 20));
}

class SpliceTest : public testing::Test {
 protected:
  SpliceTest() : report_(files_.standardOutput()) {}

  // The output opened as the run opens it, and the splicer over it.
  void start() {
    Output* opened = nullptr;
    ASSERT_EQ(files_.openOutput("out.m2t", files_.interruption(), &opened), OutputOpened::kOpened);
    target_ = SpliceOutput{opened, "out.m2t", opened->cutWaitsForWriteBack()};
    splicer_ =
        std::make_unique<Splicer>(smallSplicerLimits(), &report_, &files_, files_.interruption());
  }
  int splice(const char* inputPath) { return splicer_->spliceInput(inputPath, target_); }
  std::string report() { return files_.standardOutputText(); }

  FakeFiles files_;
  Report report_;
  SpliceOutput target_{};
  std::unique_ptr<Splicer> splicer_;  // goes before the files it closes its input through
};

struct OpenCase {
  const char* name;
  bool present;
  bool refusesOpen;
  bool interruptedFifo;  // a FIFO whose open waits, ended by an interruption
  std::string report;
  int status;
};

TEST_F(SpliceTest, AnInputThatDoesNotOpenEndsTheInputAndTouchesNoOutput) {
  const OpenCase cases[] = {
      {"missing", false, false, false, "file cannot open : in.m2t\n", kExitBadInput},
      {"refused", true, true, false, "file cannot open : in.m2t\n", kExitBadInput},
      {"interrupted FIFO", true, false, true, "", kRunInterrupted},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFiles files;
    Report report(files.standardOutput());
    if (c.present) {
      FakeFiles::File& input = files.add("in.m2t", tenGops(), c.interruptedFifo);
      input.refusesOpen = c.refusesOpen;
      input.interruptsAtOpen = c.interruptedFifo;
    }
    Output* output = nullptr;
    ASSERT_EQ(files.openOutput("out.m2t", files.interruption(), &output), OutputOpened::kOpened);
    {
      Splicer splicer(smallSplicerLimits(), &report, &files, files.interruption());
      EXPECT_EQ(splicer.spliceInput("in.m2t", SpliceOutput{output, "out.m2t", false}), c.status);
    }
    EXPECT_EQ(files.standardOutputText(), c.report);
    EXPECT_TRUE(files.output->calls.empty()) << files.output->callList();
  }
}

// An input that is the output as it stands when the input is opened: while
// nothing is written the output is empty and reads so; after that, reading
// it would copy the output into itself.
TEST_F(SpliceTest, AnInputThatIsTheOutputIsRefusedByWhatTheOutputHolds) {
  const Bytes part = tenGops();
  files_.add("a.m2t", part);
  start();
  EXPECT_EQ(splice("out.m2t"), kExitBadInput);
  EXPECT_EQ(report(), "out.m2t : no GOP\n");

  ASSERT_EQ(splice("a.m2t"), 0);
  const std::string joined = files_.output->closed();
  EXPECT_TRUE(joined == support::packetRange(part, 2, 302));
  const std::string before = report();
  EXPECT_EQ(splice("out.m2t"), kExitBadInput);
  EXPECT_EQ(report(), before + "out.m2t : input is the output file\n");
  EXPECT_TRUE(files_.output->closed() == joined) << "the refused input changed the output";
}

// Closing a descriptor of the output's file would drop the record lock the
// process holds on it: the first input refused as the output stays open
// until the splicer goes, after the output is closed.
TEST_F(SpliceTest, TheRefusedInputIsHeldOpenUntilTheSplicerGoes) {
  files_.add("a.m2t", tenGops());
  start();
  EXPECT_EQ(splice("out.m2t"), kExitBadInput);
  EXPECT_EQ(files_.file("out.m2t").openNow, 1);
  EXPECT_EQ(splice("out.m2t"), kExitBadInput);
  EXPECT_EQ(files_.file("out.m2t").openNow, 1) << "only one of the output's opens is held";
  EXPECT_EQ(splice("a.m2t"), 0);
  EXPECT_EQ(files_.file("a.m2t").openNow, 0);
  EXPECT_EQ(files_.file("out.m2t").openNow, 1);
  splicer_.reset();
  EXPECT_EQ(files_.file("out.m2t").openNow, 0);
}

// How the output was handed the input's bytes, which tells the path: copied
// by offset (beside the search); in blocks that ignore where GOPs end
// (written through), cut back at the end or not (the final GOPs held whole);
// or one write per GOP (from memory).
enum class Handed { kCopies, kBlocks, kBlocksHoldingEnd, kWholeGops };

const char* nameOf(Handed handed) {
  switch (handed) {
    case Handed::kCopies:
      return "copies";
    case Handed::kBlocks:
      return "blocks";
    case Handed::kBlocksHoldingEnd:
      return "blocks, the final GOPs held";
    case Handed::kWholeGops:
      return "whole GOPs";
  }
  return "?";
}

Handed handedIn(const FakeOutput& output) {
  const auto any = [&](auto test) {
    return std::any_of(output.calls.begin(), output.calls.end(), test);
  };
  if (any([](const std::string& call) { return call.rfind("copy ", 0) == 0; })) {
    return Handed::kCopies;
  }
  const bool blocks = any([](const std::string& call) {
    unsigned long long at = 0;
    unsigned long long size = 0;
    return std::sscanf(call.c_str(), "write %llu+%llu", &at, &size) == 2 &&
           (at % kGopBytes != 0 || size % kGopBytes != 0);
  });
  if (!blocks) return Handed::kWholeGops;
  const bool cut = any([](const std::string& call) {
    return call.rfind("cut ", 0) == 0 || call.rfind("writeOnFrom ", 0) == 0;
  });
  return cut ? Handed::kBlocks : Handed::kBlocksHoldingEnd;
}

struct PlanCase {
  const char* name;
  bool inputIsPipe = false;
  bool outputIsPipe = false;
  bool readsBesideCopies = true;
  unsigned processors = 4;
  bool outputTakesWritesBest = false;
  bool outputCutWaits = false;
  Handed handed;
};

// Each fact the choice of path rests on comes from where the splicer learns
// it: the input's open (seekable, its size), the output (whether it can be
// cut, takes writes best, its cut waits for its write-back: asked once per
// run, by the run) and the machine (reads beside copies, processors).
TEST(SplicePlanTest, ThePlanRestsOnWhatTheInputTheOutputAndTheMachineTell) {
  const PlanCase cases[] = {
      {"processors to spare", false, false, true, 4, false, false, Handed::kCopies},
      {"one processor", false, false, true, 1, false, false, Handed::kBlocks},
      {"no reads beside copies", false, false, false, 4, false, false, Handed::kBlocks},
      {"output takes writes best", false, false, true, 4, true, false, Handed::kBlocks},
      {"cut waits for write-back", false, false, true, 1, false, true, Handed::kBlocksHoldingEnd},
      {"pipe input", true, false, true, 4, false, false, Handed::kWholeGops},
      {"pipe output", false, true, true, 4, false, false, Handed::kWholeGops},
  };
  const Bytes part = tenGops();
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFiles files;
    Report report(files.standardOutput());
    files.add("a.m2t", part, c.inputIsPipe);
    if (c.outputIsPipe) files.add("out.m2t", "", true);
    files.readsBesideCopies = c.readsBesideCopies;
    files.processors = c.processors;
    files.outputTakesWritesBest = c.outputTakesWritesBest;
    files.outputCutWaits = c.outputCutWaits;
    Output* output = nullptr;
    ASSERT_EQ(files.openOutput("out.m2t", files.interruption(), &output), OutputOpened::kOpened);
    {
      Splicer splicer(smallSplicerLimits(), &report, &files, files.interruption());
      EXPECT_EQ(splicer.spliceInput(
                    "a.m2t", SpliceOutput{output, "out.m2t", output->cutWaitsForWriteBack()}),
                0);
    }
    const FakeOutput& fake = *files.output;
    EXPECT_TRUE(fake.closed() == support::packetRange(part, 2, 302)) << fake.callList();
    EXPECT_STREQ(nameOf(handedIn(fake)), nameOf(c.handed)) << fake.callList();
  }
}

}  // namespace
