// same_output: joins generated inputs with a reference build of gopjoin and
// with one or more other builds of it, and checks that every build gives the
// same report line by line, the same exit status and byte-identical output
// files. The Windows and ARM builds are checked this way against the Linux
// build (the ARM ones under qemu-user), and tools/release checks every
// shipped binary at once:
//
//   same_output [--runs N] [--seed S] [--part K/M] [--large] REFERENCE CANDIDATE...
//
// REFERENCE and each CANDIDATE are commands, split at spaces, that the
// arguments are appended to (for example "wine build/windows-x86/gopjoin.exe").
// A report of a .exe must end every line in CR LF, and is compared with that
// difference taken out; the reference's lines end in LF.
//
// Every run gets a fresh folder per build holding the same input files. The
// runs mix GOP header packets, plain packets, packets without the sync byte
// and trailing fragments at random, with several inputs, names outside ASCII,
// the output named as an input and missing inputs; a few fixed runs add a GOP
// longer than the GOP buffer and refused outputs. --large adds an input of
// more than 4 GiB whose GOPs lie beyond 4 GiB. --part K/M makes the same
// runs and checks every M-th of them from run K on, so that M processes side
// by side check them all.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/packets.h"

namespace fs = std::filesystem;

namespace {

using support::badSyncPacket;
using support::Bytes;
using support::fragment;
using support::gopHeaderPacket;
using support::kPacketSize;
using support::packets;
using support::plainPacket;
using support::plains;

struct InputSpec {
  std::string name;
  Bytes bytes;
  bool exists = true;
};

struct RunSpec {
  std::string label;
  std::string outputName = "out.m2t";
  std::vector<std::string> inputNames;  // in argument order; may repeat, may name the output
  std::vector<InputSpec> files;         // what the folder holds before the run
  std::vector<std::string> folders;     // folders the folder holds before the run
};

struct Outcome {
  int status = -1;
  std::string report;
  Bytes output;
  bool outputExists = false;
};

std::mt19937_64 gRandom;

// The shared packets, each with a random serial so that no two are alike.
std::uint32_t randomSerial() {
  return static_cast<std::uint32_t>(gRandom());
}

// Bytes of a random input: packets of every kind and maybe a fragment.
Bytes randomStream() {
  Bytes stream;
  std::size_t packets = gRandom() % 40;
  bool withBadSync = gRandom() % 6 == 0;
  for (std::size_t index = 0; index < packets; ++index) {
    unsigned roll = gRandom() % 100;
    if (roll < 20) {
      stream += gopHeaderPacket(randomSerial());
    } else if (withBadSync && roll < 23) {
      stream += badSyncPacket(randomSerial());
    } else {
      stream += plainPacket(randomSerial());
    }
  }
  if (gRandom() % 3 == 0) {
    std::size_t length = 1 + gRandom() % (kPacketSize - 1);
    unsigned kind = gRandom() % 3;
    const std::uint32_t serial = randomSerial();
    Bytes packet = kind == 0   ? gopHeaderPacket(serial)
                   : kind == 1 ? plainPacket(serial)
                               : badSyncPacket(serial);
    stream += fragment(packet, length);
  }
  return stream;
}

const char* const kNames[] = {"a.m2t",    "b.m2t",         "-dash.m2t",
                              "café.m2t", "カメラ 01.m2t", "sub/part.m2t"};

RunSpec randomRun(int number) {
  RunSpec run;
  run.label = "random run " + std::to_string(number);
  run.folders.push_back("sub");
  std::size_t inputs = 1 + gRandom() % 4;
  for (std::size_t index = 0; index < inputs; ++index) {
    unsigned roll = gRandom() % 100;
    if (roll < 4) {
      run.inputNames.push_back(run.outputName);
      continue;
    }
    if (roll < 7) {
      // never a file: Windows allows no '*' in names, and nothing expands it
      run.inputNames.push_back(roll < 5 ? "*.m2t" : "missing.m2t");
      continue;
    }
    std::string name = kNames[gRandom() % (sizeof kNames / sizeof kNames[0])];
    bool known = false;
    for (const auto& file : run.files) known = known || file.name == name;
    if (!known) run.files.push_back({name, randomStream(), true});
    run.inputNames.push_back(name);
  }
  return run;
}

std::vector<RunSpec> fixedRuns() {
  std::vector<RunSpec> runs;
  {
    // longer than the 10 MiB GOP buffer: the GOP is read again by offset
    RunSpec run;
    run.label = "GOP longer than the buffer";
    run.files.push_back({"long.m2t", packets(".G" + plains(60000) + "G..G"), true});
    run.inputNames = {"long.m2t", "long.m2t"};
    runs.push_back(run);
  }
  {
    RunSpec run;
    run.label = "output is a folder";
    run.outputName = "sub";
    run.folders.push_back("sub");
    run.files.push_back({"a.m2t", packets("GG"), true});
    run.inputNames = {"a.m2t"};
    runs.push_back(run);
  }
  {
    RunSpec run;
    run.label = "output in a missing folder";
    run.outputName = "nowhere/out.m2t";
    run.files.push_back({"a.m2t", packets("GG"), true});
    run.inputNames = {"a.m2t"};
    runs.push_back(run);
  }
  {
    RunSpec run;
    run.label = "input is a folder";
    run.folders.push_back("sub");
    run.files.push_back({"a.m2t", packets("G.G"), true});
    run.inputNames = {"a.m2t", "sub", "a.m2t"};
    runs.push_back(run);
  }
  {
    RunSpec run;
    run.label = "output alone";
    run.files.push_back({"out.m2t", packets("."), true});
    runs.push_back(run);
  }
  return runs;
}

// More than 4 GiB of plain packets in front of the first GOP header packet,
// then a GOP longer than the buffer and a short one: every offset and index
// printed is past 32 bits.
RunSpec largeRun() {
  RunSpec run;
  run.label = "input over 4 GiB";
  run.files.push_back({"large.m2t", "", true});  // written by writeLargeInput
  run.inputNames = {"large.m2t"};
  return run;
}

bool writeLargeInput(const fs::path& path) {
  std::ofstream file(path, std::ios::binary);
  const Bytes block = packets(plains(5000));
  std::uint64_t target = (std::uint64_t{4} << 30) + 12345 * kPacketSize;
  std::uint64_t written = 0;
  while (written < target) {
    file.write(block.data(), static_cast<std::streamsize>(block.size()));
    written += block.size();
  }
  const Bytes tail = packets("G" + plains(60000) + "G.G.");
  file.write(tail.data(), static_cast<std::streamsize>(tail.size()));
  return static_cast<bool>(file.flush());
}

std::vector<std::string> splitWords(const std::string& command) {
  std::istringstream words(command);
  return {std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
}

// The large input is written once and linked into every folder.
fs::path gLargeInput;

// Runs `command` with the run's arguments in `folder`, standard input empty
// and standard output captured. No shell: arguments reach it as given.
Outcome runBuild(const std::string& command, const RunSpec& run, const fs::path& folder) {
  std::vector<std::string> argv = splitWords(command);
  // absolute, since the program starts in the run's folder
  argv.back() = fs::absolute(argv.back()).string();
  if (argv.front().find('/') != std::string::npos) argv.front() = fs::absolute(argv.front());
  argv.push_back(run.outputName);
  argv.insert(argv.end(), run.inputNames.begin(), run.inputNames.end());
  std::vector<char*> pointers;
  for (auto& word : argv) pointers.push_back(&word[0]);
  pointers.push_back(nullptr);

  fs::path reportPath = folder.string() + ".report";
  Outcome outcome;
  pid_t child = fork();
  if (child == 0) {
    int input = open("/dev/null", O_RDONLY);
    int report = open(reportPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (input < 0 || report < 0 || chdir(folder.c_str()) != 0) _exit(126);
    dup2(input, 0);
    dup2(report, 1);
    // A build that joins its own output over and over must fail the run,
    // not fill the disk: no file grows past twice the largest input.
    const rlim_t largest = gLargeInput.empty() ? rlim_t{1} << 30 : rlim_t{10} << 30;
    rlimit fileSize{largest, largest};
    setrlimit(RLIMIT_FSIZE, &fileSize);
    execvp(pointers[0], pointers.data());
    _exit(127);
  }
  int waitStatus = 0;
  if (child < 0 || waitpid(child, &waitStatus, 0) != child) return outcome;
  outcome.status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
  outcome.report = support::readWholeFile(reportPath);
  fs::path output = folder / run.outputName;
  std::error_code error;
  outcome.outputExists = fs::is_regular_file(output, error);
  if (outcome.outputExists) outcome.output = support::readWholeFile(output);
  return outcome;
}

void makeFolder(const RunSpec& run, const fs::path& folder) {
  fs::create_directories(folder);
  for (const auto& name : run.folders) fs::create_directories(folder / name);
  for (const auto& file : run.files) {
    fs::path path = folder / fs::u8path(file.name);
    fs::create_directories(path.parent_path());
    if (!gLargeInput.empty() && file.bytes.empty()) {
      fs::create_hard_link(gLargeInput, path);
      continue;
    }
    support::writeWholeFile(path, file.bytes);
  }
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The report with CR LF turned into LF; false when a line does not end in CR
// LF or a lone CR stands inside a line.
bool withoutCarriageReturns(const std::string& report, std::string* lines) {
  lines->clear();
  for (std::size_t index = 0; index < report.size(); ++index) {
    if (report[index] == '\r') {
      if (index + 1 >= report.size() || report[index + 1] != '\n') return false;
      continue;
    }
    if (report[index] == '\n' && (index == 0 || report[index - 1] != '\r')) return false;
    *lines += report[index];
  }
  return true;
}

std::string describe(const Outcome& outcome) {
  std::ostringstream text;
  text << "status " << outcome.status << ", output "
       << (outcome.outputExists ? std::to_string(outcome.output.size()) + " bytes" : "missing")
       << ", report:\n"
       << outcome.report;
  return text.str();
}

// How the reference ended the runs (0, 5, anything else), so a change to the
// generator that leaves nothing joined shows.
int gStatusCounts[3];
int gRunsWithOutput;

// Compares every candidate with the reference on one run. True when all agree.
bool checkRun(const RunSpec& run, const std::string& reference,
              const std::vector<std::string>& candidates, const fs::path& root, int number) {
  fs::path referenceFolder = root / (std::to_string(number) + "-reference");
  makeFolder(run, referenceFolder);
  Outcome expected = runBuild(reference, run, referenceFolder);
  ++gStatusCounts[expected.status == 0 ? 0 : expected.status == 5 ? 1 : 2];
  if (expected.output.size() > 0) ++gRunsWithOutput;
  bool agree = true;
  for (std::size_t index = 0; index < candidates.size(); ++index) {
    fs::path folder = root / (std::to_string(number) + "-candidate" + std::to_string(index));
    makeFolder(run, folder);
    Outcome actual = runBuild(candidates[index], run, folder);
    // Wine, started by the hundred side by side, now and then fails to start
    // a program at all: status 1, no report, no output, which gopjoin never
    // ends with. Such a run is tried once more, in a fresh folder.
    if (actual.status == 1 && actual.report.empty() && !actual.outputExists) {
      std::printf("%s with %s: the runner started nothing, trying again\n", run.label.c_str(),
                  candidates[index].c_str());
      fs::remove_all(folder);
      makeFolder(run, folder);
      actual = runBuild(candidates[index], run, folder);
    }
    std::string problem;
    std::string report = actual.report;
    if (endsWith(splitWords(candidates[index]).back(), ".exe") &&
        !withoutCarriageReturns(actual.report, &report)) {
      problem = "a report line does not end in CR LF";
    } else if (report != expected.report) {
      problem = "the report differs";
    } else if (actual.status != expected.status) {
      problem = "the exit status differs";
    } else if (actual.outputExists != expected.outputExists || actual.output != expected.output) {
      problem = "the output file differs";
    }
    if (!problem.empty()) {
      agree = false;
      std::printf("FAILED %s with %s: %s\n--- reference: %s\n--- candidate: %s\n",
                  run.label.c_str(), candidates[index].c_str(), problem.c_str(),
                  describe(expected).c_str(), describe(actual).c_str());
    }
    // the outputs of the large run are large too
    if (!gLargeInput.empty()) fs::remove_all(folder);
  }
  if (!gLargeInput.empty()) fs::remove_all(referenceFolder);
  return agree;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 150;
  unsigned long long seed = 2024;
  bool large = false;
  unsigned long part = 0;
  unsigned long parts = 1;
  std::vector<std::string> commands;
  for (int index = 1; index < argc; ++index) {
    std::string argument = argv[index];
    if (argument == "--runs" && index + 1 < argc) {
      runs = std::atoi(argv[++index]);
    } else if (argument == "--seed" && index + 1 < argc) {
      seed = std::strtoull(argv[++index], nullptr, 10);
    } else if (argument == "--part" && index + 1 < argc) {
      char* end = nullptr;
      part = std::strtoul(argv[++index], &end, 10);
      parts = *end == '/' ? std::strtoul(end + 1, &end, 10) : 0;
      if (*end != '\0' || parts == 0 || part >= parts) {
        std::printf("--part takes K/M with K < M, not %s\n", argv[index]);
        return 2;
      }
    } else if (argument == "--large") {
      large = true;
    } else {
      commands.push_back(argument);
    }
  }
  if (commands.size() < 2) {
    std::printf(
        "usage: same_output [--runs N] [--seed S] [--part K/M] [--large] REFERENCE CANDIDATE...\n");
    return 2;
  }
  gRandom.seed(seed);
  std::string reference = commands[0];
  std::vector<std::string> candidates(commands.begin() + 1, commands.end());

  const fs::path root = support::makeTempFolder("same_output.");
  if (root.empty()) {
    std::printf("cannot make a temporary folder\n");
    return 2;
  }

  std::vector<RunSpec> plan;
  if (large) {
    gLargeInput = root / "large.m2t";
    if (!writeLargeInput(gLargeInput)) {
      std::printf("cannot write %s\n", gLargeInput.c_str());
      return 2;
    }
    plan.push_back(largeRun());
  } else {
    plan = fixedRuns();
    for (int number = 0; number < runs; ++number) plan.push_back(randomRun(number));
  }
  int failures = 0;
  std::size_t checked = 0;
  for (std::size_t number = part; number < plan.size(); number += parts) {
    ++checked;
    if (!checkRun(plan[number], reference, candidates, root, static_cast<int>(number))) {
      ++failures;
    }
  }
  std::error_code error;
  if (!gLargeInput.empty()) fs::remove(gLargeInput, error);
  if (failures == 0) support::removeFolder(root);
  std::printf("reference: %d runs ended 0, %d ended 5, %d ended otherwise; %d wrote output\n",
              gStatusCounts[0], gStatusCounts[1], gStatusCounts[2], gRunsWithOutput);
  std::printf("%zu runs, %d with differences%s\n", checked, failures,
              failures == 0 ? "" : (", folders kept in " + root.string()).c_str());
  return failures == 0 ? 0 : 1;
}
