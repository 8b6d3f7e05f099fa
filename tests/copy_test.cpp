// The search and the copies by offset beside it, against the built gopjoin:
// the search stops with the join and reads no further ahead of the copies
// than its lead, a read error that only the copies meet, copies through the
// tool's own buffer, and two file systems between which the kernel copies
// nothing. Reads are counted and faults injected by the preloaded library
// (fault_shim.cpp, Linux only). A test that holds beside the search only
// runs in the BesideSearch variant (tests/CMakeLists.txt).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/gop_files.h"

namespace {

using namespace e2e;

class CopyTest : public Gopjoin {};

// The search stops with the join: after a write error on an input's first
// GOP it reads no further than its lead, not to the next GOP header 400 MiB
// behind (written through, no further than the block the error came in).
TEST_F(CopyTest, SearchStopsWhenTheJoinDoes) {
  if (faultShim().empty()) GTEST_SKIP() << "counting reads needs the Linux fault shim";
  const std::uint64_t kFarPackets = 400 * kMiB / kPacketSize;
  InputWriter writer(path("in.m2t"));
  writer.gop(3);
  writer.gop(kFarPackets);
  writer.gop(2);
  writer.close();
  RunOptions options;
  options.environment = {"LD_PRELOAD=" + faultShim(),
                         "GOPJOIN_COUNT_READS_PATH=" + path("in.m2t").string(),
                         "GOPJOIN_COUNT_READS_LOG=" + path("reads.txt").string()};
  // the first GOP (564 bytes) does not fit
  options.fileSizeLimit = 400;
  expectRun({"out.m2t", "in.m2t"}, hits("in.m2t", {0, 3}) + writeError("out.m2t"), "exit 5",
            options);
  const std::uint64_t bytesRead = std::stoull(read("reads.txt"));
  std::printf("the search read %llu bytes\n", static_cast<unsigned long long>(bytesRead));
  // the search's lead (128 MiB) and one read of 1 MiB
  EXPECT_LE(bytesRead, 130 * kMiB);
}

// The search reads ahead of the copies by at most its lead (128 MiB) and one
// read, however slow the output is, so that what it read is still in the
// page cache when the copy comes.
TEST_F(CopyTest, SearchLeadIsBounded) {
  if (faultShim().empty()) GTEST_SKIP() << "counting reads needs the Linux fault shim";
  if (readMode() != ReadMode::kBesideSearch) {
    GTEST_SKIP() << holdsOnlyOn({ReadMode::kBesideSearch}, "the search's lead");
  }
  const GopFile input = writeGopFile(path("in.m2t"), 600 * kMiB);
  RunOptions options;
  options.environment = {
      "LD_PRELOAD=" + faultShim(), "GOPJOIN_COUNT_READS_PATH=" + path("in.m2t").string(),
      "GOPJOIN_COUNT_READS_LOG=" + path("reads.txt").string(), "GOPJOIN_SLOW_COPY_MS=20"};
  expectRun({"out.m2t", "in.m2t"}, hits("in.m2t", input.headers), "exit 0", options);
  unsigned long long bytesRead = 0;
  unsigned long long largestLead = 0;
  ASSERT_EQ(std::sscanf(read("reads.txt").c_str(), "%llu %llu", &bytesRead, &largestLead), 2);
  std::printf("largest lead of the search: %llu bytes\n", largestLead);
  EXPECT_EQ(bytesRead, fs::file_size(path("in.m2t")));
  EXPECT_LE(largestLead, input.firstGop + 129 * kMiB);
  EXPECT_TRUE(outputIs(path("out.m2t"),
                       {{input.path, input.firstGop,
                         std::uint64_t{input.headers.back()} * kPacketSize - input.firstGop}}));
}

// A read error that only the copies meet (the search read past it): the
// report ends with the GOP the copy failed in, the output with the GOP in
// front of it. Also with the copies going through the tool's own buffer.
TEST_F(CopyTest, CopyThatMeetsAReadError) {
  if (faultShim().empty()) GTEST_SKIP() << "read faults need the Linux fault shim";
  if (readMode() != ReadMode::kBesideSearch) {
    GTEST_SKIP() << holdsOnlyOn({ReadMode::kBesideSearch}, "copies by offset of every GOP");
  }
  const GopFile input = writeGopFile(path("in.m2t"), 40 * kMiB);
  write("next.m2t", packets("G..G"));
  struct Case {
    const char* name;
    std::size_t gop;        // the GOP the fault lies in
    std::uint64_t intoGop;  // bytes into it
  };
  const std::size_t middle = input.gopSizes.size() / 2;
  const Case kCases[] = {
      {"first byte of the first GOP", 0, 0},
      {"inside the first GOP", 0, input.gopSizes[0] / 2},
      {"first byte of a GOP in the middle", middle, 0},
      {"last byte of a GOP in the middle", middle, input.gopSizes[middle] - 1},
      {"inside the last GOP", input.gopSizes.size() - 1, 200},
  };
  for (bool kernelCopy : {true, false}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + (kernelCopy ? ", in-kernel copy" : ", plain copy"));
      const std::uint64_t badOffset = std::uint64_t{input.headers[c.gop]} * kPacketSize + c.intoGop;
      RunOptions options;
      options.environment = {
          "LD_PRELOAD=" + faultShim(), "GOPJOIN_FAULT_READ_PATH=" + path("in.m2t").string(),
          "GOPJOIN_FAULT_READ_OFFSET=" + std::to_string(badOffset), "GOPJOIN_FAULT_COPY_ONLY=1"};
      if (!kernelCopy) options.environment.push_back("GOPJOIN_FAULT_NO_KERNEL_COPY=1");
      const std::vector<std::size_t> reported(input.headers.begin(),
                                              input.headers.begin() + c.gop + 2);
      expectRun({"out.m2t", "in.m2t", "next.m2t"}, hits("in.m2t", reported) + readError("in.m2t"),
                "exit 10", options);
      EXPECT_TRUE(outputIs(path("out.m2t"),
                           {{input.path, input.firstGop,
                             std::uint64_t{input.headers[c.gop]} * kPacketSize - input.firstGop}}));
    }
  }
}

// Copies through the tool's own buffer (no in-kernel copy between the two
// files) give the same join.
TEST_F(CopyTest, PlainCopiesJoinAlike) {
  if (faultShim().empty()) GTEST_SKIP() << "needs the Linux fault shim";
  if (readMode() != ReadMode::kBesideSearch) {
    GTEST_SKIP() << holdsOnlyOn({ReadMode::kBesideSearch}, "copies by offset of every GOP");
  }
  const GopFile first = writeGopFile(path("first.m2t"), 30 * kMiB);
  const GopFile second = writeGopFile(path("second.m2t"), 3 * kMiB);
  RunOptions options;
  options.environment = {"LD_PRELOAD=" + faultShim(), "GOPJOIN_FAULT_NO_KERNEL_COPY=1"};
  const RunResult result = expectRun({"out.m2t", "first.m2t", "second.m2t"},
                                     hits("first.m2t", first.headers) +
                                         hits("second.m2t", second.headers),
                                     "exit 0", options);
  // the copies say they went by read and write, not in the kernel
  ASSERT_EQ(result.pathsTaken.size(), 2u);
  for (const PathTakenEntry& entry : result.pathsTaken) {
    EXPECT_EQ(entry.copies, kCopiedByReadAndWrite) << entry;
  }
  auto joined = [](const GopFile& input) {
    return Stretch{input.path, input.firstGop,
                   std::uint64_t{input.headers.back()} * kPacketSize - input.firstGop};
  };
  EXPECT_TRUE(outputIs(path("out.m2t"), {joined(first), joined(second)}));
}

// Between two file systems the kernel copies nothing (EXDEV): each GOP goes
// to the output from the buffer the search read it into, and the input is
// read once, not a second time by copies through the tool's own buffer.
TEST_F(CopyTest, AcrossFileSystemsTheInputIsReadOnce) {
  if (faultShim().empty()) GTEST_SKIP() << "counting reads needs the Linux fault shim";
  // forced beside the search, the copies read the input again: the tool's
  // own choice keeps away from that path here
  if (readMode() == ReadMode::kBesideSearch) {
    GTEST_SKIP() << "one read of an input that the kernel cannot copy: tested in every variant "
                    "but this one, beside-search";
  }
  const GopFile input = writeGopFile(path("in.m2t"), 30 * kMiB);
  RunOptions options;
  options.environment = {"LD_PRELOAD=" + faultShim(), "GOPJOIN_FAULT_CROSS_DEVICE=1",
                         "GOPJOIN_COUNT_READS_PATH=" + path("in.m2t").string(),
                         "GOPJOIN_COUNT_READS_LOG=" + path("reads.txt").string()};
  expectRun({"out.m2t", "in.m2t"}, hits("in.m2t", input.headers), "exit 0", options);
  EXPECT_EQ(std::stoull(read("reads.txt")), fs::file_size(path("in.m2t")));
  EXPECT_TRUE(outputIs(path("out.m2t"),
                       {{input.path, input.firstGop,
                         std::uint64_t{input.headers.back()} * kPacketSize - input.firstGop}}));
}

}  // namespace
