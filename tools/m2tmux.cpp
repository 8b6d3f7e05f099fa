// m2tmux: makes a recording that gopjoin joins from an MPEG-2 video
// elementary stream and an MPEG audio (layer II) stream, such as ffmpeg
// encodes from its test source, so that a join can be tried, played and
// decoded before it is run on real recordings. The tests use it for their
// real video too. Every GOP starts with a packet that gopjoin takes for a GOP
// header packet:
//   - every picture in its own PES packet with PTS and DTS (a 19-byte PES
//     header), the sequence and GOP headers in front of a picture in the same
//     PES packet;
//   - no adaptation field on the packet that starts a picture: the video data
//     begins at byte 23 of that packet; the last packet of a PES packet is
//     padded with adaptation-field stuffing instead;
//   - video on PID 0x100, audio on PID 0x101, PAT and PMT repeated in every
//     GOP, a PCR on the video PID in an adaptation-field-only packet in front
//     of every picture.
//
//   m2tmux [--gops] VIDEO.m2v AUDIO.mp2 OUTPUT.m2t [SKIP_PACKETS [START_SECONDS]]
//
// SKIP_PACKETS leading packets of the stream are left out of OUTPUT, as when
// a recording is cut at an arbitrary point. The stream's clock starts at
// START_SECONDS (1 unless given), so recordings can follow one another. It
// prints one line on what it wrote; with --gops, one line per sequence header
// instead: the packet index of its GOP header packet in OUTPUT, the display
// index of the GOP's earliest picture in the video stream, and the number of
// pictures up to the next sequence header, e.g. "gop 17 24 12". GOPs that
// start before the cut are not listed.
//
// Not a general muxer: the video must be 25 frames per second, and its
// pictures large enough to fill their first packet.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kPacketSize = 188;
constexpr int kVideoPid = 0x100;
constexpr int kAudioPid = 0x101;
constexpr int kPmtPid = 0x1000;
constexpr int kProgramNumber = 1;
// 90 kHz clock: one frame at 25 frames per second
constexpr std::int64_t kFrameTicks = 3600;
// the stream's clock starts here, with the PCR this far in front of the DTS
constexpr std::int64_t kPcrLeadTicks = 9000;
std::int64_t gStartTicks = 90000;

using Bytes = std::vector<unsigned char>;

struct Picture {
  std::size_t begin, end;  // the unit in the elementary stream, headers included
  bool hasSequenceHeader;
  int temporalReference;
  std::int64_t displayIndex;
};

struct AudioFrame {
  std::size_t begin, end;
  std::int64_t pts;
};

Bytes gOutput;
int gContinuity[0x2000];
std::int64_t gPacketCount = 0;
std::int64_t gSkipPackets = 0;

[[noreturn]] void fail(const char* message) {
  std::fprintf(stderr, "m2tmux: %s\n", message);
  std::exit(2);
}

Bytes readFile(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) fail("cannot open an input");
  Bytes bytes;
  unsigned char block[65536];
  std::size_t count;
  while ((count = std::fread(block, 1, sizeof block, file)) > 0)
    bytes.insert(bytes.end(), block, block + count);
  std::fclose(file);
  return bytes;
}

// Pictures in coding order. A unit starts at the first sequence, GOP or
// picture header behind the previous picture's data.
std::vector<Picture> splitPictures(const Bytes& video) {
  std::vector<Picture> pictures;
  bool seenPicture = false;
  std::size_t unitStart = 0;
  bool unitHasSequence = false;
  int temporalReference = 0;
  for (std::size_t i = 0; i + 5 < video.size(); ++i) {
    if (video[i] != 0 || video[i + 1] != 0 || video[i + 2] != 1) continue;
    unsigned char code = video[i + 3];
    if ((code == 0xB3 || code == 0xB8 || code == 0x00) && seenPicture) {
      pictures.push_back({unitStart, i, unitHasSequence, temporalReference, 0});
      seenPicture = false;
      unitStart = i;
      unitHasSequence = false;
    }
    if (code == 0xB3) unitHasSequence = true;
    if (code == 0x00) {
      seenPicture = true;
      temporalReference = (video[i + 4] << 2) | (video[i + 5] >> 6);
    }
    i += 3;
  }
  if (seenPicture)
    pictures.push_back({unitStart, video.size(), unitHasSequence, temporalReference, 0});
  if (pictures.empty() || !pictures[0].hasSequenceHeader) fail("no sequence header in front");
  // frame_rate_code, the low 4 bits of the sequence header's byte 7: 3 is 25
  // frames per second
  if ((video[pictures[0].begin + 7] & 0x0F) != 3) {
    fail("the video is not 25 frames per second (ffmpeg: -r 25)");
  }
  // temporal references count from each GOP's first picture in display order
  std::int64_t gopBase = 0, gopPictures = 0;
  for (Picture& picture : pictures) {
    if (picture.hasSequenceHeader) {
      gopBase += gopPictures;
      gopPictures = 0;
    }
    picture.displayIndex = gopBase + picture.temporalReference;
    ++gopPictures;
  }
  return pictures;
}

// MPEG-1 layer II frames of 1152 samples.
std::vector<AudioFrame> splitAudio(const Bytes& audio, std::int64_t firstPts) {
  static const int kBitrates[16] = {0,   32,  48,  56,  64,  80,  96,  112,
                                    128, 160, 192, 224, 256, 320, 384, 0};
  static const int kRates[4] = {44100, 48000, 32000, 0};
  std::vector<AudioFrame> frames;
  std::size_t at = 0;
  while (at + 4 <= audio.size()) {
    if (audio[at] != 0xFF || (audio[at + 1] & 0xFE) != 0xFC) fail("not an MPEG-1 layer II frame");
    int bitrate = kBitrates[audio[at + 2] >> 4];
    int rate = kRates[(audio[at + 2] >> 2) & 3];
    int padding = (audio[at + 2] >> 1) & 1;
    if (bitrate == 0 || rate == 0) fail("unsupported audio frame");
    std::size_t length = 144 * bitrate * 1000 / rate + padding;
    if (at + length > audio.size()) break;
    std::int64_t pts = firstPts + static_cast<std::int64_t>(frames.size()) * 1152 * 90000 / rate;
    frames.push_back({at, at + length, pts});
    at += length;
  }
  return frames;
}

std::uint32_t crc32Mpeg(const unsigned char* data, std::size_t length) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= static_cast<std::uint32_t>(data[i]) << 24;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
  }
  return crc;
}

void emitPacket(const unsigned char* packet) {
  if (gPacketCount++ < gSkipPackets) return;
  gOutput.insert(gOutput.end(), packet, packet + kPacketSize);
}

int nextContinuity(int pid) {
  int counter = gContinuity[pid];
  gContinuity[pid] = (counter + 1) & 0x0F;
  return counter;
}

// A section in one packet, the rest stuffed with 0xFF.
void emitSection(int pid, const Bytes& section) {
  unsigned char packet[kPacketSize];
  std::memset(packet, 0xFF, sizeof packet);
  packet[0] = 0x47;
  packet[1] = 0x40 | (pid >> 8);
  packet[2] = pid & 0xFF;
  packet[3] = 0x10 | nextContinuity(pid);
  packet[4] = 0;  // pointer field
  std::memcpy(packet + 5, section.data(), section.size());
  emitPacket(packet);
}

Bytes finishSection(Bytes section) {
  int length = static_cast<int>(section.size()) - 3 + 4;
  section[1] = 0xB0 | (length >> 8);
  section[2] = length & 0xFF;
  std::uint32_t crc = crc32Mpeg(section.data(), section.size());
  for (int shift = 24; shift >= 0; shift -= 8) section.push_back((crc >> shift) & 0xFF);
  return section;
}

void emitProgramTables() {
  emitSection(0, finishSection({0x00, 0, 0, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, kProgramNumber,
                                0xE0 | (kPmtPid >> 8), kPmtPid & 0xFF}));
  emitSection(kPmtPid,
              finishSection({0x02, 0, 0, 0x00, kProgramNumber, 0xC1, 0x00, 0x00,
                             0xE0 | (kVideoPid >> 8), kVideoPid & 0xFF, 0xF0, 0x00,
                             // MPEG-2 video, MPEG-1 audio
                             0x02, 0xE0 | (kVideoPid >> 8), kVideoPid & 0xFF, 0xF0, 0x00, 0x03,
                             0xE0 | (kAudioPid >> 8), kAudioPid & 0xFF, 0xF0, 0x00}));
}

void emitPcr(int pid, std::int64_t pcrTicks) {
  unsigned char packet[kPacketSize];
  std::memset(packet, 0xFF, sizeof packet);
  packet[0] = 0x47;
  packet[1] = pid >> 8;
  packet[2] = pid & 0xFF;
  // adaptation field only: the continuity counter does not advance
  packet[3] = 0x20 | gContinuity[pid];
  packet[4] = 183;
  packet[5] = 0x10;
  std::uint64_t base = static_cast<std::uint64_t>(pcrTicks);
  packet[6] = (base >> 25) & 0xFF;
  packet[7] = (base >> 17) & 0xFF;
  packet[8] = (base >> 9) & 0xFF;
  packet[9] = (base >> 1) & 0xFF;
  packet[10] = ((base & 1) << 7) | 0x7E;
  packet[11] = 0;
  emitPacket(packet);
}

void putTimestamp(Bytes* header, int prefix, std::int64_t ticks) {
  std::uint64_t t = static_cast<std::uint64_t>(ticks);
  header->push_back((prefix << 4) | (((t >> 30) & 7) << 1) | 1);
  header->push_back((t >> 22) & 0xFF);
  header->push_back((((t >> 15) & 0x7F) << 1) | 1);
  header->push_back((t >> 7) & 0xFF);
  header->push_back(((t & 0x7F) << 1) | 1);
}

// One PES packet cut into transport packets. The first packet carries no
// adaptation field; the last one is filled up with adaptation-field stuffing.
void emitPes(int pid, const Bytes& pes) {
  if (pes.size() < kPacketSize - 4) fail("a PES packet too small to fill its first packet");
  std::size_t at = 0;
  while (at < pes.size()) {
    unsigned char packet[kPacketSize];
    std::size_t left = pes.size() - at;
    packet[0] = 0x47;
    packet[1] = (at == 0 ? 0x40 : 0x00) | (pid >> 8);
    packet[2] = pid & 0xFF;
    std::size_t payload;
    if (left >= kPacketSize - 4) {
      packet[3] = 0x10 | nextContinuity(pid);
      payload = kPacketSize - 4;
      std::memcpy(packet + 4, pes.data() + at, payload);
    } else {
      packet[3] = 0x30 | nextContinuity(pid);
      payload = left;
      std::size_t fieldLength = kPacketSize - 4 - 1 - payload;
      packet[4] = static_cast<unsigned char>(fieldLength);
      if (fieldLength > 0) {
        packet[5] = 0x00;
        std::memset(packet + 6, 0xFF, fieldLength - 1);
      }
      std::memcpy(packet + 5 + fieldLength, pes.data() + at, payload);
    }
    emitPacket(packet);
    at += payload;
  }
}

void emitPicture(const Bytes& video, const Picture& picture, std::int64_t pts, std::int64_t dts) {
  Bytes pes = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0xC0, 10};
  putTimestamp(&pes, 3, pts);
  putTimestamp(&pes, 1, dts);
  pes.insert(pes.end(), video.begin() + picture.begin, video.begin() + picture.end);
  // a length of 0 (unbounded) is allowed for video, and needed for large pictures
  std::size_t length = pes.size() - 6;
  if (length <= 0xFFFF) {
    pes[4] = length >> 8;
    pes[5] = length & 0xFF;
  }
  emitPes(kVideoPid, pes);
}

void emitAudio(const Bytes& audio, const AudioFrame& frame) {
  Bytes pes = {0x00, 0x00, 0x01, 0xC0, 0x00, 0x00, 0x80, 0x80, 5};
  putTimestamp(&pes, 2, frame.pts);
  pes.insert(pes.end(), audio.begin() + frame.begin, audio.begin() + frame.end);
  std::size_t length = pes.size() - 6;
  pes[4] = length >> 8;
  pes[5] = length & 0xFF;
  emitPes(kAudioPid, pes);
}

}  // namespace

int main(int argc, char** argv) {
  bool listGops = argc > 1 && std::strcmp(argv[1], "--gops") == 0;
  if (listGops) {
    --argc;
    ++argv;
  }
  if (argc < 4 || argc > 6) {
    std::fprintf(stderr,
                 "usage: m2tmux [--gops] VIDEO.m2v AUDIO.mp2 OUTPUT.m2t "
                 "[SKIP_PACKETS [START_SECONDS]]\n"
                 "Wraps MPEG-2 video and MPEG audio layer II into a transport stream that\n"
                 "gopjoin joins. VIDEO.m2v and AUDIO.mp2 as ffmpeg writes them, e.g.:\n"
                 "  ffmpeg -f lavfi -i testsrc=size=720x576:rate=25:duration=12 -f lavfi -i "
                 "sine=duration=12 -c:v mpeg2video -q:v 4 -f mpeg2video VIDEO.m2v -c:a mp2 "
                 "-f mp2 AUDIO.mp2\n");
    return 2;
  }
  if (argc >= 5) gSkipPackets = std::atoll(argv[4]);
  if (argc >= 6) gStartTicks = std::atoll(argv[5]) * 90000;
  Bytes video = readFile(argv[1]);
  Bytes audio = readFile(argv[2]);
  std::vector<Picture> pictures = splitPictures(video);

  // DTS follows coding order; PTS display order, delayed by the largest
  // reordering so that no picture is shown before it is decoded
  std::int64_t delay = 0;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    std::int64_t ahead = static_cast<std::int64_t>(i) - pictures[i].displayIndex;
    if (ahead > delay) delay = ahead;
  }
  std::vector<AudioFrame> frames = splitAudio(audio, gStartTicks + delay * kFrameTicks);

  struct Gop {
    std::int64_t headerPacket, firstDisplayIndex, pictureCount;
  };
  std::vector<Gop> gops;
  std::size_t nextFrame = 0;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    std::int64_t dts = gStartTicks + static_cast<std::int64_t>(i) * kFrameTicks;
    std::int64_t pts = gStartTicks + (pictures[i].displayIndex + delay) * kFrameTicks;
    // audio in step with the video's decoding time
    while (nextFrame < frames.size() && frames[nextFrame].pts <= dts)
      emitAudio(audio, frames[nextFrame++]);
    if (pictures[i].hasSequenceHeader) {
      emitProgramTables();
      // a GOP's pictures follow the earlier GOPs' in display order too
      gops.push_back({0, static_cast<std::int64_t>(i), 0});
    }
    emitPcr(kVideoPid, dts - kPcrLeadTicks);
    if (pictures[i].hasSequenceHeader) gops.back().headerPacket = gPacketCount - gSkipPackets;
    emitPicture(video, pictures[i], pts, dts);
    ++gops.back().pictureCount;
  }
  while (nextFrame < frames.size()) emitAudio(audio, frames[nextFrame++]);

  std::FILE* file = std::fopen(argv[3], "wb");
  if (file == nullptr) fail("cannot create the output");
  if (std::fwrite(gOutput.data(), 1, gOutput.size(), file) != gOutput.size() ||
      std::fclose(file) != 0)
    fail("cannot write the output");
  if (listGops) {
    for (const Gop& gop : gops)
      if (gop.headerPacket >= 0)
        std::printf("gop %lld %lld %lld\n", static_cast<long long>(gop.headerPacket),
                    static_cast<long long>(gop.firstDisplayIndex),
                    static_cast<long long>(gop.pictureCount));
    return 0;
  }
  // what a player shows of it: the GOPs whose header packet is in OUTPUT
  long long gopCount = 0, pictureCount = 0;
  for (const Gop& gop : gops) {
    if (gop.headerPacket < 0) continue;
    ++gopCount;
    pictureCount += gop.pictureCount;
  }
  std::printf("%s: %lld GOPs, %lld pictures (%lld.%02lld s)\n", argv[3], gopCount, pictureCount,
              pictureCount / 25, pictureCount % 25 * 4);
  return 0;
}
