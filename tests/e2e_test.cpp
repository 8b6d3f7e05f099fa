// End-to-end tests of gopjoin: every test makes small transport-stream files
// in a fresh temporary folder, runs the gopjoin binary there, and compares its
// standard output byte for byte, its exit status and the output file's bytes
// with what the tool's rules give.
//
// The binary under test (the real gopjoin, or in a variant that forces a
// read path the tests' front end), the packets, the report lines and running
// the binary with faults come from e2e_support.h; read and close faults from
// a preloaded library built beside the tests (fault_shim.cpp). Every case
// holds on every read path.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e_support.h"

namespace {

using namespace e2e;
// A run of "gopjoin out.m2t INPUT...": the files made before it, its input
// arguments, the report, the ending and the bytes of out.m2t after it.
// Each table's cases print as their names, not as their bytes.
struct JoinCase {
  const char* name;
  Files files;
  std::vector<std::string> inputs;
  std::string report;
  std::string ending;
  Bytes output;
};

template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// A case whose bytes are made when its test runs. CTest starts one process
// per case, and every process (the listing of the tests too) builds every
// table: a table of streams of 10 MiB and more would be built hundreds of
// times for nothing.
template <typename Case>
struct Deferred {
  const char* name;
  std::function<Case()> make;
};
template <typename Case>
void PrintTo(const Deferred<Case>& c, std::ostream* os) {
  *os << c.name;
}

// Cases of a few packets each, made at once.
template <typename Case>
std::vector<Deferred<Case>> madeNow(const std::vector<Case>& cases) {
  std::vector<Deferred<Case>> deferred;
  for (const Case& c : cases) deferred.push_back({c.name, [c] { return c; }});
  return deferred;
}

std::vector<std::string> withOutput(const std::string& output,
                                    const std::vector<std::string>& inputs) {
  std::vector<std::string> arguments{output};
  arguments.insert(arguments.end(), inputs.begin(), inputs.end());
  return arguments;
}

class JoinTest : public Gopjoin, public ::testing::WithParamInterface<Deferred<JoinCase>> {};

TEST_P(JoinTest, ReportStatusAndOutput) {
  const JoinCase c = GetParam().make();
  write(c.files);
  expectRun(withOutput("out.m2t", c.inputs), c.report, c.ending);
  EXPECT_TRUE(sameBytes(read("out.m2t"), c.output));
}

// ---------------------------------------------------------------------------
// Too few arguments: the usage text, and no file is made or touched.

struct UsageCase {
  const char* name;
  std::vector<std::string> arguments;
  bool outputExists;
};
void PrintTo(const UsageCase& c, std::ostream* os) {
  *os << c.name;
}

class UsageTest : public Gopjoin, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(UsageTest, PrintsUsageAndTouchesNothing) {
  const UsageCase& c = GetParam();
  const Bytes old = packets("G..G.");
  if (c.outputExists) write("out.m2t", old);
  expectRun(c.arguments, kUsage, "exit 10");
  if (c.outputExists) {
    EXPECT_TRUE(sameBytes(read("out.m2t"), old));
  } else {
    EXPECT_TRUE(fs::is_empty(work_)) << "a file was created";
  }
}

INSTANTIATE_TEST_SUITE_P(TooFewArguments, UsageTest,
                         ::testing::Values(UsageCase{"NoArguments", {}, false},
                                           UsageCase{"OutputPathOnly", {"out.m2t"}, false},
                                           UsageCase{"OutputPathOnlyExisting", {"out.m2t"}, true}),
                         caseName<UsageCase>);

// ---------------------------------------------------------------------------
// Cutting inputs into GOPs: the worked examples, bad sync bytes, fragments,
// short inputs, several inputs and an existing output.

std::vector<JoinCase> splicingCases() {
  const Bytes nine = packets("..G..G.G.");  // GOP headers at 2, 5 and 7
  const Bytes other = packets("..G..G.G.", 100);
  const std::string otherReport = hits("next.m2t", {2, 5, 7});
  const Bytes otherOutput = packetRange(other, 2, 7);
  const Bytes twoGops = packets("G..G.", 200);  // leaves its last GOP open
  const Bytes earlier = packets("G..G", 300);   // GOP headers at offsets 0 and 564
  const Bytes stale = packets("G.G.G..G", 900);
  const Bytes header = gopHeaderPacket(400);

  return {
      // The worked examples, with the report spelt out.
      {"NinePacketsHeadersAt2And5And7",
       {{"in.m2t", nine}},
       {"in.m2t"},
       "in.m2t : hit GOP Header : packet[2] : size[178]\n"
       "in.m2t : hit GOP Header : packet[3] : size[234]\n"
       "in.m2t : hit GOP Header : packet[2] : size[178]\n",
       "exit 0",
       packetRange(nine, 2, 7)},
      {"FirstPacketIsGopHeader",
       {{"in.m2t", packets("G..G..")}},
       {"in.m2t"},
       "in.m2t : hit GOP Header : packet[0] : size[0]\n"
       "in.m2t : hit GOP Header : packet[3] : size[234]\n",
       "exit 0",
       packetRange(packets("G..G.."), 0, 3)},
      {"TwoGopHeadersInARow",
       {{"in.m2t", packets(".GG..G.")}},
       {"in.m2t"},
       "in.m2t : hit GOP Header : packet[1] : size[BC]\n"
       "in.m2t : hit GOP Header : packet[1] : size[BC]\n"
       "in.m2t : hit GOP Header : packet[3] : size[234]\n",
       "exit 0",
       packetRange(packets(".GG..G."), 1, 5)},
      {"SixteenPacketsBeforeFirstHeader",
       {{"in.m2t", packets(plains(16) + "G...G")}},
       {"in.m2t"},
       "in.m2t : hit GOP Header : packet[10] : size[BC0]\n"
       "in.m2t : hit GOP Header : packet[4] : size[2F0]\n",
       "exit 0",
       packetRange(packets(plains(16) + "G...G"), 16, 20)},
      {"GroupStartCodeIsNoGopHeader",
       {{"in.m2t", packets(".gG.gG.")}},
       {"in.m2t"},
       hits("in.m2t", {2, 5}),
       "exit 0",
       packetRange(packets(".gG.gG."), 2, 5)},
      {"OneGopHeaderOnlyThenNextInput",
       {{"one.m2t", packets("..G..")}, {"next.m2t", other}},
       {"one.m2t", "next.m2t"},
       hit("one.m2t", 2) + otherReport,
       "exit 0",
       otherOutput},
      {"EmptyInput",
       {{"empty.m2t", ""}, {"next.m2t", other}},
       {"empty.m2t", "next.m2t"},
       noGop("empty.m2t"),
       "exit 10",
       ""},
      {"NoGopHeaderStopsTheRun",
       {{"in.m2t", nine}, {"none.m2t", packets("....")}, {"next.m2t", other}},
       {"in.m2t", "none.m2t", "next.m2t"},
       hits("in.m2t", {2, 5, 7}) + noGop("none.m2t"),
       "exit 10",
       packetRange(nine, 2, 7)},

      // Packets without the sync byte, wherever they stand.
      {"BadSyncAsFirstPacket",
       {{"in.m2t", packets("XG..G.")}},
       {"in.m2t"},
       "in.m2t : not correct m2t data : packet[0] : size[0]\n",
       "exit 10",
       ""},
      {"BadSyncBeforeFirstHeader",
       {{"in.m2t", packets(".XG..G.")}},
       {"in.m2t"},
       "in.m2t : not correct m2t data : packet[1] : size[BC]\n",
       "exit 10",
       ""},
      {"BadSyncThirdPacketOfGop",
       {{"in.m2t", packets("G..G.XG..")}, {"next.m2t", other}},
       {"in.m2t", "next.m2t"},
       "in.m2t : hit GOP Header : packet[0] : size[0]\n"
       "in.m2t : hit GOP Header : packet[3] : size[234]\n"
       "in.m2t : not correct m2t data : packet[2] : size[178]\n",
       "exit 10",
       packetRange(packets("G..G.XG.."), 0, 3)},
      {"BadSyncThirdPacketOfFinalStretch",
       {{"in.m2t", packets("G..G.X")}},
       {"in.m2t"},
       hits("in.m2t", {0, 3}) + notM2t("in.m2t", 2),
       "exit 10",
       packetRange(packets("G..G.X"), 0, 3)},
      {"BadSyncAfterEarlierInput",
       {{"in.m2t", nine}, {"bad.m2t", packets("G.X")}},
       {"in.m2t", "bad.m2t"},
       hits("in.m2t", {2, 5, 7}) + hit("bad.m2t", 0) + notM2t("bad.m2t", 2),
       "exit 10",
       packetRange(nine, 2, 7)},

      // A fragment of 1 to 187 bytes at the end, judged by its own bytes.
      {"FragmentWithoutSyncByte",
       {{"in.m2t", twoGops + fragment(badSyncPacket(205), 100)}, {"next.m2t", other}},
       {"in.m2t", "next.m2t"},
       hits("in.m2t", {0, 3}) + notM2t("in.m2t", 2),
       "exit 10",
       packetRange(twoGops, 0, 3)},
      {"FragmentOfPlainPacketIsDropped",
       {{"in.m2t", twoGops + fragment(plainPacket(205), 100)}, {"next.m2t", other}},
       {"in.m2t", "next.m2t"},
       hits("in.m2t", {0, 3}) + otherReport,
       "exit 0",
       packetRange(twoGops, 0, 3) + otherOutput},
      {"FragmentOfOneSyncByteIsDropped",
       {{"in.m2t", twoGops + "\x47"}, {"next.m2t", other}},
       {"in.m2t", "next.m2t"},
       hits("in.m2t", {0, 3}) + otherReport,
       "exit 0",
       packetRange(twoGops, 0, 3) + otherOutput},
      {"FragmentOfSignatureSizeEndsGop",
       {{"in.m2t", twoGops + fragment(header, kSignatureSize)}, {"next.m2t", other}},
       {"in.m2t", "next.m2t"},
       hits("in.m2t", {0, 3, 5}) + otherReport,
       "exit 0",
       twoGops + otherOutput},
      {"FragmentOf187HeaderBytesEndsGop",
       {{"in.m2t", twoGops + fragment(header, 187)}, {"next.m2t", other}},
       {"in.m2t", "next.m2t"},
       hits("in.m2t", {0, 3, 5}) + otherReport,
       "exit 0",
       twoGops + otherOutput},
      // The earlier input leaves a GOP header where the fragment lands; only
      // the fragment's own 26 bytes count, and they cannot hold the signature.
      {"ShortHeaderFragmentAfterEarlierHeader",
       {{"earlier.m2t", earlier},
        {"in.m2t", packets("G..", 500) + fragment(header, kSignatureSize - 1)},
        {"next.m2t", other}},
       {"earlier.m2t", "in.m2t", "next.m2t"},
       hits("earlier.m2t", {0, 3}) + hit("in.m2t", 0) + otherReport,
       "exit 0",
       packetRange(earlier, 0, 3) + otherOutput},
      {"ShortHeaderFragmentInLeadingSearchAfterEarlierHeader",
       {{"earlier.m2t", earlier},
        {"in.m2t", packets("...", 500) + fragment(header, kSignatureSize - 1)}},
       {"earlier.m2t", "in.m2t"},
       hits("earlier.m2t", {0, 3}) + noGop("in.m2t"),
       "exit 10",
       packetRange(earlier, 0, 3)},
      {"FragmentWithSignatureInLeadingSearch",
       {{"in.m2t", packets("...") + fragment(header, 50)}, {"next.m2t", other}},
       {"in.m2t", "next.m2t"},
       "in.m2t : hit GOP Header : packet[3] : size[234]\n" + otherReport,
       "exit 0",
       otherOutput},
      {"FragmentWithoutSyncByteInLeadingSearch",
       {{"in.m2t", packets("...") + fragment(badSyncPacket(3), 50)}},
       {"in.m2t"},
       notM2t("in.m2t", 3),
       "exit 10",
       ""},

      // Inputs shorter than one packet.
      {"ShortInputWithoutSyncByte",
       {{"short.m2t", fragment(badSyncPacket(0), 100)}},
       {"short.m2t"},
       "short.m2t : not correct m2t data : packet[0] : size[0]\n",
       "exit 10",
       ""},
      {"ShortInputNotHeader",
       {{"short.m2t", fragment(plainPacket(0), 100)}},
       {"short.m2t"},
       noGop("short.m2t"),
       "exit 10",
       ""},
      {"ShortInputOfSignatureSize",
       {{"short.m2t", fragment(header, kSignatureSize)}, {"next.m2t", other}},
       {"short.m2t", "next.m2t"},
       hit("short.m2t", 0) + otherReport,
       "exit 0",
       otherOutput},
      {"ShortInputHoldingSignature",
       {{"short.m2t", fragment(header, 100)}, {"next.m2t", other}},
       {"short.m2t", "next.m2t"},
       hit("short.m2t", 0) + otherReport,
       "exit 0",
       otherOutput},
      {"ShortHeaderFragmentAsFirstInput",
       {{"short.m2t", fragment(header, kSignatureSize - 1)}},
       {"short.m2t"},
       noGop("short.m2t"),
       "exit 10",
       ""},
      {"ShortHeaderFragmentAfterEarlierInput",
       {{"earlier.m2t", earlier}, {"short.m2t", fragment(header, kSignatureSize - 1)}},
       {"earlier.m2t", "short.m2t"},
       hits("earlier.m2t", {0, 3}) + noGop("short.m2t"),
       "exit 10",
       packetRange(earlier, 0, 3)},
      {"OneSyncByteAfterEarlierInput",
       {{"earlier.m2t", earlier}, {"short.m2t", "\x47"}},
       {"earlier.m2t", "short.m2t"},
       hits("earlier.m2t", {0, 3}) + noGop("short.m2t"),
       "exit 10",
       packetRange(earlier, 0, 3)},

      // Several inputs, and an output that already exists.
      {"SeveralInputsInOrder",
       {{"a.m2t", packets("G..G.G.", 0)}, {"b.m2t", packets(".G...G..", 20)}, {"next.m2t", other}},
       {"a.m2t", "b.m2t", "next.m2t"},
       hits("a.m2t", {0, 3, 5}) + hits("b.m2t", {1, 5}) + otherReport,
       "exit 0",
       packetRange(packets("G..G.G.", 0), 0, 5) + packetRange(packets(".G...G..", 20), 1, 5) +
           otherOutput},
      {"SameInputTwice",
       {{"next.m2t", other}},
       {"next.m2t", "next.m2t"},
       otherReport + otherReport,
       "exit 0",
       otherOutput + otherOutput},
      {"ExistingOutputReplaced",
       {{"out.m2t", stale}, {"next.m2t", other}},
       {"next.m2t"},
       otherReport,
       "exit 0",
       otherOutput},
      {"ExistingOutputEmptiedWhenFirstInputHasNoGop",
       {{"out.m2t", stale}, {"none.m2t", packets("....")}},
       {"none.m2t"},
       noGop("none.m2t"),
       "exit 10",
       ""},
      {"ExistingOutputKeptWhenFirstInputIsMissing",
       {{"out.m2t", stale}},
       {"missing.m2t"},
       cannotOpen("missing.m2t"),
       "exit 10",
       stale},
  };
}

INSTANTIATE_TEST_SUITE_P(Splicing, JoinTest, ::testing::ValuesIn(madeNow(splicingCases())),
                         caseName<Deferred<JoinCase>>);

// Each input is closed before the next is opened: with room for 16 open
// files, a run of 100 inputs still joins them all.
TEST_F(Gopjoin, ManyInputsWithFewFileDescriptors) {
  if (!runsNatively()) GTEST_SKIP() << "needs a POSIX open-file limit";
  std::vector<std::string> arguments{"out.m2t"};
  std::string report;
  Bytes output;
  for (uint32_t n = 0; n < 100; ++n) {
    std::string name = format("in%u.m2t", n);
    Bytes input = packets("G.G", 3 * n);
    write(name, input);
    arguments.push_back(name);
    report += hits(name, {0, 2});
    output += packetRange(input, 0, 2);
  }
  RunOptions options;
  options.openFileLimit = 16;
  expectRun(arguments, report, "exit 0", options);
  EXPECT_TRUE(sameBytes(read("out.m2t"), output));
}

// ---------------------------------------------------------------------------
// GOPs and stretches longer than the tool's 10 MiB buffer: joined whole, and
// a GOP that never completes is never written, however long it is.

std::string longGopLayout(std::size_t gopLength) {
  return "G.." + ("G" + plains(gopLength - 1)) + "G." + "G..";
}

Deferred<JoinCase> longGopCase(const char* name, std::size_t gopLength) {
  return {name, [name, gopLength] {
            const Bytes stream = packets(longGopLayout(gopLength));
            return JoinCase{name,       {{"in.m2t", stream}},
                            {"in.m2t"}, hits("in.m2t", {0, 3, 3 + gopLength, 5 + gopLength}),
                            "exit 0",   packetRange(stream, 0, 5 + gopLength)};
          }};
}

// what follows an input that ends normally
Bytes nextInput() {
  return packets("..G..G.G.", 100);
}
std::string nextReport() {
  return hits("next.m2t", {2, 5, 7});
}
Bytes nextOutput() {
  return packetRange(nextInput(), 2, 7);
}

std::vector<Deferred<JoinCase>> longGopCases() {
  return {
      longGopCase("GopOneLessThanBufferPackets", kBufferPackets - 1),
      longGopCase("GopOfBufferPackets", kBufferPackets),
      longGopCase("GopOneMoreThanBufferPackets", kBufferPackets + 1),
      longGopCase("GopOf12MiB", 67000),
      {"BadSyncDeepInLongGop",
       [] {
         const std::size_t badIndex = 60000;  // well behind the buffer's end
         const Bytes badDeep =
             packets("G.." + ("G" + plains(badIndex - 1)) + "X" + plains(100) + "G..");
         return JoinCase{"BadSyncDeepInLongGop",
                         {{"in.m2t", badDeep}, {"next.m2t", nextInput()}},
                         {"in.m2t", "next.m2t"},
                         hits("in.m2t", {0, 3}) + notM2t("in.m2t", badIndex),
                         "exit 10",
                         packetRange(badDeep, 0, 3)};
       }},
      {"FinalStretchLongerThanBuffer",
       [] {
         const Bytes longTail =
             packets("G..G" + plains(kBufferPackets + 1)) + fragment(plainPacket(1), 100);
         return JoinCase{"FinalStretchLongerThanBuffer",
                         {{"in.m2t", longTail}, {"next.m2t", nextInput()}},
                         {"in.m2t", "next.m2t"},
                         hits("in.m2t", {0, 3}) + nextReport(),
                         "exit 0",
                         packetRange(longTail, 0, 3) + nextOutput()};
       }},
      {"LeadingStretchLongerThanBuffer",
       [] {
         const Bytes longLead = packets(plains(kBufferPackets + 1) + "G..G.");
         return JoinCase{"LeadingStretchLongerThanBuffer",
                         {{"in.m2t", longLead}},
                         {"in.m2t"},
                         hits("in.m2t", {kBufferPackets + 1, kBufferPackets + 4}),
                         "exit 0",
                         packetRange(longLead, kBufferPackets + 1, kBufferPackets + 4)};
       }},
  };
}

INSTANTIATE_TEST_SUITE_P(LongGops, JoinTest, ::testing::ValuesIn(longGopCases()),
                         caseName<Deferred<JoinCase>>);

// ---------------------------------------------------------------------------
// An input that is a pipe (a FIFO fed in small pieces): it cannot be read
// twice or measured, and reads deliver what has arrived so far. next.m2t
// follows it, so an input that ends normally lets the run go on.

struct PipeCase {
  const char* name;
  Bytes stream;
  std::size_t piece;  // bytes per write into the pipe
  std::string report;
  std::string ending;
  Bytes output;
};

class PipeTest : public Gopjoin, public ::testing::WithParamInterface<Deferred<PipeCase>> {};

TEST_P(PipeTest, JoinsFromPipe) {
  if (!runsNatively()) GTEST_SKIP() << "needs a FIFO";
  const PipeCase c = GetParam().make();
  write("next.m2t", packets("..G..G.G.", 100));
  makeFifo(path("pipe.m2t"));
  pid_t feeder = feedFifo(path("pipe.m2t"), c.stream, c.piece);
  RunOptions options;
  options.timeoutSeconds = 120;
  expectRun({"out.m2t", "pipe.m2t", "next.m2t"}, c.report, c.ending, options);
  stopFeeder(feeder);
  EXPECT_TRUE(sameBytes(read("out.m2t"), c.output));
}

// The pipe's own buffer: pieces of this size keep it full.
constexpr std::size_t kPipeSize = 65536;

// A stream fed in pieces of `piece` bytes that ends normally after its GOPs
// from packet 0 to `joinedEnd`, with `hitPackets` reported.
Deferred<PipeCase> joinedPipeCase(const char* name, std::function<Bytes()> stream,
                                  std::size_t piece,
                                  std::function<std::vector<std::size_t>()> hitPackets,
                                  std::size_t joinedFrom, std::size_t joinedEnd) {
  return {name, [=] {
            const Bytes bytes = stream();
            return PipeCase{name,     bytes,
                            piece,    hits("pipe.m2t", hitPackets()) + nextReport(),
                            "exit 0", packetRange(bytes, joinedFrom, joinedEnd) + nextOutput()};
          }};
}

std::vector<Deferred<PipeCase>> pipeCases() {
  const auto fixed = [](std::vector<std::size_t> packets) { return [packets] { return packets; }; };
  const auto layout = [](std::string text) { return [text] { return packets(text); }; };
  const std::string tooLong = "pipe.m2t : GOP too long to join from a pipe\n";
  return {
      joinedPipeCase("NinePackets", layout("..G..G.G."), 9 * kPacketSize, fixed({2, 5, 7}), 2, 7),
      // Pieces of 1000 bytes split packets and GOP headers between reads.
      joinedPipeCase(
          "ManyGopsInSmallPieces", layout(regularGops(300, 20, 5)), 1000,
          [] { return everyGop(300, 20); }, 0, 300 * 20),
      {"FragmentWithSignatureEndsGop",
       [] {
         const Bytes twoGops = packets("G..G.");
         return PipeCase{"FragmentWithSignatureEndsGop",
                         twoGops + fragment(gopHeaderPacket(9), kSignatureSize),
                         100,
                         hits("pipe.m2t", {0, 3, 5}) + nextReport(),
                         "exit 0",
                         twoGops + nextOutput()};
       }},
      {"FragmentWithoutSyncByte",
       [] {
         const Bytes twoGops = packets("G..G.");
         return PipeCase{"FragmentWithoutSyncByte",
                         twoGops + fragment(badSyncPacket(9), 50),
                         100,
                         hits("pipe.m2t", {0, 3}) + notM2t("pipe.m2t", 2),
                         "exit 10",
                         packetRange(twoGops, 0, 3)};
       }},
      // A GOP longer than the buffer would have to be read twice. Its end is
      // found and reported like that of any GOP; then it cannot be written.
      {"GopLongerThanBuffer",
       [tooLong] {
         const Bytes longGop = packets(longGopLayout(67000));
         return PipeCase{"GopLongerThanBuffer",
                         longGop,
                         kPipeSize,
                         hits("pipe.m2t", {0, 3, 67003}) + tooLong,
                         "exit 10",
                         packetRange(longGop, 0, 3)};
       }},
      // The buffer holds a GOP of 10 MiB and the header packet that ends it.
      joinedPipeCase("GopOfBufferPackets", layout(longGopLayout(kBufferPackets)), kPipeSize,
                     fixed({0, 3, 3 + kBufferPackets, 5 + kBufferPackets}), 0, 5 + kBufferPackets),
      {"GopOneMoreThanBufferPackets",
       [tooLong] {
         const Bytes overFullBuffer = packets(longGopLayout(kBufferPackets + 1));
         return PipeCase{"GopOneMoreThanBufferPackets",
                         overFullBuffer,
                         kPipeSize,
                         hits("pipe.m2t", {0, 3, 4 + kBufferPackets}) + tooLong,
                         "exit 10",
                         packetRange(overFullBuffer, 0, 3)};
       }},
      // A final stretch is never written, so its length does not matter.
      joinedPipeCase("FinalStretchLongerThanBuffer", layout("G..G" + plains(kBufferPackets + 1)),
                     kPipeSize, fixed({0, 3}), 0, 3),
      // Nor does the length of what stands in front of the first GOP.
      joinedPipeCase("LeadingStretchLongerThanBuffer", layout(plains(kBufferPackets + 1) + "G..G."),
                     kPipeSize, fixed({kBufferPackets + 1, kBufferPackets + 4}), kBufferPackets + 1,
                     kBufferPackets + 4),
  };
}

INSTANTIATE_TEST_SUITE_P(PipeInput, PipeTest, ::testing::ValuesIn(pipeCases()),
                         caseName<Deferred<PipeCase>>);

// ---------------------------------------------------------------------------
// Paths reach the tool as typed: no options, no wildcard expansion.

struct PathCase {
  const char* name;
  Files files;
  std::vector<std::string> arguments;  // output first
  std::string report;
  std::string ending;
  Bytes output;  // of arguments[0]
  bool needsPosixNames;
};
void PrintTo(const PathCase& c, std::ostream* os) {
  *os << c.name;
}

class PathTest : public Gopjoin, public ::testing::WithParamInterface<PathCase> {};

TEST_P(PathTest, ArgumentsAreTakenAsPaths) {
  const PathCase& c = GetParam();
  if (c.needsPosixNames && !runsNatively()) GTEST_SKIP() << "file name not portable";
  write(c.files);
  expectRun(c.arguments, c.report, c.ending);
  EXPECT_TRUE(sameBytes(read(c.arguments[0]), c.output));
}

std::vector<PathCase> pathCases() {
  const Bytes nine = packets("..G..G.G.");
  const Bytes gops = packetRange(nine, 2, 7);
  return {
      {"DashLeadingInput",
       {{"-x.m2t", nine}},
       {"out.m2t", "-x.m2t"},
       hits("-x.m2t", {2, 5, 7}),
       "exit 0",
       gops,
       false},
      {"DashLeadingMissingInput",
       {{"in.m2t", nine}},
       {"out.m2t", "-x.m2t", "in.m2t"},
       cannotOpen("-x.m2t"),
       "exit 10",
       "",
       false},
      {"DoubleDashIsAPath",
       {{"in.m2t", nine}},
       {"out.m2t", "--", "in.m2t"},
       cannotOpen("--"),
       "exit 10",
       "",
       false},
      {"DashLeadingOutput",
       {{"in.m2t", nine}},
       {"-o.m2t", "in.m2t"},
       hits("in.m2t", {2, 5, 7}),
       "exit 0",
       gops,
       false},
      {"PathWithSpaces",
       {{"part one.m2t", nine}},
       {"out file.m2t", "part one.m2t"},
       hits("part one.m2t", {2, 5, 7}),
       "exit 0",
       gops,
       false},
      {"StarIsNotExpanded",
       {{"a.m2t", nine}, {"b.m2t", nine}},
       {"out.m2t", "*.m2t"},
       cannotOpen("*.m2t"),
       "exit 10",
       "",
       false},
      {"EmptyPathArgument",
       {{"in.m2t", nine}},
       {"out.m2t", "", "in.m2t"},
       cannotOpen(""),
       "exit 10",
       "",
       false},
      // Names outside any ANSI code page open, join and print as typed.
      {"NamesOutsideAscii",
       {{"café.m2t", nine}, {"カメラ 01.m2t", nine}},
       {"カメラ 出力.m2t", "café.m2t", "カメラ 01.m2t"},
       hits("café.m2t", {2, 5, 7}) + hits("カメラ 01.m2t", {2, 5, 7}),
       "exit 0",
       gops + gops,
       false},
      {"MissingNameOutsideAscii",
       {{"café.m2t", nine}},
       {"out.m2t", "café.m2t", "カメラ 02.m2t"},
       cannotOpen("カメラ 02.m2t"),
       "exit 10",
       "",
       false},
      {"QuestionMarkIsNotExpanded",
       {{"a.m2t", nine}},
       {"out.m2t", "?.m2t"},
       cannotOpen("?.m2t"),
       "exit 10",
       "",
       false},
      {"FileNamedStarIsOpened",
       {{"*.m2t", nine}, {"a.m2t", packets("G.G")}},
       {"out.m2t", "*.m2t"},
       hits("*.m2t", {2, 5, 7}),
       "exit 0",
       gops,
       true},
  };
}

INSTANTIATE_TEST_SUITE_P(Arguments, PathTest, ::testing::ValuesIn(pathCases()), caseName<PathCase>);

// ---------------------------------------------------------------------------
// The output cannot be created: one line, status 5, and no input is opened.
// The first input is a FIFO without a writer, so opening it would hang the run.

struct CreateCase {
  const char* name;
  std::string output;
  std::string folder;  // made first ("" none)
  bool folderIsReadOnly;
};
void PrintTo(const CreateCase& c, std::ostream* os) {
  *os << c.name;
}

class CreateTest : public Gopjoin, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(CreateTest, EndsAtOnce) {
  const CreateCase& c = GetParam();
  if (c.folderIsReadOnly && !permissionsBind()) {
    GTEST_SKIP() << "running as root: permission bits do not refuse the output";
  }
  if (!c.folder.empty()) {
    fs::create_directory(path(c.folder));
    if (c.folderIsReadOnly) makeReadOnlyFolder(path(c.folder));
  }
  // Under a runner the first input is an empty file instead, which would
  // report "no GOP" if it were read.
  if (runsNatively()) {
    makeFifo(path("fifo.m2t"));
  } else {
    write("fifo.m2t", "");
  }
  write("in.m2t", packets("..G..G.G."));
  RunOptions options;
  options.timeoutSeconds = 20;
  expectRun({c.output, "fifo.m2t", "in.m2t"}, cannotCreate(c.output), "exit 5", options);
}

INSTANTIATE_TEST_SUITE_P(
    OutputCannotBeCreated, CreateTest,
    ::testing::Values(CreateCase{"EmptyPath", "", "", false},
                      CreateCase{"MissingFolder", "missing/out.m2t", "", false},
                      CreateCase{"Directory", "outdir", "outdir", false},
                      CreateCase{"NoPermission", "locked/out.m2t", "locked", true}),
    caseName<CreateCase>);

// ---------------------------------------------------------------------------
// The slips of a new user, as people try a copy tool: the output named last,
// or forgotten, a typo, a pattern no shell expanded. Every input is opened
// before the output is touched, and an existing output that is a recording
// gopjoin did not write (a camera's part: packets in front of its first GOP
// header packet) is kept; a rerun into gopjoin's own output, an empty file
// and a file that is no stream are emptied and written as always.

struct SlipCase {
  const char* name;
  std::vector<std::string> arguments;  // output first
  std::string report;
  std::string ending;
};
void PrintTo(const SlipCase& c, std::ostream* os) {
  *os << c.name;
}

class SlipTest : public Gopjoin, public ::testing::WithParamInterface<SlipCase> {};

TEST_P(SlipTest, NoRecordingIsLost) {
  const SlipCase& c = GetParam();
  const Bytes p1 = packets("..G..G.G.");
  // one packet longer: under Windows one length and one time are taken for
  // one file
  const Bytes p2 = packets("..G..G.G..", 100);
  // a stream of 192-byte packets: a time stamp in front of each packet
  Bytes clip;
  for (std::size_t packet = 0; packet < 4; ++packet) {
    clip += Bytes(4, '\x01') + packets(".", static_cast<std::uint32_t>(200 + packet));
  }
  const Files files{{"p1.m2t", p1},
                    {"p2.m2t", p2},
                    {"own.m2t", packets("G..G..G", 500)},  // an earlier run's output
                    {"notes.txt", Bytes("not a recording\n")},
                    {"empty.m2t", Bytes()},
                    {"clip.m2ts", clip}};
  write(files);
  fs::create_directory(path("folder"));
  makeSymlink("gone.m2t", path("link.m2t"));
  expectRun(c.arguments, c.report, c.ending);
  const std::string& output = c.arguments[0];
  for (const auto& [name, bytes] : files) {
    if (name == output && c.ending == "exit 0") {
      EXPECT_TRUE(sameBytes(read(name), packetRange(p1, 2, 7) + packetRange(p2, 2, 7))) << name;
    } else {
      EXPECT_TRUE(sameBytes(read(name), bytes)) << name << " was touched";
    }
  }
  const bool outputWasThere = std::any_of(files.begin(), files.end(),
                                          [&](const auto& file) { return file.first == output; });
  if (!outputWasThere && c.ending != "exit 0") {
    EXPECT_FALSE(exists(output)) << "the output was created";
  }
}

std::vector<SlipCase> slipCases() {
  const std::string joined = hits("p1.m2t", {2, 5, 7}) + hits("p2.m2t", {2, 5, 7});
  const auto kept = [](const std::string& output) {
    return output + " : not emptied: a recording that gopjoin did not write\n";
  };
  return {
      // as cp and copy /b take it: the output named last, absent or there
      {"OutputNamedLast", {"p1.m2t", "p2.m2t", "joined.m2t"}, cannotOpen("joined.m2t"), "exit 10"},
      {"OutputNamedLastExisting", {"p1.m2t", "p2.m2t", "own.m2t"}, kept("p1.m2t"), "exit 10"},
      // the parts alone, as dropped on the program
      {"OutputForgotten", {"p1.m2t", "p2.m2t"}, kept("p1.m2t"), "exit 10"},
      {"StreamOf192BytePackets", {"clip.m2ts", "p1.m2t", "p2.m2t"}, kept("clip.m2ts"), "exit 10"},
      // an input that cannot be opened: the run was always going to fail
      {"Typo", {"own.m2t", "p1.m2t", "nosuch.m2t", "p2.m2t"}, cannotOpen("nosuch.m2t"), "exit 10"},
      {"TypoIntoNewOutput",
       {"new.m2t", "p1.m2t", "nosuch.m2t"},
       cannotOpen("nosuch.m2t"),
       "exit 10"},
      {"PatternNotExpanded", {"fresh.m2t", "part*.m2t"}, cannotOpen("part*.m2t"), "exit 10"},
      {"Folder", {"own.m2t", "p1.m2t", "folder", "p2.m2t"}, cannotOpen("folder"), "exit 10"},
      {"DanglingLink", {"fresh.m2t", "p1.m2t", "link.m2t"}, cannotOpen("link.m2t"), "exit 10"},
      // emptied and written as always
      {"RerunIntoOwnOutput", {"own.m2t", "p1.m2t", "p2.m2t"}, joined, "exit 0"},
      {"FileThatIsNoStream", {"notes.txt", "p1.m2t", "p2.m2t"}, joined, "exit 0"},
      {"EmptyFile", {"empty.m2t", "p1.m2t", "p2.m2t"}, joined, "exit 0"},
  };
}

INSTANTIATE_TEST_SUITE_P(Slips, SlipTest, ::testing::ValuesIn(slipCases()), caseName<SlipCase>);

// ---------------------------------------------------------------------------
// Read errors: in.m2t cannot be read from a byte offset on. The run ends with
// status 10; every GOP completed before the bad byte is written, the one
// being read is not.

struct ReadErrorCase {
  JoinCase join;
  std::size_t badOffset;  // of in.m2t
};

class ReadErrorTest : public Gopjoin,
                      public ::testing::WithParamInterface<Deferred<ReadErrorCase>> {};

TEST_P(ReadErrorTest, EndsTheRunWithoutTheGopBeingRead) {
  if (faultShim().empty()) GTEST_SKIP() << "read faults need the Linux fault shim";
  const ReadErrorCase c = GetParam().make();
  write(c.join.files);
  RunOptions options;
  options.environment = {"LD_PRELOAD=" + faultShim(),
                         "GOPJOIN_FAULT_READ_PATH=" + path("in.m2t").string(),
                         "GOPJOIN_FAULT_READ_OFFSET=" + std::to_string(c.badOffset)};
  expectRun(withOutput("out.m2t", c.join.inputs), c.join.report, c.join.ending, options);
  EXPECT_TRUE(sameBytes(read("out.m2t"), c.join.output));
}

std::vector<Deferred<ReadErrorCase>> readErrorCases() {
  constexpr std::size_t kGop = 1000;  // packets per GOP: 188,000 bytes
  const auto at = [](std::size_t packet) { return packet * kPacketSize; };
  const auto error = [] { return readError("in.m2t"); };
  const auto everyThirdGop = [] { return hits("in.m2t", everyGop(3, kGop)); };
  // 5.6 MB, one block
  const auto fewGops = [] { return packets(regularGops(30, kGop, 10)); };
  // A fault inside the fourth GOP of fewGops, `extra` bytes into a packet.
  const auto insideFourthGop = [=](const char* name, std::size_t extra) {
    return Deferred<ReadErrorCase>{name, [=] {
                                     const Bytes in = fewGops();
                                     return ReadErrorCase{{name,
                                                           {{"in.m2t", in}},
                                                           {"in.m2t"},
                                                           everyThirdGop() + error(),
                                                           "exit 10",
                                                           packetRange(in, 0, 3 * kGop)},
                                                          at(3 * kGop + 500) + extra};
                                   }};
  };

  // A fault in front of the first GOP header: nothing of the input is written.
  const auto beforeFirstGop = [=](const char* name, const char* layout, std::size_t offset) {
    return Deferred<ReadErrorCase>{
        name, [=] {
          return ReadErrorCase{
              {name, {{"in.m2t", packets(layout)}}, {"in.m2t"}, error(), "exit 10", ""}, offset};
        }};
  };

  return {
      beforeFirstGop("AtFirstByte", "..G..G.G.", 0),
      beforeFirstGop("InLeadingSearch", "....G..G..", at(2)),
      insideFourthGop("InsideGop", 0),
      insideFourthGop("InsideGopMidPacket", 100),
      {"AtGopHeaderThatEndsGop",
       [=] {
         const Bytes in = fewGops();
         return ReadErrorCase{{"AtGopHeaderThatEndsGop",
                               {{"in.m2t", in}},
                               {"in.m2t"},
                               hits("in.m2t", everyGop(2, kGop)) + error(),
                               "exit 10",
                               packetRange(in, 0, 2 * kGop)},
                              at(3 * kGop)};
       }},
      {"InsideGopAfterFirstBlock",
       [=] {
         const Bytes manyGops = packets(regularGops(70, kGop, 10));  // 13 MB, past the first block
         return ReadErrorCase{{"InsideGopAfterFirstBlock",
                               {{"in.m2t", manyGops}},
                               {"in.m2t"},
                               hits("in.m2t", everyGop(60, kGop)) + error(),
                               "exit 10",
                               packetRange(manyGops, 0, 60 * kGop)},
                              at(60 * kGop + 500)};
       }},
      {"InFinalStretch",
       [=] {
         const Bytes stretch = packets(regularGops(3, kGop, 500));  // a long final stretch
         return ReadErrorCase{{"InFinalStretch",
                               {{"in.m2t", stretch}},
                               {"in.m2t"},
                               everyThirdGop() + error(),
                               "exit 10",
                               packetRange(stretch, 0, 3 * kGop)},
                              at(3 * kGop + 200)};
       }},
      {"InsideGopLongerThanBuffer",
       [=] {
         const Bytes longGop = packets(longGopLayout(67000));
         return ReadErrorCase{{"InsideGopLongerThanBuffer",
                               {{"in.m2t", longGop}},
                               {"in.m2t"},
                               hits("in.m2t", {0, 3}) + error(),
                               "exit 10",
                               packetRange(longGop, 0, 3)},
                              at(3 + 60000)};
       }},
      {"AfterEarlierInput",
       [=] {
         const Bytes earlier = packets("G..G..", 100);
         const Bytes in = fewGops();
         return ReadErrorCase{{"AfterEarlierInput",
                               {{"earlier.m2t", earlier}, {"in.m2t", in}},
                               {"earlier.m2t", "in.m2t", "earlier.m2t"},
                               hits("earlier.m2t", {0, 3}) + everyThirdGop() + error(),
                               "exit 10",
                               packetRange(earlier, 0, 3) + packetRange(in, 0, 3 * kGop)},
                              at(3 * kGop + 500)};
       }},
  };
}

INSTANTIATE_TEST_SUITE_P(ReadErrors, ReadErrorTest, ::testing::ValuesIn(readErrorCases()),
                         caseName<Deferred<ReadErrorCase>>);

// ---------------------------------------------------------------------------
// An input that is the output file. An output that exists before the run is
// emptied when it is opened, so an input that is that file, however it is
// named, is refused before anything is touched. An output the run is to
// create is no input that opens: refused before it is created.

enum class Kept { kStale, kAbsent };

struct IdentityCase {
  const char* name;
  std::string output;
  std::vector<std::string> inputs;
  std::string report;
  Kept kept;                     // what the output holds afterwards
  bool windowsSpelling = false;  // names the output only on Windows
};
void PrintTo(const IdentityCase& c, std::ostream* os) {
  *os << c.name;
}

class IdentityTest : public Gopjoin, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(IdentityTest, OutputIsNeverReadBack) {
  const IdentityCase& c = GetParam();
  if (c.windowsSpelling && !isWindowsBinary()) GTEST_SKIP() << "a Windows spelling of the path";
  const Bytes in = packets("..G..G.G.", 100);
  const Bytes stale = packets("G..G..G", 500);
  write("out.m2t", stale);
  write("in.m2t", in);
  write("one.m2t", packets("..G.."));
  write("later.m2t", packets("G..G..", 200));
  fs::create_directory(path("dir"));
  makeHardLink(path("out.m2t"), path("hard.m2t"));
  makeSymlink("out.m2t", path("sym.m2t"));
  // links to an output that the run creates
  makeSymlink("new.m2t", path("newsym.m2t"));
  expectRun(withOutput(c.output, c.inputs), c.report, "exit 10");
  const std::string output = c.output.find("new") != std::string::npos ? "new.m2t" : "out.m2t";
  if (c.kept == Kept::kStale) {
    EXPECT_TRUE(sameBytes(read(output), stale));
  } else {
    EXPECT_FALSE(exists(output)) << "the output was created";
  }
  // no input was touched
  EXPECT_TRUE(sameBytes(read("in.m2t"), in));
  if (output != "out.m2t") {
    EXPECT_TRUE(sameBytes(read("out.m2t"), stale));
  }
}

std::vector<IdentityCase> identityCases() {
  return {
      // an existing output: refused before it is emptied, in every spelling
      {"SamePathAsFirstInput", "out.m2t", {"out.m2t", "in.m2t"}, isOutput("out.m2t"), Kept::kStale},
      {"HardLinkAsFirstInput",
       "out.m2t",
       {"hard.m2t", "in.m2t"},
       isOutput("hard.m2t"),
       Kept::kStale},
      {"SymlinkAsFirstInput", "out.m2t", {"sym.m2t", "in.m2t"}, isOutput("sym.m2t"), Kept::kStale},
      {"SamePathAfterInputThatWroteNothing",
       "out.m2t",
       {"one.m2t", "out.m2t", "in.m2t"},
       isOutput("out.m2t"),
       Kept::kStale},
      {"SamePathAfterGops",
       "out.m2t",
       {"in.m2t", "out.m2t", "later.m2t"},
       isOutput("out.m2t"),
       Kept::kStale},
      {"DotSlashSpelling", "out.m2t", {"in.m2t", "./out.m2t"}, isOutput("./out.m2t"), Kept::kStale},
      {"DotDotSpelling",
       "out.m2t",
       {"in.m2t", "dir/../out.m2t"},
       isOutput("dir/../out.m2t"),
       Kept::kStale},
      {"HardLinkAfterGops", "out.m2t", {"in.m2t", "hard.m2t"}, isOutput("hard.m2t"), Kept::kStale},
      {"SymlinkAfterGops", "out.m2t", {"in.m2t", "sym.m2t"}, isOutput("sym.m2t"), Kept::kStale},
      {"OutputSpelledDifferently",
       "./out.m2t",
       {"in.m2t", "out.m2t"},
       isOutput("out.m2t"),
       Kept::kStale},
      {"OutputThroughLink", "sym.m2t", {"in.m2t", "out.m2t"}, isOutput("out.m2t"), Kept::kStale},
      {"FirstOfSeveralIsNamed",
       "out.m2t",
       {"in.m2t", "hard.m2t", "sym.m2t"},
       isOutput("hard.m2t"),
       Kept::kStale},
      // Windows names are case-blind and take either slash.
      {"BackslashSpelling",
       "out.m2t",
       {"in.m2t", ".\\out.m2t"},
       isOutput(".\\out.m2t"),
       Kept::kStale,
       true},
      {"OtherCase", "out.m2t", {"in.m2t", "OUT.M2T"}, isOutput("OUT.M2T"), Kept::kStale, true},
      {"BackslashFolderSpelling",
       "out.m2t",
       {"in.m2t", "dir\\..\\Out.m2t"},
       isOutput("dir\\..\\Out.m2t"),
       Kept::kStale,
       true},
      // an output the run is to create, named as an input too
      {"NewOutputAsFirstInput",
       "new.m2t",
       {"new.m2t", "in.m2t"},
       cannotOpen("new.m2t"),
       Kept::kAbsent},
      {"NewOutputAfterGops",
       "new.m2t",
       {"in.m2t", "new.m2t", "later.m2t"},
       cannotOpen("new.m2t"),
       Kept::kAbsent},
      {"NewOutputThroughLinkAfterGops",
       "new.m2t",
       {"in.m2t", "newsym.m2t", "later.m2t"},
       cannotOpen("newsym.m2t"),
       Kept::kAbsent},
      {"NewOutputOtherSpellingAfterGops",
       "./new.m2t",
       {"in.m2t", "dir/../new.m2t"},
       cannotOpen("dir/../new.m2t"),
       Kept::kAbsent},
  };
}

INSTANTIATE_TEST_SUITE_P(InputIsOutput, IdentityTest, ::testing::ValuesIn(identityCases()),
                         caseName<IdentityCase>);

// ---------------------------------------------------------------------------
// Write errors: a GOP the output does not take, and a failing final close.

TEST_F(Gopjoin, FullDeviceRefusesFirstGop) {
  if (!runsNatively()) GTEST_SKIP() << "needs /dev/full";
  write("in.m2t", packets("..G..G.G."));
  expectRun({"/dev/full", "in.m2t"}, hits("in.m2t", {2, 5}) + writeError("/dev/full"), "exit 5");
}

// The output may grow to `limit` bytes; the input has GOPs of 1,880 and 940
// bytes. The output keeps the GOPs in front of the one refused, whole. (The
// limit holds for the captured report too, so it stays above the report's
// size.)
struct SizeLimitCase {
  const char* name;
  long long limit;
  std::string report;
  std::string ending;
  std::size_t keptEnd;  // the output holds packets 2 to keptEnd - 1 of the input
};
void PrintTo(const SizeLimitCase& c, std::ostream* os) {
  *os << c.name;
}

class SizeLimitTest : public Gopjoin, public ::testing::WithParamInterface<SizeLimitCase> {};

TEST_P(SizeLimitTest, GopPastTheLimitIsAWriteError) {
  const SizeLimitCase& c = GetParam();
  if (!runsNatively()) GTEST_SKIP() << "needs a POSIX file-size limit";
  const Bytes in = packets("..G" + plains(9) + "G" + plains(4) + "G.");
  write("in.m2t", in);
  RunOptions options;
  options.fileSizeLimit = c.limit;
  expectRun({"out.m2t", "in.m2t"}, c.report, c.ending, options);
  EXPECT_TRUE(sameBytes(read("out.m2t"), packetRange(in, 2, c.keptEnd)));
}

INSTANTIATE_TEST_SUITE_P(
    WriteErrors, SizeLimitTest,
    ::testing::Values(SizeLimitCase{"FirstGopCut", 1000,
                                    hits("in.m2t", {2, 12}) + writeError("out.m2t"), "exit 5", 2},
                      SizeLimitCase{"SecondGopCut", 2000,
                                    hits("in.m2t", {2, 12, 17}) + writeError("out.m2t"), "exit 5",
                                    12},
                      SizeLimitCase{"ExactFit", 2820, hits("in.m2t", {2, 12, 17}), "exit 0", 17}),
    caseName<SizeLimitCase>);

struct CloseCase {
  const char* name;
  std::string input;
  std::string report;
};
void PrintTo(const CloseCase& c, std::ostream* os) {
  *os << c.name;
}

class CloseTest : public Gopjoin, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseTest, FailingCloseIsAWriteError) {
  const CloseCase& c = GetParam();
  if (faultShim().empty()) GTEST_SKIP() << "close faults need the Linux fault shim";
  write("nine.m2t", packets("..G..G.G."));
  write("one.m2t", packets("..G.."));
  RunOptions options;
  options.environment = {"LD_PRELOAD=" + faultShim(),
                         "GOPJOIN_FAULT_CLOSE_PATH=" + path("out.m2t").string()};
  expectRun({"out.m2t", c.input}, c.report + writeError("out.m2t"), "exit 5", options);
}

INSTANTIATE_TEST_SUITE_P(
    WriteErrors, CloseTest,
    ::testing::Values(CloseCase{"AfterGops", "nine.m2t", hits("nine.m2t", {2, 5, 7})},
                      CloseCase{"AfterNothingWritten", "one.m2t", hit("one.m2t", 2)}),
    caseName<CloseCase>);

// ---------------------------------------------------------------------------
// A report nobody reads: standard output is a pipe already closed at its
// reading end. The join still runs to its end with its own status. Thousands
// of GOPs make the report far larger than any output buffer.

struct ClosedReportCase {
  const char* name;
  std::string output;
  std::vector<std::string> inputs;
  std::string ending;
  bool writesGops;  // out.m2t holds the GOPs of many.m2t
};
void PrintTo(const ClosedReportCase& c, std::ostream* os) {
  *os << c.name;
}

class ClosedReportTest : public Gopjoin, public ::testing::WithParamInterface<ClosedReportCase> {};

TEST_P(ClosedReportTest, JoinRunsToItsEnd) {
  const ClosedReportCase& c = GetParam();
  if (!runsNatively()) GTEST_SKIP() << "needs POSIX pipes and /dev/full";
  const Bytes many = packets(regularGops(3000, 2, 1));
  write("many.m2t", many);
  write("none.m2t", packets("...."));
  RunOptions options;
  options.reportToClosedPipe = true;
  RunResult result = run(withOutput(c.output, c.inputs), options);
  EXPECT_EQ(result.ending, c.ending);
  if (c.writesGops) {
    EXPECT_TRUE(sameBytes(read("out.m2t"), packetRange(many, 0, 6000)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    ReportPipeClosed, ClosedReportTest,
    ::testing::Values(ClosedReportCase{"Success", "out.m2t", {"many.m2t"}, "exit 0", true},
                      ClosedReportCase{
                          "NoGopAfterGops", "out.m2t", {"many.m2t", "none.m2t"}, "exit 10", true},
                      ClosedReportCase{"WriteError", "/dev/full", {"many.m2t"}, "exit 5", false}),
    caseName<ClosedReportCase>);

// ---------------------------------------------------------------------------
// The path log of the variants that force a path: each input read, with its
// ends and the path it took. Inputs from a regular file into a regular file
// are held to the forced path after every run (tests/e2e_support.cpp); that
// check holds only as long as the log names them so, and a pipe as a pipe.

TEST_F(Gopjoin, PathLogNamesEachInputsPath) {
  ReadPath forced;
  if (!pathForcedBy(readMode(), &forced)) {
    GTEST_SKIP() << "the tool's own choice keeps no path log";
  }
  const Bytes a = packets("..G..G.G.", 100);
  write({{"a.m2t", a}, {"b.m2t", packets("G..G", 5)}});
  const std::vector<PathTakenEntry> files{forcedFileEntry("a.m2t", forced),
                                          forcedFileEntry("b.m2t", forced)};
  const RunResult joined = run({"out.m2t", "a.m2t", "b.m2t"});
  EXPECT_EQ(joined.pathsTaken, files);
  // beside the search every GOP is copied by offset, in the kernel on Linux
  // (on Windows every copy is read and written); elsewhere GOPs this short
  // are written from memory, and nothing is copied
  const std::string copies = forced != ReadPath::kBesideSearch ? ""
                             : runsNatively()                  ? kCopiedInKernel
                                                               : kCopiedByReadAndWrite;
  for (const PathTakenEntry& entry : joined.pathsTaken) EXPECT_EQ(entry.copies, copies) << entry;

  if (!runsNatively()) return;  // needs a FIFO
  makeFifo(path("pipe.m2t"));
  pid_t feeder = feedFifo(path("pipe.m2t"), a, 4096);
  RunOptions options;
  options.timeoutSeconds = 120;
  const RunResult fromPipe = run({"piped.m2t", "pipe.m2t", "a.m2t"}, options);
  stopFeeder(feeder);
  // a pipe is read from memory whatever is forced; only from-memory is not
  // a fallback
  const char* why = forced == ReadPath::kFromMemory ? "" : kFallbackInputNotRegular;
  const std::vector<PathTakenEntry> pipeThenFile{
      {"pipe.m2t", "stream to file", nameOf(ReadPath::kFromMemory), why, ""},
      forcedFileEntry("a.m2t", forced)};
  EXPECT_EQ(fromPipe.pathsTaken, pipeThenFile);
  EXPECT_EQ(fromPipe.ending, "exit 0");
}

}  // namespace
