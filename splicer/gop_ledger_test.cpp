#include "splicer/gop_ledger.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "splicer/testing.h"

namespace {

// A ledger over a fake output that cannot be cut (a pipe: nothing is ever
// taken back), whose writes the test makes, and a report read back as text.
class LedgerTest : public testing::Test {
 protected:
  void SetUp() override { fresh(); }
  void TearDown() override {
    if (stream_ != nullptr) std::fclose(stream_);
  }
  // an empty report and output
  void fresh() {
    if (stream_ != nullptr) std::fclose(stream_);
    stream_ = std::tmpfile();
    ASSERT_NE(stream_, nullptr);
    report_.setStream(stream_);
    output_.reset(new FakeOutput(false, start_));
  }

  GopLedger ledger(std::size_t capacity = 8) {
    pending_.resize(capacity);
    return GopLedger(InputNames{"in.m2t", "out.m2t"}, &report_, output_.get(), pending_.data(),
                     capacity, Interruption(), false);
  }
  // the output was given the input's bytes up to `inputOffset`, from the first GOP on
  void written(const GopLedger& ledger, std::uint64_t inputOffset) {
    const std::string bytes(ledger.outputOffsetOf(inputOffset) - output_->end(), 'g');
    output_->write(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }
  std::string report() {
    std::fflush(stream_);
    std::rewind(stream_);
    std::string text;
    for (int c; (c = std::fgetc(stream_)) != EOF;) text += static_cast<char>(c);
    return text;
  }

  static SearchEvent gop(std::uint64_t packets) {
    return SearchEvent{EventKind::kGopHeader, packets};
  }

  std::FILE* stream_ = nullptr;
  Report report_{nullptr};
  std::uint64_t start_ = 0;  // what the output holds before the input
  std::unique_ptr<FakeOutput> output_;
  std::vector<PendingGop> pending_;
};

#define HIT(index, size) "in.m2t : hit GOP Header : packet[" index "] : size[" size "]\n"

// The first GOP starts where the output stands; each later GOP gets its line
// only once its last byte is in the output, and the commit point follows.
TEST_F(LedgerTest, ReportsAGopOnceItIsWholeInTheOutput) {
  start_ = 1000;  // an earlier input's GOPs
  fresh();
  GopLedger record = ledger();
  record.startAtFirstGop(SearchEvent{EventKind::kGopHeader, 3});  // at input 564
  EXPECT_EQ(record.outputOffsetOf(564), 1000u);
  record.noteGop(gop(2), false);  // 564 to 940
  record.noteGop(gop(1), false);  // 940 to 1128
  EXPECT_EQ(report(), HIT("3", "234"));

  written(record, 939);
  record.commitUpTo(939);
  EXPECT_EQ(report(), HIT("3", "234"));
  EXPECT_EQ(record.commitPoint(), 1000u);

  written(record, 1128);
  record.commitUpTo(1128);
  EXPECT_EQ(report(), HIT("3", "234") HIT("2", "178") HIT("1", "BC"));
  EXPECT_EQ(record.commitPoint(), 1000u + 564);
  EXPECT_EQ(record.committedUpTo(), 1128u);
  EXPECT_FALSE(record.hasPending());
  EXPECT_EQ(record.status(), 0);
}

// A GOP announced before its bytes went out is not reported again.
TEST_F(LedgerTest, AnnouncedGopIsReportedOnce) {
  GopLedger record = ledger();
  record.startAtFirstGop(SearchEvent{EventKind::kGopHeader, 0});
  record.noteGop(gop(2), true);
  EXPECT_EQ(report(), HIT("0", "0") HIT("2", "178"));
  written(record, 376);
  record.commitUpTo(376);
  EXPECT_EQ(report(), HIT("0", "0") HIT("2", "178"));
  EXPECT_EQ(record.commitPoint(), 376u);
}

// A copy that fails inside a GOP: the GOPs whole before it keep their lines
// and the commit point, the one it failed in gets its line, then the error.
TEST_F(LedgerTest, FailureReportsTheGopItFailedIn) {
  struct Case {
    const char* name;
    CopyResult result;
    bool announced;
    const char* lines;
    int status;
  };
  const Case kCases[] = {
      {"write error", CopyResult::kWriteError, false,
       HIT("0", "0") HIT("2", "178") HIT("3", "234") "file write error : out.m2t\n",
       kExitWriteError},
      {"read error", CopyResult::kReadError, false,
       HIT("0", "0") HIT("2", "178") HIT("3", "234") "file read error : in.m2t\n", kExitBadInput},
      {"write error, announced", CopyResult::kWriteError, true,
       HIT("0", "0") HIT("2", "178") HIT("3", "234") "file write error : out.m2t\n",
       kExitWriteError},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fresh();
    GopLedger record = ledger();
    record.startAtFirstGop(SearchEvent{EventKind::kGopHeader, 0});
    record.noteGop(gop(2), c.announced);
    record.noteGop(gop(3), c.announced);
    record.noteGop(gop(1), false);
    written(record, 500);  // inside the second GOP
    record.commitUpTo(500);
    EXPECT_FALSE(record.endAfterFailure(c.result));
    EXPECT_EQ(report(), c.lines);
    EXPECT_EQ(record.status(), c.status);
    EXPECT_EQ(record.commitPoint(), 376u);
    EXPECT_FALSE(record.hasPending());
  }
}

// Every event but a GOP's end, and what it prints and ends the input with.
TEST_F(LedgerTest, EventsThatEndTheInput) {
  struct Case {
    const char* name;
    SearchEvent event;
    const char* lines;
    int status;
  };
  const Case kCases[] = {
      {"bad sync",
       {EventKind::kBadSync, 0x1F},
       "in.m2t : not correct m2t data : packet[1F] : size[16C4]\n",
       kExitBadInput},
      {"no GOP", {EventKind::kNoGop, 0}, "in.m2t : no GOP\n", kExitBadInput},
      {"read error", {EventKind::kReadError, 0}, "file read error : in.m2t\n", kExitBadInput},
      {"interrupted", {EventKind::kInterrupted, 0}, "", kRunInterrupted},
      {"end", {EventKind::kEnd, 0}, "", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fresh();
    GopLedger record = ledger();
    EXPECT_FALSE(record.endWith(c.event));
    EXPECT_EQ(report(), c.lines);
    EXPECT_EQ(record.status(), c.status);
  }
}

// Room for as many GOPs as it was given, and again once they are whole:
// a loop that finds it full writes them out first.
TEST_F(LedgerTest, RoomForTheGopsItWasGiven) {
  GopLedger record = ledger(2);
  record.startAtFirstGop(SearchEvent{EventKind::kGopHeader, 0});
  record.noteGop(gop(1), false);
  EXPECT_TRUE(record.hasRoom());
  record.noteGop(gop(1), false);
  EXPECT_FALSE(record.hasRoom());
  written(record, 376);
  record.commitUpTo(376);
  EXPECT_TRUE(record.hasRoom());
  EXPECT_EQ(record.notedUpTo(), 376u);
}

}  // namespace
