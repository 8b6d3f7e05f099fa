// Cutting back to a commit point on a real file, the same on every platform:
// what a cut back, a cut back at the close and the close leave in the file.
// And (POSIX) that the request a file is handed at its open is the one its
// waiting reads look at.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "splicer/platform/files.h"
#include "splicer/testing.h"
#include "tests/support/files.h"

namespace {

enum class Step { kWrite, kCommit, kCutBack, kCutBackAtClose };

struct Action {
  Step step;
  std::string bytes;  // kWrite: what is written
};

Action write(const std::string& bytes) {
  return {Step::kWrite, bytes};
}
// everything written so far is whole GOPs
Action commit() {
  return {Step::kCommit, {}};
}
Action cutBack() {
  return {Step::kCutBack, {}};
}
Action cutBackAtClose() {
  return {Step::kCutBackAtClose, {}};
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
  ASSERT_EQ(output.open(name.u8string().c_str(), Interruption()), OutputOpened::kOpened);
  EXPECT_EQ(support::readWholeFile(name), "");
  std::uint64_t committed = output.start();  // as the ledger holds it
  for (const Action& action : GetParam().actions) {
    switch (action.step) {
      case Step::kWrite: {
        const Written written = output.write(
            reinterpret_cast<const unsigned char*>(action.bytes.data()), action.bytes.size());
        ASSERT_EQ(written.result, CopyResult::kDone);
        EXPECT_EQ(written.bytes, action.bytes.size());
        break;
      }
      case Step::kCommit:
        committed = output.end();
        break;
      case Step::kCutBack:
        ASSERT_TRUE(output.cutBackTo(committed));
        EXPECT_EQ(output.end(), committed);
        break;
      case Step::kCutBackAtClose:
        ASSERT_TRUE(output.cutBackAtClose(committed));
        EXPECT_EQ(output.end(), committed);
        break;
    }
  }
  EXPECT_EQ(committed, GetParam().committed);
  ASSERT_TRUE(output.close());
  EXPECT_EQ(support::readWholeFile(name), GetParam().closed);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, OutputFileTest,
    testing::Values(
        OutputCase{"Written", {write("GOP1"), commit(), write("GOP2")}, 4, "GOP1GOP2"},
        OutputCase{"CutBack", {write("GOP1"), commit(), write("GO"), cutBack()}, 4, "GOP1"},
        OutputCase{"CutBackToNothing", {write("GO"), cutBack()}, 0, ""},
        // what stands behind the commit point after a cut back at the close
        // is written over, and what is left of it goes when the output is
        // closed
        OutputCase{"CutBackAtClose",
                   {write("GOP1"), commit(), write("GOP2"), cutBackAtClose()},
                   4,
                   "GOP1"},
        OutputCase{"CutBackAtCloseAndWrittenOver",
                   {write("GOP1"), commit(), write("GOP2GOP3"), cutBackAtClose(), write("G5")},
                   4,
                   "GOP1G5"},
        OutputCase{"CutBackAtCloseTwice",
                   {write("GOP1"), commit(), write("GOP2"), cutBackAtClose(), write("GOP2"),
                    commit(), write("GOP3"), cutBackAtClose()},
                   8,
                   "GOP1GOP2"},
        // a cut back now after one at the close takes off what was written
        // over and what stood behind it
        OutputCase{
            "CutBackAfterACutBackAtClose",
            {write("GOP1"), commit(), write("GOP2GOP3"), cutBackAtClose(), write("G"), cutBack()},
            4,
            "GOP1"},
        OutputCase{"CutBackAtCloseAfterACutBack",
                   {write("GOP1"), commit(), write("GOP2"), cutBack(), write("GOP3"),
                    cutBackAtClose(), write("G6")},
                   4,
                   "GOP1G6"}),
    [](const testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.name); });

#ifndef _WIN32
// A request of the caller's own (a test's, the fuzzer's), not the process's,
// ends a read that would wait on a pipe: at once, not when the pipe delivers.
// Not asked, the same read takes what the pipe holds.
TEST(InterruptionTest, OwnRequestReachesAPipeReadThatWouldWait) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::atomic<int> request{SIGINT};
  InputFile pipe{};
  pipe.handle = ends[0];
  pipe.isOpen = true;
  pipe.isSeekable = false;
  pipe.interruption = Interruption(request);
  unsigned char block[188];
  EXPECT_EQ(readInputFile(&pipe, block, sizeof block), kReadInterrupted);
  request.store(0);
  ASSERT_EQ(::write(ends[1], "G", 1), 1);
  EXPECT_EQ(readInputFile(&pipe, block, sizeof block), 1);
  ::close(ends[0]);
  ::close(ends[1]);
}
#endif

}  // namespace
