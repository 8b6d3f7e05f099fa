// Inputs larger than the tool's buffers, against the built gopjoin: GOPs
// and a final stretch several times the 10 MiB GOP buffer, joined with the
// tool's peak resident memory bounded, and an input of a little over 4 GiB,
// whose offsets need 64 bits (labelled `big`: `ctest -LE big` leaves it out).
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/gop_files.h"

namespace {

using namespace e2e;

class MemoryTest : public Gopjoin {};

// Whatever the GOP length, the tool holds the buffer and copies a longer GOP
// from the input by offset, so its resident memory stays bounded.
constexpr long kPeakRssLimitKiB = 32 * 1024;

void expectBoundedMemory(const RunResult& result) {
  std::printf("peak resident memory of the tool: %ld KiB\n", result.peakRssKiB);
#ifdef GOPJOIN_SANITIZED_BUILD
  std::printf("not held to the bound in a sanitizer build\n");
#else
  EXPECT_LT(result.peakRssKiB, kPeakRssLimitKiB);
#endif
}

TEST_F(MemoryTest, StaysBoundedOnLongGops) {
  if (!runsNatively()) GTEST_SKIP() << "needs wait4 on the tool itself";
  if (runsUnderQemu()) GTEST_SKIP() << "the peak memory under qemu-user is qemu's";
  const std::uint64_t kLongGop = 4 * kBufferPackets + 11;
  const std::uint64_t kLongStretch = 3 * kBufferPackets + 5;
  InputWriter writer(path("long.m2t"));
  writer.plain(2);
  const std::uint64_t firstGop = writer.offset();
  writer.gop(3);
  writer.gop(kLongGop);
  writer.gop(4);
  const std::uint64_t finalStretch = writer.offset();
  writer.gop(kLongStretch);
  writer.fragment(60);
  writer.close();
  const Bytes next = packets("G..G", 100);
  write("next.m2t", next);

  RunResult result = run({"out.m2t", "long.m2t", "next.m2t"});
  EXPECT_EQ(result.report,
            hits("long.m2t", {2, 5, 5 + kLongGop, 9 + kLongGop}) + hits("next.m2t", {0, 3}));
  EXPECT_EQ(result.ending, "exit 0");
  EXPECT_TRUE(outputIs(path("out.m2t"), {{path("long.m2t"), firstGop, finalStretch - firstGop},
                                         {path("next.m2t"), 0, 3 * kPacketSize}}));
  expectBoundedMemory(result);
}

// --- an input over 4 GiB ------------------------------------------------------

class BigInput : public Gopjoin {};

// One input of a little over 4 GiB: its first GOP header packet 1 MiB before
// the 4 GiB mark and a GOP across the mark. Joined once as it is, then once
// more with that first header packet turned into a plain one, so that the
// first GOP header packet stands beyond 4 GiB and its offset needs 64 bits.
TEST_F(BigInput, Over4GiB) {
  if (!runsNatively()) GTEST_SKIP() << "needs the native binary";
  const std::uint64_t k4GiB = std::uint64_t{1} << 32;
  struct statvfs disk;
  ASSERT_EQ(::statvfs(work_.c_str(), &disk), 0);
  const std::uint64_t room = std::uint64_t{disk.f_bavail} * disk.f_frsize;
  if (room < k4GiB + 1024 * kMiB) {
    GTEST_SKIP() << "not tested: " << work_ << " has " << room / kMiB
                 << " MiB free, the input over 4 GiB needs about 5 GiB";
  }
  const fs::path input = path("big.m2t");
  InputWriter writer(input);
  writer.plainInBulk((k4GiB - kMiB) / kPacketSize);
  const std::uint64_t first = writer.offset();
  writer.gop(2 * kMiB / kPacketSize);
  const std::uint64_t second = writer.offset();
  writer.gop(kMiB / kPacketSize);
  const std::uint64_t third = writer.offset();
  writer.gop(100);
  writer.fragment(150);
  writer.close();
  ASSERT_LT(first, k4GiB);
  ASSERT_GT(second, k4GiB);
  const std::vector<std::size_t> headers{first / kPacketSize, second / kPacketSize,
                                         third / kPacketSize};

  RunResult result = run({"out.m2t", "big.m2t"});
  EXPECT_EQ(result.report, hits("big.m2t", headers));
  EXPECT_EQ(result.ending, "exit 0");
  EXPECT_TRUE(outputIs(path("out.m2t"), {{input, first, third - first}}));
  expectBoundedMemory(result);

  // byte 1 of a plain packet: no payload unit start
  std::FILE* file = std::fopen(input.c_str(), "r+b");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(::fseeko(file, static_cast<off_t>(first + 1), SEEK_SET), 0);
  ASSERT_EQ(std::fputc(0x01, file), 0x01);
  ASSERT_EQ(std::fclose(file), 0);

  result = run({"out.m2t", "big.m2t"});
  const std::string beyond = hit("big.m2t", headers[1]);
  EXPECT_NE(beyond.find("size[1000"), std::string::npos) << beyond;
  EXPECT_EQ(result.report, hits("big.m2t", {headers[1], headers[2]}));
  EXPECT_EQ(result.ending, "exit 0");
  EXPECT_TRUE(outputIs(path("out.m2t"), {{input, second, third - second}}));
  expectBoundedMemory(result);
}

}  // namespace
