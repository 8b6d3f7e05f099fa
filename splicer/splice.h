// Input splicing: the complete GOPs of one input, appended to the output.
//
// A GOP is a GOP header packet and every packet after it up to, not
// including, the next GOP header packet. The packets in front of an input's
// first GOP header packet are skipped, and the final stretch, from its last
// one to the end of the input, is never part of the output: written through,
// what was written of it is cut back (at the close) when the input ends.
//
// The splicer lives on the joiner's thread, the run's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "splicer/event_queue.h"
#include "splicer/gop_ledger.h"
#include "splicer/input_window.h"
#include "splicer/limits.h"
#include "splicer/offset_copier.h"
#include "splicer/platform/files.h"
#include "splicer/platform/interrupt.h"
#include "splicer/read_path.h"
#include "splicer/report.h"
#include "splicer/run_files.h"
#include "splicer/search_event.h"
#include "splicer/search_thread.h"

// The output as the splicer sees it: the file, its name (for the write
// error message only), and what is asked of its file system once per run.
struct SpliceOutput {
  Output* file;
  const char* path;
  bool cutWaitsForWriteBack;  // see Output::cutWaitsForWriteBack
};

// Joins inputs into one output, one input at a time. Holds what every
// input's splicing uses, sized once from its limits: the window over the
// GOP buffer, the offset copier and its scratch, the event queue, the
// ledger's room and the search thread, each restarted for the next input.
// The input file, its reader, its ledger and its path's loop (with its
// scanner) are the input's own.
class Splicer {
 public:
  // `files` opens and reads the inputs and tells what the machine allows
  // (asked once, here). `interruption` is the run's request (by default never
  // asked), polled between reads and copies and handed to the input's reads:
  // once it is asked the input ends with kRunInterrupted, the output at its
  // commit point.
  Splicer(const SplicerLimits& limits, Report* report, RunFiles* files,
          Interruption interruption = Interruption());
  // Closes an input that was the output (see spliceInput): the splicer is
  // destroyed after the output is closed.
  ~Splicer();
  Splicer(const Splicer&) = delete;
  Splicer& operator=(const Splicer&) = delete;

  // Splices one input: opens it, reports every GOP header packet it finds,
  // writes every complete GOP to `output` and closes it (unless it is the
  // output itself, refused: that stays open until the splicer goes). Before
  // it is read it is asked whether it may be the output as the output stands
  // then, by the identity rule of platform/files.h (maybeSameFile). Returns 0 when the
  // input ended normally; otherwise its message has been printed, the output
  // is back at its commit point, and the result is the exit status that ends
  // the run (kExitBadInput, kExitWriteError) or kRunInterrupted.
  int spliceInput(const char* inputPath, const SpliceOutput& output);

 private:
  bool interruptionAsked() const { return interruption_.asked(); }
  int spliceOpenInput(InputFile* input, const char* inputPath, const SpliceOutput& output);

  SplicerLimits limits_;
  Report* report_;
  RunFiles* files_;
  Interruption interruption_;
  // what the machine allows, asked once
  bool canReadBesideCopies_;
  unsigned processors_;
  SplicerSizes sizes_;
  // Left uninitialised: only the pages a join uses become resident. A page
  // more than its size, for where its bytes are placed.
  std::unique_ptr<unsigned char[]> gopBuffer_;
  InputWindow window_;
  OffsetCopier copier_;
  EventQueue queue_;
  std::unique_ptr<PendingGop[]> pendingGops_;
  // the run's search thread, started when the first input's choice asks
  // for it (Windows' copies read ahead on a thread of their own besides,
  // see platform/copy_ahead_win32.h, and so does its console's report)
  SearchThread searchThread_;
  // An input refused as the output stays open until the output is closed:
  // closing a descriptor of the output's file would drop the record lock
  // that the process holds on it (see OutputFile::open).
  InputFile heldInput_{};
  bool inputIsOutput_ = false;
};
