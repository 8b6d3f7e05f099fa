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

// The run's names and both standard streams as the platform identifies
// them, each asked once, before anything is opened for writing; the inputs'
// also give the room to reserve.
class RunFiles final : public RunCostlyFacts {
 public:
  explicit RunFiles(const RunRequest& request) : request_(request) {}

  // False when there is no memory for the inputs' identities.
  bool identify() {
    facts_.outputPath = request_.outputPath;
    facts_.standardOutput.known = identifyStandardOutput(&facts_.standardOutput.identity);
    facts_.standardError.known = identifyStandardError(&facts_.standardError.identity);
    facts_.output.known = identifyPath(request_.outputPath, &facts_.output.identity);
    try {
      inputs_.resize(request_.inputCount);
    } catch (const std::bad_alloc&) {
      return false;
    }
    for (std::size_t index = 0; index < request_.inputCount; ++index) {
      inputs_[index].known = identifyPath(request_.inputPaths[index], &inputs_[index].identity);
    }
    facts_.inputPaths = request_.inputPaths;
    facts_.inputs = inputs_.data();
    facts_.inputCount = inputs_.size();
    return true;
  }
  const RunFacts& facts() const { return facts_; }

  bool inputOpens(std::size_t index) override { return ::inputOpens(request_.inputPaths[index]); }
  // One read of the output's first bytes. One that cannot be read cannot
  // be told, and is emptied as before.
  OutputStart outputStart() override {
    InputFile file{};
    if (!openInputFile(request_.outputPath, &file, request_.interruption)) {
      return OutputStart::kNoStream;
    }
    unsigned char start[kOutputStartBytes];
    std::size_t count = 0;
    while (count < sizeof start) {
      const long long got = readInputFile(&file, start + count, sizeof start - count);
      if (got <= 0) break;
      count += static_cast<std::size_t>(got);
    }
    closeInputFile(&file);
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
  RunFacts facts_;
  std::vector<NamedFile> inputs_;
};

// The refusal's line, where the check says it goes.
void printRefusal(const RunCheck& check, Report* report) {
  const char* format = refusalFormat(check.refusal);
  switch (check.stream) {
    case RefusalStream::kReport:
      report->line(format, check.path);
      break;
    case RefusalStream::kStandardError:
      Report(stderr).line(format, check.path);
      break;
    case RefusalStream::kStandardOutput:
      Report(stdout).line(format, check.path);
      break;
    case RefusalStream::kNowhere:
      break;
  }
}

}  // namespace

int joinFiles(const RunRequest& request, Report* report) {
  const char* outputPath = request.outputPath;
  RunFiles files(request);
  if (!files.identify()) {
    report->line("not enough memory\n");
    return kExitWriteError;
  }
  // Nothing is opened for writing before the check lets the run go on.
  const RunCheck check = checkRun(files.facts(), files);
  if (check.reportOnStandardError) report->setStream(stderr);
  if (check.refusal != Refusal::kNone) {
    printRefusal(check, report);
    return check.status;
  }
  // Every buffer of the run, before any file is created or emptied.
  std::unique_ptr<Splicer> splicer;
  try {
    splicer.reset(new Splicer(request.limits, report, request.interruption));
  } catch (const std::bad_alloc&) {
    report->line("not enough memory\n");
    return kExitWriteError;
  }
  if (request.handleInterruptions) installInterruptHandlers();
  OutputFile output;
  // Standard output is written through the descriptor the shell gave, in
  // its mode (`>>` appends).
  const OutputOpened opened = check.outputIsStandardOutput
                                  ? output.openStandardOutput(request.interruption)
                                  : output.open(outputPath, request.interruption);
  if (opened != OutputOpened::kOpened) {
    // the open of a FIFO that no one reads, ended by an interruption
    if (request.interruption.asked()) return kRunInterrupted;
    if (opened == OutputOpened::kInUse) {
      report->line("file is in use : %s\n", outputPath);
    } else if (opened == OutputOpened::kNoDescriptorLeft) {
      // as the first input's open would have ended the run, but with the
      // output as it was
      report->line("file cannot open : %s\n", request.inputPaths[0]);
      return kExitBadInput;
    } else {
      report->line("file cannot create : %s\n", outputPath);
    }
    return kExitWriteError;
  }
  if (request.outputOpened) request.outputOpened(&output);
  output.reserveRoom(files.inputBytes());
  const SpliceOutput target{&output, outputPath, output.cutWaitsForWriteBack()};
  int status = 0;
  for (std::size_t index = 0; index < request.inputCount && status == 0; ++index) {
    // the first failure decides the status; what was written stays
    status = splicer->spliceInput(request.inputPaths[index], target);
  }
  const bool closed = output.close();
  if (request.interruption.asked()) {
    // the output holds whole GOPs only; every line printed is out whole
    std::fflush(report->stream());
    return kRunInterrupted;
  }
  if (!closed && status == 0) {
    report->cutError(outputPath, output.cutRefusedInUse());
    return kExitWriteError;
  }
  return status;
}
