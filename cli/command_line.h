// The tool's command line, from the arguments to the end of the process:
//
//   gopjoin OUTPUT INPUT...
//
// gopjoin's main is this and nothing else. The tests' front end
// (tests/forced_path) runs the same with the read path forced, so that each
// path is tested with the tool's own usage lines, statuses, report streams
// and interruptions.
#pragma once

#include "splicer/splice.h"

// Tests the arguments (paths in UTF-8) and hands them to the run
// (splicer/run.h) with `limits`, which creates the output, splices the
// inputs into it in order and ends with the status of the first failure, or
// 0. An interrupted run ends the process as the interruption would have
// ended it.
int runCommandLine(int argc, char** argv, const SplicerLimits& limits);

#ifdef _WIN32
// The command line as wmain gets it, in UTF-16 as the user typed it,
// whatever the code page: each argument is turned into UTF-8 once. A run
// alone on its console (a window of its own, as Explorer and the Run box
// give it) holds that window open to be read.
int runWideCommandLine(int argc, wchar_t** argv, const SplicerLimits& limits);
#endif
