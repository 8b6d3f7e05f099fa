// The read paths' sinks: what the joiner does with the events of one input's
// search, one sink per read path (see read_path.h), and the one dispatch
// that builds an input's sink for the path its plan names and runs its
// search. A sink on the thread that searches (written through, from memory)
// also answers the scanner's hooks; beside the search the work is split in
// two, the search thread's feeder putting the events into the queue and the
// joiner's sink taking them out. doc/building.md says how to add a path.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "splicer/gop_ledger.h"
#include "splicer/limits.h"
#include "splicer/packet_scanner.h"
#include "splicer/platform/files.h"
#include "splicer/read_path.h"
#include "splicer/search_event.h"
#include "splicer/search_worker.h"

// What one input is joined with: the splicer's parts, lent for the input.
struct JoinParts {
  InputFile* input;
  OutputFile* output;
  GopLedger* ledger;
  Report* report;
  GopBuffer gopBuffer;  // the GOP buffer, for the thread that searches
  unsigned char* copyScratch;
  std::size_t copyScratchSize;
  // the event queue's ring, and room for what the joiner takes from it at
  // once: eventQueueLength events each
  SearchEvent* eventRing;
  SearchEvent* takenEvents;
  SearchWorker* worker;          // the run's search thread, which runs() where the plan says beside
  const std::atomic<int>* stop;  // the run's interruption request, or none
  const SplicerLimits* limits;
};

// Joins the input the way `plan` says, up to its end or the failure that
// ends it (the ledger's status).
void joinInput(const ReadPlan& plan, const JoinParts& parts);
