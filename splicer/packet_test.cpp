// The two packet tests, and the sweep made of them, against a table of
// packets that each differ from a GOP header packet in one detail.
#include "splicer/packet.h"

#include <gtest/gtest.h>

#include <array>
#include <utility>
#include <vector>

namespace {

using Packet = std::array<unsigned char, kPacketSize>;

// 47 41 at bytes 0 and 1, 00 00 01 B3 at bytes 23 to 26, and bytes elsewhere
// that a stricter test would stumble over: an adaptation field announced, a
// continuity counter of 15, another PID low byte.
Packet gopHeaderPacket() {
  Packet packet{};
  for (std::size_t i = 0; i < kPacketSize; ++i) packet[i] = static_cast<unsigned char>(i * 7);
  packet[0] = kSyncByte;
  packet[1] = 0x41;
  packet[3] = 0x3F;
  packet[23] = 0x00;
  packet[24] = 0x00;
  packet[25] = 0x01;
  packet[26] = 0xB3;
  return packet;
}

struct PacketCase {
  const char* name;
  std::vector<std::pair<std::size_t, unsigned char>> changes;  // applied to gopHeaderPacket()
  int badSync;
  int notGopHeader;
};

const PacketCase kCases[] = {
    {"the signature", {}, 0, 0},
    {"another PID low byte", {{2, 0xFF}}, 0, 0},
    {"byte 1 0x40: PID below 0x100", {{1, 0x40}}, 0, 1},
    {"byte 1 0x42: PID from 0x200", {{1, 0x42}}, 0, 1},
    {"byte 1 0x01: no payload unit start", {{1, 0x01}}, 0, 1},
    {"byte 1 0xC1: transport error", {{1, 0xC1}}, 0, 1},
    {"byte 1 0x61: transport priority", {{1, 0x61}}, 0, 1},
    {"start code one byte early",
     {{22, 0x00}, {23, 0x00}, {24, 0x01}, {25, 0xB3}, {26, 0xFF}},
     0,
     1},
    {"start code one byte late",
     {{23, 0xFF}, {24, 0x00}, {25, 0x00}, {26, 0x01}, {27, 0xB3}},
     0,
     1},
    {"group start code 00 00 01 B8", {{26, 0xB8}}, 0, 1},
    {"bad sync, rest of the signature", {{0, 0x46}}, 1, 1},
};

TEST(PacketTest, SyncAndGopHeaderTable) {
  for (const PacketCase& testCase : kCases) {
    SCOPED_TRACE(testCase.name);
    Packet packet = gopHeaderPacket();
    for (const auto& [offset, value] : testCase.changes) packet[offset] = value;
    EXPECT_EQ(isBadSync(packet.data()), testCase.badSync);
    EXPECT_EQ(isNotGopHeader(packet.data()), testCase.notGopHeader);
  }
}

// The sweep stops at each packet of the table that is not plain (a GOP header
// packet or one out of step) and passes the others, wherever the run ends.
TEST(PacketTest, SweepStopsAtTheFirstPacketThatIsNotPlain) {
  Packet plain = gopHeaderPacket();
  plain[1] = 0x40;
  for (const PacketCase& testCase : kCases) {
    SCOPED_TRACE(testCase.name);
    Packet packet = gopHeaderPacket();
    for (const auto& [offset, value] : testCase.changes) packet[offset] = value;
    const bool stops = testCase.badSync != 0 || testCase.notGopHeader == 0;
    for (std::size_t position : {0, 3, 5}) {
      std::vector<unsigned char> run;
      for (std::size_t index = 0; index < 6; ++index) {
        const Packet& which = index == position ? packet : plain;
        run.insert(run.end(), which.begin(), which.end());
      }
      EXPECT_EQ(countPlainPackets(run.data(), 6), stops ? position : 6) << "at " << position;
      EXPECT_EQ(countPlainPackets(run.data(), position), position) << "before " << position;
    }
  }
}

TEST(PacketTest, ZeroPacketIsBadSyncAndNoGopHeader) {
  Packet zeros{};
  EXPECT_EQ(isBadSync(zeros.data()), 1);
  EXPECT_EQ(isNotGopHeader(zeros.data()), 1);
}

}  // namespace
