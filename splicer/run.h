// A run: the inputs joined into one output, in order, ended with one status.
// The tool, the benchmark's mode driver and the fuzz target all run this.
#pragma once

#include <cstddef>
#include <functional>

#include "splicer/platform/files.h"
#include "splicer/platform/interrupt.h"
#include "splicer/report.h"
#include "splicer/run_files.h"
#include "splicer/splice.h"

struct RunRequest {
  const char* outputPath = nullptr;
  const char* const* inputPaths = nullptr;
  std::size_t inputCount = 0;
  SplicerLimits limits;
  // The run's interruption request (see Splicer); by default never asked.
  Interruption interruption;
  // Installs the tool's interruption handlers once the run is known not to
  // touch an input, before the output is created.
  bool handleInterruptions = false;
  // Called once the output is open, before anything is written to it (the
  // fuzz target makes it refuse in-kernel copies there). With the
  // platform's files only.
  std::function<void(OutputFile*)> outputOpened;
  // What the run asks of the files and the machine; the platform's
  // (PlatformFiles) when none is given. A test hands in its fake.
  RunFiles* files = nullptr;
};

// Identifies the run's names and standard streams and asks the check
// (safety.h) whether the run may go on; then creates the output, splices the
// inputs into it in order up to the first failure, closes it and returns the
// status of the first failure, or 0. Every message goes to `report` (to the
// files' standard error when the output is standard output). kRunInterrupted
// when an interruption came: the output is closed at its commit point and
// the report flushed, for the caller to end as the interruption would have.
int joinFiles(const RunRequest& request, Report* report);
