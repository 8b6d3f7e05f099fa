// The two packet tests against a table of packets that differ from a GOP
// header packet in one detail each.
#include "splicer/packet.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

namespace {

using Packet = std::array<unsigned char, kPacketSize>;

Packet plainPacket() {
  Packet packet{};
  packet.fill(0xFF);
  packet[0] = kSyncByte;
  packet[1] = 0x01;
  return packet;
}

Packet gopHeaderPacket() {
  Packet packet = plainPacket();
  packet[1] = 0x41;
  packet[23] = 0x00;
  packet[24] = 0x00;
  packet[25] = 0x01;
  packet[26] = 0xB3;
  return packet;
}

Packet withStartCodeAt(std::size_t offset) {
  Packet packet = plainPacket();
  packet[1] = 0x41;
  packet[offset] = 0x00;
  packet[offset + 1] = 0x00;
  packet[offset + 2] = 0x01;
  packet[offset + 3] = 0xB3;
  return packet;
}

struct PacketCase {
  const char* name;
  std::function<Packet()> make;
  int badSync;
  int notGopHeader;
};

const PacketCase kCases[] = {
    {"signature", gopHeaderPacket, 0, 0},
    {"signature with other bytes anywhere else",
     [] {
       Packet packet = gopHeaderPacket();
       for (std::size_t i = 2; i < kPacketSize; ++i) {
         if (i < 23 || i > 26) packet[i] = static_cast<unsigned char>(i * 7);
       }
       packet[3] = 0x3F;  // adaptation field announced, continuity counter 15
       return packet;
     },
     0, 0},
    {"byte 1 0x40: PID below 0x100", [] { Packet p = gopHeaderPacket(); p[1] = 0x40; return p; }, 0, 1},
    {"byte 1 0x42: PID from 0x200", [] { Packet p = gopHeaderPacket(); p[1] = 0x42; return p; }, 0, 1},
    {"byte 1 0x01: no payload unit start", [] { Packet p = gopHeaderPacket(); p[1] = 0x01; return p; }, 0, 1},
    {"byte 1 0xC1: transport error", [] { Packet p = gopHeaderPacket(); p[1] = 0xC1; return p; }, 0, 1},
    {"byte 1 0x61: transport priority", [] { Packet p = gopHeaderPacket(); p[1] = 0x61; return p; }, 0, 1},
    {"start code one byte early", [] { return withStartCodeAt(22); }, 0, 1},
    {"start code one byte late", [] { return withStartCodeAt(24); }, 0, 1},
    {"group start code 00 00 01 B8",
     [] { Packet p = gopHeaderPacket(); p[26] = 0xB8; return p; }, 0, 1},
    {"bad sync with the rest of the signature",
     [] { Packet p = gopHeaderPacket(); p[0] = 0x46; return p; }, 1, 1},
    {"188 zero bytes", [] { return Packet{}; }, 1, 1},
    {"plain packet", plainPacket, 0, 1},
};

TEST(PacketTest, SyncAndGopHeaderTable) {
  for (const PacketCase& testCase : kCases) {
    SCOPED_TRACE(testCase.name);
    Packet packet = testCase.make();
    EXPECT_EQ(isBadSync(packet.data()), testCase.badSync);
    EXPECT_EQ(isNotGopHeader(packet.data()), testCase.notGopHeader);
  }
}

}  // namespace
