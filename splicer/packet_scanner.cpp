#include "splicer/packet_scanner.h"

std::optional<SearchEvent> PacketScanner::endOfSearch(PacketRead result, EventKind atEnd) {
  switch (result) {
    case PacketRead::kError:
      return SearchEvent{EventKind::kReadError, 0};
    case PacketRead::kInterrupted:
      return SearchEvent{EventKind::kInterrupted, 0};
    case PacketRead::kSinkEnded:
      return std::nullopt;
    case PacketRead::kPacket:
    case PacketRead::kEnd:
      break;
  }
  return SearchEvent{atEnd, 0};
}

void PacketScanner::discardBefore(std::uint64_t keepFrom, std::size_t place) {
  const std::size_t kept = fill_ - static_cast<std::size_t>(keepFrom - offset_);
  std::memmove(buffer_.bytes + place, bufferAt(keepFrom), kept);
  offset_ = keepFrom;
  place_ = place;
  fill_ = kept;
}

PacketScanner::PacketRead PacketScanner::readMore(std::size_t capacity) {
  long long count = input_->read(bufferAt(windowEnd()), capacity);
  if (count == kReadInterrupted) return PacketRead::kInterrupted;
  if (count < 0) return PacketRead::kError;
  if (count == 0) {
    atEnd_ = true;
  } else {
    fill_ += static_cast<std::size_t>(count);
  }
  return PacketRead::kPacket;
}
