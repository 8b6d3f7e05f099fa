// Inputs written packet by packet and outputs compared block by block; see
// gop_files.h.
#include "tests/gop_files.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace e2e {

InputWriter::InputWriter(const fs::path& path) : file_(std::fopen(path.c_str(), "wb")) {
  // A constructor has no result to report failure with, and a test without its input would prove
  // nothing, so this ends the process.
  if (file_ == nullptr) std::abort();
  // Packets are put one at a time; the 1 MiB buffer gathers them into large writes.
  std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
}

void InputWriter::plain(std::uint64_t count) {
  for (std::uint64_t packet = 0; packet < count; ++packet) put(plainPacket(serial_++));
}

// Builds one block of 65,536 packets with consecutive serials and repeats it unchanged, then
// writes the remainder packet by packet. For 100,000 packets that is one block and 34,464 single
// ones. Building the block uses up 65,536 serials however often it is written.
void InputWriter::plainInBulk(std::uint64_t count) {
  constexpr std::uint64_t kBlockPackets = 1 << 16;
  Bytes block;
  block.reserve(kBlockPackets * kPacketSize);
  for (std::uint64_t packet = 0; packet < kBlockPackets; ++packet) {
    block += plainPacket(serial_++);
  }
  for (; count >= kBlockPackets; count -= kBlockPackets) put(block);
  plain(count);
}

// The count includes the header packet, so it must be at least 1: zero would wrap around in the
// subtraction.
void InputWriter::gop(std::uint64_t count) {
  put(gopHeaderPacket(serial_++));
  plain(count - 1);
}

void InputWriter::fragment(std::size_t length) {
  put(plainPacket(serial_++).substr(0, length));
}

// May be called twice, as the destructor calls it too. Closing flushes the buffer, so a late write
// error shows up only here, and the file is complete for other readers only afterwards.
void InputWriter::close() {
  if (file_ != nullptr && std::fclose(file_) != 0) std::abort();
  file_ = nullptr;
}

void InputWriter::put(const Bytes& bytes) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) std::abort();
  offset_ += bytes.size();
}

::testing::AssertionResult outputIs(const fs::path& output, const std::vector<Stretch>& parts) {
  std::FILE* actual = std::fopen(output.c_str(), "rb");
  if (actual == nullptr) return ::testing::AssertionFailure() << "cannot open " << output;
  std::vector<char> want(1 << 20);
  std::vector<char> got(1 << 20);
  std::uint64_t at = 0;
  for (const Stretch& part : parts) {
    std::FILE* source = std::fopen(part.path.c_str(), "rb");
    if (source == nullptr || ::fseeko(source, static_cast<off_t>(part.offset), SEEK_SET) != 0) {
      std::abort();
    }
    for (std::uint64_t left = part.size; left > 0;) {
      std::size_t block = static_cast<std::size_t>(std::min<std::uint64_t>(left, want.size()));
      // A short read of the source means the test's own stretch is wrong, so it aborts; a short
      // read of the output below is an ordinary mismatch.
      if (std::fread(want.data(), 1, block, source) != block) std::abort();
      std::size_t count = std::fread(got.data(), 1, block, actual);
      if (count != block || std::memcmp(want.data(), got.data(), block) != 0) {
        std::fclose(source);
        std::fclose(actual);
        return ::testing::AssertionFailure()
               << output << " differs from the expected GOPs in the block at byte " << at;
      }
      at += block;
      left -= block;
    }
    std::fclose(source);
  }
  // The blocks compared so far prove only a prefix; one more readable byte means the output is too
  // long.
  bool longer = std::fgetc(actual) != EOF;
  std::fclose(actual);
  if (longer) return ::testing::AssertionFailure() << output << " is longer than " << at;
  return ::testing::AssertionSuccess();
}

GopFile writeGopFile(const fs::path& path, std::uint64_t totalBytes) {
  GopFile file;
  file.path = path;
  InputWriter writer(path);
  writer.plain(3);
  file.firstGop = writer.offset();
  for (std::uint64_t gop = 0; writer.offset() < totalBytes; ++gop) {
    // The first two GOPs get 2,328 and 2,089 packets. The size is checked only before each GOP, so
    // the last one may run past the total.
    const std::uint64_t length = 1 + ((gop + 7) * 2654435761u) % 4000;
    file.headers.push_back(writer.offset() / kPacketSize);
    file.gopSizes.push_back(length * kPacketSize);
    writer.gop(length);
  }
  // This header ends the last GOP, so there is one more header than there are GOP sizes.
  file.headers.push_back(writer.offset() / kPacketSize);
  writer.gop(5);  // the final stretch
  writer.close();
  return file;
}

::testing::AssertionResult wholeGopsOf(const GopFile& input, const std::string& name,
                                       const std::string& report, const std::string& tail,
                                       const fs::path& output, std::size_t* gopsKept) {
  const std::string full = hits(name, input.headers);
  // The length check comes first because the subtraction would wrap around for a report shorter
  // than the tail.
  if (report.size() < tail.size() ||
      report.compare(report.size() - tail.size(), tail.size(), tail) != 0) {
    return ::testing::AssertionFailure()
           << "the report does not end in " << tail << ": "
           << report.substr(report.size() > 300 ? report.size() - 300 : 0);
  }
  const std::string lines = report.substr(0, report.size() - tail.size());
  if (full.compare(0, lines.size(), lines) != 0 || (!lines.empty() && lines.back() != '\n')) {
    return ::testing::AssertionFailure()
           << "the report is no prefix of whole lines of the full report";
  }
  const std::size_t announced =
      static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n'));
  // a signal that comes before the output is created leaves none
  const std::uint64_t outputSize = fs::exists(output) ? fs::file_size(output) : 0;
  if (outputSize == 0) return ::testing::AssertionSuccess();
  // Adds up GOP sizes until they reach the output's size; only an exact match ends on a GOP
  // boundary. With GOPs of 437,664 and 392,732 bytes, 830,396 bytes are two GOPs, while 500,000
  // overshoot and fail.
  std::uint64_t whole = 0;
  std::size_t gops = 0;
  while (gops < input.gopSizes.size() && whole < outputSize) whole += input.gopSizes[gops++];
  if (whole != outputSize) {
    return ::testing::AssertionFailure()
           << "the output (" << outputSize << " bytes) ends inside a GOP";
  }
  // A GOP's end is known by the next header, so three lines announce two GOPs. This is an upper
  // limit: fewer GOPs pass.
  if (announced > 0 && gops > announced - 1) {
    return ::testing::AssertionFailure()
           << "the output holds " << gops << " GOPs, the report announced " << announced - 1;
  }
  if (gopsKept != nullptr) *gopsKept = gops;
  return outputIs(output, {{input.path, input.firstGop, outputSize}});
}

}  // namespace e2e
