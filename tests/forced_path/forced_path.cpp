// gopjoin_forced_path: gopjoin with its read path forced, for the tests only
// (never installed, never in a package). It runs the tool's own command line
// (cli/command_line.h): the same usage lines, statuses, report streams,
// interruption handling and end by the signal, standard output as the
// output, and on Windows the same wide-character entry. Only the read path
// differs: each input takes the one that $GOPJOIN_TEST_READ_PATH names
// (where it applies; see chooseReadPath), instead of the tool's own choice.
// The tool itself reads no such variable and has no such option.
//
// Where $GOPJOIN_TEST_PATH_LOG names a file, each input read adds a line to
// it, never to the tool's own streams (which the tests compare byte for
// byte), so that a test learns whether its forced path was taken. The
// fields, apart by tabs: the input as named; "file" or "stream" (not a
// regular file) "to" "file" or "stream" (an output that cannot be cut
// back); the path it ended on (nameOf(ReadPath)); and why that is not the
// path the mode forces: the plan's fallback, or "went on from memory
// because ..." (empty when it is the forced path); and how its copies by
// offset went, "in the kernel" or "by read and write" (empty where it made
// none), as `cp --debug` tells which copy ran.
//
//   GOPJOIN_TEST_READ_PATH=beside-search gopjoin_forced_path OUTPUT INPUT...
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/command_line.h"
#include "splicer/read_path.h"

namespace {

// The file $GOPJOIN_TEST_PATH_LOG names; nullptr where no log is kept.
const char* pathLogName() {
  const char* name = std::getenv("GOPJOIN_TEST_PATH_LOG");
  return name != nullptr && *name != '\0' ? name : nullptr;
}

// Appends a line to the path log for each input. A line that cannot be
// written ends the process with status 125: a test must not pass on a log
// it could not keep. It has no state of its own, so nothing of it is used
// before an input is read: UndefinedBehaviorSanitizer checks an object's
// type at its first use with descriptors of its own, which a run under a
// tight limit on descriptors does not have to spare.
class PathLog final : public ReadPathObserver {
 public:
  void inputRead(const char* inputPath, const ReadFacts& facts, const ReadPlan& plan,
                 const PathTaken& taken) override {
    const char* path = pathLogName();
    std::FILE* log = std::fopen(path, "a");
    const bool wentOn = taken.wentOnBecause != nullptr;
    const char* why = wentOn ? taken.wentOnBecause : plan.fallback != nullptr ? plan.fallback : "";
    const bool written =
        log != nullptr &&
        std::fprintf(log, "%s\t%s to %s\t%s\t%s%s\t%s\n", inputPath,
                     facts.inputIsSeekable ? "file" : "stream", facts.outputCanCut ? "file" : "stream",
                     nameOf(taken.path), wentOn ? "went on from memory because " : "", why,
                     taken.copies != nullptr ? taken.copies : "") > 0;
    if (log == nullptr || std::fclose(log) != 0 || !written) {
      std::fprintf(stderr, "gopjoin_forced_path: cannot add to the path log %s\n", path);
      std::_Exit(125);
    }
  }
};

// Exits with status 125 (no status of the tool's) when the variable names no
// forced path: a test must not run the tool's own choice by mistake. The
// path log, when one is kept, is told how each input was read.
SplicerLimits forcedLimits(ReadPathObserver* log) {
  const char* name = std::getenv("GOPJOIN_TEST_READ_PATH");
  SplicerLimits limits;
  if (name != nullptr && readModeNamed(name, &limits.readMode) &&
      limits.readMode != ReadMode::kAutomatic) {
    if (pathLogName() != nullptr) limits.pathObserver = log;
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
  PathLog log;
  return runWideCommandLine(argc, argv, forcedLimits(&log));
}

#else

int main(int argc, char** argv) {
  PathLog log;
  return runCommandLine(argc, argv, forcedLimits(&log));
}

#endif
