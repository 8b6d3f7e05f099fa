// Transport packets and streams built in a test, named for what they are.
// Shared by the tests, those beside the splicer's code and those that run
// the gopjoin binary, and by the comparison of builds; none of them uses the
// splicer's own packet tests to make or to judge these bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace support {

using Bytes = std::string;

constexpr std::size_t kPacketSize = 188;
constexpr std::size_t kSignatureSize = 27;  // a GOP header is told by bytes 0 to 26

// Every packet carries a serial number in its payload, so a packet that is
// lost, repeated or out of place shows in the output bytes.
Bytes plainPacket(std::uint32_t serial);
Bytes gopHeaderPacket(std::uint32_t serial);
// Differs from a GOP header packet in byte 0 only.
Bytes badSyncPacket(std::uint32_t serial);
// The group start code 00 00 01 B8 where a GOP header has 00 00 01 B3.
Bytes groupStartPacket(std::uint32_t serial);
// The first `length` bytes of a packet.
Bytes fragment(const Bytes& packet, std::size_t length);
// Whole packets from a layout, one character each: 'G' a GOP header packet,
// '.' a plain packet, 'X' a packet without the sync byte, 'g' a packet with
// the group start code. Packet n gets serial firstSerial + n.
Bytes packets(const std::string& layout, std::uint32_t firstSerial = 0);
std::string plains(std::size_t count);
// `gopCount` GOPs of `gopLength` packets, then a GOP header packet and
// `tailLength` plain packets.
std::string regularGops(std::size_t gopCount, std::size_t gopLength, std::size_t tailLength);
// Packets first to end - 1 of a stream.
Bytes packetRange(const Bytes& stream, std::size_t first, std::size_t end);

}  // namespace support
