#include "splicer/read_path.h"

namespace {

// `plan`, taken instead of the path the mode forces, for `why`.
ReadPlan fellBack(ReadPlan plan, const char* why) {
  plan.fallback = why;
  return plan;
}

}  // namespace

ReadPlan chooseReadPath(const ReadFacts& facts, CostlyFacts& costly) {
  const bool seekable = facts.inputIsSeekable && facts.mode != ReadMode::kUnseekable;
  const bool regularToRegular = seekable && facts.outputCanCut;
  const bool sizeKnown = facts.inputSize != ~std::uint64_t{0};
  const bool finishes = !facts.outputCanCut || facts.outputCutWaitsForWriteBack;
  const ReadPlan writtenThrough{ReadPath::kWrittenThrough, true, false, finishes};
  const ReadPlan holdingEnd{ReadPath::kWrittenThrough, true, true, true};
  const ReadPlan besideSearch{ReadPath::kBesideSearch, true, false, finishes};
  const ReadPlan fromMemory{ReadPath::kFromMemory, seekable, false, finishes};
  // where neither is a regular file, the input is named
  const char* notRegularToRegular = !seekable ? kFallbackInputNotRegular : kFallbackOutputCannotCut;
  switch (facts.mode) {
    case ReadMode::kAutomatic: {
      // A regular-file input into a regular-file output: with a processor to
      // spare, the search beside in-kernel copies is the faster, unless the
      // output's file system takes large writes better; on one processor,
      // writing each block through from the buffer it was read into costs
      // least (see doc/benchmark.md). An input that the search reads in one
      // go gains nothing from a search beside the copies: it is written
      // through. Into an output whose cuts wait for its write-back, the GOPs
      // near the input's end are held whole, so that it is not cut at the
      // end; that needs the input's size. Anything else is written from
      // memory, GOP by GOP: a pipe cannot be read twice, and an output that
      // cannot be cut back can only take whole GOPs.
      const bool searchBesideFits = regularToRegular && facts.canReadBesideCopies &&
                                    facts.processors > 1 && facts.inputSize > facts.searchRead;
      if (searchBesideFits && !costly.outputTakesWritesBest()) {
        if (costly.searchThreadRuns()) return besideSearch;
        // no thread to be had: the input is read on this one, from memory
        return fromMemory;
      }
      if (regularToRegular && !facts.outputCutWaitsForWriteBack) return writtenThrough;
      if (regularToRegular && sizeKnown) return holdingEnd;
      return fromMemory;
    }
    case ReadMode::kWrittenThrough:
      if (!regularToRegular) return fellBack(fromMemory, notRegularToRegular);
      return writtenThrough;
    case ReadMode::kWrittenThroughHoldingEnd:
      if (!regularToRegular) return fellBack(fromMemory, notRegularToRegular);
      if (!sizeKnown) return fellBack(fromMemory, kFallbackSizeUnknown);
      return holdingEnd;
    case ReadMode::kBesideSearch:
      if (!seekable) return fellBack(fromMemory, kFallbackInputNotRegular);
      if (!facts.canReadBesideCopies) return fellBack(fromMemory, kFallbackNoReadsBesideCopies);
      if (!costly.searchThreadRuns()) return fellBack(fromMemory, kFallbackNoSearchThread);
      return besideSearch;
    case ReadMode::kFromMemory:
    case ReadMode::kUnseekable:
      break;
  }
  return fromMemory;
}
