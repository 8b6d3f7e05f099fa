#include "splicer/safety.h"

#include "splicer/report.h"

namespace {

class Checker {
 public:
  Checker(const RunFacts& facts, bool outputIsStandardOutput)
      : facts_(facts), outputIsStandardOutput_(outputIsStandardOutput) {}

  // The input a stream leads into, or none.
  const char* inputBehind(const NamedFile& stream) const {
    if (!stream.known || !(stream.identity.regular || stream.identity.blockDevice)) return nullptr;
    for (std::size_t index = 0; index < facts_.inputCount; ++index) {
      const NamedFile& input = facts_.inputs[index];
      if (input.known && maybeSameFile(input.identity, stream.identity)) {
        return facts_.inputPaths[index];
      }
    }
    return nullptr;
  }

  // Whether a stream leads into the output: a file, a block device or a
  // pipe (a terminal or /dev/null keeps nothing).
  bool leadsIntoOutput(const NamedFile& stream) const {
    const FileIdentity& into = stream.identity;
    return facts_.output.known && stream.known && (into.regular || into.blockDevice || into.pipe) &&
           maybeSameFile(facts_.output.identity, into);
  }

  // A refusal of a stream is printed where it lands in no recording:
  // standard error, else standard output. Where both lead into the files of
  // the run (`> out.m2t 2>&1`), the report's own stream takes the line that
  // refuses it only when it holds nothing yet (the file the shell has just
  // made, a pipe): a recording it holds is never written to. Else only the
  // status tells.
  RunCheck refuseStream(Refusal refusal, const char* path, const NamedFile& reportStream,
                        bool reportStreamRefused) const {
    RunCheck check = refuse(refusal, path);
    check.reportOnStandardError = false;
    check.stream = RefusalStream::kNowhere;
    if (landsInNoRecording(facts_.standardError)) {
      check.stream = RefusalStream::kStandardError;
    } else if (landsInNoRecording(facts_.standardOutput)) {
      check.stream = RefusalStream::kStandardOutput;
    } else {
      const FileIdentity& own = reportStream.identity;
      if (reportStreamRefused && inputBehind(reportStream) == nullptr &&
          (own.pipe || (own.regular && own.size == 0))) {
        check.stream = &reportStream == &facts_.standardError ? RefusalStream::kStandardError
                                                              : RefusalStream::kStandardOutput;
      }
    }
    return check;
  }

  // The run goes on, or is refused by a line of the report from here on
  // (see reportOnStandardError).
  RunCheck goOn() const {
    RunCheck check;
    check.outputIsStandardOutput = outputIsStandardOutput_;
    check.reportOnStandardError = outputIsStandardOutput_;
    return check;
  }
  RunCheck refuse(Refusal refusal, const char* path) const {
    RunCheck check = goOn();
    check.refusal = refusal;
    check.path = path;
    check.status = kExitBadInput;
    return check;
  }

 private:
  bool landsInNoRecording(const NamedFile& stream) const {
    return inputBehind(stream) == nullptr && !leadsIntoOutput(stream);
  }

  const RunFacts& facts_;
  const bool outputIsStandardOutput_;
};

}  // namespace

RunCheck checkRun(const RunFacts& facts, RunCostlyFacts& costly) {
  const NamedFile& output = facts.output;
  // Standard output and standard error are files the tool writes too. Any
  // line of the report that went into an input or into the output would
  // land in a recording: each is asked, by the identity rule of
  // platform/files.h (maybeSameFile), before anything is opened for writing.
  // The output may be standard output itself: the joined stream there holds
  // GOPs only, so the report goes to standard error.
  const bool outputIsStandardOutput = output.known && facts.standardOutput.known &&
                                      sameIdentity(output.identity, facts.standardOutput.identity);
  const Checker checker(facts, outputIsStandardOutput);
  const NamedFile& reportStream =
      outputIsStandardOutput ? facts.standardError : facts.standardOutput;
  // Standard output into an input (`>> part1.m2t`), or the report's stream.
  if (const char* input = checker.inputBehind(facts.standardOutput)) {
    return checker.refuseStream(Refusal::kInputIsOutput, input, reportStream, false);
  }
  if (const char* input = checker.inputBehind(reportStream)) {
    return checker.refuseStream(Refusal::kInputIsOutput, input, reportStream, false);
  }
  // The report into the output itself: standard error as the joined stream
  // (`/dev/stdout ... > out.m2t 2>&1`), or standard output as an output
  // named by a spelling of its own (a card's `OUT.M2T` and `out.m2t`).
  if (checker.leadsIntoOutput(reportStream)) {
    return checker.refuseStream(Refusal::kReportIsOutput, facts.outputPath, reportStream, true);
  }
  // From here on a refusal is a line of the report, on standard error where
  // the output is standard output.
  //
  // An existing output is emptied when it is opened: an input that is that
  // very file, however it is named, would be lost. Nothing is touched then.
  if (output.known) {
    for (std::size_t index = 0; index < facts.inputCount; ++index) {
      const NamedFile& input = facts.inputs[index];
      if (input.known && maybeSameFile(input.identity, output.identity)) {
        return checker.refuse(Refusal::kInputIsOutput, facts.inputPaths[index]);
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
  for (std::size_t index = 0; index < facts.inputCount; ++index) {
    const NamedFile& input = facts.inputs[index];
    bool opens = input.known;
    if (!opens || input.identity.regular) opens = costly.inputOpens(index);
    if (!opens) return checker.refuse(Refusal::kInputCannotOpen, facts.inputPaths[index]);
  }
  // An existing output that is a recording gopjoin did not write (the first
  // part, where the output was forgotten or named last, or parts dropped on
  // the program) is what the user came to keep: it is not emptied. Only a
  // regular file is asked: it is what the output's open empties. Standard
  // output is written from where it stands and empties nothing; a FIFO's or
  // a device's bytes are not there to be read again (a read takes them from
  // the pipe, a tape or a terminal), and a device is written over in place,
  // as the user named it.
  if (output.known && !outputIsStandardOutput && output.identity.regular &&
      output.identity.size > 0 && costly.outputStart() == OutputStart::kOtherRecording) {
    return checker.refuse(Refusal::kOtherRecording, facts.outputPath);
  }
  return checker.goOn();
}

const char* refusalFormat(Refusal refusal) {
  switch (refusal) {
    case Refusal::kInputIsOutput:
      return "%s : input is the output file\n";
    case Refusal::kReportIsOutput:
      return "%s : report is the output file\n";
    case Refusal::kInputCannotOpen:
      return "file cannot open : %s\n";
    case Refusal::kOtherRecording:
      return "%s : not emptied: a recording that gopjoin did not write\n";
    case Refusal::kNone:
      break;
  }
  return "";  // the run goes on: no line
}
