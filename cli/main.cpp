// gopjoin: joins MPEG-2 transport-stream files GOP by GOP.
//
//   gopjoin OUTPUT INPUT...
//
// Tests the arguments, creates the output, splices the inputs into it in
// order and ends the run with the status of the first failure, or 0.
#include "splicer/file.h"
#include "splicer/splice.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <vector>
#endif

OutputFile gOutputFile;

namespace {

// The run itself, the same on every platform. Paths are UTF-8.
int joinFiles(int argc, char** argv) {
  prepareProcess();
  if (argc < 3) {
    report("This program connects some m2t files per GOP.\n");
    report("usage: [outputfile] [inputfile1] [inputfile2] ...\n");
    return kExitBadInput;
  }
  const char* outputPath = argv[1];
  if (!openOutputFile(outputPath, &gOutputFile)) {
    report("file cannot create : %s\n", outputPath);
    return kExitWriteError;
  }
  for (int argument = 2; argument < argc; ++argument) {
    int status = spliceInput(argv[argument], outputPath, &gOutputFile);
    if (status != 0) {
      // what was written stays; the first failure decides the status
      closeOutputFile(&gOutputFile);
      return status;
    }
  }
  if (!closeOutputFile(&gOutputFile)) {
    report("file write error : %s\n", outputPath);
    return kExitWriteError;
  }
  return 0;
}

}  // namespace

#ifdef _WIN32

// mingw-w64's runtime expands wildcards in the arguments unless told not to;
// `*.m2t` must reach the program as typed.
extern "C" {
int _dowildcard = 0;
}

// The arguments in UTF-16, as the user typed them, whatever the code page;
// each is turned into UTF-8 once.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments(static_cast<std::size_t>(argc));
  std::vector<char*> utf8Argv(static_cast<std::size_t>(argc) + 1, nullptr);
  for (int index = 0; index < argc; ++index) {
    std::string& argument = arguments[static_cast<std::size_t>(index)];
    int size = ::WideCharToMultiByte(CP_UTF8, 0, argv[index], -1, nullptr, 0, nullptr, nullptr);
    if (size > 0) {
      argument.resize(static_cast<std::size_t>(size));
      ::WideCharToMultiByte(CP_UTF8, 0, argv[index], -1, &argument[0], size, nullptr, nullptr);
      argument.resize(static_cast<std::size_t>(size) - 1);  // the terminating zero
    }
    utf8Argv[static_cast<std::size_t>(index)] = &argument[0];
  }
  return joinFiles(argc, utf8Argv.data());
}

#else

int main(int argc, char** argv) {
  return joinFiles(argc, argv);
}

#endif
