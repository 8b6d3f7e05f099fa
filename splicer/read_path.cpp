#include "splicer/read_path.h"

ReadPlan chooseReadPath(const ReadFacts& facts) {
  const bool seekable = facts.inputIsSeekable && facts.mode != ReadMode::kUnseekable;
  const bool regularToRegular = seekable && facts.outputCanCut;
  // A regular-file input into a regular-file output: with a processor to
  // spare, the search beside in-kernel copies is the faster, unless the
  // output's file system takes large writes better; on one processor,
  // writing each block through from the buffer it was read into costs least
  // (see doc/benchmark.md). Into an output whose cuts wait for its
  // write-back, the GOPs near the input's end are held whole, so that it is
  // not cut at the end; that needs the input's size. Anything else is written
  // from memory, GOP by GOP: a pipe cannot be read twice, and an output that
  // cannot be cut back can only take whole GOPs. An input that the search
  // reads in one go gains nothing from a worker: it is written through.
  const bool workerFits = facts.canReadBesideCopies && facts.processors > 1 &&
                          !(regularToRegular && facts.outputTakesWritesBest) &&
                          facts.inputSize > facts.searchRead;
  const bool sizeKnown = facts.inputSize != ~std::uint64_t{0};
  switch (facts.mode) {
    case ReadMode::kAutomatic:
      if (regularToRegular && !workerFits && (!facts.outputCutWaitsForWriteBack || sizeKnown)) {
        return ReadPlan{ReadPath::kWrittenThrough, true, facts.outputCutWaitsForWriteBack};
      }
      if (regularToRegular && workerFits) return ReadPlan{ReadPath::kBesideSearch, true};
      break;
    case ReadMode::kWriteThrough:
      if (regularToRegular) return ReadPlan{ReadPath::kWrittenThrough, true};
      break;
    case ReadMode::kWriteThroughHoldingEnd:
      if (regularToRegular && sizeKnown) return ReadPlan{ReadPath::kWrittenThrough, true, true};
      break;
    case ReadMode::kWorker:
      if (seekable && facts.canReadBesideCopies) return ReadPlan{ReadPath::kBesideSearch, true};
      break;
    case ReadMode::kSingleThread:
    case ReadMode::kUnseekable:
      break;
  }
  return ReadPlan{ReadPath::kFromMemory, seekable};
}
