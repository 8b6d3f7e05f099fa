// The read paths' sinks and the one dispatch (see sinks.h). Each sink is
// built for one input over the parts lent for it, on the stack of the thread
// that uses it, and is the only code that knows its path: the scanner hands
// it events and asks its hooks, the output takes its bytes and says what it
// wrote, the ledger decides what is whole.
#include "splicer/sinks.h"

#include <algorithm>

#include "splicer/event_queue.h"
#include "splicer/placement.h"

namespace {

// Copies stretches of the input to the output by offset, in pieces (an
// interruption is acted on between them), and tells the ledger how far the
// output holds the input after each piece.
class OffsetCopier {
 public:
  OffsetCopier(InputFile* input, Output& output, CopyScratch scratch, std::uint64_t copyPiece)
      : input_(input), output_(output), scratch_(scratch), copyPiece_(copyPiece) {}

  // Whether a copy from `start` on would share the input's blocks instead of
  // writing their bytes (see Output::wouldShareBlocks).
  bool sharesBlocksFrom(std::uint64_t start) {
    return output_.wouldShareBlocks(input_, start, &path_);
  }
  // Copies the input from `start` up to `end`; `afterPiece()` runs after
  // each piece. False when the input is over.
  template <typename AfterPiece>
  bool copy(GopLedger& ledger, std::uint64_t start, std::uint64_t end, AfterPiece afterPiece) {
    for (std::uint64_t offset = start; offset < end;) {
      if (ledger.stopsNow()) return ledger.endInput(kRunInterrupted);
      std::uint64_t piece = std::min(copyPiece_, end - offset);
      // once interrupted, only the GOP under way is finished
      if (ledger.interruptionAsked()) piece = std::min(piece, ledger.unfinishedGopEnd() - offset);
      const Written written = output_.copy(input_, offset, piece, scratch_, &path_);
      ledger.commitUpTo(offset + written.bytes);
      afterPiece();
      if (written.result != CopyResult::kDone) return ledger.endAfterFailure(written.result);
      offset += piece;
    }
    return true;
  }

 private:
  InputFile* input_;
  Output& output_;
  CopyScratch scratch_;
  std::uint64_t copyPiece_;
  CopyPath path_;  // for this input only
};

// From memory: each GOP is written from the GOP buffer where it fits, its
// line printed when its end is found, else copied by offset from an input
// that can be read again, its line printed once it is whole in the output.
// Every hook is as ScannerHooks has it: the scanner reads as it likes, and
// nothing of the GOP being read is in the output, which stops at its last
// whole GOP when interrupted.
class FromMemorySink : public ScannerHooks {
 public:
  FromMemorySink(const PacketScanner& scanner, GopLedger& ledger, Output& output,
                 OffsetCopier& copier, std::uint64_t gopLimit, bool inputCanBeReread)
      : scanner_(scanner),
        ledger_(ledger),
        output_(output),
        copier_(copier),
        gopLimit_(gopLimit),
        inputCanBeReread_(inputCanBeReread) {}

  bool accept(const SearchEvent& event) {
    if (event.kind != EventKind::kGopHeader) return ledger_.endWith(event);
    if (!ledger_.foundFirstGop()) {
      ledger_.startAtFirstGop(event);
      return true;
    }
    if (ledger_.interruptionAsked()) return ledger_.endInput(kRunInterrupted);
    const std::uint64_t start = ledger_.notedUpTo();
    // The buffer can still hold a GOP longer than the limit (it has room for
    // a search read, and a fragment that ends the input fits where the
    // header packet goes); such a GOP does not count as held, so what a pipe
    // joins depends on the limit alone, not on how its bytes arrived. A GOP
    // whose blocks the output can share with the input is copied by offset
    // instead.
    if (scanner_.holdsGop() && gopBytes(event) <= gopLimit_ &&
        !(inputCanBeReread_ && copier_.sharesBlocksFrom(start))) {
      ledger_.noteGop(event, true);
      const Written written =
          output_.write(scanner_.at(start), static_cast<std::size_t>(gopBytes(event)));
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

 private:
  const PacketScanner& scanner_;
  GopLedger& ledger_;
  Output& output_;
  OffsetCopier& copier_;
  std::uint64_t gopLimit_;  // the longest GOP written from memory
  bool inputCanBeReread_;
};

// Where the final GOPs of an input that is written through are held whole
// (see ReadPlan::holdsFinalGops): from the first GOP that starts within
// `length` bytes of `end`, or within twice the longest GOP found before it,
// whichever is more, so that a final stretch as long as the input's GOPs is
// never written either. An `end` of kUnknownSize holds none.
struct FinalGops {
  std::uint64_t end;
  std::uint64_t length;
};

// Written through: while the scanner fills its buffer in blocks, each block
// goes to the output before it leaves the buffer, before the GOP it belongs
// to is known to be complete; a GOP's line is printed once its bytes are in
// the output. When the output refuses part of the GOP still being read, the
// input goes on from memory (the scanner then holds whole GOPs); so does an
// input whose blocks the output can share, from its first GOP on, and the
// final GOPs (see FinalGops).
class WrittenThroughSink : public ScannerHooks {
 public:
  WrittenThroughSink(PacketScanner& scanner, GopLedger& ledger, Output& output,
                     OffsetCopier& copier, FromMemorySink fromMemory, FinalGops finalGops)
      : scanner_(scanner),
        ledger_(ledger),
        output_(output),
        copier_(copier),
        fromMemory_(fromMemory),
        finalGops_(finalGops) {}

  // Once interrupted, where the GOP under way is to be finished (see
  // GopLedger::stopsNow), the GOPs whose end is known go out whole, and the
  // search reads on to the end of the GOP being read, part of which is in
  // the output already (see accept).
  ScanStep onInterruption() {
    if (!writing() || ledger_.stopsNow()) return ScanStep::kInterrupted;
    if (ledger_.hasPending() && !writeUpTo(ledger_.notedUpTo())) return ScanStep::kSinkEnded;
    return ledger_.stopsNow() ? ScanStep::kInterrupted : ScanStep::kReadOn;
  }
  // Each write ends on a page boundary of the output (but where a GOP ends
  // the input, or the writes stop), so that the next one starts on one: the
  // page cache takes a write into whole pages for much less (ext4 and xfs:
  // about 35 % less system time for the same bytes). The bytes behind that
  // boundary, less than a page, stay in the buffer for the next write.
  ScanStep beforeDiscard(std::uint64_t keepFrom) {
    if (!writing()) return ScanStep::kReadOn;
    const std::uint64_t intoPage = ledger_.outputOffsetOf(keepFrom) % kCopyPage;
    const std::uint64_t upTo = keepFrom - std::min(intoPage, keepFrom - writtenUpTo_);
    return writeUpTo(upTo) ? ScanStep::kReadOn : ScanStep::kSinkEnded;
  }
  std::uint64_t keptFrom(std::uint64_t packetOffset) {
    return writing() ? std::min(writtenUpTo_, packetOffset) : packetOffset;
  }
  // the blocks are placed for the output offsets they are written to
  std::uint64_t outputOffsetOf(std::uint64_t inputOffset) {
    return ledger_.foundFirstGop() ? ledger_.outputOffsetOf(inputOffset) : inputOffset;
  }

  bool accept(const SearchEvent& event) {
    if (scanner_.filling() != PacketScanner::Filling::kBlocks) return fromMemory_.accept(event);
    switch (event.kind) {
      case EventKind::kGopHeader:
        if (!ledger_.foundFirstGop()) {
          ledger_.startAtFirstGop(event);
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
        if (ledger_.interruptionAsked() && !ledger_.stopsNow()) {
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

 private:
  // Writing each block through: the first GOP is found and the scanner
  // fills its buffer in blocks.
  bool writing() const {
    return ledger_.foundFirstGop() && scanner_.filling() == PacketScanner::Filling::kBlocks;
  }

  // Writes the input's bytes up to `upTo` (all in the buffer) behind what
  // the output already holds of it; the ledger then reports the GOPs now
  // whole in the output. When the output refuses part of a GOP whose end is
  // known, that GOP's line and the write error end the input. When it
  // refuses part of the GOP still being read, nobody knows yet whether that
  // GOP will be complete: the output is cut back to its last whole GOP and
  // the input goes on as if it had never been written through, each GOP
  // written once its end is known. False when the input is over.
  bool writeUpTo(std::uint64_t upTo) {
    Written written{0, CopyResult::kDone};
    if (upTo > writtenUpTo_) {
      written =
          output_.write(scanner_.at(writtenUpTo_), static_cast<std::size_t>(upTo - writtenUpTo_));
      writtenUpTo_ += written.bytes;
    }
    ledger_.commitUpTo(writtenUpTo_);
    if (written.result == CopyResult::kDone) return true;
    // the write was cut short by an interruption: the GOPs not yet whole are
    // not reported
    if (ledger_.interruptionAsked()) return ledger_.endInput(kRunInterrupted);
    if (ledger_.hasPending()) return ledger_.endAfterFailure(written.result);
    if (!ledger_.cutBackAndGoOn()) return false;
    holdWholeGops();
    return true;
  }

  // Whether the GOP that starts at notedUpTo() is one of the final GOPs.
  bool startsFinalGops() const {
    if (finalGops_.end == kUnknownSize) return false;
    const std::uint64_t start = ledger_.notedUpTo();
    const std::uint64_t window = std::max(finalGops_.length, 2 * longestGop_);
    return start >= finalGops_.end || finalGops_.end - start <= window;
  }
  // The rest of the input goes on from memory, GOP by GOP, from the GOP that
  // starts at notedUpTo(), none of whose bytes are in the output.
  void holdWholeGops() { scanner_.fillWithWholeGops(); }

  PacketScanner& scanner_;
  GopLedger& ledger_;
  Output& output_;
  OffsetCopier& copier_;
  FromMemorySink fromMemory_;  // once the output refused a GOP being read, or
                               // from the first GOP on, to share blocks
  FinalGops finalGops_;
  std::uint64_t longestGop_ = 0;   // bytes, of the GOPs found so far
  std::uint64_t writtenUpTo_ = 0;  // input offset up to which the output holds the input
};

// Beside the search, on the search thread's side: the scanner's hooks hold
// the search back behind the copies, and the events go into the queue.
class SearchFeeder : public ScannerHooks {
 public:
  SearchFeeder(EventQueue::SearchSide queue, std::uint64_t lead) : queue_(queue), lead_(lead) {}
  // The search waits behind the copies; once the joiner takes no more
  // events, the input is over. Once interrupted, the search ends: the
  // joiner's copies finish what they copy.
  ScanStep waitForRoomAhead(std::uint64_t gopStart, std::uint64_t searchEnd) {
    return queue_.waitForRoomAhead(gopStart, searchEnd, lead_) ? ScanStep::kReadOn
                                                               : ScanStep::kSinkEnded;
  }
  bool accept(const SearchEvent& event) {
    if (event.kind == EventKind::kGopHeader && !copiesStarted_) {
      // the copies start here, at the first GOP header packet (its index
      // counts from the input's start): the lead counts from there on
      copiesStarted_ = true;
      queue_.startCopiesAt(event.packetIndex * kPacketSize);
    }
    return queue_.push(event);
  }

 private:
  EventQueue::SearchSide queue_;
  std::uint64_t lead_;
  bool copiesStarted_ = false;
};

// Beside the search, on the joiner's side: takes the events as they come
// and copies each run of GOPs found since the last look by offset, each
// GOP's line printed once it is whole in the output.
class BesideSearchSink {
 public:
  // `taken` has room for the queue's length.
  BesideSearchSink(EventQueue::JoinerSide queue, GopLedger& ledger, OffsetCopier& copier,
                   SearchEvent* taken)
      : queue_(queue), ledger_(ledger), copier_(copier), taken_(taken) {}

  // Until the input is over; then the search is told to stop.
  void joinAll() {
    while (takeEvents()) {
    }
    queue_.stop();
  }

 private:
  // The events the queue holds now; false once the input is over.
  bool takeEvents() {
    const std::size_t count = queue_.takeAll(taken_);
    std::size_t runFirst = 0;
    for (std::size_t index = 0; index < count; ++index) {
      const SearchEvent& event = taken_[index];
      if (event.kind == EventKind::kGopHeader && ledger_.foundFirstGop()) continue;
      if (runFirst < index && !copyRun(runFirst, index)) return false;
      runFirst = index + 1;
      if (event.kind != EventKind::kGopHeader) return ledger_.endWith(event);
      ledger_.startAtFirstGop(event);
    }
    return runFirst >= count || copyRun(runFirst, count);
  }
  bool copyRun(std::size_t first, std::size_t end) {
    const std::uint64_t start = ledger_.notedUpTo();
    for (std::size_t index = first; index < end; ++index) ledger_.noteGop(taken_[index], false);
    return copier_.copy(ledger_, start, ledger_.notedUpTo(),
                        [this] { queue_.copiedUpTo(ledger_.committedUpTo()); });
  }

  EventQueue::JoinerSide queue_;
  GopLedger& ledger_;
  OffsetCopier& copier_;
  SearchEvent* taken_;
};

// What the joiner hands the search thread for one input beside its copies:
// the thread builds its scanner and feeder from it, on its own stack, and
// the joiner touches none of it until the search has finished.
class BesideSearchTask final : public SearchTask {
 public:
  BesideSearchTask(SearchParts parts, PacketScanner::Reads reads, Interruption interruption,
                   EventQueue::SearchSide queue, std::uint64_t searchLead)
      : parts_(parts),
        reads_(reads),
        interruption_(interruption),
        queue_(queue),
        searchLead_(searchLead) {}

  void search() override {
    PacketScanner scanner(parts_.gopBuffer, parts_.reader, reads_, PacketScanner::Filling::kBlocks,
                          interruption_);
    SearchFeeder feeder(queue_, searchLead_);
    searchInput(scanner, feeder);
  }

 private:
  SearchParts parts_;  // the joiner only copies by offset
  PacketScanner::Reads reads_;
  Interruption interruption_;
  EventQueue::SearchSide queue_;
  std::uint64_t searchLead_;
};

// Beside the search: the search thread finds the events, this one copies.
void joinBesideSearch(const JoinParts& parts) {
  const SplicerLimits& limits = *parts.limits;
  EventQueue queue(parts.events.ring, parts.events.length);
  BesideSearchTask task(parts.search, {limits.minimumRead, limits.maximumRead, limits.searchRead},
                        parts.interruption, queue.searchSide(), limits.searchLead);
  parts.worker->start(&task);
  OffsetCopier copier(parts.input, *parts.output, parts.scratch, limits.copyPiece);
  BesideSearchSink sink(queue.joinerSide(), *parts.ledger, copier, parts.events.taken);
  sink.joinAll();
  parts.worker->finish();
}

// Written through: the search runs on this thread, in blocks, from memory
// once the sink says so.
void joinWrittenThrough(const ReadPlan& plan, const JoinParts& parts) {
  const SplicerLimits& limits = *parts.limits;
  PacketScanner scanner(parts.search.gopBuffer, parts.search.reader,
                        {limits.minimumRead, limits.maximumRead, limits.writeThroughBlock},
                        PacketScanner::Filling::kBlocks, parts.interruption);
  OffsetCopier copier(parts.input, *parts.output, parts.scratch, limits.copyPiece);
  FromMemorySink fromMemory(scanner, *parts.ledger, *parts.output, copier, limits.gopBufferSize,
                            plan.inputCanBeReread);
  // an input that grows while it is read is held from the end it had
  const FinalGops finalGops{plan.holdsFinalGops ? parts.inputSize : kUnknownSize,
                            limits.gopBufferSize};
  WrittenThroughSink sink(scanner, *parts.ledger, *parts.output, copier, fromMemory, finalGops);
  searchInput(scanner, sink);
}

// From memory: the search runs on this thread, whole GOPs in the buffer.
void joinFromMemory(const ReadPlan& plan, const JoinParts& parts) {
  const SplicerLimits& limits = *parts.limits;
  PacketScanner scanner(parts.search.gopBuffer, parts.search.reader,
                        {limits.minimumRead, limits.maximumRead, 0},
                        PacketScanner::Filling::kWholeGops, parts.interruption);
  OffsetCopier copier(parts.input, *parts.output, parts.scratch, limits.copyPiece);
  FromMemorySink sink(scanner, *parts.ledger, *parts.output, copier, limits.gopBufferSize,
                      plan.inputCanBeReread);
  searchInput(scanner, sink);
}

}  // namespace

void joinInput(const ReadPlan& plan, const JoinParts& parts) {
  switch (plan.path) {
    case ReadPath::kWrittenThrough:
      joinWrittenThrough(plan, parts);
      return;
    case ReadPath::kBesideSearch:
      joinBesideSearch(parts);
      return;
    case ReadPath::kFromMemory:
      joinFromMemory(plan, parts);
      return;
  }
}
