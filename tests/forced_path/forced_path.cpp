// gopjoin_forced_path: gopjoin with its read path forced, for the tests only
// (never installed, never in a package). It runs the tool's own command line
// (cli/command_line.h): the same usage lines, statuses, report streams,
// interruption handling and end by the signal, standard output as the
// output, and on Windows the same wide-character entry. Only the read path
// differs: each input takes the one that $GOPJOIN_TEST_READ_PATH names
// (where it applies; see chooseReadPath), instead of the tool's own choice.
// The tool itself reads no such variable and has no such option.
//
//   GOPJOIN_TEST_READ_PATH=beside-search gopjoin_forced_path OUTPUT INPUT...
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/command_line.h"
#include "splicer/read_path.h"

namespace {

// Exits with status 125 (no status of the tool's) when the variable names no
// forced path: a test must not run the tool's own choice by mistake.
SplicerLimits forcedLimits() {
  const char* name = std::getenv("GOPJOIN_TEST_READ_PATH");
  SplicerLimits limits;
  if (name != nullptr && readModeNamed(name, &limits.readMode) &&
      limits.readMode != ReadMode::kAutomatic) {
    return limits;
  }
  std::fprintf(stderr, "gopjoin_forced_path: GOPJOIN_TEST_READ_PATH is '%s', not one of:",
               name != nullptr ? name : "");
  for (const NamedReadMode& named : kReadModes) {
    if (named.mode != ReadMode::kAutomatic) std::fprintf(stderr, " %s", named.name);
  }
  std::fprintf(stderr, "\n");
  std::exit(125);
}

}  // namespace

#ifdef _WIN32

int wmain(int argc, wchar_t** argv) {
  return runWideCommandLine(argc, argv, forcedLimits());
}

#else

int main(int argc, char** argv) {
  return runCommandLine(argc, argv, forcedLimits());
}

#endif
