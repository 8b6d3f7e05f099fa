// The tool's command line; see command_line.h.
#include "cli/command_line.h"

#include <cstdio>

#include "splicer/platform/interrupt.h"
#include "splicer/platform/process.h"
#include "splicer/report.h"
#include "splicer/run.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <vector>

#include "splicer/platform/console_win32.h"
#endif

int runCommandLine(int argc, char** argv, const SplicerLimits& limits) {
  prepareProcess();
  Report report(stdout);
  if (argc < 3) {
    report.line("This program connects some m2t files per GOP.\n");
    report.line("usage: [outputfile] [inputfile1] [inputfile2] ...\n");
    return kExitBadInput;
  }
  RunRequest request;
  request.outputPath = argv[1];
  request.inputPaths = argv + 2;
  request.inputCount = static_cast<std::size_t>(argc - 2);
  request.limits = limits;
  // the one read of the process's request: below here the run reads it
  // through request.interruption
  request.interruption = Interruption(interruptRequest());
  request.handleInterruptions = true;
  const int status = joinFiles(request, &report);
  if (status == kRunInterrupted) endAsInterrupted(request.interruption.signal());
  return status;
}

#ifdef _WIN32

// mingw-w64's runtime expands wildcards in the arguments unless told not to;
// `*.m2t` must reach the program as typed. The runtime of every program that
// runs this command line reads it from here.
extern "C" {
int _dowildcard = 0;
}

namespace {

// An argument in UTF-8. One that is not valid UTF-16 (a lone surrogate,
// which NTFS names may hold and UTF-8 cannot) keeps each lone surrogate in
// its generalised UTF-8 form, ED A0..BF 80..BF: no file is opened by that
// name, so the user is told it cannot be opened rather than given another
// file, and the report shows the name with U+FFFD in its place.
std::string toUtf8(const wchar_t* argument) {
  std::string text;
  int size = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, argument, -1, nullptr, 0, nullptr,
                                   nullptr);
  if (size > 0) {
    text.resize(static_cast<std::size_t>(size));
    ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, argument, -1, &text[0], size, nullptr,
                          nullptr);
    text.resize(static_cast<std::size_t>(size) - 1);  // the terminating zero
    return text;
  }
  for (const wchar_t* unit = argument; *unit != 0; ++unit) {
    unsigned long code = static_cast<unsigned long>(*unit);
    if (code >= 0xD800 && code <= 0xDBFF && unit[1] >= 0xDC00 && unit[1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<unsigned long>(*++unit) - 0xDC00);
    }
    if (code < 0x80) {
      text += static_cast<char>(code);
    } else if (code < 0x800) {
      text += static_cast<char>(0xC0 | (code >> 6));
      text += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      text += static_cast<char>(0xE0 | (code >> 12));
      text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      text += static_cast<char>(0xF0 | (code >> 18));
      text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return text;
}

}  // namespace

int runWideCommandLine(int argc, wchar_t** argv, const SplicerLimits& limits) {
  std::vector<std::string> arguments(static_cast<std::size_t>(argc));
  std::vector<char*> utf8Argv(static_cast<std::size_t>(argc) + 1, nullptr);
  for (int index = 0; index < argc; ++index) {
    std::string& argument = arguments[static_cast<std::size_t>(index)];
    argument = toUtf8(argv[index]);
    utf8Argv[static_cast<std::size_t>(index)] = &argument[0];
  }
  // Alone on its console, the tool has a window of its own, which closes
  // with the process (parts dropped on it, a shortcut, the Run box): the
  // report is held there to be read. Parts dropped on it reach it as its
  // names, the first as the output: the run keeps that part by what it
  // holds, a recording gopjoin did not write, whoever started the program.
  // The count alone is asked: a list too small for every process gets it.
  DWORD processes[2];
  const bool aloneOnConsole = ::GetConsoleProcessList(processes, 2) == 1;
  const int status = runCommandLine(argc, utf8Argv.data(), limits);
  // every line is shown before the process ends
  finishConsoleReport(INFINITE);
  if (aloneOnConsole) holdWindowForReading();
  return status;
}

#endif
