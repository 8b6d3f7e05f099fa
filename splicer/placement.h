// Where a buffer takes the bytes it copies between files.
//
// The kernel copies between the page cache and a process's buffer with the
// processor's string move. On some processors that move runs at a third of
// its speed when its destination lies a few bytes past its source, counted
// within a 4 KiB page (measured on an AMD EPYC: 1.1 to 1.7 GB/s for
// distances of 4 to 28 bytes, 4 GB/s for 0 and for 32 on). A buffer that
// holds the bytes of a file offset at the same place within a page as the
// file reads them at full speed; where they are written on to an offset of
// another file, the place is chosen so that the write keeps clear too.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t kCopyPage = 4096;
// Distances (destination minus source, within a page) kept clear of: the slow
// ones measured, and as many again for processors not measured.
constexpr std::size_t kSlowCopyDistance = 64;

// How many bytes (0 to kCopyPage - 1) past `buffer` the byte of input offset
// `inputOffset` is best placed, when it goes on to output offset
// `outputOffset` (the input offset itself for bytes that are only read).
inline std::size_t placementShift(const void* buffer, std::uint64_t inputOffset,
                                  std::uint64_t outputOffset) {
  // the read's distance: none, unless that puts the write's in the slow band
  const std::uint64_t apart = (outputOffset - inputOffset) % kCopyPage;
  const std::uint64_t readDistance =
      apart != 0 && apart < kSlowCopyDistance ? kCopyPage - kSlowCopyDistance : 0;
  const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(buffer));
  return static_cast<std::size_t>((inputOffset + readDistance - address) % kCopyPage);
}

// Where in `buffer` (`size` bytes) a block read from `inputOffset` and
// written on to `outputOffset` goes, and how much room it has there. A buffer
// of no more than a page is used from its start.
struct BlockPlace {
  unsigned char* start;
  std::size_t room;
};
inline BlockPlace placeBlock(unsigned char* buffer, std::size_t size, std::uint64_t inputOffset,
                             std::uint64_t outputOffset) {
  if (size <= kCopyPage) return BlockPlace{buffer, size};
  const std::size_t shift = placementShift(buffer, inputOffset, outputOffset);
  return BlockPlace{buffer + shift, size - shift};
}
