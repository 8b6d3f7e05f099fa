// The transport packet as gopjoin sees it: 188 plain bytes, and the two
// questions asked of every packet read (is it in step, is it a GOP header).
#pragma once

#include <cstddef>

constexpr std::size_t kPacketSize = 188;
constexpr unsigned char kSyncByte = 0x47;

// A GOP header packet is recognised by bytes 0, 1 and 23 to 26, so a piece
// of a packet shorter than this can never be one.
constexpr std::size_t kGopHeaderSignatureSize = 27;

// Both tests run on every packet of every input, so they are inline here.

// 1 when byte 0 is not the sync byte, 0 when it is. Reads byte 0 only.
inline int isBadSync(const unsigned char* packet) {
  return packet[0] != kSyncByte ? 1 : 0;
}

// 0 when the packet carries the GOP header signature (47 41 at bytes 0 and 1,
// the sequence header start code 00 00 01 B3 at bytes 23 to 26), 1 otherwise.
// Reads at most the first kGopHeaderSignatureSize bytes. Most packets of a
// stream fail at byte 1, so the order of the comparisons matters for speed as
// well as for what is read.
inline int isNotGopHeader(const unsigned char* packet) {
  if (packet[0] != kSyncByte) return 1;
  // payload unit start, no error, normal priority, PID 0x100 to 0x1FF
  if (packet[1] != 0x41) return 1;
  // the sequence header start code where a PES header with PTS and DTS ends
  if (packet[23] != 0x00) return 1;
  if (packet[24] != 0x00) return 1;
  if (packet[25] != 0x01) return 1;
  if (packet[26] != 0xB3) return 1;
  return 0;
}

// How many of the `count` whole packets at `packets` are plain: in step and
// no GOP header packet. The search passes them in one sweep of its buffer.
inline std::size_t countPlainPackets(const unsigned char* packets, std::size_t count) {
  std::size_t index = 0;
  for (; index < count; ++index, packets += kPacketSize) {
    if (isBadSync(packets) != 0 || isNotGopHeader(packets) == 0) break;
  }
  return index;
}
