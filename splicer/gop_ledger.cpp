#include "splicer/gop_ledger.h"

#include <cinttypes>

GopLedger::GopLedger(InputNames names, Report* report, Output* output, PendingGop* pending,
                     std::size_t capacity, Interruption interruption, bool finishesInterruptedGop)
    : names_(names),
      report_(report),
      output_(output),
      pending_(pending),
      capacity_(capacity),
      interruption_(interruption),
      finishesInterruptedGop_(finishesInterruptedGop),
      commitPoint_(output->end()) {}

void GopLedger::reportGopHeader(std::uint64_t packetIndex) {
  report_->line("%s : hit GOP Header : packet[%" PRIX64 "] : size[%" PRIX64 "]\n", names_.inputPath,
                packetIndex, packetIndex * kPacketSize);
}

void GopLedger::startAtFirstGop(const SearchEvent& header) {
  reportGopHeader(header.packetIndex);
  foundFirstGop_ = true;
  firstGopStart_ = gopBytes(header);
  firstGopOutput_ = output_->end();
  notedUpTo_ = firstGopStart_;
  committedUpTo_ = firstGopStart_;
}

bool GopLedger::endWith(const SearchEvent& event) {
  switch (event.kind) {
    case EventKind::kBadSync:
      report_->line("%s : not correct m2t data : packet[%" PRIX64 "] : size[%" PRIX64 "]\n",
                    names_.inputPath, event.packetIndex, event.packetIndex * kPacketSize);
      return endInput(kExitBadInput);
    case EventKind::kNoGop:
      report_->line("%s : no GOP\n", names_.inputPath);
      return endInput(kExitBadInput);
    case EventKind::kReadError:
      report_->line("file read error : %s\n", names_.inputPath);
      return endInput(kExitBadInput);
    case EventKind::kInterrupted:
      return endInput(kRunInterrupted);
    case EventKind::kEnd:
      // a seek that fails would leave the final stretch in the output, in
      // front of the next input's GOPs
      if (!output_->cutBackAtClose(commitPoint_)) {
        report_->cutError(names_.outputPath, output_->cutRefusedInUse());
        status_ = kExitWriteError;
      }
      return false;
    case EventKind::kGopHeader:
      break;
  }
  return false;
}

void GopLedger::noteGop(const SearchEvent& gop, bool announce) {
  if (announce) reportGopHeader(gop.packetIndex);
  notedUpTo_ += gopBytes(gop);
  pending_[firstPending_ + pendingCount_++] = PendingGop{gop.packetIndex, notedUpTo_, announce};
}

void GopLedger::commitUpTo(std::uint64_t inputOffset) {
  for (; pendingCount_ > 0 && pending_[firstPending_].end <= inputOffset; --pendingCount_) {
    const PendingGop& gop = pending_[firstPending_++];
    if (!gop.announced) reportGopHeader(gop.packetIndex);
    committedUpTo_ = gop.end;
    commitPoint_ = outputOffsetOf(committedUpTo_);
  }
  if (pendingCount_ == 0) firstPending_ = 0;
}

bool GopLedger::endAfterFailure(CopyResult result) {
  // A write or a read cut short by an interruption (or refused after one):
  // the GOP it failed in is not announced, as the output keeps none of it.
  if (interruptionAsked()) {
    forgetPending();
    return endInput(kRunInterrupted);
  }
  if (pendingCount_ > 0 && !pending_[firstPending_].announced) {
    reportGopHeader(pending_[firstPending_].packetIndex);
  }
  forgetPending();
  if (result == CopyResult::kWriteError) {
    if (!cutBack()) return false;
    report_->writeError(names_.outputPath);
    return endInput(kExitWriteError);
  }
  report_->line("file read error : %s\n", names_.inputPath);
  return endInput(kExitBadInput);
}

bool GopLedger::endTooLongForPipe() {
  report_->line("%s : GOP too long to join from a pipe\n", names_.inputPath);
  return endInput(kExitBadInput);
}

void GopLedger::forgetPending() {
  firstPending_ = 0;
  pendingCount_ = 0;
}

bool GopLedger::cutBackAndGoOn() {
  forgetPending();
  return cutBack();
}

bool GopLedger::endInput(int status) {
  if (cutBack()) status_ = status;
  return false;
}

bool GopLedger::cutBack() {
  if (output_->cutBackTo(commitPoint_)) return true;
  report_->cutError(names_.outputPath, output_->cutRefusedInUse());
  status_ = kExitWriteError;
  return false;
}
