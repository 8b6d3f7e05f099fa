#include "splicer/report.h"

#include <cstdarg>

#include "splicer/platform/console.h"

void Report::line(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  printReport(stream_, format, arguments);
  va_end(arguments);
}

void Report::writeError(const char* outputPath) {
  line("file write error : %s\n", outputPath);
}

void Report::cutError(const char* outputPath, bool inUse) {
  if (inUse) {
    line("file is in use, not cut back : %s\n", outputPath);
  } else {
    writeError(outputPath);
  }
}
