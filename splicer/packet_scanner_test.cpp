// The packet scanner as a classifier: every sequence of events an input can
// make (a leading stretch, GOPs, a final stretch, a bad sync byte,
// fragments), each a row of bytes, and each row handed over in every split:
// pieces that cut packets anywhere, with the bytes before the next packet
// kept or dropped. Read errors, interruptions and a loop's own stop are the
// loops' (paths_test.cpp); filling the window, input_window_test.cpp.
#include "splicer/packet_scanner.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/packets.h"

namespace {

using support::Bytes;
using support::fragment;
using support::packets;

// An event as text: "G2" (a GOP header packet at index 2), "bad sync 3",
// "no GOP", "end".
std::string describe(const SearchEvent& event) {
  switch (event.kind) {
    case EventKind::kGopHeader:
      return "G" + std::to_string(event.packetIndex);
    case EventKind::kBadSync:
      return "bad sync " + std::to_string(event.packetIndex);
    case EventKind::kNoGop:
      return "no GOP";
    case EventKind::kEnd:
      return "end";
    case EventKind::kReadError:
    case EventKind::kInterrupted:
      break;
  }
  return "not the scanner's";
}

// How the bytes are handed over: `piece` more at a time, from the input's
// start on, or from the next packet to test on only.
struct Split {
  std::size_t piece;
  bool fromNextPacket;
};

// Classifies `input` handed over as `split` says: every event in order,
// each as the scanner stands after it.
std::string classify(const Bytes& input, Split split) {
  PacketScanner scanner;
  std::string events;
  std::size_t handed = 0;
  for (;;) {
    const std::uint64_t from = split.fromNextPacket ? scanner.nextPacket() : 0;
    const std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(from, handed));
    const auto* bytes = reinterpret_cast<const unsigned char*>(input.data()) + first;
    const std::optional<SearchEvent> event =
        scanner.scan(bytes, first, handed - first, handed == input.size());
    if (!event) {
      if (handed == input.size()) {
        ADD_FAILURE() << "the input's end gave no event";
        return events;
      }
      handed = std::min(input.size(), handed + split.piece);
      continue;
    }
    events += (events.empty() ? "" : " ") + describe(*event);
    if (event->kind != EventKind::kGopHeader) return events;
    // the scanner stands on the GOP the header packet starts
    EXPECT_EQ(scanner.gopStart() % support::kPacketSize, 0u);
    EXPECT_EQ(scanner.nextPacket(), scanner.gopStart() + support::kPacketSize);
  }
}

struct ScanCase {
  const char* name;
  Bytes input;
  std::string events;
};

const Bytes kHeader = support::gopHeaderPacket(900);
const Bytes kPlain = support::plainPacket(901);
const Bytes kBadSync = support::badSyncPacket(902);
// twenty GOPs of three packets: longer than any piece below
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
      // a fragment at the input's end counts by its own bytes only
      {"HeaderFragmentOf27EndsAGop", packets("G..") + fragment(kHeader, 27), "G0 G3 end"},
      {"HeaderFragmentOf26IsNone", packets("G..") + fragment(kHeader, 26), "G0 end"},
      {"PlainFragmentIsTheEnd", packets("G.G.") + fragment(kPlain, 100), "G0 G2 end"},
      {"BadSyncFragment", packets("G.G.") + fragment(kBadSync, 50), "G0 G2 bad sync 2"},
      {"HeaderFragmentIsTheFirstGop", packets("..") + fragment(kHeader, 120), "G2 end"},
      {"ShortFragmentBeforeAnyHeader", packets("..") + fragment(kHeader, 26), "no GOP"},
      {"OneByteInSync", packets("G.G") + "\x47", "G0 G2 end"},
  };
  std::string gops = "G0";
  for (int gop = 0; gop < 20; ++gop) gops += " G3";
  cases.push_back({"ManyGopsOverManyPieces", kManyGops, gops + " end"});
  return cases;
}

// Pieces of one byte, of 7 (a packet arrives in pieces), of a packet, of
// 1000 and of the whole input at once.
const Split kSplits[] = {{1, false}, {7, false}, {188, false}, {1000, false}, {1 << 20, false},
                         {1, true},  {7, true},  {188, true},  {1000, true},  {1 << 20, true}};

void PrintTo(const ScanCase& c, std::ostream* stream) {
  *stream << c.name;
}

class ScannerTest : public testing::TestWithParam<ScanCase> {};

TEST_P(ScannerTest, FindsEveryEventInOrderInEverySplit) {
  const ScanCase& c = GetParam();
  for (const Split& split : kSplits) {
    SCOPED_TRACE(std::to_string(split.piece) +
                 (split.fromNextPacket ? " from the next packet" : ""));
    EXPECT_EQ(classify(c.input, split), c.events);
  }
}

INSTANTIATE_TEST_SUITE_P(Sequences, ScannerTest, testing::ValuesIn(scanCases()),
                         [](const testing::TestParamInfo<ScanCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
