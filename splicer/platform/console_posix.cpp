// The report on POSIX systems: the bytes as they are (see console.h).
#include "splicer/platform/console.h"

void printReport(std::FILE* stream, const char* format, std::va_list arguments) {
  std::vfprintf(stream, format, arguments);
}
