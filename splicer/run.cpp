#include "splicer/run.h"

#include <cstdint>
#include <cstdio>

namespace {

bool stopRequested(const RunRequest& request) {
  return request.stop != nullptr && request.stop->load() != 0;
}

}  // namespace

int joinFiles(const RunRequest& request, Report* report) {
  const char* outputPath = request.outputPath;
  // An existing output is emptied when it is opened: an input that is that
  // very file, however it is named, would be lost. Nothing is touched then.
  FileIdentity existingOutput;
  if (identifyPath(outputPath, &existingOutput)) {
    for (std::size_t index = 0; index < request.inputCount; ++index) {
      FileIdentity input;
      if (identifyPath(request.inputPaths[index], &input) && sameIdentity(input, existingOutput)) {
        report->line("%s : input is the output file\n", request.inputPaths[index]);
        return kExitBadInput;
      }
    }
  }
  Splicer splicer(request.limits, report, request.stop);
  if (request.handleInterruptions) installInterruptHandlers();
  OutputFile output{};
  if (!openOutputFile(outputPath, &output)) {
    report->line("file cannot create : %s\n", outputPath);
    return kExitWriteError;
  }
  if (request.outputOpened) request.outputOpened(&output);
  // The joined stream on standard output holds GOPs only.
  FileIdentity outputIdentity;
  FileIdentity standardOutput;
  if (identifyOutput(&output, &outputIdentity) && identifyStandardOutput(&standardOutput) &&
      sameIdentity(outputIdentity, standardOutput)) {
    report->setStream(stderr);
  }
  // at most every input whole
  std::uint64_t inputBytes = 0;
  for (std::size_t index = 0; index < request.inputCount; ++index) {
    inputBytes += regularFileSize(request.inputPaths[index]);
  }
  reserveOutputSpace(&output, inputBytes);
  const SpliceOutput target{&output, outputPath, outputTakesWritesBest(&output)};
  int status = 0;
  for (std::size_t index = 0; index < request.inputCount && status == 0; ++index) {
    // the first failure decides the status; what was written stays
    status = splicer.spliceInput(request.inputPaths[index], target);
  }
  const bool closed = closeOutputFile(&output);
  if (stopRequested(request)) {
    // the output holds whole GOPs only; every line printed is out whole
    std::fflush(report->stream());
    return kRunInterrupted;
  }
  if (!closed && status == 0) {
    report->writeError(outputPath);
    return kExitWriteError;
  }
  return status;
}
