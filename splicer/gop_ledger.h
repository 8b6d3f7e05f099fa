// The joiner's record of one input: where its bytes go in the output, the
// GOPs whose end is known but which are not yet whole in the output, and how
// the input ends. It holds the one commit rule: a GOP's line is printed once
// its bytes are whole in the output (or before they are written, when the
// loop says so), and the commit point moves behind it. It is the one holder
// of the commit point, the output's length after its last whole GOP: the
// output only cuts back to the length the ledger tells it (see output.h). It
// prints every line of the input's report, and every end of the input cuts
// the output back to its commit point through it.
//
// It lives on the joiner's thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "splicer/output.h"
#include "splicer/platform/interrupt.h"
#include "splicer/report.h"
#include "splicer/search_event.h"

// A GOP whose end is known and that is not yet whole in the output.
struct PendingGop {
  std::uint64_t packetIndex;
  std::uint64_t end;  // input offset of the header packet that ends it
  bool announced;     // its line was printed before its bytes went out
};

struct InputNames {
  const char* inputPath;
  const char* outputPath;  // for the write error message only
};

class GopLedger {
 public:
  // `pending` has room for `capacity` GOPs (at least 1) and outlives the
  // ledger; `interruption` is the run's interruption request.
  // The commit point starts where the output ends: all of it is whole GOPs.
  // `finishesInterruptedGop`: the plan's (ReadPlan::finishesInterruptedGop),
  // for stopsNow.
  GopLedger(InputNames names, Report* report, Output* output, PendingGop* pending,
            std::size_t capacity, Interruption interruption, bool finishesInterruptedGop);

  bool interruptionAsked() const { return interruption_.asked(); }
  // Once an interruption is asked for: whether the input ends now, the
  // output at its last whole GOP or to be cut back there, rather than after
  // the GOP under way. This is the one place of the finish-the-GOP rule:
  // the run stops as soon as the output holds whole GOPs only, at once
  // where it stands at its last whole GOP or where a cut back there costs
  // nothing (a cut back to where the run began waits for nothing the run
  // wrote). Where stopping inside a GOP costs (the plan's
  // finishesInterruptedGop: an output that cannot be cut keeps the piece it
  // took, and an output whose cut waits for its write-back waits for all of
  // it not on the disk yet, where the rest of a GOP takes milliseconds),
  // the GOP under way is finished first, and its line printed, if that is
  // done within the finishing grace (finishingGraceOver in
  // platform/interrupt.h); past it the input stops inside the GOP all the
  // same. The loops act on the answer: written through reads on to the GOP's
  // end and writes it, the offset copier copies no further than it, and a
  // write that waits on a pipe gives up once the grace is over.
  bool stopsNow() const {
    return interruptionAsked() &&
           (output_->end() == commitPoint_ || !finishesInterruptedGop_ ||
            (output_->canCut() && commitPoint_ == output_->start()) || finishingGraceOver());
  }
  // 0 while the input goes on, else how it ended (see Splicer::spliceInput).
  int status() const { return status_; }

  // The input's first GOP header packet: its line, and the input's GOPs
  // start where the output stands now.
  void startAtFirstGop(const SearchEvent& header);
  bool foundFirstGop() const { return foundFirstGop_; }
  // Ends the input with an event other than a GOP's end: its message, if it
  // has one, and its status (none for kEnd, the input's normal end, which
  // leaves what was written of its final stretch to be cut back at the
  // close; the write error when that fails). Always false, for the caller to
  // return.
  bool endWith(const SearchEvent& event);

  // Where the input's byte at `inputOffset` goes in the output: the GOPs are
  // written one after the other from where the first one went.
  std::uint64_t outputOffsetOf(std::uint64_t inputOffset) const {
    return firstGopOutput_ + (inputOffset - firstGopStart_);
  }
  // The input offset of the first byte behind the last GOP noted (the
  // first GOP's start before any).
  std::uint64_t notedUpTo() const { return notedUpTo_; }

  // Notes the GOP that ends at the GOP header packet of `gop` (which starts
  // at notedUpTo()); with `announce`, its line is printed now.
  void noteGop(const SearchEvent& gop, bool announce);
  bool hasRoom() const { return firstPending_ + pendingCount_ < capacity_; }
  bool hasPending() const { return pendingCount_ > 0; }
  // The input offset where the oldest GOP noted and not yet whole ends
  // (notedUpTo() when there is none).
  std::uint64_t unfinishedGopEnd() const {
    return pendingCount_ > 0 ? pending_[firstPending_].end : notedUpTo_;
  }
  // Commits what the output now holds of the input, up to `inputOffset`:
  // every GOP noted that is now whole there gets its line, and the commit
  // point moves behind it.
  void commitUpTo(std::uint64_t inputOffset);
  // The input offset up to which the output is committed.
  std::uint64_t committedUpTo() const { return committedUpTo_; }
  // The commit point: the output's length after its last whole GOP (where
  // the output ended when the ledger was made, before any).
  std::uint64_t commitPoint() const { return commitPoint_; }

  // Ends the input after a write or copy that did not complete: the GOP it
  // failed in gets its line (if it is a GOP noted) and the error follows;
  // after an interruption neither does (the write or read may have been cut
  // short by it). The output is cut back: it keeps none of that GOP. Always
  // false.
  bool endAfterFailure(CopyResult result);
  // A GOP too long to join from a pipe ends the input (its line was printed
  // when it was noted). Always false.
  bool endTooLongForPipe();
  // Cuts the output back to its commit point, taking back what was written
  // of GOPs not yet known to be whole, and forgets the GOPs noted (all of
  // them whole already): the input goes on. False when the cut failed: the
  // input has ended with the write error.
  bool cutBackAndGoOn();
  // Ends the input with `status`, the output cut back to its commit point;
  // when that fails, with the write error. Always false, for the caller to
  // return.
  bool endInput(int status);

 private:
  void reportGopHeader(std::uint64_t packetIndex);
  void forgetPending();
  // Cuts the output back to its commit point. A cut that fails leaves a
  // piece of a GOP in the output: that is a write error, which ends the
  // input. False then.
  bool cutBack();

  InputNames names_;
  Report* report_;
  Output* output_;
  PendingGop* pending_;
  std::size_t capacity_;
  Interruption interruption_;
  bool finishesInterruptedGop_;
  std::size_t firstPending_ = 0;  // pending_[firstPending_] is the oldest GOP not yet whole
  std::size_t pendingCount_ = 0;
  bool foundFirstGop_ = false;
  std::uint64_t firstGopStart_ = 0;   // input offset of the first GOP
  std::uint64_t firstGopOutput_ = 0;  // output offset it goes to
  std::uint64_t notedUpTo_ = 0;
  std::uint64_t committedUpTo_ = 0;
  std::uint64_t commitPoint_;  // output offset, outputOffsetOf(committedUpTo_) after the first GOP
  int status_ = 0;
};
