// Beside the search: the run's search thread reads the input in blocks and
// classifies its packets, putting the events into the queue, held back
// behind the copies; the joiner takes the events as they come and copies
// each run of GOPs found since its last look by offset, each GOP's line
// printed once it is whole in the output. Both loops are here, the search
// thread's first.
#include "splicer/paths/paths.h"

namespace {

// The search thread's loop, over the window lent to it for the input; the
// joiner touches neither until the search has finished.
class SearchBeside final : public SearchTask {
 public:
  SearchBeside(InputWindow& window, EventQueue::SearchSide queue, const SplicerLimits& limits,
               Interruption interruption)
      : window_(window), queue_(queue), limits_(limits), interruption_(interruption) {}

  // The queue learns when the search has returned, whatever it handed over.
  void search() override {
    searchAll();
    queue_.searchEnded();
  }

 private:
  // Every event goes into the queue, the last one the first that is not a
  // GOP header packet; the search ends early when the joiner takes no more.
  void searchAll() {
    PacketScanner scanner;
    bool copiesStarted = false;
    for (;;) {
      const std::optional<SearchEvent> event = scanner.scan(
          window_.at(window_.start()), window_.start(), window_.size(), window_.ended());
      if (event) {
        if (event->kind == EventKind::kGopHeader && !copiesStarted) {
          // the copies start at the first GOP header packet (its index
          // counts from the input's start): the lead counts from there on
          copiesStarted = true;
          queue_.startCopiesAt(gopBytes(*event));
        }
        if (!queue_.push(*event) || event->kind != EventKind::kGopHeader) return;
        continue;
      }
      // the search waits so that what it has read is still in the page cache
      // when the copy comes; once interrupted it ends, the joiner's copies
      // finishing what they copy
      if (scanner.foundFirstGop() &&
          !queue_.waitForRoomAhead(scanner.gopStart(), window_.end(), limits_.searchLead)) {
        return;
      }
      if (interruption_.asked()) {
        queue_.push(SearchEvent{EventKind::kInterrupted, 0});
        return;
      }
      // nothing is kept but the packet being tested: the bytes are only read
      const std::uint64_t next = scanner.nextPacket();
      const InputWindow::Read read = window_.readBlock(next, next, limits_.searchRead);
      if (read != InputWindow::Read::kRead) {
        queue_.push(SearchEvent{
            read == InputWindow::Read::kError ? EventKind::kReadError : EventKind::kInterrupted,
            0});
        return;
      }
    }
  }

  InputWindow& window_;
  EventQueue::SearchSide queue_;
  const SplicerLimits& limits_;
  Interruption interruption_;
};

// The joiner's loop: until the input is over; then the search is told to
// stop.
class CopyBeside {
 public:
  CopyBeside(EventQueue::JoinerSide queue, GopLedger& ledger, OffsetCopier& copier)
      : queue_(queue), ledger_(ledger), copier_(copier) {}

  void run() {
    while (takeEvents()) {
    }
    queue_.stop();
  }

 private:
  // The events the queue holds now; false once the input is over.
  bool takeEvents() {
    const std::size_t count = queue_.takeAll();
    std::size_t runFirst = 0;
    for (std::size_t index = 0; index < count; ++index) {
      const SearchEvent& event = queue_.taken(index);
      if (event.kind == EventKind::kGopHeader && ledger_.foundFirstGop()) continue;
      if (runFirst < index && !copyRun(runFirst, index)) return false;
      runFirst = index + 1;
      if (event.kind != EventKind::kGopHeader) return ledger_.endWith(event);
      ledger_.startAtFirstGop(event);
    }
    return runFirst >= count || copyRun(runFirst, count);
  }
  // Copies the GOPs that taken events `first` to `end` end, one copy.
  bool copyRun(std::size_t first, std::size_t end) {
    const std::uint64_t start = ledger_.notedUpTo();
    for (std::size_t index = first; index < end; ++index)
      ledger_.noteGop(queue_.taken(index), false);
    return copier_.copy(ledger_, start, ledger_.notedUpTo(),
                        [this] { queue_.copiedUpTo(ledger_.committedUpTo()); });
  }

  EventQueue::JoinerSide queue_;
  GopLedger& ledger_;
  OffsetCopier& copier_;
};

}  // namespace

PathTaken spliceBesideSearch(InputWindow& window, GopLedger& ledger, OffsetCopier& copier,
                             EventQueue& queue, SearchThread& searchThread, const SplicerLimits& limits,
                             Interruption interruption) {
  queue.restart();
  SearchBeside search(window, queue.searchSide(), limits, interruption);
  searchThread.start(&search);
  CopyBeside(queue.joinerSide(), ledger, copier).run();
  searchThread.finish();
  return PathTaken{ReadPath::kBesideSearch, nullptr};
}
