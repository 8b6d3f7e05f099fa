// From memory: the window holds whole GOPs, each written from it once its
// end is found, its line printed then; a GOP longer than the window is
// copied by offset from an input that can be read again, its line printed
// once it is whole in the output, and ends a pipe's input as too long.
// Nothing of the GOP being read is ever in the output, which so stops at
// its last whole GOP when the run is interrupted.
#include "splicer/paths/paths.h"

namespace {

class FromMemory {
 public:
  FromMemory(PacketScanner& scanner, bool inputCanBeReread, InputWindow& window, GopLedger& ledger,
             Output& output, OffsetCopier& copier, const SplicerLimits& limits)
      : scanner_(scanner),
        inputCanBeReread_(inputCanBeReread),
        window_(window),
        ledger_(ledger),
        output_(output),
        copier_(copier),
        limits_(limits) {}

  // The leading search up to the first GOP header packet, then each GOP
  // read up to the next: the scanner classifies what the window holds, and
  // the window reads more where it has found nothing.
  void run() {
    for (;;) {
      const std::optional<SearchEvent> event = scanner_.scan(
          window_.at(window_.start()), window_.start(), window_.size(), window_.ended());
      if (event) {
        if (!actOn(*event)) return;
        continue;
      }
      if (ledger_.interruptionAsked()) {
        ledger_.endInput(kRunInterrupted);
        return;
      }
      // in front of the first GOP nothing before the packet being tested is
      // kept; after it, the GOP being read from its start, while it fits
      const std::uint64_t next = scanner_.nextPacket();
      const std::uint64_t keepFrom =
          scanner_.foundFirstGop() && window_.holdsFrom(scanner_.gopStart()) ? scanner_.gopStart()
                                                                             : next;
      const InputWindow::Read read =
          window_.readBehind(keepFrom, next, limits_.minimumRead, limits_.maximumRead);
      if (read == InputWindow::Read::kError) {
        ledger_.endWith(SearchEvent{EventKind::kReadError, 0});
        return;
      }
      if (read == InputWindow::Read::kInterrupted) {
        ledger_.endInput(kRunInterrupted);
        return;
      }
    }
  }

 private:
  // Acts on one event, the GOP it ends still in the window where it fits;
  // false when the input is over.
  bool actOn(const SearchEvent& event) {
    if (event.kind != EventKind::kGopHeader) return ledger_.endWith(event);
    if (!ledger_.foundFirstGop()) {
      ledger_.startAtFirstGop(event);
      return true;
    }
    if (ledger_.interruptionAsked()) return ledger_.endInput(kRunInterrupted);
    const std::uint64_t start = ledger_.notedUpTo();
    // The window can still hold a GOP longer than the limit (it has room for
    // a search read, and a fragment that ends the input fits where the
    // header packet goes); such a GOP does not count as held, so what a pipe
    // joins depends on the limit alone, not on how its bytes arrived. A GOP
    // whose blocks the output can share with the input is copied by offset
    // instead.
    if (window_.holdsFrom(start) && gopBytes(event) <= limits_.gopBufferSize &&
        !(inputCanBeReread_ && copier_.sharesBlocksFrom(start))) {
      ledger_.noteGop(event, true);
      const Written written =
          output_.write(window_.at(start), static_cast<std::size_t>(gopBytes(event)));
      if (written.result != CopyResult::kDone) return ledger_.endAfterFailure(written.result);
      ledger_.commitUpTo(ledger_.notedUpTo());
      return true;
    }
    if (!inputCanBeReread_) {
      ledger_.noteGop(event, true);
      return ledger_.endTooLongForPipe();
    }
    // copied by offset in pieces, between which an interruption may end the
    // input: its line once it is whole in the output
    ledger_.noteGop(event, false);
    return copier_.copy(ledger_, start, ledger_.notedUpTo(), [] {});
  }

  PacketScanner& scanner_;
  const bool inputCanBeReread_;  // a GOP longer than the window is copied by offset
  InputWindow& window_;
  GopLedger& ledger_;
  Output& output_;
  OffsetCopier& copier_;
  const SplicerLimits& limits_;
};

}  // namespace

PathTaken spliceFromMemory(const ReadPlan& plan, InputWindow& window, GopLedger& ledger,
                           Output& output, OffsetCopier& copier, const SplicerLimits& limits) {
  PacketScanner scanner;
  FromMemory(scanner, plan.inputCanBeReread, window, ledger, output, copier, limits).run();
  return PathTaken{ReadPath::kFromMemory, nullptr};
}

void goOnFromMemory(PacketScanner& scanner, bool inputCanBeReread, InputWindow& window,
                    GopLedger& ledger, Output& output, OffsetCopier& copier,
                    const SplicerLimits& limits) {
  FromMemory(scanner, inputCanBeReread, window, ledger, output, copier, limits).run();
}
