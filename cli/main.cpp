// gopjoin: joins MPEG-2 transport-stream files GOP by GOP.
//
//   gopjoin OUTPUT INPUT...
//
// The command line, from the arguments to the end of the process, is
// runCommandLine (command_line.h), with the splicer's own limits: the tool
// chooses each input's read path itself.
#include "cli/command_line.h"

#ifdef _WIN32

int wmain(int argc, wchar_t** argv) {
  return runWideCommandLine(argc, argv, SplicerLimits{});
}

#else

int main(int argc, char** argv) {
  return runCommandLine(argc, argv, SplicerLimits{});
}

#endif
