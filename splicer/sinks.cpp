#include "splicer/sinks.h"

bool FromMemorySink::take(const SearchEvent& event) {
  if (event.kind != EventKind::kGopHeader || !ledger_.foundFirstGop()) {
    return ledger_.finishEvent(event);
  }
  if (ledger_.stopRequested()) return ledger_.endInput(kRunInterrupted);
  const std::uint64_t start = ledger_.notedUpTo();
  // The buffer can still hold a GOP longer than the limit (it has room for a
  // search read, and a fragment that ends the input fits where the header
  // packet goes); such a GOP does not count as held, so what a pipe joins
  // depends on the limit alone, not on how its bytes arrived. A GOP whose
  // blocks the output can share with the input is copied by offset instead.
  if (scanner_.holdsGop() && gopBytes(event) <= gopLimit_ &&
      !(inputCanBeReread_ && copier_.sharesBlocksFrom(start))) {
    ledger_.noteGop(event, true);
    if (!writeOutputFile(ledger_.output(), scanner_.at(start),
                         static_cast<std::size_t>(gopBytes(event)))) {
      return ledger_.failCopy(CopyResult::kWriteError);
    }
    ledger_.outputHolds(ledger_.notedUpTo());
    return true;
  }
  if (!inputCanBeReread_) {
    ledger_.noteGop(event, true);
    report_->line("%s : GOP too long to join from a pipe\n", ledger_.inputPath());
    return ledger_.endInput(kExitBadInput);
  }
  // copied by offset in pieces, between which an interruption may end the
  // input: its line once it is whole in the output
  ledger_.noteGop(event, false);
  return copier_.copy(ledger_, start, ledger_.notedUpTo(), [] {});
}

// Writes the input's bytes up to `upTo` (all in the buffer) behind what the
// output already holds of it; the ledger then reports the GOPs now whole in
// the output. When the output refuses part of a GOP whose end is known, that
// GOP's line and the write error end the input. When it refuses part of the
// GOP still being read, nobody knows yet whether that GOP will be complete:
// the output goes back to its last whole GOP and the input goes on as if it
// had never been written through, each GOP written once its end is known.
// False when the input is over.
bool WrittenThroughSink::writeUpTo(std::uint64_t upTo) {
  OutputFile* output = ledger_.output();
  bool written = true;
  if (upTo > writtenUpTo_) {
    const std::uint64_t before = output->bytesWritten;
    written = writeOutputFile(output, scanner_.at(writtenUpTo_),
                              static_cast<std::size_t>(upTo - writtenUpTo_));
    writtenUpTo_ += output->bytesWritten - before;
  }
  ledger_.outputHolds(writtenUpTo_);
  if (written) return true;
  // the write was cut short by an interruption: the GOPs not yet whole are
  // not reported
  if (ledger_.stopRequested()) return ledger_.endInput(kRunInterrupted);
  if (ledger_.hasPending()) return ledger_.failCopy(CopyResult::kWriteError);
  if (!ledger_.dropUnfinished()) return false;
  holdWholeGops();
  return true;
}

bool WrittenThroughSink::take(const SearchEvent& event) {
  // the output refused a GOP while the search was reading
  if (ledger_.status() != 0) return false;
  if (!writing_) return fromMemory_.take(event);
  switch (event.kind) {
    case EventKind::kGopHeader:
      if (!ledger_.foundFirstGop()) {
        ledger_.finishEvent(event);
        // an input whose blocks the output can share is copied by offset
        if (copier_.sharesBlocksFrom(ledger_.notedUpTo()) || startsFinalGops()) {
          holdWholeGops();
          return true;
        }
        writtenUpTo_ = ledger_.notedUpTo();
        return true;
      }
      if (!ledger_.hasRoom() && !writeUpTo(ledger_.notedUpTo())) return false;
      ledger_.noteGop(event, false);
      longestGop_ = std::max(longestGop_, gopBytes(event));
      if (ledger_.stopRequested() && !ledger_.stopsNow()) {
        // the GOP under way when the interruption came ends here: it goes
        // out whole, and the input ends with no cut
        if (!writeUpTo(ledger_.notedUpTo())) return false;
        return ledger_.endInput(kRunInterrupted);
      }
      if (startsFinalGops()) {
        // the GOPs before this one go out whole, and nothing of it
        if (!writeUpTo(ledger_.notedUpTo())) return false;
        holdWholeGops();
      }
      return true;
    case EventKind::kStopped:
      // the GOPs not yet reported are not finished
      return ledger_.endInput(kRunInterrupted);
    default:
      break;
  }
  // whatever ends the input, the GOPs found before it go out whole first
  if (ledger_.hasPending() && !writeUpTo(ledger_.notedUpTo())) return false;
  if (event.kind == EventKind::kEnd) {
    // what was written of the final stretch is dropped
    ledger_.endAtLastGop();
    return false;
  }
  return ledger_.finishEvent(event);
}

bool SearchFeeder::take(const SearchEvent& event) {
  if (event.kind == EventKind::kGopHeader && !copiesStarted_) {
    // the copies start here: the lead counts from the first GOP on
    copiesStarted_ = true;
    queue_.startCopiesAt(scanner_.gopStart());
  }
  return queue_.push(event);
}

void BesideSearchSink::joinAll() {
  for (;;) {
    const std::size_t count = queue_.takeAll(taken_);
    std::size_t runFirst = 0;
    for (std::size_t index = 0; index < count; ++index) {
      const SearchEvent& event = taken_[index];
      if (event.kind == EventKind::kGopHeader && ledger_.foundFirstGop()) continue;
      if (runFirst < index && !copyRun(runFirst, index)) return;
      runFirst = index + 1;
      if (!ledger_.finishEvent(event)) return;
    }
    if (runFirst < count && !copyRun(runFirst, count)) return;
  }
}

bool BesideSearchSink::copyRun(std::size_t first, std::size_t end) {
  const std::uint64_t start = ledger_.notedUpTo();
  for (std::size_t index = first; index < end; ++index) ledger_.noteGop(taken_[index], false);
  return copier_.copy(ledger_, start, ledger_.notedUpTo(),
                      [this] { queue_.copiedUpTo(ledger_.committedUpTo()); });
}
