// The packet scanner: a classifier of one input's packets, handed the bytes
// and their input offset by the loop that reads them, answering with the
// next event (the first GOP header packet, then each GOP's end, a bad
// packet, no GOP or the end) or with nothing, for more bytes from
// nextPacket() on. It reads nothing, holds no bytes and knows nothing of the
// output: it keeps only where it stands in the input.
//
// It lives on the thread that searches the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "splicer/packet.h"
#include "splicer/search_event.h"

class PacketScanner {
 public:
  // The first event in the `count` bytes at `bytes`, which hold the input
  // from `offsetOfFirstByte` on, no further than nextPacket() and up to the
  // end of what has been read; nothing when the bytes end before it (read
  // more, from nextPacket() on). `inputEnded`: nothing follows these bytes,
  // so a fragment at their end is the input's last packet, and the end
  // gives kNoGop before the first GOP header packet, kEnd after it. A GOP
  // header packet moves the scanner on to the GOP it starts: gopStart() is
  // then its input offset. After any other event the input is over.
  std::optional<SearchEvent> scan(const unsigned char* bytes, std::uint64_t offsetOfFirstByte,
                                  std::size_t count, bool inputEnded) {
    const std::uint64_t bytesEnd = offsetOfFirstByte + count;
    for (;;) {
      const std::uint64_t packetOffset = nextPacket();
      const std::uint64_t available = packetOffset < bytesEnd ? bytesEnd - packetOffset : 0;
      if (available < kPacketSize && !(inputEnded && available > 0)) {
        if (!inputEnded) return std::nullopt;
        return SearchEvent{foundFirstGop_ ? EventKind::kEnd : EventKind::kNoGop, 0};
      }
      const unsigned char* packet = bytes + (packetOffset - offsetOfFirstByte);
      const std::size_t plain = countPlainPackets(packet, available / kPacketSize);
      if (plain > 0) {
        packetIndex_ += plain;
        continue;
      }
      if (isBadSync(packet)) return SearchEvent{EventKind::kBadSync, packetIndex_};
      // A fragment at the end of the input counts only by its own bytes: one
      // shorter than the signature can never be a GOP header packet.
      if (available >= kGopHeaderSignatureSize && isNotGopHeader(packet) == 0) {
        return passGopHeader();
      }
      ++packetIndex_;
    }
  }

  // The input offset of the next packet to test: where the bytes handed to
  // scan() must reach from.
  std::uint64_t nextPacket() const { return stretchStart_ + packetIndex_ * kPacketSize; }
  // Whether the input's first GOP header packet has been found.
  bool foundFirstGop() const { return foundFirstGop_; }
  // The input offset of the GOP header packet that starts the GOP being
  // read (0 before the first).
  std::uint64_t gopStart() const { return stretchStart_; }

 private:
  // The GOP header packet just found starts the next stretch; packet 0 of
  // it is that header, so the test goes on at packet 1.
  SearchEvent passGopHeader() {
    const SearchEvent header{EventKind::kGopHeader, packetIndex_};
    stretchStart_ += gopBytes(header);
    packetIndex_ = 1;
    foundFirstGop_ = true;
    return header;
  }

  // The stretch being tested: the leading stretch, from the input's start,
  // until the first GOP header packet, then the GOP being read.
  std::uint64_t stretchStart_ = 0;
  std::uint64_t packetIndex_ = 0;  // of the next packet to test, within the stretch
  bool foundFirstGop_ = false;
};
