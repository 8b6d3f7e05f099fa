// What an existing output's first bytes say of it (output_start.h): a stream
// gopjoin did not write is kept, anything else is emptied as before.
#include "splicer/output_start.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes plainPacket() {
  Bytes packet(kPacketSize, 0xFF);
  packet[0] = kSyncByte;
  packet[1] = 0x01;
  return packet;
}

Bytes gopHeaderPacket() {
  Bytes packet = plainPacket();
  packet[1] = 0x41;
  packet[23] = 0x00;
  packet[24] = 0x00;
  packet[25] = 0x01;
  packet[26] = 0xB3;
  return packet;
}

// `layout`: 'G' a GOP header packet, '.' a plain packet, 'T' a 192-byte
// packet (a time stamp, then a plain packet), 'X' 188 bytes of text
Bytes stream(const std::string& layout) {
  Bytes bytes;
  for (char kind : layout) {
    Bytes packet = kind == 'G' ? gopHeaderPacket() : plainPacket();
    if (kind == 'T') packet.insert(packet.begin(), {0x00, 0x12, 0x34, 0x56});
    if (kind == 'X') packet.assign(kPacketSize, 'x');
    bytes.insert(bytes.end(), packet.begin(), packet.end());
  }
  return bytes;
}

struct StartCase {
  const char* name;
  Bytes bytes;
  OutputStart start;
};

std::vector<StartCase> startCases() {
  Bytes text(kOutputStartBytes, 'x');
  Bytes camera = stream("..G.");
  Bytes three = stream("...");
  Bytes broken = camera;
  broken[2 * kPacketSize] = 0x00;  // out of step at the third packet
  return {
      {"Empty", {}, OutputStart::kNoStream},
      {"Text", text, OutputStart::kNoStream},
      {"OwnOutput", stream("G..G"), OutputStart::kOwnOutput},
      // gopjoin's output of one GOP of one packet, or cut short: its start decides
      {"OwnOutputShorterThanThreePackets", stream("G"), OutputStart::kOwnOutput},
      {"CamerasPart", camera, OutputStart::kOtherRecording},
      {"ExactlyThreePackets", stream("..."), OutputStart::kOtherRecording},
      {"ThreeSyncBytesJustThere", Bytes(three.begin(), three.begin() + 2 * kPacketSize + 1),
       OutputStart::kOtherRecording},
      {"ThirdSyncByteMissing", Bytes(three.begin(), three.begin() + 2 * kPacketSize),
       OutputStart::kNoStream},
      {"StreamOf192BytePackets", stream("TTTT"), OutputStart::kOtherRecording},
      {"TwoPacketsAreNoStream", stream(".."), OutputStart::kNoStream},
      {"OutOfStep", broken, OutputStart::kNoStream},
      {"SyncByteThenText", stream(".XX"), OutputStart::kNoStream},
  };
}

class OutputStartTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(OutputStartTest, TellsAStreamGopjoinDidNotWrite) {
  const StartCase& c = GetParam();
  const std::size_t count = c.bytes.size() < kOutputStartBytes ? c.bytes.size() : kOutputStartBytes;
  EXPECT_EQ(classifyOutputStart(c.bytes.data(), count), c.start);
}

INSTANTIATE_TEST_SUITE_P(Starts, OutputStartTest, ::testing::ValuesIn(startCases()),
                         [](const ::testing::TestParamInfo<StartCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
