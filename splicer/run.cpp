#include "splicer/run.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

namespace {

struct InputIdentity {
  bool known = false;
  FileIdentity identity;
};

bool stopRequested(const RunRequest& request) {
  return request.stop != nullptr && request.stop->load() != 0;
}

}  // namespace

int joinFiles(const RunRequest& request, Report* report) {
  const char* outputPath = request.outputPath;
  // Standard output is a file the tool writes too. When it is one of the
  // inputs (`>> input`), however that is named, any line of the report would
  // land in that input: the run is refused, on standard error, before
  // anything is opened for writing.
  FileIdentity standardOutput;
  const bool knowStandardOutput = identifyStandardOutput(&standardOutput);
  FileIdentity existingOutput;
  const bool outputExists = identifyPath(outputPath, &existingOutput);
  // each input asked once, for the checks below and the room to reserve
  std::vector<InputIdentity> inputs;
  try {
    inputs.resize(request.inputCount);
  } catch (const std::bad_alloc&) {
    report->line("not enough memory\n");
    return kExitWriteError;
  }
  // only where a check needs them: a run into a new output asks nothing
  const bool inputsIdentified = (knowStandardOutput && standardOutput.regular) || outputExists;
  if (inputsIdentified) {
    for (std::size_t index = 0; index < request.inputCount; ++index) {
      inputs[index].known = identifyPath(request.inputPaths[index], &inputs[index].identity);
    }
  }
  if (knowStandardOutput && standardOutput.regular) {
    for (std::size_t index = 0; index < request.inputCount; ++index) {
      if (inputs[index].known && maybeSameFile(inputs[index].identity, standardOutput)) {
        Report(stderr).line("%s : input is the output file\n", request.inputPaths[index]);
        return kExitBadInput;
      }
    }
  }
  // The output is standard output itself (/dev/stdout, /dev/fd/1, or the
  // file the shell opened by its name): the joined stream there holds GOPs
  // only, so the report goes to standard error, and the output is written
  // through the descriptor the shell gave, in its mode (`>>` appends).
  const bool outputIsStandardOutput =
      outputExists && knowStandardOutput && sameIdentity(existingOutput, standardOutput);
  if (outputIsStandardOutput) report->setStream(stderr);
  // An existing output is emptied when it is opened: an input that is that
  // very file, however it is named, would be lost. Nothing is touched then.
  if (outputExists) {
    for (std::size_t index = 0; index < request.inputCount; ++index) {
      if (inputs[index].known && maybeSameFile(inputs[index].identity, existingOutput)) {
        report->line("%s : input is the output file\n", request.inputPaths[index]);
        return kExitBadInput;
      }
    }
  }
  // Every buffer of the run, before any file is created or emptied.
  std::unique_ptr<Splicer> splicer;
  try {
    splicer.reset(new Splicer(request.limits, report, request.stop));
  } catch (const std::bad_alloc&) {
    report->line("not enough memory\n");
    return kExitWriteError;
  }
  if (request.handleInterruptions) installInterruptHandlers();
  OutputFile output{};
  const bool opened = outputIsStandardOutput ? openStandardOutputAsOutput(&output)
                                             : openOutputFile(outputPath, &output);
  if (!opened) {
    // the open of a FIFO that no one reads, ended by an interruption
    if (stopRequested(request)) return kRunInterrupted;
    if (output.inUse) {
      report->line("file is in use : %s\n", outputPath);
    } else {
      report->line("file cannot create : %s\n", outputPath);
    }
    return kExitWriteError;
  }
  if (request.outputOpened) request.outputOpened(&output);
  // at most every input whole
  std::uint64_t inputBytes = 0;
  for (std::size_t index = 0; index < request.inputCount; ++index) {
    const InputIdentity& input = inputs[index];
    if (!inputsIdentified) {
      inputBytes += regularFileSize(request.inputPaths[index]);
    } else if (input.known && input.identity.regular) {
      inputBytes += input.identity.size;
    }
  }
  reserveOutputSpace(&output, inputBytes);
  SpliceOutput target{&output, outputPath, outputCutWaitsForWriteBack(&output), false, {}};
  target.identityKnown = identifyOutput(&output, &target.identity);
  int status = 0;
  for (std::size_t index = 0; index < request.inputCount && status == 0; ++index) {
    // the first failure decides the status; what was written stays
    status = splicer->spliceInput(request.inputPaths[index], target);
  }
  const bool closed = closeOutputFile(&output);
  if (stopRequested(request)) {
    // the output holds whole GOPs only; every line printed is out whole
    std::fflush(report->stream());
    return kRunInterrupted;
  }
  if (!closed && status == 0) {
    report->cutError(outputPath, output.cutRefusedInUse);
    return kExitWriteError;
  }
  return status;
}
