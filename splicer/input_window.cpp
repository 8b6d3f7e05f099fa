/*
 * Slides a window along one input inside a fixed buffer. Bytes still wanted are moved first, then
 * a single read appends behind them. A failed or interrupted read adds nothing to the window.
 */
#include "splicer/input_window.h"

#include <algorithm>
#include <cstring>

#include "splicer/packet.h"
#include "splicer/placement.h"

InputWindow::Read InputWindow::readBehind(std::uint64_t keepFrom, std::uint64_t nextPacket,
                                          std::size_t minimumRead, std::size_t maximumRead) {
  if (buffer_.size - fill_ < minimumRead) {
    discardBefore(keepFrom, 0);
    // offset_ is keepFrom by now: in a 1000-byte buffer, a packet 752 bytes on fits (940), one 940
    // bytes on does not (1128).
    if (nextPacket - offset_ + kPacketSize > buffer_.size) discardBefore(nextPacket, 0);
  }
  return readMore(std::min(buffer_.size - fill_, maximumRead));
}

InputWindow::Read InputWindow::readBlock(std::uint64_t keepFrom, std::uint64_t outputOffset,
                                         std::size_t blockSize) {
  discardBefore(keepFrom, placementShift(buffer_.bytes, keepFrom, outputOffset));
  return readMore(blockSize);
}

void InputWindow::discardBefore(std::uint64_t keepFrom, std::size_t place) {
  // keepFrom must lie between start() and end(), or this subtraction wraps.
  const std::size_t kept = fill_ - static_cast<std::size_t>(keepFrom - offset_);
  // Moved before offset_ and place_ change, since bufferAt() reads both; source and destination
  // may overlap.
  std::memmove(buffer_.bytes + place, bufferAt(keepFrom), kept);
  offset_ = keepFrom;
  place_ = place;
  fill_ = kept;
}

InputWindow::Read InputWindow::readMore(std::size_t capacity) {
  const long long count = reader_->read(bufferAt(end()), capacity);
  if (count == kReadInterrupted) return Read::kInterrupted;
  if (count < 0) return Read::kError;
  if (count == 0) {
    ended_ = true;
  } else {
    fill_ += static_cast<std::size_t>(count);
  }
  return Read::kRead;
}
