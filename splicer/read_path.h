// Which way an input is read, chosen from what is known about the input, the
// output and the machine before the first byte is read. Each path's loop is
// in a file of its own in paths/ (beside the search, two loops: the search
// thread's and the joiner's); doc/building.md says how to add a path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The read paths:
// - kWrittenThrough: on one thread, a block at a time, each block written to
//   the output as soon as its packets are tested, before the GOP it belongs
//   to is known to be complete; the output is cut back to its last whole GOP
//   when the GOP is not (a regular-file input and an output that can be cut);
// - kBesideSearch: searched by the run's search thread while the joiner
//   copies the GOPs by offset (a regular-file input longer than one of the
//   search's reads, where the platform allows it);
// - kFromMemory: on one thread, each GOP written from the GOP buffer once its
//   end is known (what a pipe input and an output that cannot be cut get).
enum class ReadPath { kWrittenThrough, kBesideSearch, kFromMemory };

// The path's name, as the tests' path log and the benchmark print it.
inline const char* nameOf(ReadPath path) {
  switch (path) {
    case ReadPath::kWrittenThrough:
      return "written-through";
    case ReadPath::kBesideSearch:
      return "beside-search";
    case ReadPath::kFromMemory:
      return "from-memory";
  }
  return "?";
}

// What the caller asks for. kAutomatic is the tool's own choice (see
// chooseReadPath); the others force a path, for tests and the benchmark only,
// by the path's own name, or one of two variations:
// kWrittenThroughHoldingEnd is kWrittenThrough as an output whose cuts wait
// for its write-back gets it (see ReadPlan::holdsFinalGops), kUnseekable
// kFromMemory with a seekable input read as if it were a pipe. The modes
// are listed once, in read_modes.def, in their order.
enum class ReadMode {
#define READ_MODE(mode, name) mode,
#include "splicer/read_modes.def"
#undef READ_MODE
};

// Every mode by the name the benchmark's splice_modes and the tests' forced
// front end take it by, in the order of read_modes.def.
struct NamedReadMode {
  ReadMode mode;
  const char* name;
};
inline constexpr NamedReadMode kReadModes[] = {
#define READ_MODE(mode, name) {ReadMode::mode, name},
#include "splicer/read_modes.def"
#undef READ_MODE
};
inline constexpr std::size_t kReadModeCount = sizeof kReadModes / sizeof kReadModes[0];

// The mode called `name`; false when there is none.
inline bool readModeNamed(const char* name, ReadMode* mode) {
  for (const NamedReadMode& named : kReadModes) {
    if (std::strcmp(named.name, name) == 0) {
      *mode = named.mode;
      return true;
    }
  }
  return false;
}
inline const char* nameOf(ReadMode mode) {
  for (const NamedReadMode& named : kReadModes) {
    if (named.mode == mode) return named.name;
  }
  return "?";
}

// What is known before the input is read, for nothing: asked once per run
// (the machine), when the files were opened, or of the limits.
struct ReadFacts {
  ReadMode mode = ReadMode::kAutomatic;
  bool inputIsSeekable = false;  // a regular file: a stretch can be read again by offset
  bool outputCanCut = false;     // a regular file: it can be cut back to its commit point
  bool outputCutWaitsForWriteBack = false;      // see OutputFile::cutWaitsForWriteBack
  bool canReadBesideCopies = false;             // see canReadBesideCopies() in platform/files.h
  unsigned processors = 1;                      // processors the process may run on
  std::uint64_t inputSize = ~std::uint64_t{0};  // bytes, when known
  // The search beside the copies reads this much at a time: an input no
  // longer than that is searched in one read, before any copy could start
  // beside it.
  std::uint64_t searchRead = 0;
};

// What costs something to learn: the choice asks it only where the answer
// can change the plan, and in this order.
class CostlyFacts {
 public:
  // See OutputFile::takesWritesBestFrom: system calls on the two
  // files, which count for an input of a few kB.
  virtual bool outputTakesWritesBest() = 0;
  // Whether the run's search thread runs: asking starts it where it has not
  // run yet (see SearchThread::runs). Where no thread can be had, the input
  // is read on one thread.
  virtual bool searchThreadRuns() = 0;

 protected:
  ~CostlyFacts() = default;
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
  // write-back. Only a final stretch longer than that, a bad packet or an
  // error still needs a cut there.
  bool holdsFinalGops;
  // Whether stopping inside a GOP costs, so that after an interruption the
  // GOP under way is finished (the rule: GopLedger::stopsNow): where the
  // output keeps what it took of it (it cannot be cut), where its cut waits
  // for its write-back, and so wherever the final GOPs are held.
  bool finishesInterruptedGop;
  // Why this is not the path the mode forces: one of the kFallback texts
  // below; nullptr when it is, and for kAutomatic, which forces nothing.
  const char* fallback = nullptr;
};

// Why a forced mode's path is not taken: the first three are the input's or
// the output's, the last two the machine's.
inline constexpr char kFallbackInputNotRegular[] = "the input is not a regular file";
inline constexpr char kFallbackOutputCannotCut[] = "the output cannot be cut back";
inline constexpr char kFallbackSizeUnknown[] = "the input's size is not known";
inline constexpr char kFallbackNoReadsBesideCopies[] = "no reads beside the copies here";
inline constexpr char kFallbackNoSearchThread[] = "the search thread cannot be had";

ReadPlan chooseReadPath(const ReadFacts& facts, CostlyFacts& costly);

// How an input was read in the end: the path it ended on, and
// why it left the plan's path for that one (nullptr when it never did).
// Written through goes on from memory for the rest of the input when the
// output refuses a write inside the GOP being read, when it shares the
// input's blocks, and from the final GOPs on when they are held whole.
struct PathTaken {
  ReadPath path;
  const char* wentOnBecause;
  // How its copies by offset went (kCopiedInKernel, kCopiedByReadAndWrite),
  // or nullptr where it made none: the kernel's copy falls back to reading
  // and writing where it cannot copy between the two files.
  const char* copies = nullptr;
};
inline constexpr char kCopiedInKernel[] = "in the kernel";
inline constexpr char kCopiedByReadAndWrite[] = "by read and write";

// Why written through went on from memory. The last is its own way where
// the plan holds the final GOPs (ReadPlan::holdsFinalGops).
inline constexpr char kWentOnRefusedWrite[] = "the output refused a write";
inline constexpr char kWentOnSharesBlocks[] = "the output shares the input's blocks";
inline constexpr char kWentOnFinalGopsHeld[] = "the final GOPs are held whole";

// Told how each input was read, once it is read (see SplicerLimits): the
// tests' front end writes it down, so that a variant learns whether its
// forced path was taken, and the benchmark's splice_modes prints it. Called
// on the joiner's thread.
class ReadPathObserver {
 public:
  virtual void inputRead(const char* inputPath, const ReadFacts& facts, const ReadPlan& plan,
                         const PathTaken& taken) = 0;

 protected:
  ~ReadPathObserver() = default;
};
