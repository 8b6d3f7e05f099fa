// gopjoin: joins MPEG-2 transport-stream files GOP by GOP.
//
//   gopjoin OUTPUT INPUT...
//
// Tests the arguments, creates the output, splices the inputs into it in
// order and ends the run with the status of the first failure, or 0.
#include <cstdio>
#include <memory>
#include <new>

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

namespace {

// The run itself, the same on every platform. Paths are UTF-8.
int joinFiles(int argc, char** argv) {
  prepareProcess();
  Report report(stdout);
  if (argc < 3) {
    report.line("This program connects some m2t files per GOP.\n");
    report.line("usage: [outputfile] [inputfile1] [inputfile2] ...\n");
    return kExitBadInput;
  }
  const char* outputPath = argv[1];
  // Standard output is a file the tool writes too. When it is one of the
  // inputs (`>> input`), however that is named, any line of the report would
  // land in that input: the run is refused, on standard error, before
  // anything is opened for writing.
  FileIdentity standardOutput;
  const bool knowStandardOutput = identifyStandardOutput(&standardOutput);
  if (knowStandardOutput && standardOutput.regular) {
    for (int argument = 2; argument < argc; ++argument) {
      FileIdentity input;
      if (identifyPath(argv[argument], &input) && maybeSameFile(input, standardOutput)) {
        Report(stderr).line("%s : input is the output file\n", argv[argument]);
        return kExitBadInput;
      }
    }
  }
  // The output is standard output itself (/dev/stdout, /dev/fd/1, or the
  // file the shell opened by its name): the joined stream there holds GOPs
  // only, so the report goes to standard error, and the output is written
  // through the descriptor the shell gave, in its mode (`>>` appends).
  FileIdentity existingOutput;
  const bool outputExists = identifyPath(outputPath, &existingOutput);
  const bool outputIsStandardOutput =
      outputExists && knowStandardOutput && sameIdentity(existingOutput, standardOutput);
  if (outputIsStandardOutput) report.setStream(stderr);
  // An existing output is emptied when it is opened: an input that is that
  // very file, however it is named, would be lost. Nothing is touched then.
  if (outputExists) {
    for (int argument = 2; argument < argc; ++argument) {
      FileIdentity input;
      if (identifyPath(argv[argument], &input) && maybeSameFile(input, existingOutput)) {
        report.line("%s : input is the output file\n", argv[argument]);
        return kExitBadInput;
      }
    }
  }
  // Every buffer of the run, before any file is created or emptied.
  std::unique_ptr<Splicer> splicer;
  try {
    splicer.reset(new Splicer(SplicerLimits{}, &report, &interruptRequest()));
  } catch (const std::bad_alloc&) {
    report.line("not enough memory\n");
    return kExitWriteError;
  }
  installInterruptHandlers();
  OutputFile output{};
  const bool opened = outputIsStandardOutput ? openStandardOutputAsOutput(&output)
                                             : openOutputFile(outputPath, &output);
  if (!opened) {
    // the open of a FIFO that no one reads, ended by an interruption
    if (interruptRequest().load() != 0) endAsInterrupted(interruptRequest().load());
    if (output.inUse) {
      report.line("file is in use : %s\n", outputPath);
    } else {
      report.line("file cannot create : %s\n", outputPath);
    }
    return kExitWriteError;
  }
  // at most every input whole
  std::uint64_t inputBytes = 0;
  for (int argument = 2; argument < argc; ++argument) inputBytes += regularFileSize(argv[argument]);
  reserveOutputSpace(&output, inputBytes);
  int status = 0;
  for (int argument = 2; argument < argc && status == 0; ++argument) {
    // the first failure decides the status; what was written stays
    status = splicer->spliceInput(argv[argument], outputPath, &output);
  }
  bool closed = closeOutputFile(&output);
  if (interruptRequest().load() != 0) {
    // the output holds whole GOPs only; every line printed is out whole
    std::fflush(report.stream());
    endAsInterrupted(interruptRequest().load());
  }
  if (!closed && status == 0) {
    report.writeError(outputPath);
    return kExitWriteError;
  }
  return status;
}

}  // namespace

#ifdef _WIN32

// mingw-w64's runtime expands wildcards in the arguments unless told not to;
// `*.m2t` must reach the program as typed.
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

// The arguments in UTF-16, as the user typed them, whatever the code page;
// each is turned into UTF-8 once.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments(static_cast<std::size_t>(argc));
  std::vector<char*> utf8Argv(static_cast<std::size_t>(argc) + 1, nullptr);
  for (int index = 0; index < argc; ++index) {
    std::string& argument = arguments[static_cast<std::size_t>(index)];
    argument = toUtf8(argv[index]);
    utf8Argv[static_cast<std::size_t>(index)] = &argument[0];
  }
  return joinFiles(argc, utf8Argv.data());
}

#else

int main(int argc, char** argv) {
  return joinFiles(argc, argv);
}

#endif
