// Fuzz target for the splicer. The fuzzer's bytes choose how the inputs are
// read and the splicer's limits, and are cut into one to four inputs, which
// are written as files and joined into one output by the tool's own run
// (splicer/run.h), the close of the output included. Every run is checked,
// report lines, status and output bytes, against the joining rule as stated
// below from scratch; the check uses none of the library's packet tests.
//
// The limits are small (a GOP buffer of a few hundred bytes to a few KiB,
// reads and copies of a few hundred bytes, an event queue of one to four), so
// that inputs of a few KiB make the buffer refill and discard, fill the event
// queue, hold the search back behind the copies, copy GOPs by offset in
// several pieces and hold GOPs longer than the buffer.
//
// How the bytes are read: four header bytes, then the inputs.
//   byte 0, bits 0-1: the number of inputs, less one
//           bits 2-3: how the inputs are read, the low bits of a number of
//                     three bits (the high bit is byte 2 bit 4): 0 as the
//                     tool reads them, with the tool's own limits (the
//                     choices of limits below are then unused); from 1 up,
//                     the modes of kReadModes in their order, that of
//                     read_modes.def (1 the first, automatic: the tool's
//                     own choice; each mode's line there says what it does), with
//                     the small limits below; a number past the modes
//                     counts from 0 again. A mode added at the end of
//                     read_modes.def takes the next number: the eighth way of
//                     reading fills the three bits (see kReadings)
//           bit 4:    the output takes no in-kernel copy, so copies by offset
//                     go through the scratch buffer (and a cut back at the
//                     close is a cut at once)
//           bits 5-7: the GOP buffer's size (kGopBufferSizes)
//   byte 1, bits 0-1: the smallest read into the GOP buffer (kMinimumReads)
//           bits 2-3: the search's reads (kSearchReads)
//           bits 4-5: the event queue's length, less one
//           bits 6-7: the search's lead over the copies (kSearchLeads)
//   byte 2, bits 0-1: the copy piece (kCopyPieces)
//           bits 2-3: the scratch buffer's size (kScratchSizes)
//           bit 4:    the high bit of how the inputs are read (byte 0)
//           bits 5-6: the blocks written through, and the largest read into
//                     the GOP buffer (kBlocks)
//           bit 7:    the output may grow to byte 3 × 47 bytes only (a file-size
//                     limit, as a full disk): the GOP that does not fit gets
//                     its line, then "file write error", status 5, and the
//                     output keeps the GOPs before it
//   byte 3:           that limit, in units of 47 bytes; without the limit,
//                     the run is interrupted as the report's line byte 3 is
//                     printed (0: never): it ends interrupted, its report
//                     whole lines of the full report, the output exactly the
//                     GOPs these announced (where the GOP under way is to be
//                     finished, as with the GOPs near the end held, it is)
// A header cut short reads as zero bytes. After it, every input but the last
// is preceded by its length as two bytes, high byte first, cut to what is
// left; the last input takes the rest.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "splicer/limits.h"
#include "splicer/platform/files.h"
#include "splicer/read_path.h"
#include "splicer/report.h"
#include "splicer/run.h"
#include "tests/support/files.h"

namespace {

constexpr std::size_t kHeaderSize = 4;
constexpr std::size_t kOutputLimitUnit = 47;

// Multiples of a packet and sizes between them, so a GOP can fill the buffer
// exactly and miss it by a part of a packet.
constexpr std::size_t kGopBufferSizes[] = {188, 376, 500, 1000, 1128, 2048, 3760, 7000};
// 1: reads of a few bytes at the end of the buffer; more than the buffer:
// room is made before every read
constexpr std::size_t kMinimumReads[] = {1, 188, 300, 5000};
constexpr std::size_t kSearchReads[] = {100, 188, 400, 1000};
constexpr std::uint64_t kSearchLeads[] = {0, 188, 564, 2000};
constexpr std::uint64_t kCopyPieces[] = {100, 188, 376, 1000};
constexpr std::size_t kScratchSizes[] = {188, 200, 512, 1000};
constexpr std::size_t kBlocks[] = {100, 188, 400, 1000};

// How the inputs are read: a mode of kReadModes with the small limits, or
// the tool's own choice with its own limits.
constexpr std::size_t kReadings = kReadModeCount + 1;
static_assert(kReadings <= 8, "how the inputs are read takes three bits of the header");

struct Setting {
  ReadMode mode = ReadMode::kAutomatic;
  bool toolLimits = false;  // SplicerLimits{} as main has it
  bool scratchCopies = false;
  std::size_t outputLimit = SIZE_MAX;  // bytes the output may grow to
  std::size_t interruptAtLine = 0;     // the report line that interrupts the run; 0 none
  SplicerLimits limits;
};

Setting settingFrom(const std::uint8_t* header) {
  Setting setting;
  const std::size_t reading = ((header[0] >> 2 & 3u) | (header[2] >> 4 & 1u) << 2) % kReadings;
  setting.toolLimits = reading == 0;
  setting.mode = setting.toolLimits ? ReadMode::kAutomatic : kReadModes[reading - 1].mode;
  setting.scratchCopies = (header[0] & 0x10u) != 0;
  if ((header[2] & 0x80u) != 0) {
    setting.outputLimit = header[3] * kOutputLimitUnit;
  } else {
    setting.interruptAtLine = header[3];
  }
  if (setting.toolLimits) return setting;
  SplicerLimits& limits = setting.limits;
  limits.gopBufferSize = kGopBufferSizes[header[0] >> 5];
  limits.minimumRead = kMinimumReads[header[1] & 3u];
  limits.searchRead = kSearchReads[header[1] >> 2 & 3u];
  limits.eventQueueLength = 1 + (header[1] >> 4 & 3u);
  limits.searchLead = kSearchLeads[header[1] >> 6];
  limits.copyPiece = kCopyPieces[header[2] & 3u];
  limits.copyScratchSize = kScratchSizes[header[2] >> 2 & 3u];
  limits.writeThroughBlock = kBlocks[header[2] >> 5 & 3u];
  limits.maximumRead = kBlocks[header[2] >> 5 & 3u];
  limits.readMode = setting.mode;
  return setting;
}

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
// - Read as a pipe, a GOP can only be written from the GOP buffer, which holds
//   a GOP of up to its size together with the header packet that ends it. A
//   complete GOP longer than that size is reported by its hit line, then "GOP
//   too long to join from a pipe", status 10, and is not written. Stretches
//   that are not a complete GOP (in front of the first GOP header packet, a GOP
//   cut short by a bad packet, the end of the input) have no such bound.
constexpr std::size_t kRulePacketSize = 188;
constexpr std::size_t kRuleSignatureSize = 27;

struct Run {
  std::string report;
  std::string output;
  int status = 0;
  // the output's length once each line is printed and the GOP it announces
  // (if any) written: what an interrupted run holds after that many lines
  std::vector<std::size_t> outputAfterLine;
};

void addLine(Run* run, const std::string& text) {
  run->report.append(text);
  run->outputAfterLine.push_back(run->output.size());
}

void addLine(Run* run, const char* format, const std::string& path, std::size_t index) {
  char line[4096];
  std::snprintf(line, sizeof line, format, path.c_str(), index, index * kRulePacketSize);
  addLine(run, line);
}

bool isRuleGopHeader(const unsigned char* packet, std::size_t length) {
  return length >= kRuleSignatureSize && packet[0] == 0x47 && packet[1] == 0x41 &&
         packet[23] == 0x00 && packet[24] == 0x00 && packet[25] == 0x01 && packet[26] == 0xB3;
}

// What joining `input` adds to the expected run; false when the run ends
// here. `pipeGopLimit` is the longest GOP a pipe input joins, 0 when the
// input is not read as a pipe; `outputLimit` the bytes the output may hold.
bool joinByRule(const std::string& path, const std::string& input, std::size_t pipeGopLimit,
                std::size_t outputLimit, const std::string& outputPath, Run* expected) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(input.data());
  bool seenGopHeader = false;
  std::size_t gopStart = 0;  // packet index of the current GOP's header packet
  for (std::size_t index = 0; index * kRulePacketSize < input.size(); ++index) {
    const std::size_t offset = index * kRulePacketSize;
    const std::size_t length = std::min(kRulePacketSize, input.size() - offset);
    const std::size_t counted = seenGopHeader ? index - gopStart : index;
    if (bytes[offset] != 0x47) {
      addLine(expected, "%s : not correct m2t data : packet[%zX] : size[%zX]\n", path, counted);
      expected->status = 10;
      return false;
    }
    if (!isRuleGopHeader(bytes + offset, length)) continue;
    if (seenGopHeader) {
      const std::size_t gopLength = offset - gopStart * kRulePacketSize;
      const bool tooLong = pipeGopLimit != 0 && gopLength > pipeGopLimit;
      const bool fits = expected->output.size() + gopLength <= outputLimit;
      if (!tooLong && fits) expected->output.append(input, gopStart * kRulePacketSize, gopLength);
      addLine(expected, "%s : hit GOP Header : packet[%zX] : size[%zX]\n", path, counted);
      if (tooLong) {
        addLine(expected, path + " : GOP too long to join from a pipe\n");
        expected->status = 10;
        return false;
      }
      if (!fits) {
        addLine(expected, "file write error : " + outputPath + "\n");
        expected->status = 5;
        return false;
      }
    } else {
      addLine(expected, "%s : hit GOP Header : packet[%zX] : size[%zX]\n", path, counted);
    }
    seenGopHeader = true;
    gopStart = index;
  }
  if (!seenGopHeader) {
    addLine(expected, path + " : no GOP\n");
    expected->status = 10;
    return false;
  }
  return true;
}

std::vector<std::string> cutIntoInputs(const std::uint8_t* data, std::size_t size,
                                       std::size_t count) {
  std::vector<std::string> inputs;
  std::size_t at = 0;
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
support::fs::path gFolder;

void removeFolder() {
  if (!gFolder.empty()) support::removeFolder(gFolder);
}

const support::fs::path& folder() {
  if (gFolder.empty()) {
    gFolder = support::makeTempFolder("splice_fuzz.", support::memoryFolder());
    if (gFolder.empty()) {
      std::perror("splice_fuzz: cannot make a temporary folder");
      std::abort();
    }
    std::atexit(removeFolder);
  }
  return gFolder;
}

// The report as the run prints it, line by line (the stream is line
// buffered): the line `interruptAtLine` asks for the interruption.
struct ReportLines {
  std::string text;
  std::size_t lines = 0;
  std::size_t interruptAtLine = 0;
  std::atomic<int> interruption{0};
};

ssize_t takeReportLine(void* cookie, const char* bytes, std::size_t size) {
  ReportLines* report = static_cast<ReportLines*>(cookie);
  report->text.append(bytes, size);
  report->lines += static_cast<std::size_t>(std::count(bytes, bytes + size, '\n'));
  // the tool's handler would note SIGINT
  if (report->interruptAtLine != 0 && report->lines >= report->interruptAtLine)
    report->interruption = SIGINT;
  return static_cast<ssize_t>(size);
}

// The run as the tool makes it (splicer/run.h): every input in order up to
// the first failure, then the output closed.
Run joinByLibrary(const Setting& setting, const std::vector<std::string>& paths,
                  const std::string& outputPath) {
  Run actual;
  ReportLines lines;
  lines.interruptAtLine = setting.interruptAtLine;
  cookie_io_functions_t takeLines{};
  takeLines.write = takeReportLine;
  std::FILE* reportStream = ::fopencookie(&lines, "w", takeLines);
  if (reportStream == nullptr || std::setvbuf(reportStream, nullptr, _IOLBF, 4096) != 0) {
    std::perror("splice_fuzz: fopencookie");
    std::abort();
  }
  Report report(reportStream);
  // The output of the run before is gone: as an input's exact copy (its
  // length and time) the tool would take it for that input.
  std::remove(outputPath.c_str());
  std::vector<const char*> inputPaths;
  for (const std::string& path : paths) inputPaths.push_back(path.c_str());
  RunRequest request;
  request.outputPath = outputPath.c_str();
  request.inputPaths = inputPaths.data();
  request.inputCount = inputPaths.size();
  request.limits = setting.limits;
  request.interruption = Interruption(lines.interruption);
  // The kernel copies into no file opened for appending (EBADF); the writes
  // and the cut back to the commit point are the same as without.
  if (setting.scratchCopies) {
    // As for standard output opened with `>>`, a cut back at the close is a
    // cut at once.
    request.outputOpened = [](OutputFile* output) {
      if (::fcntl(output->handle(), F_SETFL, O_APPEND) != 0) {
        std::perror("splice_fuzz: O_APPEND");
        std::abort();
      }
    };
  }
  // Only the join runs under the limit: the fuzzer's own files must not.
  rlimit unlimited{};
  ::getrlimit(RLIMIT_FSIZE, &unlimited);
  if (setting.outputLimit != SIZE_MAX) {
    rlimit limit{static_cast<rlim_t>(setting.outputLimit), unlimited.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  actual.status = joinFiles(request, &report);
  ::setrlimit(RLIMIT_FSIZE, &unlimited);
  std::fclose(reportStream);
  actual.report = lines.text;
  actual.output = support::readWholeFile(outputPath);
  return actual;
}

void showMismatch(const Setting& setting, const std::vector<std::string>& inputs,
                  const Run& expected, const Run& actual) {
  const SplicerLimits& limits = setting.limits;
  std::fprintf(
      stderr,
      "splice_fuzz: the join differs from the rule\n"
      "read %s%s%s; GOP buffer %zu, minimum read %zu, search read %zu, event queue %zu, "
      "search lead %llu, copy piece %llu, scratch %zu; interrupted at report line %zu (0: never)\n"
      "inputs in %s:",
      nameOf(setting.mode), setting.toolLimits ? " (the tool's own limits)" : "",
      setting.scratchCopies ? ", copies through scratch" : "", limits.gopBufferSize,
      limits.minimumRead, limits.searchRead, limits.eventQueueLength,
      static_cast<unsigned long long>(limits.searchLead),
      static_cast<unsigned long long>(limits.copyPiece), limits.copyScratchSize,
      setting.interruptAtLine, gFolder.c_str());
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
  // past the output's limit a write fails, as on a full disk, and the
  // process goes on
  static const bool ignoresSizeSignal = ::signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
  (void)ignoresSizeSignal;
  std::uint8_t header[kHeaderSize] = {};
  std::copy(data, data + std::min(size, kHeaderSize), header);
  const std::size_t headerSize = std::min(size, kHeaderSize);
  const Setting setting = settingFrom(header);
  const std::vector<std::string> inputs =
      cutIntoInputs(data + headerSize, size - headerSize, 1 + (header[0] & 3u));
  std::vector<std::string> paths;
  for (std::size_t input = 0; input < inputs.size(); ++input) {
    paths.push_back((folder() / ("input" + std::to_string(input) + ".m2t")).string());
    if (!support::writeWholeFile(paths.back(), inputs[input])) {
      std::perror(("splice_fuzz: " + paths.back()).c_str());
      std::abort();
    }
  }

  const std::size_t pipeGopLimit =
      setting.mode == ReadMode::kUnseekable ? kGopBufferSizes[header[0] >> 5] : 0;
  Run expected;
  const std::string outputPath = (folder() / "output.m2t").string();
  for (std::size_t input = 0; input < inputs.size(); ++input) {
    if (!joinByRule(paths[input], inputs[input], pipeGopLimit, setting.outputLimit, outputPath,
                    &expected)) {
      break;
    }
  }
  const Run actual = joinByLibrary(setting, paths, outputPath);

  bool matches = actual.status == expected.status && actual.report == expected.report &&
                 actual.output == expected.output;
  if (setting.interruptAtLine != 0 && setting.interruptAtLine <= expected.outputAfterLine.size()) {
    // Interrupted as that line was printed: whole lines of the full report,
    // that one at least, and exactly the GOPs they announced.
    const std::size_t lines =
        static_cast<std::size_t>(std::count(actual.report.begin(), actual.report.end(), '\n'));
    matches = actual.status == kRunInterrupted && lines >= setting.interruptAtLine &&
              expected.report.compare(0, actual.report.size(), actual.report) == 0 &&
              actual.report.back() == '\n' &&
              actual.output == expected.output.substr(0, expected.outputAfterLine[lines - 1]);
  }
  if (!matches) {
    showMismatch(setting, inputs, expected, actual);
    std::abort();
  }
  return 0;
}
