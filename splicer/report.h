// The report: one line per event, on standard output unless told otherwise,
// and the exit statuses a run ends with.
#pragma once

#include <cstdio>

constexpr int kExitBadInput = 10;
constexpr int kExitWriteError = 5;
// Not an exit status: the run was interrupted and ends as the interruption
// would have ended it, once the output is back at its commit point.
constexpr int kRunInterrupted = -1;

class Report {
 public:
  explicit Report(std::FILE* stream) : stream_(stream) {}
  void line(const char* format, ...)
#if defined(__GNUC__) || defined(__clang__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;
  // "file write error : OUTPUT": the output took less than it was given.
  void writeError(const char* outputPath);
  // The output could not be cut back: the write error, or, where another
  // program holds the file (`inUse`), "file is in use, not cut back".
  void cutError(const char* outputPath, bool inUse);
  void setStream(std::FILE* stream) {
    stream_ = stream;
  }
  std::FILE* stream() const {
    return stream_;
  }

 private:
  std::FILE* stream_;
};
