// The packet scanner against a fake input and a sink that records what it is
// handed: every sequence of events an input can make (a leading stretch,
// GOPs, a final stretch, a bad sync byte, a read error, fragments, a hook's
// stop, an interruption), each a row, and each row read every way the
// buffer is filled, in reads that split packets.
#include "splicer/packet_scanner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "splicer/testing.h"
#include "tests/support/packets.h"

namespace {

using support::Bytes;
using support::fragment;
using support::packets;

// Where the recording sink stops the search itself, or lets it go on once
// interrupted.
enum class SinkDoes {
  kNothing,
  kStopBeforeDiscardAfterFirstGop,  // beforeDiscard answers kSinkEnded
  kStopWaitingAfterFirstGop,        // waitForRoomAhead answers kSinkEnded
  kInterruptAtFirstGop,             // the run is interrupted as the first GOP is taken
  kReadOnWhenInterrupted,           // onInterruption answers kReadOn
};

// Takes every event and notes it as text; asks nothing of the output.
class RecordingSink : public ScannerHooks {
 public:
  RecordingSink(SinkDoes does, std::atomic<int>* interruption)
      : does_(does), interruption_(interruption) {}

  ScanStep waitForRoomAhead(std::uint64_t, std::uint64_t) {
    return does_ == SinkDoes::kStopWaitingAfterFirstGop ? ScanStep::kSinkEnded : ScanStep::kReadOn;
  }
  ScanStep onInterruption() {
    return does_ == SinkDoes::kReadOnWhenInterrupted ? ScanStep::kReadOn : ScanStep::kInterrupted;
  }
  ScanStep beforeDiscard(std::uint64_t) {
    return does_ == SinkDoes::kStopBeforeDiscardAfterFirstGop && foundFirstGop_
               ? ScanStep::kSinkEnded
               : ScanStep::kReadOn;
  }
  bool accept(const SearchEvent& event) {
    static const char* const kNames[] = {"G",          "bad sync ", "no GOP",
                                         "read error", "end",       "interrupted"};
    std::string text = kNames[static_cast<int>(event.kind)];
    if (event.kind == EventKind::kGopHeader || event.kind == EventKind::kBadSync) {
      text += std::to_string(event.packetIndex);
    }
    events += (events.empty() ? "" : " ") + text;
    if (event.kind == EventKind::kGopHeader && !foundFirstGop_) {
      foundFirstGop_ = true;
      if (does_ == SinkDoes::kInterruptAtFirstGop) interruption_->store(2);
    }
    return true;
  }

  std::string events;

 private:
  SinkDoes does_;
  std::atomic<int>* interruption_;
  bool foundFirstGop_ = false;
};

struct ScanCase {
  const char* name;
  Bytes input;
  std::string events;  // what the sink takes, in order
  SinkDoes does = SinkDoes::kNothing;
  std::size_t failAt = ~std::size_t{0};  // the read past this byte fails
  bool readInterrupted = false;          // and says the read was interrupted
  bool interruptedFromTheStart = false;
};

const Bytes kHeader = support::gopHeaderPacket(900);
const Bytes kPlain = support::plainPacket(901);
const Bytes kBadSync = support::badSyncPacket(902);
// twenty GOPs of three packets: longer than any read below
const Bytes kManyGops = packets(support::regularGops(20, 3, 2));

std::vector<ScanCase> scanCases() {
  std::vector<ScanCase> cases = {
      // An event's index counts from the input's start up to the first GOP
      // header packet, and from the GOP's first packet after it: a GOP's end
      // is the number of its packets. What follows the last header is the end.
      {"LeadingStretchGopsFinalStretch", packets("..G..G.G..."), "G2 G3 G2 end"},
      {"FirstPacketIsAHeader", packets("G.G"), "G0 G2 end"},
      {"HeadersInARow", packets("GGG."), "G0 G1 G1 end"},
      {"NoHeader", packets("...."), "no GOP"},
      {"Empty", "", "no GOP"},
      {"BadSyncBeforeTheFirstGop", packets(".X.G.G"), "bad sync 1"},
      {"BadSyncInsideAGop", packets("G.G..X.G"), "G0 G2 bad sync 3"},
      {"BadSyncInTheFinalStretch", packets("G.G.X."), "G0 G2 bad sync 2"},
      {"ReadErrorInsideAGop", packets("G.G......G"), "G0 G2 read error", SinkDoes::kNothing,
       5 * 188},
      {"ReadErrorBeforeTheFirstGop", packets("....G.G"), "read error", SinkDoes::kNothing, 100},
      // a fragment at the input's end counts by its own bytes only
      {"HeaderFragmentOf27EndsAGop", packets("G..") + fragment(kHeader, 27), "G0 G3 end"},
      {"HeaderFragmentOf26IsNone", packets("G..") + fragment(kHeader, 26), "G0 end"},
      {"PlainFragmentIsTheEnd", packets("G.G.") + fragment(kPlain, 100), "G0 G2 end"},
      {"BadSyncFragment", packets("G.G.") + fragment(kBadSync, 50), "G0 G2 bad sync 2"},
      {"HeaderFragmentIsTheFirstGop", packets("..") + fragment(kHeader, 120), "G2 end"},
      {"ShortFragmentBeforeAnyHeader", packets("..") + fragment(kHeader, 26), "no GOP"},
      {"OneByteInSync", packets("G.G") + "\x47", "G0 G2 end"},
      // the sink's own stop: no event follows, whatever was still to come
      {"SinkStopsBeforeADiscard", kManyGops, "G0", SinkDoes::kStopBeforeDiscardAfterFirstGop},
      {"SinkStopsWaitingForRoom", kManyGops, "G0", SinkDoes::kStopWaitingAfterFirstGop},
      // an interruption ends the search at its next read, unless the sink
      // reads on to finish the GOP under way
      {"InterruptedFromTheStart", kManyGops, "interrupted", SinkDoes::kNothing, ~std::size_t{0},
       false, true},
      {"InterruptedAtTheFirstGop", kManyGops, "G0 interrupted", SinkDoes::kInterruptAtFirstGop},
      {"InterruptedButTheSinkReadsOn", packets(".G..G."), "G1 G3 end",
       SinkDoes::kReadOnWhenInterrupted, ~std::size_t{0}, false, true},
      {"ReadCutShortByAnInterruption", packets("G.G......G"), "G0 G2 interrupted",
       SinkDoes::kNothing, 5 * 188, true},
  };
  std::string gops = "G0";
  for (int gop = 0; gop < 20; ++gop) gops += " G3";
  cases.push_back({"ManyGopsOverManyReads", kManyGops, gops + " end"});
  return cases;
}

// The ways the buffer is filled: whole GOPs in a buffer of 1000 bytes (a
// GOP of more than four packets outgrows it), room made in front before every
// read, or with reads of a few bytes at its end; blocks of 400 or of 100
// bytes, in a buffer with room for a block, two pages and a packet. The
// input comes 100 bytes a read, or 7: a packet arrives in pieces.
struct Filling {
  const char* name;
  PacketScanner::Filling filling;
  PacketScanner::Reads reads;
  std::size_t bufferSize;
  std::size_t inputReadSize;
};
const Filling kFillings[] = {
    {"whole GOPs", PacketScanner::Filling::kWholeGops, {188, 300, 0}, 1000, 100},
    {"whole GOPs, room made before every read",
     PacketScanner::Filling::kWholeGops,
     {5000, 300, 0},
     1000,
     100},
    {"whole GOPs, reads of a few bytes", PacketScanner::Filling::kWholeGops, {1, 300, 0}, 1000, 7},
    {"blocks of 400",
     PacketScanner::Filling::kBlocks,
     {188, 300, 400},
     400 + 2 * kCopyPage + kPacketSize,
     1000},
    {"blocks of 100",
     PacketScanner::Filling::kBlocks,
     {188, 300, 100},
     100 + 2 * kCopyPage + kPacketSize,
     7},
};

void PrintTo(const ScanCase& c, std::ostream* stream) {
  *stream << c.name;
}

class ScannerTest : public testing::TestWithParam<ScanCase> {};

TEST_P(ScannerTest, HandsOnEveryEventInOrder) {
  const ScanCase& c = GetParam();
  for (const Filling& filling : kFillings) {
    SCOPED_TRACE(filling.name);
    // and a page more, for where the blocks are placed
    std::vector<unsigned char> memory(filling.bufferSize + kCopyPage);
    const GopBuffer buffer{memory.data(), filling.bufferSize};
    FakeReader reader(c.input, filling.inputReadSize);
    reader.failAt = c.failAt;
    reader.interrupts = c.readInterrupted;
    std::atomic<int> interruption{c.interruptedFromTheStart ? 2 : 0};
    PacketScanner scanner(buffer, &reader, filling.reads, filling.filling,
                          Interruption(interruption));
    RecordingSink sink(c.does, &interruption);
    searchInput(scanner, sink);
    EXPECT_EQ(sink.events, c.events);
  }
}

INSTANTIATE_TEST_SUITE_P(Sequences, ScannerTest, testing::ValuesIn(scanCases()),
                         [](const testing::TestParamInfo<ScanCase>& info) {
                           return std::string(info.param.name);
                         });

// Filling with whole GOPs, a GOP is in the buffer from its first byte while
// its end is taken, where it fits; one longer than the buffer is not, and
// the next one is again.
TEST(ScannerTest, SaysWhetherItHoldsTheGopWhole) {
  // GOPs of 3, 8 and 2 packets into a buffer of 1000 bytes (5 packets)
  const Bytes input = packets("G..G.......G.G");
  std::vector<unsigned char> memory(1000 + kCopyPage);
  FakeReader reader(input, 100);
  PacketScanner scanner(GopBuffer{memory.data(), 1000}, &reader, {188, 300, 0},
                        PacketScanner::Filling::kWholeGops, Interruption());
  struct Holding : ScannerHooks {
    const PacketScanner* scanner;
    const Bytes* input;
    std::string held;
    bool accept(const SearchEvent& event) {
      if (event.kind != EventKind::kGopHeader) return true;
      const std::uint64_t start = scanner->gopStart();
      const bool whole = scanner->holdsGop() &&
                         std::string(reinterpret_cast<const char*>(scanner->at(start)),
                                     gopBytes(event)) == input->substr(start, gopBytes(event));
      held += scanner->holdsGop() ? (whole ? "whole " : "wrong ") : "outgrown ";
      return true;
    }
  } sink;
  sink.scanner = &scanner;
  sink.input = &input;
  searchInput(scanner, sink);
  // the first header, then the GOPs of 3, 8 and 2 packets
  EXPECT_EQ(sink.held, "whole whole outgrown whole ");
}

}  // namespace
