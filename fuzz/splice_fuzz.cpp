// Fuzz target for the splicer. The fuzzer's bytes are cut into one to four
// inputs, which are written as files and joined into one output exactly as
// gopjoin's main joins them. Every run is checked, report lines, status and
// output bytes, against the joining rule as stated below from scratch; the
// check uses none of the library's packet tests.
//
// How the bytes are cut: byte 0 gives the number of inputs (1 + its low two
// bits); every input but the last is preceded by its length as two bytes,
// high byte first, cut to what is left; the last input takes the rest.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "splicer/file.h"
#include "splicer/splice.h"

namespace {

constexpr std::size_t kMaxInputs = 4;

// The rule, for one input, with its own constants:
// - The input is a run of 188-byte packets from its first byte; the last one
//   may be a fragment of 1 to 187 bytes.
// - The first packet whose byte 0 is not 0x47 ends the run: "not correct m2t
//   data", status 10. Its index counts from the input's start before the first
//   GOP header packet, from the first packet of the current GOP after it.
// - A GOP header packet has 47 41 at bytes 0 and 1 and 00 00 01 B3 at bytes 23
//   to 26, all of them its own bytes: a fragment shorter than 27 bytes is never
//   one, whatever was read before it.
// - The first GOP header packet is reported with its index from the input's
//   start; every later one with the packet count of the GOP it ends, and that
//   GOP goes to the output. What follows the last one is left out.
// - An input without a GOP header packet ends the run: "no GOP", status 10.
constexpr std::size_t kRulePacketSize = 188;
constexpr std::size_t kRuleSignatureSize = 27;

struct Run {
  std::string report;
  std::string output;
  int status = 0;
};

void addLine(std::string* report, const char* format, const std::string& path, std::size_t index) {
  char line[4096];
  std::snprintf(line, sizeof line, format, path.c_str(), index, index * kRulePacketSize);
  report->append(line);
}

bool isRuleGopHeader(const unsigned char* packet, std::size_t length) {
  return length >= kRuleSignatureSize && packet[0] == 0x47 && packet[1] == 0x41 &&
         packet[23] == 0x00 && packet[24] == 0x00 && packet[25] == 0x01 && packet[26] == 0xB3;
}

// What joining `input` adds to the expected run; false when the run ends here.
bool joinByRule(const std::string& path, const std::string& input, Run* expected) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(input.data());
  bool seenGopHeader = false;
  std::size_t gopStart = 0;  // packet index of the current GOP's header packet
  for (std::size_t index = 0; index * kRulePacketSize < input.size(); ++index) {
    const std::size_t offset = index * kRulePacketSize;
    const std::size_t length = std::min(kRulePacketSize, input.size() - offset);
    const std::size_t counted = seenGopHeader ? index - gopStart : index;
    if (bytes[offset] != 0x47) {
      addLine(&expected->report, "%s : not correct m2t data : packet[%zX] : size[%zX]\n", path,
              counted);
      expected->status = 10;
      return false;
    }
    if (!isRuleGopHeader(bytes + offset, length)) continue;
    addLine(&expected->report, "%s : hit GOP Header : packet[%zX] : size[%zX]\n", path, counted);
    if (seenGopHeader) {
      expected->output.append(input, gopStart * kRulePacketSize,
                              offset - gopStart * kRulePacketSize);
    }
    seenGopHeader = true;
    gopStart = index;
  }
  if (!seenGopHeader) {
    expected->report.append(path + " : no GOP\n");
    expected->status = 10;
    return false;
  }
  return true;
}

std::vector<std::string> cutIntoInputs(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> inputs;
  if (size == 0) {
    inputs.emplace_back();
    return inputs;
  }
  const std::size_t count = 1 + (data[0] & 3u);
  std::size_t at = 1;
  for (std::size_t input = 0; input + 1 < count; ++input) {
    std::size_t length = 0;
    if (at + 2 <= size) {
      length = std::size_t{data[at]} << 8 | data[at + 1];
      at += 2;
    } else {
      at = size;
    }
    length = std::min(length, size - at);
    inputs.emplace_back(reinterpret_cast<const char*>(data + at), length);
    at += length;
  }
  inputs.emplace_back(reinterpret_cast<const char*>(data + at), size - at);
  return inputs;
}

// A private folder for the run's files, in memory where the system has one.
std::string gFolder;

void removeFolder() {
  if (gFolder.empty()) return;
  for (std::size_t input = 0; input < kMaxInputs; ++input) {
    ::unlink((gFolder + "/input" + std::to_string(input) + ".m2t").c_str());
  }
  ::unlink((gFolder + "/output.m2t").c_str());
  ::rmdir(gFolder.c_str());
}

const std::string& folder() {
  if (gFolder.empty()) {
    struct stat status;
    std::string pattern = ::stat("/dev/shm", &status) == 0 && S_ISDIR(status.st_mode)
                              ? "/dev/shm/splice_fuzz.XXXXXX"
                              : "/tmp/splice_fuzz.XXXXXX";
    if (::mkdtemp(&pattern[0]) == nullptr) {
      std::perror("splice_fuzz: mkdtemp");
      std::abort();
    }
    gFolder = pattern;
    std::atexit(removeFolder);
  }
  return gFolder;
}

void writeWholeFile(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
      std::fclose(file) != 0) {
    std::perror(("splice_fuzz: " + path).c_str());
    std::abort();
  }
}

std::string readWholeFile(const std::string& path) {
  std::string bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    std::perror(("splice_fuzz: " + path).c_str());
    std::abort();
  }
  char block[65536];
  std::size_t count;
  while ((count = std::fread(block, 1, sizeof block, file)) > 0) bytes.append(block, count);
  std::fclose(file);
  return bytes;
}

// The run as main makes it: every input in order up to the first failure.
Run joinByLibrary(const std::vector<std::string>& paths, const std::string& outputPath) {
  Run actual;
  char* reportText = nullptr;
  std::size_t reportSize = 0;
  std::FILE* reportStream = ::open_memstream(&reportText, &reportSize);
  if (reportStream == nullptr) {
    std::perror("splice_fuzz: open_memstream");
    std::abort();
  }
  Report report(reportStream);
  Splicer splicer(SplicerLimits{}, &report);
  OutputFile output{};
  if (!openOutputFile(outputPath.c_str(), &output)) {
    std::perror(("splice_fuzz: " + outputPath).c_str());
    std::abort();
  }
  for (const std::string& path : paths) {
    actual.status = splicer.spliceInput(path.c_str(), outputPath.c_str(), &output);
    if (actual.status != 0) break;
  }
  if (!closeOutputFile(&output)) {
    std::fprintf(stderr, "splice_fuzz: closing %s failed\n", outputPath.c_str());
    std::abort();
  }
  std::fclose(reportStream);
  actual.report.assign(reportText, reportSize);
  std::free(reportText);
  actual.output = readWholeFile(outputPath);
  return actual;
}

void showMismatch(const std::vector<std::string>& inputs, const Run& expected, const Run& actual) {
  // the files stay for a closer look: abort() skips the clean-up at exit
  std::fprintf(stderr,
               "splice_fuzz: the join differs from the rule\ninputs in %s:", gFolder.c_str());
  for (const std::string& input : inputs) std::fprintf(stderr, " %zu bytes", input.size());
  std::fprintf(stderr, "\nexpected status %d, report:\n%s", expected.status,
               expected.report.c_str());
  std::fprintf(stderr, "actual status %d, report:\n%s", actual.status, actual.report.c_str());
  std::size_t common = std::min(expected.output.size(), actual.output.size());
  std::size_t differsAt = std::mismatch(expected.output.begin(), expected.output.begin() + common,
                                        actual.output.begin())
                              .first -
                          expected.output.begin();
  std::fprintf(stderr, "output: expected %zu bytes, got %zu bytes, first difference at %zu\n",
               expected.output.size(), actual.output.size(), differsAt);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> inputs = cutIntoInputs(data, size);
  std::vector<std::string> paths;
  for (std::size_t input = 0; input < inputs.size(); ++input) {
    paths.push_back(folder() + "/input" + std::to_string(input) + ".m2t");
    writeWholeFile(paths.back(), inputs[input]);
  }

  Run expected;
  for (std::size_t input = 0; input < inputs.size(); ++input) {
    if (!joinByRule(paths[input], inputs[input], &expected)) break;
  }
  const Run actual = joinByLibrary(paths, folder() + "/output.m2t");

  if (actual.status != expected.status || actual.report != expected.report ||
      actual.output != expected.output) {
    showMismatch(inputs, expected, actual);
    std::abort();
  }
  return 0;
}
