// Written through: the window is filled in blocks, and each block goes to
// the output before it leaves the window, before the GOP it belongs to is
// known to be complete; a GOP's line is printed once its bytes are in the
// output. What was written of the final stretch is cut back at the close.
// The input goes on from memory, from where this loop stands, in three
// cases: the output refuses part of the GOP still being read (nobody knows
// yet whether it completes); the output can share the input's blocks (a
// copy by offset then costs nothing), from the first GOP on; and the final
// GOPs, where the plan holds them whole.
#include <algorithm>

#include "splicer/paths/paths.h"
#include "splicer/placement.h"

namespace {

class WrittenThrough {
 public:
  WrittenThrough(const ReadPlan& plan, std::uint64_t inputSize, InputWindow& window,
                 GopLedger& ledger, Output& output, OffsetCopier& copier,
                 const SplicerLimits& limits)
      : window_(window),
        ledger_(ledger),
        output_(output),
        copier_(copier),
        limits_(limits),
        // an input that grows while it is read is held from the end it had
        finalGopsEnd_(plan.holdsFinalGops ? inputSize : kUnknownSize) {}

  // Reads block after block, classifies it and writes what the scanner has
  // passed before the block leaves the window. Returns the reason the input
  // goes on from memory, or nullptr when it is over here.
  const char* run() {
    for (;;) {
      const std::optional<SearchEvent> event = scanner_.scan(
          window_.at(window_.start()), window_.start(), window_.size(), window_.ended());
      if (event) {
        if (!actOn(*event)) return nullptr;
        if (wentOnBecause_ != nullptr) return wentOnBecause_;
        continue;
      }
      if (ledger_.interruptionAsked() && !finishGopUnderWay()) return nullptr;
      const std::uint64_t next = scanner_.nextPacket();
      if (ledger_.foundFirstGop() && !writeBeforeDiscard(next)) return nullptr;
      if (wentOnBecause_ != nullptr) return wentOnBecause_;
      // the blocks are placed for the output offsets they are written to
      const std::uint64_t keepFrom = ledger_.foundFirstGop() ? std::min(writtenUpTo_, next) : next;
      const std::uint64_t outputOffset =
          ledger_.foundFirstGop() ? ledger_.outputOffsetOf(keepFrom) : keepFrom;
      const InputWindow::Read read =
          window_.readBlock(keepFrom, outputOffset, limits_.writeThroughBlock);
      if (read == InputWindow::Read::kError) {
        return actOn(SearchEvent{EventKind::kReadError, 0}) ? wentOnBecause_ : nullptr;
      }
      if (read == InputWindow::Read::kInterrupted) {
        ledger_.endInput(kRunInterrupted);
        return nullptr;
      }
    }
  }

  PacketScanner& scanner() { return scanner_; }

 private:
  // Acts on one event; false when the input is over.
  bool actOn(const SearchEvent& event) {
    switch (event.kind) {
      case EventKind::kGopHeader:
        if (!ledger_.foundFirstGop()) {
          ledger_.startAtFirstGop(event);
          if (copier_.sharesBlocksFrom(ledger_.notedUpTo())) {
            wentOnBecause_ = kWentOnSharesBlocks;
          } else if (startsFinalGops()) {
            wentOnBecause_ = kWentOnFinalGopsHeld;
          }
          writtenUpTo_ = ledger_.notedUpTo();
          return true;
        }
        if (!ledger_.hasRoom() && !writeUpTo(ledger_.notedUpTo())) return false;
        ledger_.noteGop(event, false);
        longestGop_ = std::max(longestGop_, gopBytes(event));
        if (ledger_.interruptionAsked() && !ledger_.stopsNow()) {
          // the GOP under way when the interruption came ends here: it goes
          // out whole, and the input ends with no cut
          if (!writeUpTo(ledger_.notedUpTo())) return false;
          return ledger_.endInput(kRunInterrupted);
        }
        if (startsFinalGops()) {
          // the GOPs before this one go out whole, and nothing of it
          if (!writeUpTo(ledger_.notedUpTo())) return false;
          wentOnBecause_ = kWentOnFinalGopsHeld;
        }
        return true;
      case EventKind::kInterrupted:
        // the GOPs not yet reported are not finished
        return ledger_.endInput(kRunInterrupted);
      default:
        break;
    }
    // Whatever ends the input, the GOPs found before it go out whole first;
    // at its end, what was written of the final stretch is cut back at the
    // close.
    if (ledger_.hasPending() && !writeUpTo(ledger_.notedUpTo())) return false;
    return ledger_.endWith(event);
  }

  // Once interrupted, before the next read: where the GOP under way is to be
  // finished (see GopLedger::stopsNow), the GOPs whose end is known go out
  // whole and the loop reads on to the end of the GOP being read, part of
  // which is in the output already (see actOn). False when the input is over.
  bool finishGopUnderWay() {
    if (!ledger_.foundFirstGop() || ledger_.stopsNow()) return ledger_.endInput(kRunInterrupted);
    if (ledger_.hasPending() && !writeUpTo(ledger_.notedUpTo())) return false;
    return !ledger_.stopsNow() || ledger_.endInput(kRunInterrupted);
  }

  // Before the bytes in front of the packet at `next` leave the window: each
  // write ends on a page boundary of the output (but where a GOP ends the
  // input, or the writes stop), so that the next one starts on one: the
  // page cache takes a write into whole pages for much less (ext4 and xfs:
  // about 35 % less system time for the same bytes). The bytes behind that
  // boundary, less than a page, stay in the window for the next write.
  bool writeBeforeDiscard(std::uint64_t next) {
    const std::uint64_t intoPage = ledger_.outputOffsetOf(next) % kCopyPage;
    return writeUpTo(next - std::min(intoPage, next - writtenUpTo_));
  }

  // Writes the input's bytes up to `upTo` (all in the window) behind what
  // the output already holds of it; the ledger then reports the GOPs now
  // whole in the output. When the output refuses part of a GOP whose end is
  // known, that GOP's line and the write error end the input. When it
  // refuses part of the GOP still being read, nobody knows yet whether that
  // GOP will be complete: the output is cut back to its last whole GOP and
  // the input goes on from memory, as if it had never been written through.
  // False when the input is over.
  bool writeUpTo(std::uint64_t upTo) {
    Written written{0, CopyResult::kDone};
    if (upTo > writtenUpTo_) {
      written =
          output_.write(window_.at(writtenUpTo_), static_cast<std::size_t>(upTo - writtenUpTo_));
      writtenUpTo_ += written.bytes;
    }
    ledger_.commitUpTo(writtenUpTo_);
    if (written.result == CopyResult::kDone) return true;
    // the write was cut short by an interruption: the GOPs not yet whole are
    // not reported
    if (ledger_.interruptionAsked()) return ledger_.endInput(kRunInterrupted);
    if (ledger_.hasPending()) return ledger_.endAfterFailure(written.result);
    if (!ledger_.cutBackAndGoOn()) return false;
    wentOnBecause_ = kWentOnRefusedWrite;
    return true;
  }

  // Whether the GOP that starts at notedUpTo() is one of the final GOPs held
  // whole: from the first that starts within the GOP buffer's length of the
  // input's end, or within twice the longest GOP found before it, whichever
  // is more, so that a final stretch as long as the input's GOPs is never
  // written either.
  bool startsFinalGops() const {
    if (finalGopsEnd_ == kUnknownSize) return false;
    const std::uint64_t start = ledger_.notedUpTo();
    const std::uint64_t window = std::max<std::uint64_t>(limits_.gopBufferSize, 2 * longestGop_);
    return start >= finalGopsEnd_ || finalGopsEnd_ - start <= window;
  }

  PacketScanner scanner_;
  InputWindow& window_;
  GopLedger& ledger_;
  Output& output_;
  OffsetCopier& copier_;
  const SplicerLimits& limits_;
  const std::uint64_t
      finalGopsEnd_;               // the input's end the final GOPs are held from, or kUnknownSize
  std::uint64_t longestGop_ = 0;   // bytes, of the GOPs found so far
  std::uint64_t writtenUpTo_ = 0;  // input offset up to which the output holds the input
  const char* wentOnBecause_ = nullptr;  // once set, the rest goes on from memory
};

}  // namespace

PathTaken spliceWrittenThrough(const ReadPlan& plan, std::uint64_t inputSize, InputWindow& window,
                               GopLedger& ledger, Output& output, OffsetCopier& copier,
                               const SplicerLimits& limits) {
  WrittenThrough writtenThrough(plan, inputSize, window, ledger, output, copier, limits);
  const char* wentOnBecause = writtenThrough.run();
  if (wentOnBecause == nullptr) return PathTaken{ReadPath::kWrittenThrough, nullptr};
  goOnFromMemory(writtenThrough.scanner(), plan.inputCanBeReread, window, ledger, output, copier,
                 limits);
  return PathTaken{ReadPath::kFromMemory, wentOnBecause};
}
