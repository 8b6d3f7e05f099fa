// The splicer's sizes, the read path a test or the benchmark forces, and who
// is told which path each input took. The tool uses the defaults; tests and
// the fuzzer make them small so that every branch is reached with small
// inputs.
#pragma once

#include <cstddef>
#include <cstdint>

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
