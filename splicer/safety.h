// Whether a run may touch its output, decided before anything is opened for
// writing: which of its names are the output, an input or a standard
// stream, whether every input opens, and whether the existing output is a
// recording gopjoin did not write. A pure function over what the platform
// answered (identities, by the rule of platform/files.h), so that each
// refusal and the stream its line goes to are tested as such; the run
// (run.cpp) asks the platform and acts on the answer.
#pragma once

#include <cstddef>

#include "splicer/output_start.h"
#include "splicer/platform/files.h"

// A name of the run, or a standard stream, as the platform identified it.
// `known`: a name was found and could be asked (the output: it exists); a
// stream is open and could be asked.
struct NamedFile {
  bool known = false;
  FileIdentity identity{};
};

// What is known before the run for the price of asking each name once.
struct RunFacts {
  const char* outputPath = nullptr;
  NamedFile output;
  NamedFile standardOutput;
  NamedFile standardError;
  const char* const* inputPaths = nullptr;
  const NamedFile* inputs = nullptr;
  std::size_t inputCount = 0;
};

// What costs something to learn: the check asks it only where the answer
// decides, in this order, and never after a refusal.
class RunCostlyFacts {
 public:
  // Whether input `index` opens for reading: it is opened and closed again.
  // Asked of a regular file and of a name that could not be asked, never of
  // a FIFO, whose open would wait for its writer, or of a device.
  virtual bool inputOpens(std::size_t index) = 0;
  // What the existing output's first bytes say of it (classifyOutputStart):
  // asked only of a regular file that is not empty and is not standard
  // output, the one kind the output's open empties.
  virtual OutputStart outputStart() = 0;

 protected:
  ~RunCostlyFacts() = default;
};

enum class Refusal {
  kNone,             // the run goes on
  kInputIsOutput,    // "INPUT : input is the output file"
  kReportIsOutput,   // "OUTPUT : report is the output file"
  kInputCannotOpen,  // "file cannot open : INPUT"
  kOtherRecording,   // "OUTPUT : not emptied: a recording that gopjoin did not write"
};

// Where a refusal's line goes. A refusal of a standard stream is printed
// where it lands in no recording, on a stream of its own choosing, or not
// at all; the others go to the run's report.
enum class RefusalStream { kReport, kStandardError, kStandardOutput, kNowhere };

struct RunCheck {
  Refusal refusal = Refusal::kNone;
  const char* path = nullptr;  // the name the refusal's line gives
  int status = 0;              // the run's status when refused, else 0
  RefusalStream stream = RefusalStream::kReport;
  // The output is standard output itself (/dev/stdout, /dev/fd/1, or the
  // file the shell opened by its name): it is written through the
  // descriptor the shell gave, in its mode.
  bool outputIsStandardOutput = false;
  // The report goes to standard error from here on: the output is standard
  // output, and no stream was refused.
  bool reportOnStandardError = false;
};

RunCheck checkRun(const RunFacts& facts, RunCostlyFacts& costly);

// The line of a refusal, a format for its one path.
const char* refusalFormat(Refusal refusal);
