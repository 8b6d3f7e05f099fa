#include "splicer/run.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "splicer/output_start.h"
#include "splicer/platform/interrupt.h"
#include "splicer/safety.h"

namespace {

// The run's names and both standard streams as the files identify them,
// each asked once, before anything is opened for writing; the inputs' also
// give the room to reserve.
class RunNames final : public RunCostlyFacts {
 public:
  RunNames(const RunRequest& request, RunFiles& files) : request_(request), files_(files) {}

  // False when there is no memory for the inputs' identities.
  bool identify() {
    facts_.outputPath = request_.outputPath;
    facts_.standardOutput.known = files_.identifyStandardOutput(&facts_.standardOutput.identity);
    facts_.standardError.known = files_.identifyStandardError(&facts_.standardError.identity);
    facts_.output.known = files_.identifyPath(request_.outputPath, &facts_.output.identity);
    try {
      inputs_.resize(request_.inputCount);
    } catch (const std::bad_alloc&) {
      return false;
    }
    for (std::size_t index = 0; index < request_.inputCount; ++index) {
      inputs_[index].known =
          files_.identifyPath(request_.inputPaths[index], &inputs_[index].identity);
    }
    facts_.inputPaths = request_.inputPaths;
    facts_.inputs = inputs_.data();
    facts_.inputCount = inputs_.size();
    return true;
  }
  const RunFacts& facts() const { return facts_; }

  bool inputOpens(std::size_t index) override {
    return files_.inputOpens(request_.inputPaths[index]);
  }
  // One read of the output's first bytes. One that cannot be read cannot
  // be told, and is emptied as before.
  OutputStart outputStart() override {
    InputFile file{};
    if (!files_.openInput(request_.outputPath, &file, request_.interruption)) {
      return OutputStart::kNoStream;
    }
    unsigned char start[kOutputStartBytes];
    std::size_t count = 0;
    while (count < sizeof start) {
      const long long got = files_.readInput(&file, start + count, sizeof start - count);
      if (got <= 0) break;
      count += static_cast<std::size_t>(got);
    }
    files_.closeInput(&file);
    return classifyOutputStart(start, count);
  }

  // At most every input whole.
  std::uint64_t inputBytes() const {
    std::uint64_t bytes = 0;
    for (const NamedFile& input : inputs_) {
      if (input.known && input.identity.regular) bytes += input.identity.size;
    }
    return bytes;
  }

 private:
  const RunRequest& request_;
  RunFiles& files_;
  RunFacts facts_;
  std::vector<NamedFile> inputs_;
};

// The refusal's line, where the check says it goes; the run's status.
int refuse(const RunCheck& check, RunFiles& files, Report* report) {
  const char* format = refusalFormat(check.refusal);
  switch (check.stream) {
    case RefusalStream::kReport:
      report->line(format, check.path);
      break;
    case RefusalStream::kStandardError:
      Report(files.standardError()).line(format, check.path);
      break;
    case RefusalStream::kStandardOutput:
      Report(files.standardOutput()).line(format, check.path);
      break;
    case RefusalStream::kNowhere:
      break;
  }
  return check.status;
}

int outOfMemory(Report* report) {
  report->line("not enough memory\n");
  return kExitWriteError;
}

// Every buffer of the run, before any file is created or emptied: null when
// there is no memory for them.
std::unique_ptr<Splicer> newSplicer(const RunRequest& request, RunFiles& files, Report* report) {
  try {
    return std::make_unique<Splicer>(request.limits, report, &files, request.interruption);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Opens the output the check allows: null when it did not open, its line
// printed and `*status` the run's.
Output* openOutput(const RunRequest& request, const RunCheck& check, RunFiles& files,
                   Report* report, int* status) {
  const char* outputPath = request.outputPath;
  Output* output = nullptr;
  // Standard output is written through the descriptor the shell gave, in
  // its mode (`>>` appends).
  const OutputOpened opened = check.outputIsStandardOutput
                                  ? files.openStandardOutput(request.interruption, &output)
                                  : files.openOutput(outputPath, request.interruption, &output);
  if (opened == OutputOpened::kOpened) return output;
  *status = kExitWriteError;
  if (request.interruption.asked()) {
    // the open of a FIFO that no one reads, ended by an interruption
    *status = kRunInterrupted;
  } else if (opened == OutputOpened::kInUse) {
    report->line("file is in use : %s\n", outputPath);
  } else if (opened == OutputOpened::kNoDescriptorLeft) {
    // as the first input's open would have ended the run, but with the
    // output as it was
    report->line("file cannot open : %s\n", request.inputPaths[0]);
    *status = kExitBadInput;
  } else {
    report->line("file cannot create : %s\n", outputPath);
  }
  return nullptr;
}

// Closes the output after the inputs, which ended with `status`: the run's
// status.
int closeOutput(const RunRequest& request, Output* output, int status, Report* report) {
  const bool closed = output->close();
  if (request.interruption.asked()) {
    // the output holds whole GOPs only; every line printed is out whole
    std::fflush(report->stream());
    return kRunInterrupted;
  }
  if (!closed && status == 0) {
    report->cutError(request.outputPath, output->cutRefusedInUse());
    return kExitWriteError;
  }
  return status;
}

}  // namespace

int joinFiles(const RunRequest& request, Report* report) {
  PlatformFiles platform(request.outputOpened);
  RunFiles& files = request.files != nullptr ? *request.files : platform;
  RunNames names(request, files);
  if (!names.identify()) return outOfMemory(report);
  // Nothing is opened for writing before the check lets the run go on.
  const RunCheck check = checkRun(names.facts(), names);
  if (check.reportOnStandardError) report->setStream(files.standardError());
  if (check.refusal != Refusal::kNone) return refuse(check, files, report);
  // goes after the output is closed (see Splicer::~Splicer)
  const std::unique_ptr<Splicer> splicer = newSplicer(request, files, report);
  if (splicer == nullptr) return outOfMemory(report);
  if (request.handleInterruptions) installInterruptHandlers();
  int status = 0;
  Output* output = openOutput(request, check, files, report, &status);
  if (output == nullptr) return status;
  output->reserveRoom(names.inputBytes());
  const SpliceOutput target{output, request.outputPath, output->cutWaitsForWriteBack()};
  for (std::size_t index = 0; index < request.inputCount && status == 0; ++index) {
    // the first failure decides the status; what was written stays
    status = splicer->spliceInput(request.inputPaths[index], target);
  }
  return closeOutput(request, output, status, report);
}
