// Joins real MPEG-2 video and lets ffmpeg judge the result. ffmpeg encodes
// test video and audio, m2tmux (tools/) wraps them into transport streams in
// the layout gopjoin joins, gopjoin joins three of them, and ffmpeg
// decodes the joined file. Every decoded picture is compared with the same
// picture decoded from the encoder's own elementary stream, so a picture that
// is lost, repeated, out of order or decoded from the wrong reference shows.
//
// Skipped where ffmpeg or ffprobe is not installed. The binary under test is
// $GOPJOIN_BIN when set, else the CMake setting GOPJOIN_TEST_BINARY, started
// through $GOPJOIN_RUNNER when that is set, as for the other end-to-end tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace fs = std::filesystem;

namespace {

struct CommandResult {
  int status;
  std::string output;  // standard output, and standard error where asked for
};

CommandResult run(const std::string& command) {
  CommandResult result{-1, ""};
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char block[4096];
  std::size_t count;
  while ((count = std::fread(block, 1, sizeof block, pipe)) > 0) result.output.append(block, count);
  int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string hex(long long value) {
  char text[32];
  std::snprintf(text, sizeof text, "%llX", value);
  return text;
}

std::string quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

// The binary under test, behind its runner (for example wine) when one is set.
std::string gopjoinCommand() {
  const char* binary = std::getenv("GOPJOIN_BIN");
  const char* runner = std::getenv("GOPJOIN_RUNNER");
  if (runner == nullptr) runner = GOPJOIN_DEFAULT_RUNNER;
  std::string command = *runner != '\0' ? std::string(runner) + " " : "";
  return command + (binary != nullptr && *binary != '\0' ? binary : GOPJOIN_DEFAULT_BIN);
}

bool haveFfmpeg() {
  return run("ffmpeg -version >/dev/null 2>&1").status == 0 &&
         run("ffprobe -version >/dev/null 2>&1").status == 0;
}

// One picture hash per decoded video frame, in display order.
std::vector<std::string> frameHashes(const fs::path& media) {
  CommandResult result = run("ffmpeg -v error -i " + quoted(media) + " -map 0:v -f framemd5 -");
  std::vector<std::string> hashes;
  std::istringstream lines(result.output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    hashes.push_back(line.substr(line.rfind(',') + 2));
  }
  return hashes;
}

struct Gop {
  long long headerPacket, firstDisplayIndex, pictureCount;
};

// An encoding of the test source: its elementary streams and its pictures as
// the encoder's own stream decodes them.
struct Encoding {
  fs::path video, audio;
  std::vector<std::string> pictures;
  int bFrames;  // B-frames in a row between anchor pictures
};

// A transport stream made from an encoding, cut after `skipPackets` packets.
struct Recording {
  const char* encoding;
  long long skipPackets;
};

struct JoinCase {
  const char* name;
  std::vector<Recording> inputs;
  // what a GOP cut costs: pictures the decoder drops at the start of the
  // joined file, and pictures decoded from the wrong reference at the seams
  std::size_t droppedAtStart;
  std::size_t damagedPictures;
};

void PrintTo(const JoinCase& joinCase, std::ostream* stream) {
  *stream << joinCase.name;
}

struct EncodingSettings {
  const char* name;
  int seconds;
  int bFrames;
  const char* gopFlags;
};

// closed GOPs, in which no picture refers to another GOP; open GOPs, whose
// leading B-frames refer to the GOP in front
const EncodingSettings kEncodings[] = {
    {"closed", 4, 2, "-flags +cgop"},
    {"closed-short", 2, 2, "-flags +cgop"},
    {"open", 4, 2, ""},
    {"open-3b", 4, 3, ""},
};

class RealVideoJoin : public testing::TestWithParam<JoinCase> {
 protected:
  static void SetUpTestSuite() {
    gFolder = support::makeTempFolder("gopjoin-real-video-");
    ASSERT_FALSE(gFolder.empty()) << "cannot make a temporary folder";
  }

  static void TearDownTestSuite() {
    if (!gFolder.empty()) support::removeFolder(gFolder);
    gEncodings.clear();
  }

  // Encodes on first use only: CTest runs every case in a process of its own.
  static const Encoding& encoding(const std::string& name) {
    auto known = gEncodings.find(name);
    if (known != gEncodings.end()) return known->second;
    const EncodingSettings* settings = nullptr;
    for (const EncodingSettings& candidate : kEncodings)
      if (name == candidate.name) settings = &candidate;
    Encoding& made = gEncodings[name];
    if (settings == nullptr) {
      ADD_FAILURE() << "no encoding named " << name;
      return made;
    }
    made.video = gFolder / (name + ".m2v");
    made.audio = gFolder / (name + ".mp2");
    made.bFrames = settings->bFrames;
    std::string duration = std::to_string(settings->seconds);
    CommandResult result = run(
        "ffmpeg -v error -y -f lavfi -i testsrc=size=352x288:rate=25:duration=" + duration +
        " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" + duration +
        " -map 0:v -c:v mpeg2video -g 12 -bf " + std::to_string(settings->bFrames) +
        " -q:v 4 -sc_threshold 1000000000 " + settings->gopFlags + " -f mpeg2video " +
        quoted(made.video) + " -map 1:a -c:a mp2 -b:a 192k -f mp2 " + quoted(made.audio) + " 2>&1");
    EXPECT_EQ(result.status, 0) << result.output;
    made.pictures = frameHashes(made.video);
    EXPECT_EQ(made.pictures.size(), static_cast<std::size_t>(settings->seconds) * 25);
    return made;
  }

  static fs::path gFolder;
  static std::map<std::string, Encoding> gEncodings;
};

fs::path RealVideoJoin::gFolder;
std::map<std::string, Encoding> RealVideoJoin::gEncodings;

TEST_P(RealVideoJoin, DecodesAsTheCompleteGopsOfItsInputs) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
  const JoinCase& joinCase = GetParam();

  // the pictures the joined file should show: those of every complete GOP,
  // input after input
  std::vector<std::string> expected;
  std::string expectedReport;
  std::vector<std::size_t> seamStarts;  // where each input's pictures begin in `expected`
  std::vector<int> seamBFrames;
  std::string command = gopjoinCommand() + " " + quoted(gFolder / "joined.m2t");
  for (std::size_t index = 0; index < joinCase.inputs.size(); ++index) {
    const Recording& recording = joinCase.inputs[index];
    const Encoding& encoding = RealVideoJoin::encoding(recording.encoding);
    ASSERT_FALSE(encoding.pictures.empty());
    fs::path input = gFolder / ("input" + std::to_string(index) + ".m2t");
    CommandResult muxed = run(std::string(M2TMUX_PATH) + " --gops " + quoted(encoding.video) + " " +
                              quoted(encoding.audio) + " " + quoted(input) + " " +
                              std::to_string(recording.skipPackets) + " " +
                              // each recording's clock runs on from the one before
                              std::to_string(1 + 10 * index));
    ASSERT_EQ(muxed.status, 0);
    std::vector<Gop> gops;
    std::istringstream lines(muxed.output);
    std::string word;
    Gop gop;
    while (lines >> word >> gop.headerPacket >> gop.firstDisplayIndex >> gop.pictureCount)
      gops.push_back(gop);
    ASSERT_GE(gops.size(), 3u);
    // every sequence header starts a GOP header packet: the first is counted
    // from the input's start, each later one from the GOP it ends
    for (std::size_t g = 0; g < gops.size(); ++g) {
      long long packets =
          g == 0 ? gops[0].headerPacket : gops[g].headerPacket - gops[g - 1].headerPacket;
      expectedReport += input.string() + " : hit GOP Header : packet[" + hex(packets) +
                        "] : size[" + hex(packets * 188) + "]\n";
    }
    seamStarts.push_back(expected.size());
    seamBFrames.push_back(encoding.bFrames);
    // the last GOP of an input is never complete
    for (std::size_t g = 0; g + 1 < gops.size(); ++g)
      for (long long p = 0; p < gops[g].pictureCount; ++p)
        expected.push_back(encoding.pictures.at(gops[g].firstDisplayIndex + p));
    command += " " + quoted(input);
  }

  CommandResult joined = run(command);
  ASSERT_EQ(joined.status, 0);
  // a Windows build writes its report in text mode: each line ends in CR LF
  if (std::getenv("GOPJOIN_RUNNER") != nullptr || *GOPJOIN_DEFAULT_RUNNER != '\0') {
    std::string lines;
    for (std::size_t at = 0; at < joined.output.size(); ++at)
      if (joined.output.compare(at, 2, "\r\n") != 0) lines += joined.output[at];
    joined.output = lines;
  }
  EXPECT_EQ(joined.output, expectedReport);

  CommandResult decode =
      run("ffmpeg -v error -i " + quoted(gFolder / "joined.m2t") + " -f null - 2>&1");
  EXPECT_EQ(decode.status, 0);
  EXPECT_EQ(decode.output, "") << "the decoder complained";

  CommandResult probe =
      run("ffprobe -v error -count_frames -select_streams v:0 "
          "-show_entries stream=nb_read_frames -of csv=p=0 " +
          quoted(gFolder / "joined.m2t"));
  ASSERT_EQ(probe.status, 0);
  EXPECT_EQ(std::stoul(probe.output), expected.size() - joinCase.droppedAtStart);

  std::vector<std::string> pictures = frameHashes(gFolder / "joined.m2t");
  ASSERT_EQ(pictures.size(), expected.size() - joinCase.droppedAtStart);
  std::size_t damaged = 0;
  for (std::size_t p = 0; p < pictures.size(); ++p) {
    std::size_t position = p + joinCase.droppedAtStart;
    if (pictures[p] == expected[position]) continue;
    ++damaged;
    // only the leading B-frames of the first GOP behind a seam
    bool leadsASeam = false;
    for (std::size_t seam = 1; seam < seamStarts.size(); ++seam)
      leadsASeam |= position - seamStarts[seam] < static_cast<std::size_t>(seamBFrames[seam]);
    EXPECT_TRUE(leadsASeam) << "picture " << position << " is damaged";
  }
  EXPECT_EQ(damaged, joinCase.damagedPictures);
  std::printf("pictures expected %zu, decoded %zu, dropped at start %zu, damaged %zu\n",
              expected.size(), pictures.size(), expected.size() - pictures.size(), damaged);
}

// Cutting packets off the front starts a recording inside a GOP; 100 and 700
// packets are not on a GOP boundary of these encodings.
INSTANTIATE_TEST_SUITE_P(
    , RealVideoJoin,
    testing::Values(
        // closed GOPs lose nothing at a seam
        JoinCase{"ClosedGops", {{"closed", 0}, {"closed", 100}, {"closed-short", 0}}, 0, 0},
        JoinCase{
            "ClosedGopsEachCut", {{"closed", 700}, {"closed-short", 40}, {"closed", 100}}, 0, 0},
        // an open GOP behind a seam: its leading B-frames, two here, are
        // decoded from the other recording's last picture
        JoinCase{"OpenGops", {{"open", 0}, {"open", 100}, {"open", 700}}, 0, 4},
        JoinCase{
            "OpenGopsThreeBFrames", {{"open-3b", 0}, {"open-3b", 100}, {"open-3b", 700}}, 0, 6},
        // at the start of the file they have no reference and are dropped
        JoinCase{"OpenGopFirst", {{"open", 100}, {"open", 0}, {"open", 700}}, 2, 2}),
    [](const testing::TestParamInfo<JoinCase>& info) { return std::string(info.param.name); });

}  // namespace
