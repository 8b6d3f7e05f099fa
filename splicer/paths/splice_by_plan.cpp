// The one dispatch over the read paths (see paths.h).
#include "splicer/paths/paths.h"

// Runs the path that plan.path names and returns that path's own result, which may differ from the
// plan: spliceWrittenThrough reports kFromMemory when the input went on from memory.
PathTaken spliceByPlan(const ReadPlan& plan, std::uint64_t inputSize, InputWindow& window,
                       GopLedger& ledger, Output& output, OffsetCopier& copier, EventQueue& queue,
                       SearchThread& searchThread, const SplicerLimits& limits,
                       Interruption interruption) {
  switch (plan.path) {
    case ReadPath::kWrittenThrough:
      return spliceWrittenThrough(plan, inputSize, window, ledger, output, copier, limits);
    case ReadPath::kBesideSearch:
      return spliceBesideSearch(window, ledger, copier, queue, searchThread, limits, interruption);
    // Breaks to the return below the switch, which also takes any value that has no case here.
    case ReadPath::kFromMemory:
      break;
  }
  return spliceFromMemory(plan, window, ledger, output, copier, limits);
}
