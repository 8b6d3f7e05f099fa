// m2tgen: writes transport-stream files for gopjoin's benchmark, and says
// which bytes of each a correct join must copy.
//
//   m2tgen GOP_PACKETS SEED INPUT SIZE [INPUT SIZE]...
//
// Each INPUT gets SIZE bytes (rounded down to whole 188-byte packets): a
// stretch of ordinary packets, then GOPs whose length varies around
// GOP_PACKETS packets, the last one cut off by the end of the file. The
// packets look like a camcorder's: video on a PID from 0x100 to 0x1FF, audio,
// tables and null packets between, picture starts that carry a start code at
// the same place as the sequence header but not 0xB3, continuity counters,
// and a payload that differs from packet to packet.
//
// For every input one line goes to standard output:
//
//   INPUT FIRST LAST
//
// the byte offsets of its first and last GOP header packet. A join takes
// bytes FIRST to LAST (not included) of each input, in order.
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t kPacketSize = 188;
// Packets are written out in blocks of this many.
constexpr std::size_t kBlockPackets = 16384;

unsigned char gBlock[kBlockPackets * kPacketSize];
std::uint64_t gRandomState;
unsigned gContinuity[4];  // video, audio, tables, null

// xorshift64*: cheap and good enough to make every packet differ.
std::uint64_t nextRandom() {
  gRandomState ^= gRandomState >> 12;
  gRandomState ^= gRandomState << 25;
  gRandomState ^= gRandomState >> 27;
  return gRandomState * 0x2545F4914F6CDD1DULL;
}

// A number from `low` to `high`, both included.
std::uint64_t randomBetween(std::uint64_t low, std::uint64_t high) {
  return low + nextRandom() % (high - low + 1);
}

void fillPayload(unsigned char* packet) {
  // bytes 4 to 187: 23 random words
  for (std::size_t at = 4; at + 8 <= kPacketSize; at += 8) {
    std::uint64_t word = nextRandom();
    std::memcpy(packet + at, &word, sizeof word);
  }
}

void writeHeader(unsigned char* packet, unsigned byte1, unsigned byte2, unsigned stream) {
  packet[0] = 0x47;
  packet[1] = static_cast<unsigned char>(byte1);
  packet[2] = static_cast<unsigned char>(byte2);
  // payload only, and the stream's continuity counter
  packet[3] = static_cast<unsigned char>(0x10 | (gContinuity[stream]++ & 0x0F));
}

// A PES header with PTS and DTS: the elementary stream starts at byte 23.
void writePesHeader(unsigned char* packet, unsigned startCode) {
  static const unsigned char kPes[] = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x84, 0xC0, 0x0A};
  std::memcpy(packet + 4, kPes, sizeof kPes);
  packet[23] = 0x00;
  packet[24] = 0x00;
  packet[25] = 0x01;
  packet[26] = static_cast<unsigned char>(startCode);
}

void gopHeaderPacket(unsigned char* packet) {
  fillPayload(packet);
  writeHeader(packet, 0x41, 0x011, 0);
  writePesHeader(packet, 0xB3);
}

void ordinaryPacket(unsigned char* packet) {
  fillPayload(packet);
  std::uint64_t kind = nextRandom() % 1000;
  if (kind < 880) {
    writeHeader(packet, 0x01, 0x011, 0);  // video, inside a PES packet
  } else if (kind < 882) {
    // a picture that is not a sequence start: fails only at byte 26
    writeHeader(packet, 0x41, 0x011, 0);
    writePesHeader(packet, 0x00);
  } else if (kind < 960) {
    writeHeader(packet, kind < 890 ? 0x51 : 0x11, 0x00, 1);  // audio on PID 0x1100
  } else if (kind < 970) {
    writeHeader(packet, 0x40, kind & 1, 2);  // PAT and PMT
  } else {
    writeHeader(packet, 0x1F, 0xFF, 3);  // null packet
  }
}

bool writeAll(std::FILE* file, const unsigned char* bytes, std::size_t size) {
  return std::fwrite(bytes, 1, size, file) == size;
}

// Writes one input; returns false when the file cannot be written.
bool generateInput(const char* path, std::uint64_t packetCount, std::uint64_t gopPackets) {
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "m2tgen: cannot create %s: %s\n", path, std::strerror(errno));
    return false;
  }
  std::uint64_t low = gopPackets - gopPackets / 4;
  std::uint64_t high = gopPackets + gopPackets / 4;
  if (low == 0) low = 1;
  // the recording starts somewhere inside a GOP
  std::uint64_t nextHeader = randomBetween(gopPackets / 4, gopPackets / 2 + 1);
  if (nextHeader >= packetCount) nextHeader = packetCount / 2;
  std::uint64_t firstHeader = nextHeader;
  std::uint64_t lastHeader = nextHeader;
  std::size_t inBlock = 0;
  for (std::uint64_t packetIndex = 0; packetIndex < packetCount; ++packetIndex) {
    unsigned char* packet = gBlock + inBlock * kPacketSize;
    if (packetIndex == nextHeader) {
      gopHeaderPacket(packet);
      lastHeader = packetIndex;
      nextHeader += randomBetween(low, high);
    } else {
      ordinaryPacket(packet);
    }
    if (++inBlock == kBlockPackets) {
      if (!writeAll(file, gBlock, inBlock * kPacketSize)) break;
      inBlock = 0;
    }
  }
  bool written = writeAll(file, gBlock, inBlock * kPacketSize);
  written = std::fclose(file) == 0 && written;
  if (!written) {
    std::fprintf(stderr, "m2tgen: cannot write %s: %s\n", path, std::strerror(errno));
    return false;
  }
  std::printf("%s %" PRIu64 " %" PRIu64 "\n", path, firstHeader * kPacketSize,
              lastHeader * kPacketSize);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || argc % 2 != 1) {
    std::fprintf(stderr, "usage: m2tgen GOP_PACKETS SEED INPUT SIZE [INPUT SIZE]...\n");
    return 2;
  }
  std::uint64_t gopPackets = std::strtoull(argv[1], nullptr, 10);
  gRandomState = std::strtoull(argv[2], nullptr, 10) * 0x9E3779B97F4A7C15ULL + 1;
  if (gopPackets < 2) {
    std::fprintf(stderr, "m2tgen: GOP_PACKETS must be 2 or more\n");
    return 2;
  }
  for (int argument = 3; argument + 1 < argc; argument += 2) {
    std::uint64_t packetCount = std::strtoull(argv[argument + 1], nullptr, 10) / kPacketSize;
    if (packetCount < 2) {
      std::fprintf(stderr, "m2tgen: %s: SIZE must hold two packets or more\n", argv[argument]);
      return 2;
    }
    if (!generateInput(argv[argument], packetCount, gopPackets)) return 1;
  }
  return 0;
}
