// The read paths' sinks: what the joiner does with the events of one input's
// search, one small class per read path (see read_path.h), each built for
// one input over the parts the splicer holds. A sink that takes the events
// on the scanner's own thread (from memory, written through) also gives the
// scanner its hooks (see packet_scanner.h). Beside the search the work is
// split in two: the worker's SearchFeeder gives the hooks and puts the
// events into the queue, the joiner's BesideSearchSink takes them out. A new
// read path is a new sink and a case of chooseReadPath; the scanner stays as
// it is.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "splicer/event_queue.h"
#include "splicer/gop_ledger.h"
#include "splicer/packet_scanner.h"
#include "splicer/placement.h"
#include "splicer/platform/files.h"
#include "splicer/report.h"
#include "splicer/search_event.h"

// Copies stretches of the input to the output by offset, in pieces (an
// interruption is acted on between them), and tells the ledger how far the
// output holds the input after each piece.
class OffsetCopier {
 public:
  OffsetCopier(InputFile* input, OutputFile* output, unsigned char* scratch,
               std::size_t scratchSize, std::uint64_t copyPiece)
      : input_(input),
        output_(output),
        scratch_(scratch),
        scratchSize_(scratchSize),
        copyPiece_(copyPiece) {}

  // Whether a copy from `start` on would share the input's blocks instead of
  // writing their bytes (see copyWouldShareBlocks in platform/files.h).
  bool sharesBlocksFrom(std::uint64_t start) {
    return copyWouldShareBlocks(input_, start, output_, &path_);
  }
  // Copies the input from `start` up to `end`; `afterPiece()` runs after
  // each piece. False when the input is over.
  template <typename AfterPiece>
  bool copy(GopLedger& ledger, std::uint64_t start, std::uint64_t end, AfterPiece afterPiece);

 private:
  InputFile* input_;
  OutputFile* output_;
  unsigned char* scratch_;
  std::size_t scratchSize_;
  std::uint64_t copyPiece_;
  CopyPath path_;  // for this input only
};

// From memory: each GOP is written from the GOP buffer where it fits, its
// line printed when its end is found, else copied by offset from an input
// that can be read again, its line printed once it is whole in the output.
class FromMemorySink {
 public:
  FromMemorySink(const PacketScanner& scanner, GopLedger& ledger, OffsetCopier& copier,
                 Report* report, std::uint64_t gopLimit, bool inputCanBeReread)
      : scanner_(scanner),
        ledger_(ledger),
        copier_(copier),
        report_(report),
        gopLimit_(gopLimit),
        inputCanBeReread_(inputCanBeReread) {}

  // the scanner reads as it likes; nothing of the GOP being read is in the
  // output, which stops at its last whole GOP
  bool waitForRoomAhead(std::uint64_t, std::uint64_t) { return true; }
  bool goesOnWhenStopped() { return false; }
  bool beforeDiscard(std::uint64_t) { return true; }
  std::uint64_t keptFrom(std::uint64_t packetOffset) { return packetOffset; }
  std::uint64_t outputOffsetOf(std::uint64_t inputOffset) { return inputOffset; }
  bool take(const SearchEvent& event);

 private:
  const PacketScanner& scanner_;
  GopLedger& ledger_;
  OffsetCopier& copier_;
  Report* report_;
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

// Written through: each block goes to the output before it leaves the
// buffer, before the GOP it belongs to is known to be complete; a GOP's line
// is printed once its bytes are in the output. When the output refuses part
// of the GOP still being read, the input goes on from memory; so does an
// input whose blocks the output can share, from its first GOP on, and the
// final GOPs (see FinalGops).
class WrittenThroughSink {
 public:
  WrittenThroughSink(PacketScanner& scanner, GopLedger& ledger, OffsetCopier& copier,
                     FromMemorySink fromMemory, FinalGops finalGops)
      : scanner_(scanner),
        ledger_(ledger),
        copier_(copier),
        fromMemory_(fromMemory),
        finalGops_(finalGops) {}

  bool waitForRoomAhead(std::uint64_t, std::uint64_t) { return true; }
  // Once interrupted, where the GOP under way is to be finished (see
  // GopLedger::stopsNow), the GOPs whose end is known go out whole, and the
  // search reads on to the end of the GOP being read, part of which is in
  // the output already (see take).
  bool goesOnWhenStopped() {
    if (!writing_ || !ledger_.foundFirstGop() || ledger_.stopsNow()) return false;
    if (ledger_.hasPending() && !writeUpTo(ledger_.notedUpTo())) return false;
    return !ledger_.stopsNow();
  }
  // Each write ends on a page boundary of the output (but where a GOP ends
  // the input, or the writes stop), so that the next one starts on one: the
  // page cache takes a write into whole pages for much less (ext4 and xfs:
  // about 35 % less system time for the same bytes). The bytes behind that
  // boundary, less than a page, stay in the buffer for the next write.
  bool beforeDiscard(std::uint64_t keepFrom) {
    if (!writing_ || !ledger_.foundFirstGop()) return true;
    const std::uint64_t intoPage = ledger_.outputOffsetOf(keepFrom) % kCopyPage;
    const std::uint64_t upTo = keepFrom - std::min(intoPage, keepFrom - writtenUpTo_);
    return writeUpTo(upTo);
  }
  std::uint64_t keptFrom(std::uint64_t packetOffset) {
    return writing_ && ledger_.foundFirstGop() ? std::min(writtenUpTo_, packetOffset)
                                               : packetOffset;
  }
  // the blocks are placed for the output offsets they are written to
  std::uint64_t outputOffsetOf(std::uint64_t inputOffset) {
    return ledger_.foundFirstGop() ? ledger_.outputOffsetOf(inputOffset) : inputOffset;
  }
  bool take(const SearchEvent& event);

 private:
  bool writeUpTo(std::uint64_t upTo);
  // Whether the GOP that starts at notedUpTo() is one of the final GOPs.
  bool startsFinalGops() const {
    if (finalGops_.end == kUnknownSize) return false;
    const std::uint64_t start = ledger_.notedUpTo();
    const std::uint64_t window = std::max(finalGops_.length, 2 * longestGop_);
    return start >= finalGops_.end || finalGops_.end - start <= window;
  }
  // The rest of the input goes on from memory, GOP by GOP, from the GOP that
  // starts at notedUpTo(), none of whose bytes are in the output.
  void holdWholeGops() {
    writing_ = false;
    scanner_.fillWithWholeGops();
  }

  PacketScanner& scanner_;
  GopLedger& ledger_;
  OffsetCopier& copier_;
  FromMemorySink fromMemory_;  // once the output refused a GOP being read, or
                               // from the first GOP on, to share blocks
  FinalGops finalGops_;
  std::uint64_t longestGop_ = 0;  // bytes, of the GOPs found so far
  bool writing_ = true;
  std::uint64_t writtenUpTo_ = 0;  // input offset up to which the output holds the input
};

// Beside the search, on the worker's side: the scanner's hooks hold the
// search back behind the copies, and the events go into the queue.
class SearchFeeder {
 public:
  SearchFeeder(EventQueue& queue, const PacketScanner& scanner, std::uint64_t lead)
      : queue_(queue), scanner_(scanner), lead_(lead) {}
  bool waitForRoomAhead(std::uint64_t gopStart, std::uint64_t searchEnd) {
    return queue_.waitForRoomAhead(gopStart, searchEnd, lead_);
  }
  // the joiner's copies finish what they copy
  bool goesOnWhenStopped() { return false; }
  bool beforeDiscard(std::uint64_t) { return true; }
  std::uint64_t keptFrom(std::uint64_t packetOffset) { return packetOffset; }
  std::uint64_t outputOffsetOf(std::uint64_t inputOffset) { return inputOffset; }
  bool take(const SearchEvent& event);

 private:
  EventQueue& queue_;
  const PacketScanner& scanner_;
  std::uint64_t lead_;
  bool copiesStarted_ = false;
};

// Beside the search, on the joiner's side: takes the events as they come
// and copies each run of GOPs found since the last look by offset, each
// GOP's line printed once it is whole in the output.
class BesideSearchSink {
 public:
  // `taken` has room for the queue's length.
  BesideSearchSink(EventQueue& queue, GopLedger& ledger, OffsetCopier& copier, SearchEvent* taken)
      : queue_(queue), ledger_(ledger), copier_(copier), taken_(taken) {}
  // Until the input is over.
  void joinAll();

 private:
  bool copyRun(std::size_t first, std::size_t end);

  EventQueue& queue_;
  GopLedger& ledger_;
  OffsetCopier& copier_;
  SearchEvent* taken_;
};

template <typename AfterPiece>
bool OffsetCopier::copy(GopLedger& ledger, std::uint64_t start, std::uint64_t end,
                        AfterPiece afterPiece) {
  for (std::uint64_t offset = start; offset < end;) {
    if (ledger.stopsNow()) return ledger.endInput(kRunInterrupted);
    std::uint64_t piece = std::min(copyPiece_, end - offset);
    // once interrupted, only the GOP under way is finished
    if (ledger.stopRequested()) piece = std::min(piece, ledger.unfinishedGopEnd() - offset);
    const std::uint64_t before = output_->bytesWritten;
    CopyResult result =
        copyInputRange(input_, offset, piece, output_, scratch_, scratchSize_, &path_);
    ledger.outputHolds(offset + (output_->bytesWritten - before));
    afterPiece();
    if (result != CopyResult::kDone) return ledger.failCopy(result);
    offset += piece;
  }
  return true;
}
