// What the first bytes of an existing output say of it, before the run
// empties it: every file gopjoin writes begins with a GOP header packet (or
// is empty), so a transport stream that begins otherwise is a recording of
// another origin, which the user came to keep, not to lose. A pure function
// over the bytes, so that each kind of start is tested as such.
#pragma once

#include <cstddef>

#include "splicer/packet.h"

// The bytes read from the output's start: three packets, enough to tell a
// stream of 188-byte packets (sync bytes at 0, 188 and 376) and one of
// 192-byte packets, a time stamp in front of each (at 4, 196 and 388).
constexpr std::size_t kOutputStartBytes = 3 * kPacketSize;

enum class OutputStart {
  kNoStream,        // empty, text, a half-written download: emptied
  kOwnOutput,       // begins with a GOP header packet, as gopjoin writes: emptied
  kOtherRecording,  // a transport stream gopjoin did not write: kept
};

// `bytes`: the first `count` bytes of the output (fewer than
// kOutputStartBytes where the file is shorter).
inline OutputStart classifyOutputStart(const unsigned char* bytes, std::size_t count) {
  if (count >= kGopHeaderSignatureSize && isNotGopHeader(bytes) == 0) {
    return OutputStart::kOwnOutput;
  }
  const auto syncAt = [&](std::size_t first, std::size_t step) {
    for (std::size_t at = first; at < first + 3 * step; at += step) {
      if (at >= count || bytes[at] != kSyncByte) return false;
    }
    return true;
  };
  return syncAt(0, kPacketSize) || syncAt(4, kPacketSize + 4) ? OutputStart::kOtherRecording
                                                              : OutputStart::kNoStream;
}
