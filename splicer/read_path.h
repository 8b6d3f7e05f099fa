// Which way an input is read, chosen from what is known about the input, the
// output and the machine before the first byte is read.
#pragma once

#include <cstdint>

// What the caller asks for. kAutomatic is the tool's choice (see
// chooseReadPath); the others are for tests and the benchmark, kUnseekable
// reading a seekable input as if it were a pipe.
// kWriteThroughHoldingEnd is kWriteThrough as an output whose cuts wait for
// its write-back gets it (see ReadPlan::holdsFinalGops).
enum class ReadMode {
  kAutomatic,
  kWriteThrough,
  kWriteThroughHoldingEnd,
  kWorker,
  kSingleThread,
  kUnseekable
};

// The read paths:
// - kWrittenThrough: on one thread, a block at a time, each block written to
//   the output as soon as its packets are tested, before the GOP it belongs
//   to is known to be complete; the output is cut back to its last whole GOP
//   when the GOP is not (a regular-file input and an output that can be cut);
// - kBesideSearch: searched by a worker thread while the joiner copies the
//   GOPs by offset (a regular-file input longer than one of the search's
//   reads, where the platform allows it);
// - kFromMemory: on one thread, each GOP written from the GOP buffer once its
//   end is known (what a pipe input and an output that cannot be cut get).
enum class ReadPath { kWrittenThrough, kBesideSearch, kFromMemory };

struct ReadFacts {
  ReadMode mode = ReadMode::kAutomatic;
  bool inputIsSeekable = false;        // a regular file: a stretch can be read again by offset
  bool outputCanCut = false;           // a regular file: it can be cut back to its commit point
  bool outputTakesWritesBest = false;  // see outputTakesWritesBest() in platform/files.h
  bool outputCutWaitsForWriteBack = false;  // see outputCutWaitsForWriteBack() in platform/files.h
  bool canReadBesideCopies = false;         // see canReadBesideCopies() in platform/files.h
  unsigned processors = 1;                  // processors the process may run on
  std::uint64_t inputSize = ~std::uint64_t{0};  // bytes, when known
  // The worker's search reads this much at a time: an input no longer than
  // that is searched in one read, before any copy could start beside it.
  std::uint64_t searchRead = 0;
};

struct ReadPlan {
  ReadPath path;
  // A GOP longer than the GOP buffer is read again by offset; false for a
  // pipe and for kUnseekable, which then end it as too long.
  bool inputCanBeReread;
  // Written through, the final GOPs (from the first that starts within the
  // GOP buffer's length, or twice the longest GOP's, of the input's end as
  // its size was at the start) are held whole and written once their end is
  // known, so that the input's final stretch is never written and the output
  // is not cut at the input's end: for an output whose cuts wait for its
  // write-back (which also finishes the GOP under way when interrupted,
  // see GopLedger::stopsNow). Only a final stretch longer than that, a bad
  // packet or an error still needs a cut there.
  bool holdsFinalGops = false;
};

ReadPlan chooseReadPath(const ReadFacts& facts);
