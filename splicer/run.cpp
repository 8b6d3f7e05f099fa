#include "splicer/run.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "splicer/platform/interrupt.h"

namespace {

struct InputIdentity {
  bool known = false;
  FileIdentity identity;
};

// A standard stream: the report goes to one of them, a refusal to either.
struct StandardStream {
  std::FILE* stream;
  bool known;
  FileIdentity identity;
};

bool interruptionAsked(const RunRequest& request) {
  return request.interruption != nullptr && request.interruption->load() != 0;
}

}  // namespace

int joinFiles(const RunRequest& request, Report* report) {
  const char* outputPath = request.outputPath;
  // Standard output and standard error are files the tool writes too. Any
  // line of the report that went into an input or into the output would
  // land in a recording: each is asked, by the identity rule of platform/files.h
  // (maybeSameFile), before anything is opened for writing.
  StandardStream standardOutput{stdout, false, {}};
  standardOutput.known = identifyStandardOutput(&standardOutput.identity);
  StandardStream standardError{stderr, false, {}};
  standardError.known = identifyStandardError(&standardError.identity);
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
  const bool inputsIdentified = (standardOutput.known && standardOutput.identity.regular) ||
                                (standardError.known && standardError.identity.regular) ||
                                outputExists;
  if (inputsIdentified) {
    for (std::size_t index = 0; index < request.inputCount; ++index) {
      inputs[index].known = identifyPath(request.inputPaths[index], &inputs[index].identity);
    }
  }
  // The output is standard output itself (/dev/stdout, /dev/fd/1, or the
  // file the shell opened by its name): the joined stream there holds GOPs
  // only, so the report goes to standard error, and the output is written
  // through the descriptor the shell gave, in its mode (`>>` appends).
  const bool outputIsStandardOutput =
      outputExists && standardOutput.known && sameIdentity(existingOutput, standardOutput.identity);
  const StandardStream& reportStream = outputIsStandardOutput ? standardError : standardOutput;
  // The input a stream leads into, or none.
  auto inputBehind = [&](const StandardStream& stream) -> const char* {
    if (!stream.known || !stream.identity.regular) return nullptr;
    for (std::size_t index = 0; index < request.inputCount; ++index) {
      if (inputs[index].known && maybeSameFile(inputs[index].identity, stream.identity)) {
        return request.inputPaths[index];
      }
    }
    return nullptr;
  };
  // Whether a stream leads into the output: a file or a pipe (a terminal
  // or /dev/null keeps nothing).
  auto leadsIntoOutput = [&](const StandardStream& stream) {
    return outputExists && stream.known && (stream.identity.regular || stream.identity.pipe) &&
           maybeSameFile(existingOutput, stream.identity);
  };
  // A refusal of a stream is printed where it lands in no recording:
  // standard error, else standard output. Where both lead into the files of
  // the run (`> out.m2t 2>&1`), the report's own stream takes the line that
  // refuses it only when it holds nothing yet (the file the shell has just
  // made, a pipe): a recording it holds is never written to. Else only the
  // status tells.
  auto refuse = [&](bool reportStreamRefused, const char* format, const char* path) {
    std::FILE* stream = nullptr;
    for (const StandardStream* candidate : {&standardError, &standardOutput}) {
      if (stream == nullptr && inputBehind(*candidate) == nullptr && !leadsIntoOutput(*candidate)) {
        stream = candidate->stream;
      }
    }
    const FileIdentity& own = reportStream.identity;
    if (stream == nullptr && reportStreamRefused && inputBehind(reportStream) == nullptr &&
        (own.pipe || (own.regular && own.size == 0))) {
      stream = reportStream.stream;
    }
    if (stream != nullptr) Report(stream).line(format, path);
    return kExitBadInput;
  };
  // Standard output into an input (`>> part1.m2t`), or the report's stream.
  if (const char* input = inputBehind(standardOutput)) {
    return refuse(false, "%s : input is the output file\n", input);
  }
  if (const char* input = inputBehind(reportStream)) {
    return refuse(false, "%s : input is the output file\n", input);
  }
  // The report into the output itself: standard error as the joined stream
  // (`/dev/stdout ... > out.m2t 2>&1`), or standard output as an output
  // named by a spelling of its own (a card's `OUT.M2T` and `out.m2t`).
  if (leadsIntoOutput(reportStream)) {
    return refuse(true, "%s : report is the output file\n", outputPath);
  }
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
    splicer.reset(new Splicer(request.limits, report, request.interruption));
  } catch (const std::bad_alloc&) {
    report->line("not enough memory\n");
    return kExitWriteError;
  }
  if (request.handleInterruptions) installInterruptHandlers();
  OutputFile output;
  const OutputOpened opened =
      outputIsStandardOutput ? output.openStandardOutput() : output.open(outputPath);
  if (opened != OutputOpened::kOpened) {
    // the open of a FIFO that no one reads, ended by an interruption
    if (interruptionAsked(request)) return kRunInterrupted;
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
  output.reserveRoom(inputBytes);
  const SpliceOutput target{&output, outputPath, output.cutWaitsForWriteBack()};
  int status = 0;
  for (std::size_t index = 0; index < request.inputCount && status == 0; ++index) {
    // the first failure decides the status; what was written stays
    status = splicer->spliceInput(request.inputPaths[index], target);
  }
  const bool closed = output.close();
  if (interruptionAsked(request)) {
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
