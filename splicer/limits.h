// The splicer's sizes, the read path a test or the benchmark forces, who is
// told which path each input took, and what the splicer sizes from them
// once. The tool uses the defaults; tests and the fuzzer make them small so
// that every branch is reached with small
// inputs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "splicer/packet.h"
#include "splicer/placement.h"
#include "splicer/read_path.h"

constexpr std::size_t kGopBufferSize = 10485760;

struct SplicerLimits {
  // The longest GOP that is written from memory: what a pipe input can join.
  std::size_t gopBufferSize = kGopBufferSize;
  // Reads into the GOP buffer are no smaller than this while it can make room.
  std::size_t minimumRead = std::size_t{1} << 20;
  // And no larger than this, so that their packets are tested while they are
  // still in the processor's cache.
  std::size_t maximumRead = std::size_t{256} << 10;
  // Reads of the search beside the copies, which holds no GOP in memory.
  std::size_t searchRead = std::size_t{1} << 20;
  // Blocks read and written through: small enough to stay in the processor's
  // cache between the read and the write, large enough that the page cache
  // takes each write in a few large pieces (measured best at 1 MiB on ext4,
  // xfs and tmpfs; see doc/benchmark.md).
  std::size_t writeThroughBlock = std::size_t{1} << 20;
  // Events the search may have found that the joiner has not taken yet.
  std::size_t eventQueueLength = 4096;
  // How far (bytes) the search may read ahead of what has been copied.
  std::uint64_t searchLead = std::uint64_t{128} << 20;
  // The most copied in one go: an interruption is acted on between pieces.
  std::uint64_t copyPiece = std::uint64_t{8} << 20;
  // Scratch space for copies the kernel cannot make.
  std::size_t copyScratchSize = std::size_t{1} << 20;
  // The tool's own choice, or a path forced by a test or the benchmark.
  ReadMode readMode = ReadMode::kAutomatic;
  // Told how each input was read (the tests' front end); none in the tool.
  ReadPathObserver* pathObserver = nullptr;
};

// The limits as the splicer uses them: every count and step at least 1.
inline SplicerLimits usableLimits(SplicerLimits limits) {
  limits.eventQueueLength = std::max<std::size_t>(limits.eventQueueLength, 1);
  limits.minimumRead = std::max<std::size_t>(limits.minimumRead, 1);
  limits.maximumRead = std::max<std::size_t>(limits.maximumRead, 1);
  limits.searchRead = std::max<std::size_t>(limits.searchRead, 1);
  limits.writeThroughBlock = std::max<std::size_t>(limits.writeThroughBlock, 1);
  limits.copyPiece = std::max<std::uint64_t>(limits.copyPiece, 1);
  return limits;
}

// What the splicer holds for the run, sized once from usable limits.
struct SplicerSizes {
  // The GOP buffer (and a page more, for where its bytes are placed): room
  // for the longest GOP and the header packet that ends it, or for a search
  // read and the piece of a packet in front of it, or for a block written
  // through and the page of it that waits for the next write.
  std::size_t gopBuffer;
  // GOPs found and not yet whole in the output: as many as one block
  // written through or one look at the event queue can hold.
  std::size_t pendingGops;
};
inline SplicerSizes sizesFor(const SplicerLimits& limits) {
  return SplicerSizes{
      std::max({limits.gopBufferSize, limits.searchRead, limits.writeThroughBlock + kCopyPage}) +
          kPacketSize,
      std::max((limits.writeThroughBlock + kCopyPage) / kPacketSize + 2, limits.eventQueueLength)};
}
