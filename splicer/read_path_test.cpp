#include "splicer/read_path.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct PathCase {
  const char* name;
  ReadFacts facts;
  ReadPath path;
  bool inputCanBeReread;
  bool holdsFinalGops = false;
};

// mode, input seekable, output can be cut, output takes writes best, can read
// beside copies, processors
ReadFacts facts(ReadMode mode, bool seekable, bool canCut, bool writesBest, bool beside,
                unsigned processors) {
  ReadFacts result;
  result.mode = mode;
  result.inputIsSeekable = seekable;
  result.outputCanCut = canCut;
  result.outputTakesWritesBest = writesBest;
  result.canReadBesideCopies = beside;
  result.processors = processors;
  return result;
}

// the same, of an input of `size` bytes searched in reads of `searchRead`
ReadFacts sized(ReadFacts facts, std::uint64_t size, std::uint64_t searchRead) {
  facts.inputSize = size;
  facts.searchRead = searchRead;
  return facts;
}

// the same, into an output whose cuts wait for its write-back
ReadFacts cutWaits(ReadFacts facts) {
  facts.outputCutWaitsForWriteBack = true;
  return facts;
}

constexpr auto kAuto = ReadMode::kAutomatic;
constexpr auto kThrough = ReadPath::kWrittenThrough;
constexpr auto kBeside = ReadPath::kBesideSearch;
constexpr auto kMemory = ReadPath::kFromMemory;

const PathCase kCases[] = {
    // the tool's own choice
    {"FileToTmpfsWithProcessorsToSpare", facts(kAuto, true, true, false, true, 4), kBeside, true},
    {"FileToExt4", facts(kAuto, true, true, true, true, 4), kThrough, true},
    {"FileToFileOnOneProcessor", facts(kAuto, true, true, false, true, 1), kThrough, true},
    {"FileToFileWithoutReadsBesideCopies", facts(kAuto, true, true, false, false, 4), kThrough,
     true},
    {"FileToPipe", facts(kAuto, true, false, false, true, 4), kMemory, true},
    {"FileToPipeOnOneProcessor", facts(kAuto, true, false, false, true, 1), kMemory, true},
    {"PipeToFile", facts(kAuto, false, true, false, true, 4), kMemory, false},
    {"PipeToExt4", facts(kAuto, false, true, true, true, 1), kMemory, false},
    {"PipeToPipe", facts(kAuto, false, false, false, true, 4), kMemory, false},
    // an input the search reads in one go gains nothing from a worker
    {"SmallFileToTmpfs", sized(facts(kAuto, true, true, false, true, 4), 10000, 1 << 20), kThrough,
     true},
    {"FileOfOneSearchRead", sized(facts(kAuto, true, true, false, true, 4), 1 << 20, 1 << 20),
     kThrough, true},
    {"FileOfMoreThanOneSearchRead",
     sized(facts(kAuto, true, true, false, true, 4), (1 << 20) + 1, 1 << 20), kBeside, true},
    {"SmallFileToPipe", sized(facts(kAuto, true, false, false, true, 4), 10000, 1 << 20), kMemory,
     true},
    {"SmallFileWorkerForced", sized(facts(ReadMode::kWorker, true, true, false, true, 4), 10, 100),
     kBeside, true},
    // an output whose cuts wait for its write-back is written through with the
    // GOPs near the input's end held whole, which takes the input's size
    {"FileToXfs", cutWaits(sized(facts(kAuto, true, true, true, true, 4), 3 << 20, 1 << 20)),
     kThrough, true, true},
    {"FileToXfsOnOneProcessor",
     cutWaits(sized(facts(kAuto, true, true, false, true, 1), 3 << 20, 1 << 20)), kThrough, true,
     true},
    {"SmallFileToXfs", cutWaits(sized(facts(kAuto, true, true, false, true, 4), 10000, 1 << 20)),
     kThrough, true, true},
    {"DeviceOfUnknownSizeToXfs", cutWaits(facts(kAuto, true, true, true, true, 4)), kMemory, true},
    {"FileToCutWaitingOutputWithProcessorsToSpare",
     cutWaits(sized(facts(kAuto, true, true, false, true, 4), 3 << 20, 1 << 20)), kBeside, true},
    {"WriteThroughForcedIntoXfs",
     cutWaits(facts(ReadMode::kWriteThrough, true, true, true, true, 4)), kThrough, true},
    {"HoldingTheEndForced",
     sized(facts(ReadMode::kWriteThroughHoldingEnd, true, true, false, true, 4), 10, 100), kThrough,
     true, true},
    {"HoldingTheEndOfUnknownSize",
     facts(ReadMode::kWriteThroughHoldingEnd, true, true, false, true, 4), kMemory, true},
    {"HoldingTheEndIntoPipe",
     sized(facts(ReadMode::kWriteThroughHoldingEnd, true, false, false, true, 4), 10, 100), kMemory,
     true},
    // forced, where the input and the output allow it; else from memory
    {"WriteThroughFileToFile", facts(ReadMode::kWriteThrough, true, true, false, true, 4), kThrough,
     true},
    {"WriteThroughIntoPipe", facts(ReadMode::kWriteThrough, true, false, false, true, 4), kMemory,
     true},
    {"WriteThroughFromPipe", facts(ReadMode::kWriteThrough, false, true, false, true, 4), kMemory,
     false},
    {"WorkerIntoPipe", facts(ReadMode::kWorker, true, false, false, true, 1), kBeside, true},
    {"WorkerIntoExt4", facts(ReadMode::kWorker, true, true, true, true, 4), kBeside, true},
    {"WorkerWithoutReadsBesideCopies", facts(ReadMode::kWorker, true, true, false, false, 4),
     kMemory, true},
    {"WorkerFromPipe", facts(ReadMode::kWorker, false, true, false, true, 4), kMemory, false},
    {"SingleThreadFileToFile", facts(ReadMode::kSingleThread, true, true, false, true, 4), kMemory,
     true},
    {"UnseekableFileToFile", facts(ReadMode::kUnseekable, true, true, false, true, 4), kMemory,
     false},
    {"UnseekableOnOneProcessor", facts(ReadMode::kUnseekable, true, true, true, true, 1), kMemory,
     false},
};

class ChooseReadPath : public testing::TestWithParam<PathCase> {};

TEST_P(ChooseReadPath, FollowsTheInputTheOutputAndTheMachine) {
  const PathCase& c = GetParam();
  const ReadPlan plan = chooseReadPath(c.facts);
  EXPECT_EQ(plan.path, c.path);
  EXPECT_EQ(plan.inputCanBeReread, c.inputCanBeReread);
  EXPECT_EQ(plan.holdsFinalGops, c.holdsFinalGops);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChooseReadPath, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<PathCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
