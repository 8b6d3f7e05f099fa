// The run's check (safety.h) over the identities the platform answers: each
// refusal, the stream its line goes to, and which costly facts it asked.
#include "splicer/safety.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr std::uint64_t kVolume = 2049;
constexpr std::uint64_t kModified = 1767225600;

FileIdentity regularFile(std::uint64_t inode, std::uint64_t size) {
  FileIdentity identity{kVolume, 0, inode};
  identity.regular = true;
  identity.size = size;
  identity.modified = kModified + inode;
  identity.idsSound = true;
  return identity;
}
// A terminal or /dev/null: a character device, which keeps nothing.
FileIdentity characterDevice(std::uint64_t device) {
  return FileIdentity{5, 0, device};
}
FileIdentity pipe(std::uint64_t inode) {
  FileIdentity identity{12, 0, inode};
  identity.pipe = true;
  return identity;
}
// A loop device's node: the identity of the file behind it.
FileIdentity loopDeviceOf(FileIdentity backing) {
  backing.regular = false;
  backing.blockDevice = true;
  return backing;
}
// A file on a card's exFAT through FUSE by one spelling of its name: each
// spelling gets a file number of its own there, the folded name is one.
FileIdentity onCard(std::uint64_t inode, std::uint64_t size, std::uint64_t nameKey) {
  FileIdentity identity{kVolume + 1, 0, inode};
  identity.regular = true;
  identity.size = size;
  identity.modified = kModified;
  identity.nameKnown = true;
  identity.nameKey = nameKey;
  return identity;
}
// A copy that kept the part's length and time (`cp -p`), on a file system
// whose ids are sound or not.
FileIdentity copyOf(FileIdentity original, std::uint64_t inode, bool idsSound) {
  original.fileIdLow = inode;
  original.idsSound = idsSound;
  return original;
}

const FileIdentity kPartA = regularFile(101, 9 * 188);
const FileIdentity kPartB = regularFile(102, 10 * 188);
const FileIdentity kJustMade = regularFile(200, 0);          // `> out.m2t`, before the run
const FileIdentity kCollection = regularFile(300, 7 * 188);  // a recording appended to
const FileIdentity kLog = regularFile(400, 0);
const FileIdentity kTerminal = characterDevice(34816);
const FileIdentity kDevNull = characterDevice(259);
const FileIdentity kPipe = pipe(77);

NamedFile found(const FileIdentity& identity) {
  return NamedFile{true, identity};
}

// What a row is given: `gopjoin out.m2t a.m2t b.m2t` on a terminal, the
// output new, both parts regular files that open, unless the row says
// otherwise.
struct Given {
  const char* outputPath = "out.m2t";
  NamedFile output;
  NamedFile standardOutput = found(kTerminal);
  NamedFile standardError = found(kTerminal);
  std::vector<const char*> inputPaths{"a.m2t", "b.m2t"};
  std::vector<NamedFile> inputs{found(kPartA), found(kPartB)};
  std::vector<bool> opens{true, true};
  OutputStart start = OutputStart::kNoStream;

  Given named(const char* path) const {
    return with([&](Given& g) { g.outputPath = path; });
  }
  Given existing(const FileIdentity& identity, OutputStart start = OutputStart::kNoStream) const {
    return with([&](Given& g) {
      g.output = found(identity);
      g.start = start;
    });
  }
  // `> file`, `>> file`, `| cat`; a closed stream is not found
  Given standardOutputInto(const NamedFile& stream) const {
    return with([&](Given& g) { g.standardOutput = stream; });
  }
  Given standardErrorInto(const NamedFile& stream) const {
    return with([&](Given& g) { g.standardError = stream; });
  }
  // `/dev/stdout` as the output, with standard output on `stream`
  Given outputOnStandardOutput(const FileIdentity& stream) const {
    return named("/dev/stdout").existing(stream).standardOutputInto(found(stream));
  }
  Given input(std::size_t index, const NamedFile& named, bool opens = true) const {
    return with([&](Given& g) {
      g.inputs[index] = named;
      g.opens[index] = opens;
    });
  }
  Given notOpening(std::size_t index) const {
    return with([&](Given& g) { g.opens[index] = false; });
  }

  template <typename Change>
  Given with(Change change) const {
    Given changed = *this;
    change(changed);
    return changed;
  }
};

// The costly facts as the row gives them, and which the check asked.
class Answers final : public RunCostlyFacts {
 public:
  explicit Answers(const Given& given) : given_(given) {}
  bool inputOpens(std::size_t index) override {
    note(std::string("open ") + given_.inputPaths[index]);
    return given_.opens[index];
  }
  OutputStart outputStart() override {
    note("start");
    return given_.start;
  }
  const std::string& asked() const { return asked_; }

 private:
  void note(const std::string& question) { asked_ += (asked_.empty() ? "" : ",") + question; }
  const Given& given_;
  std::string asked_;
};

struct Expected {
  Refusal refusal;
  const char* path;  // "" when the run goes on
  RefusalStream stream;
  bool outputIsStandardOutput;
  bool reportOnStandardError;
};
constexpr Expected goesOn(bool outputIsStandardOutput = false) {
  return {Refusal::kNone, "", RefusalStream::kReport, outputIsStandardOutput,
          outputIsStandardOutput};
}
// a refusal of a standard stream, its line on a stream of its own choosing
constexpr Expected streamRefused(Refusal refusal, const char* path, RefusalStream stream,
                                 bool outputIsStandardOutput = false) {
  return {refusal, path, stream, outputIsStandardOutput, false};
}
// a refusal the run's report tells
constexpr Expected reported(Refusal refusal, const char* path,
                            bool outputIsStandardOutput = false) {
  return {refusal, path, RefusalStream::kReport, outputIsStandardOutput, outputIsStandardOutput};
}

struct CheckCase {
  const char* name;
  Given given;
  Expected expected;
  const char* asked;  // the costly facts asked, in order
};

constexpr auto kInputIsOutput = Refusal::kInputIsOutput;
constexpr auto kReportIsOutput = Refusal::kReportIsOutput;
constexpr auto kCannotOpen = Refusal::kInputCannotOpen;
constexpr auto kOtherRecording = Refusal::kOtherRecording;
constexpr auto kToErrors = RefusalStream::kStandardError;
constexpr auto kToOutput = RefusalStream::kStandardOutput;
constexpr auto kNowhere = RefusalStream::kNowhere;
const Given kRun;
const char* const kBothOpened = "open a.m2t,open b.m2t";

const CheckCase kCases[] = {
    {"NewOutput", kRun, goesOn(), kBothOpened},
    // an existing output: its start decides, asked only of a regular file
    // that holds something and is not standard output
    {"RerunIntoItsOwnOutput", kRun.existing(kCollection, OutputStart::kOwnOutput), goesOn(),
     "open a.m2t,open b.m2t,start"},
    {"OutputThatHoldsText", kRun.existing(kCollection, OutputStart::kNoStream), goesOn(),
     "open a.m2t,open b.m2t,start"},
    {"OutputJustMadeByTheShell", kRun.existing(kJustMade, OutputStart::kOtherRecording), goesOn(),
     kBothOpened},
    {"OtherRecordingAsOutput", kRun.existing(kCollection, OutputStart::kOtherRecording),
     reported(kOtherRecording, "out.m2t"), "open a.m2t,open b.m2t,start"},
    {"DeviceAsOutputIsNotRead", kRun.named("/dev/loop0").existing(loopDeviceOf(kCollection)),
     goesOn(), kBothOpened},
    {"FifoAsOutputIsNotRead", kRun.named("fifo").existing(kPipe), goesOn(), kBothOpened},
    // an input that is the existing output, by any name: nothing is opened
    {"InputIsTheExistingOutput", kRun.existing(kPartB, OutputStart::kOtherRecording),
     reported(kInputIsOutput, "b.m2t"), ""},
    {"InputIsTheOutputBeforeAnInputThatDoesNotOpen",
     kRun.existing(kPartB).input(0, NamedFile{}, false), reported(kInputIsOutput, "b.m2t"), ""},
    {"OutputACopyOfAnInputOnACard",
     kRun.existing(copyOf(kPartA, 900, false)).input(0, found(copyOf(kPartA, 101, false))),
     reported(kInputIsOutput, "a.m2t"), ""},
    {"OutputACopyOfAnInputWhereIdsAreSound", kRun.existing(copyOf(kPartA, 900, true)), goesOn(),
     "open a.m2t,open b.m2t,start"},
    // every input opens before the output is touched, in order, up to the
    // first that does not; a FIFO or a device is only found
    {"InputNotFound", kRun.input(0, NamedFile{}, false), reported(kCannotOpen, "a.m2t"),
     "open a.m2t"},
    {"InputThatRefusesToBeRead",
     kRun.notOpening(1).existing(kCollection, OutputStart::kOtherRecording),
     reported(kCannotOpen, "b.m2t"), kBothOpened},
    {"NameThatCouldNotBeAskedOpens", kRun.input(0, NamedFile{}, true), goesOn(), kBothOpened},
    {"FifoInputOnlyFound", kRun.input(0, found(kPipe), false), goesOn(), "open b.m2t"},
    {"DeviceInputOnlyFound", kRun.input(1, found(loopDeviceOf(kCollection)), false), goesOn(),
     "open a.m2t"},
    // standard output into an input (`>> b.m2t`): refused on standard error
    // before anything is asked
    {"StandardOutputAppendedToAnInput", kRun.standardOutputInto(found(kPartB)),
     streamRefused(kInputIsOutput, "b.m2t", kToErrors), ""},
    {"StandardOutputAppendedToTheExistingOutputAndInput",
     kRun.named("b.m2t").existing(kPartB).standardOutputInto(found(kPartB)),
     streamRefused(kInputIsOutput, "b.m2t", kToErrors, true), ""},
    {"StandardOutputALoopDeviceOverAnInput", kRun.standardOutputInto(found(loopDeviceOf(kPartA))),
     streamRefused(kInputIsOutput, "a.m2t", kToErrors), ""},
    {"StandardOutputAsTheOutputAppendedToAnInput", kRun.outputOnStandardOutput(kPartB),
     streamRefused(kInputIsOutput, "b.m2t", kToErrors, true), ""},
    {"StandardOutputAndErrorsIntoAnInput",
     kRun.standardOutputInto(found(kPartA)).standardErrorInto(found(kPartA)),
     streamRefused(kInputIsOutput, "a.m2t", kNowhere), ""},
    // standard output is the output: the report's stream is standard error
    {"StandardOutputAsTheOutput", kRun.outputOnStandardOutput(kCollection), goesOn(true),
     kBothOpened},
    {"StandardOutputAsTheOutputIntoAPipe", kRun.outputOnStandardOutput(kPipe), goesOn(true),
     kBothOpened},
    {"StandardOutputAsTheOutputByItsName",
     kRun.existing(kCollection).standardOutputInto(found(kCollection)), goesOn(true), kBothOpened},
    {"IntoDevNullWithErrorsToo",
     kRun.outputOnStandardOutput(kDevNull).standardErrorInto(found(kDevNull)), goesOn(true),
     kBothOpened},
    {"StandardOutputAsTheOutputAndAnInputThatDoesNotOpen",
     kRun.outputOnStandardOutput(kPipe).notOpening(0), reported(kCannotOpen, "a.m2t", true),
     "open a.m2t"},
    // the report's stream into an input (`2>> a.m2t`)
    {"ReportIntoAnInputWhileTheJoinGoesToATerminal",
     kRun.outputOnStandardOutput(kTerminal).standardErrorInto(found(kPartA)),
     streamRefused(kInputIsOutput, "a.m2t", kToOutput, true), ""},
    {"ReportIntoAnInputWhileTheJoinGoesToAFile",
     kRun.outputOnStandardOutput(kJustMade).standardErrorInto(found(kPartA)),
     streamRefused(kInputIsOutput, "a.m2t", kNowhere, true), ""},
    {"ErrorsIntoAnInputCarryNothing",
     kRun.standardOutputInto(found(kLog)).standardErrorInto(found(kPartA)), goesOn(), kBothOpened},
    // the report into the output (`/dev/stdout > out.m2t 2>&1`): its line
    // goes into the output only where that holds nothing yet
    {"ReportIntoTheOutputJustMade",
     kRun.outputOnStandardOutput(kJustMade).standardErrorInto(found(kJustMade)),
     streamRefused(kReportIsOutput, "/dev/stdout", kToErrors, true), ""},
    {"ReportIntoTheOutputByItsName",
     kRun.existing(kJustMade)
         .standardOutputInto(found(kJustMade))
         .standardErrorInto(found(kJustMade)),
     streamRefused(kReportIsOutput, "out.m2t", kToErrors, true), ""},
    {"ReportIntoARecordingAppendedTo",
     kRun.outputOnStandardOutput(kCollection).standardErrorInto(found(kCollection)),
     streamRefused(kReportIsOutput, "/dev/stdout", kNowhere, true), ""},
    {"ReportIntoThePipeOfTheJoin",
     kRun.outputOnStandardOutput(kPipe).standardErrorInto(found(kPipe)),
     streamRefused(kReportIsOutput, "/dev/stdout", kToErrors, true), ""},
    {"ReportIntoTheOutputByAnotherSpellingOnACard",
     kRun.named("OUT.M2T").existing(onCard(1, 0, 42)).standardOutputInto(found(onCard(2, 0, 42))),
     streamRefused(kReportIsOutput, "OUT.M2T", kToErrors), ""},
    {"ReportOnACardBesideTheOutput",
     kRun.named("OUT.M2T").existing(onCard(1, 0, 42)).standardOutputInto(found(onCard(3, 0, 43))),
     goesOn(), kBothOpened},
    // a stream that could not be asked leads nowhere the check knows of
    {"StandardStreamsClosed",
     kRun.existing(kPartB)
         .standardOutputInto(NamedFile{false, kPartA})
         .standardErrorInto(NamedFile{false, kPartA})
         .input(1, found(kPartB)),
     reported(kInputIsOutput, "b.m2t"), ""},
    {"ClosedStandardOutputIsNotTheOutput",
     kRun.existing(kCollection).standardOutputInto(NamedFile{false, kCollection}), goesOn(),
     "open a.m2t,open b.m2t,start"},
};

class CheckRun : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckRun, RefusesWhatWouldLandInARecording) {
  const CheckCase& c = GetParam();
  const Given& given = c.given;
  RunFacts facts;
  facts.outputPath = given.outputPath;
  facts.output = given.output;
  facts.standardOutput = given.standardOutput;
  facts.standardError = given.standardError;
  facts.inputPaths = given.inputPaths.data();
  facts.inputs = given.inputs.data();
  facts.inputCount = given.inputs.size();
  Answers answers(given);
  const RunCheck check = checkRun(facts, answers);
  EXPECT_EQ(check.refusal, c.expected.refusal);
  EXPECT_EQ(std::string(check.path != nullptr ? check.path : ""), c.expected.path);
  EXPECT_EQ(check.status, c.expected.refusal == Refusal::kNone ? 0 : 10);
  if (check.refusal != Refusal::kNone) {
    EXPECT_EQ(check.stream, c.expected.stream);
  }
  EXPECT_EQ(check.outputIsStandardOutput, c.expected.outputIsStandardOutput);
  EXPECT_EQ(check.reportOnStandardError, c.expected.reportOnStandardError);
  EXPECT_EQ(answers.asked(), c.asked);
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckRun, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<CheckCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
