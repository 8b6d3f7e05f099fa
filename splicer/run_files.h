// What a run asks of the files and of the machine, every call in one place:
// which file a name or a standard stream is, the inputs' opens and reads,
// the output's open, the standard streams the lines go to, and the
// machine's facts. The run (run.cpp) and the splicer (splice.cpp) ask only
// this, so that their tests hand in a fake (FakeFiles, testing.h) whose
// files live in memory and fail where a test says; PlatformFiles is the
// operating system's, and what the tool runs on.
//
// The joiner's thread (the run's own) makes every call but readInput,
// which the search thread makes too, for the input it searches beside the
// copies (through its window's reader, RunFilesReader in splice.cpp).
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <utility>

#include "splicer/output.h"
#include "splicer/platform/files.h"
#include "splicer/platform/interrupt.h"

class RunFiles {
 public:
  // Which file `path` names (see identifyPath in platform/files.h): false
  // when nothing is there, when it is a directory, or when it cannot be asked.
  virtual bool identifyPath(const char* path, FileIdentity* identity) = 0;
  // Which file standard output and standard error lead to: false when the
  // stream is closed or cannot be asked.
  virtual bool identifyStandardOutput(FileIdentity* identity) = 0;
  virtual bool identifyStandardError(FileIdentity* identity) = 0;

  // Whether openInput would open `path` now (see inputOpens).
  virtual bool inputOpens(const char* path) = 0;
  // Opens an existing file for reading; `interruption` ends an open that
  // waits (a FIFO's). False when it does not open.
  virtual bool openInput(const char* path, InputFile* file, Interruption interruption) = 0;
  // Reads on from where the last read ended, as readInputFile does.
  virtual long long readInput(InputFile* file, unsigned char* destination,
                              std::size_t capacity) = 0;
  // Closes an input; one that is not open is left as it is.
  virtual void closeInput(InputFile* file) = 0;

  // Opens the run's one output, by its name (created, or emptied) or as
  // standard output itself (written from where it stands): `*output` is it
  // when the answer is kOpened, and lives as long as these files do. It is
  // closed through Output::close.
  virtual OutputOpened openOutput(const char* path, Interruption interruption, Output** output) = 0;
  virtual OutputOpened openStandardOutput(Interruption interruption, Output** output) = 0;

  // The streams behind standard output and standard error, where the lines
  // that are not the report's go (a refusal of a standard stream, the
  // report once the output is standard output).
  virtual std::FILE* standardOutput() = 0;
  virtual std::FILE* standardError() = 0;

  // Whether an input can be read on one thread while another copies from it
  // by offset (see canReadBesideCopies).
  virtual bool canReadBesideCopies() = 0;
  // How many processors the process may run on (at least 1).
  virtual unsigned usableProcessors() = 0;

 protected:
  ~RunFiles() = default;
};

// The operating system's files, each call the platform's own (platform/).
class PlatformFiles final : public RunFiles {
 public:
  // `outputOpened` is called once the output is open, before anything is
  // written to it (the fuzz target's hook, see RunRequest).
  explicit PlatformFiles(std::function<void(OutputFile*)> outputOpened = {})
      : outputOpened_(std::move(outputOpened)) {}

  bool identifyPath(const char* path, FileIdentity* identity) override;
  bool identifyStandardOutput(FileIdentity* identity) override;
  bool identifyStandardError(FileIdentity* identity) override;
  bool inputOpens(const char* path) override;
  bool openInput(const char* path, InputFile* file, Interruption interruption) override;
  long long readInput(InputFile* file, unsigned char* destination, std::size_t capacity) override;
  void closeInput(InputFile* file) override;
  OutputOpened openOutput(const char* path, Interruption interruption, Output** output) override;
  OutputOpened openStandardOutput(Interruption interruption, Output** output) override;
  std::FILE* standardOutput() override { return stdout; }
  std::FILE* standardError() override { return stderr; }
  bool canReadBesideCopies() override;
  unsigned usableProcessors() override;

 private:
  // The output, once it is open, handed to the caller.
  OutputOpened handOver(OutputOpened opened, Output** output);

  std::function<void(OutputFile*)> outputOpened_;
  OutputFile output_;
};
