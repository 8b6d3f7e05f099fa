#include "splicer/run.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "splicer/output_start.h"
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

// Whether the regular file at `path` begins as a transport stream that
// gopjoin did not write (see output_start.h): one read of its first bytes.
// One that cannot be read cannot be told, and is emptied as before.
bool readsAsOtherRecording(const char* path) {
  InputFile file{};
  if (!openInputFile(path, &file)) return false;
  unsigned char start[kOutputStartBytes];
  std::size_t count = 0;
  while (count < sizeof start) {
    const long long got = readInputFile(&file, start + count, sizeof start - count);
    if (got <= 0) break;
    count += static_cast<std::size_t>(got);
  }
  closeInputFile(&file);
  return classifyOutputStart(start, count) == OutputStart::kOtherRecording;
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
  // each input asked once, for the checks below and the room to reserve;
  // one that is not found is refused below, before the output is touched
  std::vector<InputIdentity> inputs;
  try {
    inputs.resize(request.inputCount);
  } catch (const std::bad_alloc&) {
    report->line("not enough memory\n");
    return kExitWriteError;
  }
  for (std::size_t index = 0; index < request.inputCount; ++index) {
    inputs[index].known = identifyPath(request.inputPaths[index], &inputs[index].identity);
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
    if (!stream.known || !(stream.identity.regular || stream.identity.blockDevice)) return nullptr;
    for (std::size_t index = 0; index < request.inputCount; ++index) {
      if (inputs[index].known && maybeSameFile(inputs[index].identity, stream.identity)) {
        return request.inputPaths[index];
      }
    }
    return nullptr;
  };
  // Whether a stream leads into the output: a file, a block device or a
  // pipe (a terminal or /dev/null keeps nothing).
  auto leadsIntoOutput = [&](const StandardStream& stream) {
    const FileIdentity& into = stream.identity;
    return outputExists && stream.known && (into.regular || into.blockDevice || into.pipe) &&
           maybeSameFile(existingOutput, into);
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
  // A run that cannot read one of its inputs was always going to fail: it
  // fails before the output is created or emptied (a typo, a pattern no
  // shell expanded, the output named last as cp takes it). Each regular
  // file is opened and closed again, which also finds one that is there but
  // refuses to be read; anything else (a FIFO, whose open would wait for its
  // writer, a device) is only found, its open left to its turn. A name that
  // could not be asked is opened as its turn would open it.
  for (std::size_t index = 0; index < request.inputCount; ++index) {
    const InputIdentity& input = inputs[index];
    bool opens = input.known;
    if (!opens || input.identity.regular) opens = inputOpens(request.inputPaths[index]);
    if (!opens) {
      report->line("file cannot open : %s\n", request.inputPaths[index]);
      return kExitBadInput;
    }
  }
  // An existing output that is a recording gopjoin did not write (the first
  // part, where the output was forgotten or named last, or parts dropped on
  // the program) is what the user came to keep: it is not emptied. Only a
  // regular file is asked: it is what the open below empties. Standard
  // output is written from where it stands and empties nothing; a FIFO's or
  // a device's bytes are not there to be read again (a read takes them from
  // the pipe, a tape or a terminal), and a device is written over in place,
  // as the user named it.
  if (outputExists && !outputIsStandardOutput && existingOutput.regular &&
      existingOutput.size > 0 && readsAsOtherRecording(outputPath)) {
    report->line("%s : not emptied: a recording that gopjoin did not write\n", outputPath);
    return kExitBadInput;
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
  for (const InputIdentity& input : inputs) {
    if (input.known && input.identity.regular) inputBytes += input.identity.size;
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
