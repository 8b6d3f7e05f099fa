// gopjoin_forced_path: gopjoin with its read path forced, for the tests only
// (never installed, never in a package). It runs the tool's own command line
// (cli/command_line.h): the same usage lines, statuses, report streams,
// interruption handling and end by the signal, standard output as the
// output, and on Windows the same wide-character entry. Only the read path
// differs: each input takes the one that $GOPJOIN_TEST_READ_PATH names
// (where it applies; see chooseReadPath), instead of the tool's own choice.
// The tool itself reads no such variable and has no such option.
//
//   GOPJOIN_TEST_READ_PATH=BesideSearch gopjoin_forced_path OUTPUT INPUT...
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/command_line.h"

namespace {

// The names of the tests' variants (the prefixes of their names in CTest),
// each the read mode that forces its path.
struct ForcedPath {
  const char* name;
  ReadMode mode;
};
constexpr ForcedPath kForcedPaths[] = {
    {"WrittenThrough", ReadMode::kWriteThrough}, {"HoldingEnd", ReadMode::kWriteThroughHoldingEnd},
    {"BesideSearch", ReadMode::kWorker},         {"FromMemory", ReadMode::kSingleThread},
    {"Unseekable", ReadMode::kUnseekable},
};

// Exits with status 125 (no status of the tool's) when the variable names no
// path: a test must not run the tool's own choice by mistake.
SplicerLimits forcedLimits() {
  const char* name = std::getenv("GOPJOIN_TEST_READ_PATH");
  SplicerLimits limits;
  for (const ForcedPath& path : kForcedPaths) {
    if (name != nullptr && std::strcmp(name, path.name) == 0) {
      limits.readMode = path.mode;
      return limits;
    }
  }
  std::fprintf(stderr, "gopjoin_forced_path: GOPJOIN_TEST_READ_PATH is '%s', not one of:",
               name != nullptr ? name : "");
  for (const ForcedPath& path : kForcedPaths) std::fprintf(stderr, " %s", path.name);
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
