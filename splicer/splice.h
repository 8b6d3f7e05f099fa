// Input splicing: the complete GOPs of one input, appended to the output.
//
// A GOP is a GOP header packet and every packet after it up to, not
// including, the next GOP header packet. The packets in front of an input's
// first GOP header packet are skipped and the stretch from its last one to the
// end of the input is never written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "splicer/file.h"

constexpr std::size_t kGopBufferSize = 10485760;
constexpr int kExitBadInput = 10;
constexpr int kExitWriteError = 5;

// The stretch of the input being searched. Where GOPs are written from it
// (pipes, and platforms without a worker thread) it holds the GOP being read,
// from its header packet on, for as long as it fits; a longer GOP is read
// again from the input when it is complete.
extern unsigned char gGopBuffer[kGopBufferSize];
extern InputFile gInputFile;

// Where the one-line messages go; standard output unless set.
extern std::FILE* gReportStream;

// Prints one message line of the report.
void report(const char* format, ...)
#if defined(__GNUC__) || defined(__clang__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Splices one input: opens it, reports every GOP header packet it finds,
// writes every complete GOP to `outputStream` and closes it. Returns 0 when
// the input ended normally; otherwise its message has been printed and the
// result is the exit status that ends the run (kExitBadInput or
// kExitWriteError). `outputPath` is used only in the write error message.
int spliceInput(const char* inputPath, const char* outputPath, OutputFile* outputStream);
