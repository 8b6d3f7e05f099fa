// What the search finds in an input, in the order the joiner acts on it.
#pragma once

#include <cstdint>

#include "splicer/packet.h"

// The packet index counts from the start of the input up to the first GOP
// header packet, and from the GOP's first packet after it: a kGopHeader
// after the first is the end of a GOP of that many packets.
// kInterrupted: the search stopped for an interruption (see Splicer).
enum class EventKind { kGopHeader, kBadSync, kNoGop, kReadError, kEnd, kInterrupted };
struct SearchEvent {
  EventKind kind;
  std::uint64_t packetIndex;
};

inline std::uint64_t gopBytes(const SearchEvent& gop) {
  return gop.packetIndex * kPacketSize;
}
