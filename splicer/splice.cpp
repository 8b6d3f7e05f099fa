// Input splicing. The input is read in large blocks into gGopBuffer and its
// packets are tested in memory; each complete GOP goes to the output in one
// write straight from the buffer. A GOP that outgrows the buffer is read
// again from the input, by offset, once its end is known, so GOPs of any
// length are joined while memory stays bounded.
#include "splicer/splice.h"

#include <cinttypes>
#include <cstdarg>
#include <cstring>

#include "splicer/packet.h"

unsigned char gGopBuffer[kGopBufferSize];
InputFile gInputFile;
std::FILE* gReportStream = nullptr;

void report(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(gReportStream != nullptr ? gReportStream : stdout, format, arguments);
  va_end(arguments);
}

namespace {

// Smaller reads than this are not worth a system call while the buffer can
// make room by dropping what is already behind the GOP being read.
constexpr std::size_t kMinimumRead = std::size_t{1} << 20;

// The stretch of the input held in gGopBuffer, and the GOP being read.
struct InputWindow {
  std::uint64_t offset;    // input offset of gGopBuffer[0]
  std::size_t fill;        // bytes of gGopBuffer that hold input
  bool atEnd;              // the input has nothing more to deliver
  std::uint64_t gopStart;  // input offset of the GOP header packet that starts the GOP
  bool gopOutgrewBuffer;   // the GOP's first bytes have left the buffer
};
InputWindow gWindow;

enum class PacketRead { kPacket, kEnd, kError };

void discardBefore(std::uint64_t keepFrom) {
  std::size_t dropped = static_cast<std::size_t>(keepFrom - gWindow.offset);
  std::memmove(gGopBuffer, gGopBuffer + dropped, gWindow.fill - dropped);
  gWindow.offset = keepFrom;
  gWindow.fill -= dropped;
}

// Reads more of the input behind what the buffer holds, making room first
// when little is left: the bytes in front of the GOP being read are dropped,
// and when the GOP itself fills the buffer, everything in front of the packet
// at `packetOffset`.
bool refill(std::uint64_t packetOffset) {
  if (kGopBufferSize - gWindow.fill < kMinimumRead) {
    discardBefore(gWindow.gopOutgrewBuffer ? packetOffset : gWindow.gopStart);
    if (packetOffset - gWindow.offset + kPacketSize > kGopBufferSize) {
      gWindow.gopOutgrewBuffer = true;
      discardBefore(packetOffset);
    }
  }
  long long count =
      readInputFile(&gInputFile, gGopBuffer + gWindow.fill, kGopBufferSize - gWindow.fill);
  if (count < 0) return false;
  if (count == 0) {
    gWindow.atEnd = true;
  } else {
    gWindow.fill += static_cast<std::size_t>(count);
  }
  return true;
}

// Makes the packet at `packetOffset` available: 188 bytes, or the 1 to 187
// bytes that end the input. Only bytes read from the input are handed out.
inline PacketRead readPacket(std::uint64_t packetOffset, const unsigned char** packet,
                             std::size_t* length) {
  for (;;) {
    std::uint64_t windowEnd = gWindow.offset + gWindow.fill;
    std::uint64_t available = packetOffset < windowEnd ? windowEnd - packetOffset : 0;
    if (available >= kPacketSize || (gWindow.atEnd && available > 0)) {
      *packet = gGopBuffer + (packetOffset - gWindow.offset);
      *length = available >= kPacketSize ? kPacketSize : static_cast<std::size_t>(available);
      return PacketRead::kPacket;
    }
    if (gWindow.atEnd) return PacketRead::kEnd;
    if (!refill(packetOffset)) return PacketRead::kError;
  }
}

// A fragment at the end of the input counts only by its own bytes: one shorter
// than the signature can never be a GOP header packet.
inline bool isGopHeaderPacket(const unsigned char* packet, std::size_t length) {
  return length >= kGopHeaderSignatureSize && isNotGopHeader(packet) == 0;
}

void reportBadSync(const char* path, std::uint64_t packetIndex) {
  report("%s : not correct m2t data : packet[%" PRIX64 "] : size[%" PRIX64 "]\n", path, packetIndex,
         packetIndex * kPacketSize);
}

void reportGopHeader(const char* path, std::uint64_t packetIndex) {
  report("%s : hit GOP Header : packet[%" PRIX64 "] : size[%" PRIX64 "]\n", path, packetIndex,
         packetIndex * kPacketSize);
}

bool openInput(const char* path) {
  gWindow = InputWindow{};
  return openInputFile(path, &gInputFile);
}

void closeInput() {
  closeInputFile(&gInputFile);
}

// The leading search: finds the input's first GOP header packet and reports
// where it stands. False when the input failed; its message is printed.
bool seekFirstGop(const char* path) {
  for (std::uint64_t packetIndex = 0;; ++packetIndex) {
    std::uint64_t packetOffset = packetIndex * kPacketSize;
    // nothing in front of the packet being tested needs keeping
    gWindow.gopStart = packetOffset;
    const unsigned char* packet;
    std::size_t length;
    PacketRead result = readPacket(packetOffset, &packet, &length);
    if (result == PacketRead::kEnd) {
      report("%s : no GOP\n", path);
      return false;
    }
    if (result == PacketRead::kError) {
      report("file read error : %s\n", path);
      return false;
    }
    if (isBadSync(packet)) {
      reportBadSync(path, packetIndex);
      return false;
    }
    if (isGopHeaderPacket(packet, length)) {
      reportGopHeader(path, packetIndex);
      return true;
    }
  }
}

// Reads the GOP that starts at gWindow.gopStart up to the next GOP header
// packet and reports it. Returns its size in bytes, 0 when the input ends
// first (the stretch read is dropped), or -1 when the input failed.
long long readNextGop(const char* path) {
  // packet 0 is the GOP header packet found by the previous search
  for (std::uint64_t packetIndex = 1;; ++packetIndex) {
    const unsigned char* packet;
    std::size_t length;
    PacketRead result = readPacket(gWindow.gopStart + packetIndex * kPacketSize, &packet, &length);
    if (result == PacketRead::kEnd) return 0;
    if (result == PacketRead::kError) {
      report("file read error : %s\n", path);
      return -1;
    }
    if (isBadSync(packet)) {
      reportBadSync(path, packetIndex);
      return -1;
    }
    if (isGopHeaderPacket(packet, length)) {
      reportGopHeader(path, packetIndex);
      return static_cast<long long>(packetIndex * kPacketSize);
    }
  }
}

// Appends the GOP just read to the output; the next GOP starts behind it.
int writeGop(std::uint64_t gopSize, const char* inputPath, const char* outputPath,
             OutputFile* outputStream) {
  if (!gWindow.gopOutgrewBuffer) {
    const unsigned char* gop = gGopBuffer + (gWindow.gopStart - gWindow.offset);
    if (!writeOutputFile(outputStream, gop, static_cast<std::size_t>(gopSize))) {
      report("file write error : %s\n", outputPath);
      return kExitWriteError;
    }
  } else if (!gInputFile.isSeekable) {
    report("%s : GOP too long to join from a pipe\n", inputPath);
    return kExitBadInput;
  } else {
    std::uint64_t completeBytes = outputStream->bytesWritten;
    CopyResult result = copyInputRange(&gInputFile, gWindow.gopStart, gopSize, outputStream);
    if (result == CopyResult::kWriteError) {
      report("file write error : %s\n", outputPath);
      return kExitWriteError;
    }
    if (result == CopyResult::kReadError) {
      // the output keeps complete GOPs only
      truncateOutputFile(outputStream, completeBytes);
      report("file read error : %s\n", inputPath);
      return kExitBadInput;
    }
  }
  gWindow.gopStart += gopSize;
  gWindow.gopOutgrewBuffer = false;
  return 0;
}

int spliceOpenInput(const char* inputPath, const char* outputPath, OutputFile* outputStream) {
  if (isSameFile(&gInputFile, outputStream)) {
    // Until something is written the output is empty, and reads so. After
    // that, reading it while appending to it would copy the output into itself.
    if (outputStream->bytesWritten == 0) {
      report("%s : no GOP\n", inputPath);
    } else {
      report("%s : input is the output file\n", inputPath);
    }
    return kExitBadInput;
  }
  if (!seekFirstGop(inputPath)) return kExitBadInput;
  for (;;) {
    long long gopSize = readNextGop(inputPath);
    if (gopSize < 0) return kExitBadInput;
    if (gopSize == 0) return 0;
    int status = writeGop(static_cast<std::uint64_t>(gopSize), inputPath, outputPath, outputStream);
    if (status != 0) return status;
  }
}

}  // namespace

int spliceInput(const char* inputPath, const char* outputPath, OutputFile* outputStream) {
  if (!openInput(inputPath)) {
    report("file cannot open : %s\n", inputPath);
    return kExitBadInput;
  }
  int status = spliceOpenInput(inputPath, outputPath, outputStream);
  closeInput();
  return status;
}
