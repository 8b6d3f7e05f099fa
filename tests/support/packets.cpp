// Packets and streams for tests; see packets.h.
#include "tests/support/packets.h"

namespace support {

Bytes plainPacket(std::uint32_t serial) {
  Bytes packet(kPacketSize, '\0');
  packet[0] = 0x47;
  packet[1] = 0x01;  // PID 0x100 without payload unit start: never a GOP header
  packet[2] = 0x00;
  packet[3] = static_cast<char>(0x10 | (serial & 0x0F));
  for (std::size_t i = 4; i < kPacketSize; ++i) packet[i] = static_cast<char>(i * 7 + serial);
  for (std::size_t i = 0; i < 4; ++i) packet[4 + i] = static_cast<char>(serial >> (24 - 8 * i));
  return packet;
}

Bytes gopHeaderPacket(std::uint32_t serial) {
  Bytes packet = plainPacket(serial);
  packet[1] = 0x41;
  packet[23] = 0x00;
  packet[24] = 0x00;
  packet[25] = 0x01;
  packet[26] = static_cast<char>(0xB3);
  return packet;
}

// Differs from a GOP header packet in byte 0 only, so a check that looks at
// the signature before the sync byte shows.
Bytes badSyncPacket(std::uint32_t serial) {
  Bytes packet = gopHeaderPacket(serial);
  packet[0] = 0x46;
  return packet;
}

// Holds the group start code 00 00 01 B8 where a GOP header has the sequence
// header code 00 00 01 B3: not a GOP header.
Bytes groupStartPacket(std::uint32_t serial) {
  Bytes packet = gopHeaderPacket(serial);
  packet[26] = static_cast<char>(0xB8);
  return packet;
}

// The first `length` bytes of a packet: the tail of a file whose size is not
// a multiple of 188.
Bytes fragment(const Bytes& packet, std::size_t length) {
  return packet.substr(0, length);
}

Bytes packets(const std::string& layout, std::uint32_t firstSerial) {
  Bytes stream;
  stream.reserve(layout.size() * kPacketSize);
  for (std::size_t n = 0; n < layout.size(); ++n) {
    std::uint32_t serial = firstSerial + static_cast<std::uint32_t>(n);
    switch (layout[n]) {
      case 'G':
        stream += gopHeaderPacket(serial);
        break;
      case 'X':
        stream += badSyncPacket(serial);
        break;
      case 'g':
        stream += groupStartPacket(serial);
        break;
      default:
        stream += plainPacket(serial);
        break;
    }
  }
  return stream;
}

std::string plains(std::size_t count) {
  return std::string(count, '.');
}

std::string regularGops(std::size_t gopCount, std::size_t gopLength, std::size_t tailLength) {
  std::string layout;
  for (std::size_t n = 0; n < gopCount; ++n) layout += "G" + plains(gopLength - 1);
  return layout + "G" + plains(tailLength);
}

Bytes packetRange(const Bytes& stream, std::size_t first, std::size_t end) {
  return stream.substr(first * kPacketSize, (end - first) * kPacketSize);
}

}  // namespace support
