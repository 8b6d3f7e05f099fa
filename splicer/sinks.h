// The read paths' sinks: what the joiner does with the events of one input's
// search, the sinks of each read path (see read_path.h), in sinks.cpp beside
// the one dispatch declared here, which builds the scanner and the sink of
// the path an input's plan names and runs its search. A sink on the thread
// that searches (written through, from memory: the joiner's own) also
// answers the scanner's hooks; beside the search the work is split in two,
// the search thread's feeder putting the events into the queue and the
// joiner's sink taking them out. doc/building.md says how to add a path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "splicer/gop_ledger.h"
#include "splicer/limits.h"
#include "splicer/output.h"
#include "splicer/packet_scanner.h"
#include "splicer/platform/files.h"
#include "splicer/platform/interrupt.h"
#include "splicer/read_path.h"
#include "splicer/search_event.h"
#include "splicer/search_worker.h"

// The event queue's room: its ring, and what the joiner takes from it at
// once, `length` events each.
struct EventRoom {
  SearchEvent* ring;
  SearchEvent* taken;
  std::size_t length;
};

// What the thread that searches an input uses, and no other: the joiner
// itself where the path writes as it searches, the search thread beside the
// copies (handed to it in its task).
struct SearchParts {
  InputReader* reader;  // the input's bytes in order
  GopBuffer gopBuffer;
};

// What one input is joined with: the splicer's parts, lent for the input.
struct JoinParts {
  SearchParts search;
  // the joiner's
  InputFile* input;         // the same input, for copies by offset
  std::uint64_t inputSize;  // its length when it was opened, or kUnknownSize
  Output* output;
  GopLedger* ledger;
  CopyScratch scratch;   // for copies the kernel cannot make
  EventRoom events;      // for the queue beside the search
  SearchWorker* worker;  // the run's search thread: it runs() where the plan is kBesideSearch
  // read by both
  Interruption interruption;  // the run's interruption request
  const SplicerLimits* limits;
};

// Joins the input the way `plan` says, up to its end or the failure that
// ends it (the ledger's status): builds the scanner and the sink of the
// plan's path, runs the search, and for kBesideSearch hands the search to
// the run's search thread while this one copies.
void joinInput(const ReadPlan& plan, const JoinParts& parts);
