// The output's commit point on a real file, the same on every platform: what
// a rollback, a rewind, a cut and the close leave in the file.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "splicer/platform/files.h"
#include "tests/support/files.h"

namespace {

enum class Step { kWrite, kCommit, kRollback, kRewind, kCut };

struct Action {
  Step step;
  std::string bytes;   // kWrite: what is written
  std::uint64_t size;  // kCut: where the output is cut
};

Action write(const std::string& bytes) {
  return {Step::kWrite, bytes, 0};
}
Action commit() {
  return {Step::kCommit, {}, 0};
}
Action rollback() {
  return {Step::kRollback, {}, 0};
}
Action rewind() {
  return {Step::kRewind, {}, 0};
}
Action cut(std::uint64_t size) {
  return {Step::kCut, {}, size};
}

struct OutputCase {
  const char* name;
  std::vector<Action> actions;
  std::uint64_t committed;  // the commit point after the actions
  std::string closed;       // the file once it is closed
};

void PrintTo(const OutputCase& output, std::ostream* stream) {
  *stream << output.name;
}

class OutputFileTest : public testing::TestWithParam<OutputCase> {
 protected:
  void SetUp() override {
    folder_ = support::makeTempFolder("gopjoin-output-");
    ASSERT_FALSE(folder_.empty());
  }
  void TearDown() override { support::removeFolder(folder_); }

  support::fs::path folder_;
};

TEST_P(OutputFileTest, HoldsWhatTheCommitPointSays) {
  const support::fs::path name = folder_ / "joined.m2t";
  // an earlier join, longer than any case writes: the open empties it
  ASSERT_TRUE(support::writeWholeFile(name, "an earlier join into this output"));
  OutputFile output;
  ASSERT_TRUE(openOutputFile(name.u8string().c_str(), &output));
  EXPECT_EQ(support::readWholeFile(name), "");
  for (const Action& action : GetParam().actions) {
    switch (action.step) {
      case Step::kWrite:
        ASSERT_TRUE(writeOutputFile(&output,
                                    reinterpret_cast<const unsigned char*>(action.bytes.data()),
                                    action.bytes.size()));
        break;
      case Step::kCommit:
        commitOutput(&output);
        break;
      case Step::kRollback:
        ASSERT_TRUE(rollbackOutput(&output));
        EXPECT_EQ(output.bytesWritten, output.committedBytes);
        break;
      case Step::kRewind:
        ASSERT_TRUE(rewindOutput(&output));
        EXPECT_EQ(output.bytesWritten, output.committedBytes);
        break;
      case Step::kCut:
        ASSERT_TRUE(truncateOutputFile(&output, action.size));
        EXPECT_EQ(output.bytesWritten, action.size);
        break;
    }
  }
  EXPECT_EQ(output.committedBytes, GetParam().committed);
  ASSERT_TRUE(closeOutputFile(&output));
  EXPECT_EQ(support::readWholeFile(name), GetParam().closed);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, OutputFileTest,
    testing::Values(
        OutputCase{"Written", {write("GOP1"), commit(), write("GOP2")}, 4, "GOP1GOP2"},
        OutputCase{"RolledBack", {write("GOP1"), commit(), write("GO"), rollback()}, 4, "GOP1"},
        OutputCase{"RolledBackToNothing", {write("GO"), rollback()}, 0, ""},
        // what stands behind the commit point after a rewind is written over,
        // and what is left of it goes when the output is closed
        OutputCase{
            "RewoundAndClosed", {write("GOP1"), commit(), write("GOP2"), rewind()}, 4, "GOP1"},
        OutputCase{"RewoundAndWrittenOver",
                   {write("GOP1"), commit(), write("GOP2GOP3"), rewind(), write("G5")},
                   4,
                   "GOP1G5"},
        OutputCase{"RewoundTwice",
                   {write("GOP1"), commit(), write("GOP2"), rewind(), write("GOP2"), commit(),
                    write("GOP3"), rewind()},
                   8,
                   "GOP1GOP2"},
        // a cut below the commit point takes the commit point with it
        OutputCase{
            "CutBelowTheCommitPoint", {write("GOP1GOP2"), commit(), cut(4), rollback()}, 4, "GOP1"},
        OutputCase{"CutAfterARewind",
                   {write("GOP1"), commit(), write("GOP2"), rewind(), cut(2), write("P")},
                   2,
                   "GOP"}),
    [](const testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.name); });

}  // namespace
