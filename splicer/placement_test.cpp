#include "splicer/placement.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Distance from `source` to `destination` within a page.
std::uint64_t distance(std::uint64_t source, std::uint64_t destination) {
  return (destination - source) % kCopyPage;
}

bool slow(std::uint64_t apart) {
  return apart != 0 && apart < kSlowCopyDistance;
}

// Every distance between input and output, for buffers and offsets at every
// kind of place in a page (start, odd, near the end, past 4 GiB): the read
// into the buffer and the write out of it both keep clear of the slow band,
// and bytes that are only read land where the input has them.
TEST(PlacementShift, KeepsReadsAndWritesClearOfTheSlowDistances) {
  const std::uint64_t kBuffers[] = {0x10000, 0x10010, 0x7f3a12345fff, 0xffff0001};
  const std::uint64_t kInputOffsets[] = {0, 188, 4095, 4096 * 5 + 17,
                                         (std::uint64_t{1} << 32) + 99};
  for (std::uint64_t buffer : kBuffers) {
    // as the build's pointers hold it
    const auto address = static_cast<std::uintptr_t>(buffer);
    const void* pointer = reinterpret_cast<const void*>(address);
    for (std::uint64_t input : kInputOffsets) {
      for (std::uint64_t apart = 0; apart < 2 * kCopyPage; ++apart) {
        const std::uint64_t output = input + apart;
        const std::size_t shift = placementShift(pointer, input, output);
        const std::uint64_t placed = address + shift;
        ASSERT_TRUE(shift < kCopyPage && !slow(distance(input, placed)) &&
                    !slow(distance(placed, output)))
            << "buffer " << address << ", input offset " << input << ", output offset " << output
            << ": shift " << shift << ", read distance " << distance(input, placed)
            << ", write distance " << distance(placed, output);
      }
      const std::size_t shift = placementShift(pointer, input, input);
      EXPECT_EQ(distance(input, address + shift), 0u)
          << "buffer " << address << ", input " << input;
    }
  }
}

}  // namespace
