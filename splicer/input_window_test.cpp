// The window over an input, against a fake reader: whatever the filling
// (whole GOPs, room made in front, blocks placed for an output offset) and
// however the reads cut the packets, the scanner sees the input's bytes as
// they are, a GOP is held from its first byte while it fits, and a failed
// read says how it failed.
#include "splicer/input_window.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "splicer/packet_scanner.h"
#include "splicer/placement.h"
#include "splicer/testing.h"
#include "tests/support/packets.h"

namespace {

using support::Bytes;
using support::packets;

// How the window is filled: whole GOPs (the GOP being read kept from its
// start while it fits, with these minimum and maximum reads), or blocks of
// `blockSize` placed for copies to 1000 bytes further on in the output.
struct Filling {
  const char* name;
  std::size_t minimumRead;
  std::size_t maximumRead;
  std::size_t blockSize;  // 0: whole GOPs
  std::size_t bufferSize;
  std::size_t inputReadSize;
};
const Filling kFillings[] = {
    {"whole GOPs", 188, 300, 0, 1000, 100},
    {"whole GOPs, room made before every read", 5000, 300, 0, 1000, 100},
    {"whole GOPs, reads of a few bytes", 1, 300, 0, 1000, 7},
    {"blocks of 400", 0, 0, 400, 400 + 2 * kCopyPage + kPacketSize, 1000},
    {"blocks of 100", 0, 0, 100, 100 + 2 * kCopyPage + kPacketSize, 7},
};

// Reads `reader`'s input through a window filled as `filling` says, the
// scanner classifying it, up to the first event that is not a GOP header
// packet or a failed read; each GOP header's event as "G<index>", filling
// with whole GOPs with "whole" or "outgrown" after a GOP's end, by whether
// the window held that GOP's bytes, as the input has them, from its first
// byte.
std::string readThrough(FakeReader& reader, const Filling& filling) {
  std::vector<unsigned char> memory(filling.bufferSize + kCopyPage);
  InputWindow window(GopBuffer{memory.data(), filling.bufferSize});
  window.restart(&reader);
  PacketScanner scanner;
  std::string seen;
  for (;;) {
    const std::uint64_t gopStart = scanner.gopStart();
    const bool gopEnds = scanner.foundFirstGop() && filling.blockSize == 0;
    const std::optional<SearchEvent> event =
        scanner.scan(window.at(window.start()), window.start(), window.size(), window.ended());
    if (event) {
      if (event->kind != EventKind::kGopHeader) return seen + "end";
      seen += "G" + std::to_string(event->packetIndex) + " ";
      if (gopEnds) {
        const bool whole =
            window.holdsFrom(gopStart) &&
            std::string(reinterpret_cast<const char*>(window.at(gopStart)), gopBytes(*event)) ==
                reader.bytes.substr(gopStart, gopBytes(*event));
        seen += whole ? "whole " : "outgrown ";
      }
      continue;
    }
    const std::uint64_t next = scanner.nextPacket();
    InputWindow::Read read;
    if (filling.blockSize == 0) {
      const std::uint64_t keepFrom = scanner.foundFirstGop() && window.holdsFrom(scanner.gopStart())
                                         ? scanner.gopStart()
                                         : next;
      read = window.readBehind(keepFrom, next, filling.minimumRead, filling.maximumRead);
    } else {
      read = window.readBlock(next, next + 1000, filling.blockSize);
    }
    if (read == InputWindow::Read::kError) return seen + "read error";
    if (read == InputWindow::Read::kInterrupted) return seen + "interrupted";
  }
}

TEST(InputWindowTest, TheScannerSeesTheInputAsItIsInEveryFilling) {
  // twenty GOPs of three packets, longer than any read
  const Bytes input = packets(support::regularGops(20, 3, 2));
  std::string expected = "G0 ";
  std::string blockExpected = "G0 ";
  for (int gop = 0; gop < 20; ++gop) {
    expected += "G3 whole ";
    blockExpected += "G3 ";
  }
  for (const Filling& filling : kFillings) {
    SCOPED_TRACE(filling.name);
    FakeReader reader(input, filling.inputReadSize);
    const std::string seen = readThrough(reader, filling);
    EXPECT_EQ(seen, filling.blockSize == 0 ? expected + "end" : blockExpected + "end");
  }
}

// A read that fails ends the window's reads with how it failed: an error,
// or a read that an interruption cut short; the events before it stand.
TEST(InputWindowTest, AFailedReadSaysHowItFailed) {
  const Bytes input = packets("G.G......G");
  for (const Filling& filling : kFillings) {
    SCOPED_TRACE(filling.name);
    for (const bool interrupts : {false, true}) {
      FakeReader reader(input, filling.inputReadSize);
      reader.failAt = 5 * kPacketSize;
      reader.interrupts = interrupts;
      const std::string failure = interrupts ? "interrupted" : "read error";
      EXPECT_EQ(readThrough(reader, filling),
                (filling.blockSize == 0 ? "G0 G2 whole " : "G0 G2 ") + failure);
    }
  }
}

// Filling with whole GOPs, a GOP is in the window from its first byte while
// its end is taken, where it fits; one longer than the window is not, and
// the next one is again.
TEST(InputWindowTest, HoldsAGopWholeWhereItFits) {
  // GOPs of 3, 8 and 2 packets into a buffer of 1000 bytes (5 packets)
  FakeReader reader(packets("G..G.......G.G"), 100);
  EXPECT_EQ(readThrough(reader, kFillings[0]), "G0 G3 whole G8 outgrown G2 whole end");
}

}  // namespace
