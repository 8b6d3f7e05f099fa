// Inputs too large to hold in a test, written packet by packet, and outputs
// compared with them block by block: for the tests whose joins run long
// enough to be interrupted, to fill a disk or to outgrow the GOP buffer.
//
// The big buffers of a test are built inside it, never as test parameters:
// the tool's peak memory is read from wait4, and a child starts out with what
// the test's process holds when it forks.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace e2e {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// Writes a made-up input packet by packet, so the test never holds it.
class InputWriter {
 public:
  explicit InputWriter(const fs::path& path);
  ~InputWriter() { close(); }
  InputWriter(const InputWriter&) = delete;
  InputWriter& operator=(const InputWriter&) = delete;

  std::uint64_t offset() const { return offset_; }
  void plain(std::uint64_t count);
  // Many plain packets fast: one block of them, written again and again.
  void plainInBulk(std::uint64_t count);
  void gop(std::uint64_t count);
  void fragment(std::size_t length);
  void close();

 private:
  void put(const Bytes& bytes);
  std::FILE* file_;
  std::uint64_t offset_ = 0;
  std::uint32_t serial_ = 0;
};

// A stretch of an input that the output should hold.
struct Stretch {
  fs::path path;
  std::uint64_t offset;
  std::uint64_t size;
};

// The output is exactly the stretches, back to back; compared block by block.
::testing::AssertionResult outputIs(const fs::path& output, const std::vector<Stretch>& parts);

// An input of GOPs of many lengths; the report of a run that ends early must
// be a prefix of its full report, line by line, and the output exactly the
// first GOPs announced in it, however many of them the run got to.
struct GopFile {
  fs::path path;
  std::uint64_t firstGop = 0;           // offset of the first GOP header packet
  std::vector<std::uint64_t> gopSizes;  // bytes
  std::vector<std::size_t> headers;     // packet index of every GOP header packet
};

// GOPs of 1 to about 4,000 packets, in a repeating but uneven pattern, of
// about `totalBytes` in all, behind three plain packets, and a final stretch
// of five packets.
GopFile writeGopFile(const fs::path& path, std::uint64_t totalBytes);

// The report holds the first lines of the full report, each whole, and then
// `tail`; the output holds the GOPs of the hit lines after the first. Sets
// `gopsKept` to the number of GOPs in the output.
::testing::AssertionResult wholeGopsOf(const GopFile& input, const std::string& name,
                                       const std::string& report, const std::string& tail,
                                       const fs::path& output, std::size_t* gopsKept = nullptr);

}  // namespace e2e
