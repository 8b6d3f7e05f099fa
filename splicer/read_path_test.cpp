#include "splicer/read_path.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// What a row is given: a regular file into a regular file, on a machine with
// four processors that can read beside its copies, the search thread to be
// had, unless the row says otherwise.
struct Given {
  ReadFacts facts = base();
  bool writesBest = false;
  bool threadRuns = true;

  static ReadFacts base() {
    ReadFacts facts;
    facts.inputIsSeekable = true;
    facts.outputCanCut = true;
    facts.canReadBesideCopies = true;
    facts.processors = 4;
    return facts;
  }
  Given forced(ReadMode mode) const {
    return with([&](Given& g) { g.facts.mode = mode; });
  }
  Given fromPipe() const {
    return with([](Given& g) { g.facts.inputIsSeekable = false; });
  }
  Given intoPipe() const {
    return with([](Given& g) { g.facts.outputCanCut = false; });
  }
  Given outputTakesWritesBest() const {
    return with([](Given& g) { g.writesBest = true; });
  }
  Given noReadsBesideCopies() const {
    return with([](Given& g) { g.facts.canReadBesideCopies = false; });
  }
  Given processors(unsigned count) const {
    return with([&](Given& g) { g.facts.processors = count; });
  }
  // an input of `size` bytes searched in reads of `searchRead`
  Given sized(std::uint64_t size, std::uint64_t searchRead) const {
    return with([&](Given& g) {
      g.facts.inputSize = size;
      g.facts.searchRead = searchRead;
    });
  }
  // into an output whose cuts wait for its write-back
  Given cutWaits() const {
    return with([](Given& g) { g.facts.outputCutWaitsForWriteBack = true; });
  }
  Given noThread() const {
    return with([](Given& g) { g.threadRuns = false; });
  }

  template <typename Change>
  Given with(Change change) const {
    Given changed = *this;
    change(changed);
    return changed;
  }
};

// The costly facts as the row gives them, and which the choice asked.
class Answers final : public CostlyFacts {
 public:
  explicit Answers(const Given& given) : given_(given) {}
  bool outputTakesWritesBest() override {
    asked_ += asked_.empty() ? "writes" : ",writes";
    return given_.writesBest;
  }
  bool searchThreadRuns() override {
    asked_ += asked_.empty() ? "thread" : ",thread";
    return given_.threadRuns;
  }
  const std::string& asked() const { return asked_; }

 private:
  const Given& given_;
  std::string asked_;
};

struct PathCase {
  const char* name;
  Given given;
  ReadPath path;
  bool inputCanBeReread;
  bool holdsFinalGops;
  bool finishesInterruptedGop;
  const char* asked;     // the costly facts asked, in order
  const char* fallback;  // why the forced path is not taken; nullptr: it is
};

constexpr auto kAuto = ReadMode::kAutomatic;
constexpr auto kThrough = ReadPath::kWrittenThrough;
constexpr auto kBeside = ReadPath::kBesideSearch;
constexpr auto kMemory = ReadPath::kFromMemory;
const Given kFile;
constexpr const char* kNotRegular = kFallbackInputNotRegular;
constexpr const char* kCannotCut = kFallbackOutputCannotCut;
constexpr const char* kSizeUnknown = kFallbackSizeUnknown;
constexpr const char* kNoReadsBeside = kFallbackNoReadsBesideCopies;
constexpr const char* kNoThread = kFallbackNoSearchThread;

const PathCase kCases[] = {
    // the tool's own choice
    {"FileToTmpfsWithProcessorsToSpare", kFile, kBeside, true, false, false, "writes,thread",
     nullptr},
    {"FileToExt4", kFile.outputTakesWritesBest(), kThrough, true, false, false, "writes", nullptr},
    {"FileToFileOnOneProcessor", kFile.processors(1), kThrough, true, false, false, "", nullptr},
    {"FileToFileWithoutReadsBesideCopies", kFile.noReadsBesideCopies(), kThrough, true, false,
     false, "", nullptr},
    {"FileToPipe", kFile.intoPipe(), kMemory, true, false, true, "", nullptr},
    {"FileToPipeOnOneProcessor", kFile.intoPipe().processors(1), kMemory, true, false, true, "",
     nullptr},
    {"PipeToFile", kFile.fromPipe(), kMemory, false, false, false, "", nullptr},
    {"PipeToExt4", kFile.fromPipe().outputTakesWritesBest().processors(1), kMemory, false, false,
     false, "", nullptr},
    {"PipeToPipe", kFile.fromPipe().intoPipe(), kMemory, false, false, true, "", nullptr},
    // an input the search reads in one go gains nothing from a search beside
    {"SmallFileToTmpfs", kFile.sized(10000, 1 << 20), kThrough, true, false, false, "", nullptr},
    {"FileOfOneSearchRead", kFile.sized(1 << 20, 1 << 20), kThrough, true, false, false, "",
     nullptr},
    {"FileOfMoreThanOneSearchRead", kFile.sized((1 << 20) + 1, 1 << 20), kBeside, true, false,
     false, "writes,thread", nullptr},
    {"SmallFileToPipe", kFile.intoPipe().sized(10000, 1 << 20), kMemory, true, false, true, "",
     nullptr},
    {"SmallFileBesideSearchForced", kFile.forced(ReadMode::kBesideSearch).sized(10, 100), kBeside,
     true, false, false, "thread", nullptr},
    // an output whose cuts wait for its write-back is written through with the
    // GOPs near the input's end held whole, which takes the input's size
    {"FileToXfs", kFile.outputTakesWritesBest().sized(3 << 20, 1 << 20).cutWaits(), kThrough, true,
     true, true, "writes", nullptr},
    {"FileToXfsOnOneProcessor", kFile.processors(1).sized(3 << 20, 1 << 20).cutWaits(), kThrough,
     true, true, true, "", nullptr},
    {"SmallFileToXfs", kFile.sized(10000, 1 << 20).cutWaits(), kThrough, true, true, true, "",
     nullptr},
    {"DeviceOfUnknownSizeToXfs", kFile.outputTakesWritesBest().cutWaits(), kMemory, true, false,
     true, "writes", nullptr},
    {"FileToCutWaitingOutputWithProcessorsToSpare", kFile.sized(3 << 20, 1 << 20).cutWaits(),
     kBeside, true, false, true, "writes,thread", nullptr},
    {"WriteThroughForcedIntoXfs",
     kFile.forced(ReadMode::kWrittenThrough).outputTakesWritesBest().cutWaits(), kThrough, true,
     false, true, "", nullptr},
    {"HoldingTheEndForced", kFile.forced(ReadMode::kWrittenThroughHoldingEnd).sized(10, 100),
     kThrough, true, true, true, "", nullptr},
    {"HoldingTheEndOfUnknownSize", kFile.forced(ReadMode::kWrittenThroughHoldingEnd), kMemory, true,
     false, false, "", kSizeUnknown},
    {"HoldingTheEndIntoPipe",
     kFile.forced(ReadMode::kWrittenThroughHoldingEnd).intoPipe().sized(10, 100), kMemory, true,
     false, true, "", kCannotCut},
    // forced, where the input and the output allow it; else from memory
    {"WriteThroughFileToFile", kFile.forced(ReadMode::kWrittenThrough), kThrough, true, false,
     false, "", nullptr},
    {"WriteThroughIntoPipe", kFile.forced(ReadMode::kWrittenThrough).intoPipe(), kMemory, true,
     false, true, "", kCannotCut},
    {"WriteThroughPipeToPipe", kFile.forced(ReadMode::kWrittenThrough).fromPipe().intoPipe(),
     kMemory, false, false, true, "", kNotRegular},
    {"WriteThroughFromPipe", kFile.forced(ReadMode::kWrittenThrough).fromPipe(), kMemory, false,
     false, false, "", kNotRegular},
    {"BesideSearchIntoPipe", kFile.forced(ReadMode::kBesideSearch).intoPipe().processors(1),
     kBeside, true, false, true, "thread", nullptr},
    {"BesideSearchIntoExt4", kFile.forced(ReadMode::kBesideSearch).outputTakesWritesBest(), kBeside,
     true, false, false, "thread", nullptr},
    {"BesideSearchWithoutReadsBesideCopies",
     kFile.forced(ReadMode::kBesideSearch).noReadsBesideCopies(), kMemory, true, false, false, "",
     kNoReadsBeside},
    {"BesideSearchFromPipe", kFile.forced(ReadMode::kBesideSearch).fromPipe(), kMemory, false,
     false, false, "", kNotRegular},
    {"FromMemoryFileToFile", kFile.forced(ReadMode::kFromMemory), kMemory, true, false, false, "",
     nullptr},
    {"UnseekableFileToFile", kFile.forced(ReadMode::kUnseekable), kMemory, false, false, false, "",
     nullptr},
    {"UnseekableOnOneProcessor",
     kFile.forced(ReadMode::kUnseekable).outputTakesWritesBest().processors(1), kMemory, false,
     false, false, "", nullptr},
    // the search thread cannot be had: one thread reads the input, from memory
    {"FileToTmpfsWithoutAThread", kFile.noThread(), kMemory, true, false, false, "writes,thread",
     nullptr},
    {"BesideSearchForcedWithoutAThread", kFile.forced(ReadMode::kBesideSearch).noThread(), kMemory,
     true, false, false, "thread", kNoThread},
};

class ChooseReadPath : public testing::TestWithParam<PathCase> {};

TEST_P(ChooseReadPath, FollowsTheInputTheOutputAndTheMachine) {
  const PathCase& c = GetParam();
  Answers answers(c.given);
  const ReadPlan plan = chooseReadPath(c.given.facts, answers);
  EXPECT_EQ(plan.path, c.path);
  EXPECT_EQ(plan.inputCanBeReread, c.inputCanBeReread);
  EXPECT_EQ(plan.holdsFinalGops, c.holdsFinalGops);
  EXPECT_EQ(plan.finishesInterruptedGop, c.finishesInterruptedGop);
  EXPECT_EQ(answers.asked(), c.asked);
  EXPECT_STREQ(plan.fallback, c.fallback);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChooseReadPath, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<PathCase>& info) {
                           return std::string(info.param.name);
                         });

// Every mode is known by its own name, and each name leads to its mode.
TEST(ReadModeNames, LeadToTheirModes) {
  for (const NamedReadMode& named : kReadModes) {
    ReadMode mode = ReadMode::kAutomatic;
    EXPECT_TRUE(readModeNamed(named.name, &mode)) << named.name;
    EXPECT_EQ(mode, named.mode) << named.name;
    EXPECT_STREQ(nameOf(named.mode), named.name);
  }
  ReadMode mode = ReadMode::kAutomatic;
  EXPECT_FALSE(readModeNamed("worker", &mode));
}

}  // namespace
