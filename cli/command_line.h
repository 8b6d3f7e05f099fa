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
// ended it. `startedFromExplorer`: Explorer passes the files dropped on the
// tool, or sent to it, as they are, so the first of them would be emptied as
// the output; an output that exists is refused then.
int runCommandLine(int argc, char** argv, const SplicerLimits& limits,
                   bool startedFromExplorer = false);

#ifdef _WIN32
// The command line as wmain gets it, in UTF-16 as the user typed it,
// whatever the code page: each argument is turned into UTF-8 once. A run
// that Explorer started empties no existing output, and its window stays
// open to be read.
int runWideCommandLine(int argc, wchar_t** argv, const SplicerLimits& limits);
#endif
