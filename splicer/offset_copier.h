// Copies by offset: stretches of a seekable input copied to the output in
// pieces, an interruption acted on between them, the ledger told after each
// piece how far the output holds the input. The from-memory loop copies a
// GOP longer than the buffer this way, and beside the search every GOP is.
// It holds the scratch for copies the kernel cannot make, sized once for
// the run.
//
// It lives on the joiner's thread only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "splicer/gop_ledger.h"
#include "splicer/output.h"
#include "splicer/placement.h"
#include "splicer/platform/files.h"
#include "splicer/read_path.h"
#include "splicer/report.h"

class OffsetCopier {
 public:
  // A scratch of `scratchSize` bytes (at least a packet) and a page more,
  // for where its bytes are placed; copies of at most `copyPiece` bytes.
  OffsetCopier(std::size_t scratchSize, std::uint64_t copyPiece)
      : scratchSize_(std::max(scratchSize, kPacketSize) + kCopyPage),
        scratch_(new unsigned char[scratchSize_]),
        copyPiece_(std::max<std::uint64_t>(copyPiece, 1)) {}
  OffsetCopier(const OffsetCopier&) = delete;
  OffsetCopier& operator=(const OffsetCopier&) = delete;

  // From now on copies go from `input` to `output`: the input being spliced.
  void startInput(InputFile* input, Output* output) {
    input_ = input;
    output_ = output;
    path_ = CopyPath{};
    copied_ = false;
  }
  // How this input's copies went: by read and write where any of their
  // bytes went through the process, in the kernel where none did; nullptr
  // where none was made (see PathTaken::copies).
  const char* howItCopied() const {
    if (!copied_) return nullptr;
    return path_.readAndWritten ? kCopiedByReadAndWrite : kCopiedInKernel;
  }

  // Whether a copy from `start` on would share the input's blocks instead of
  // writing their bytes (see Output::wouldShareBlocks).
  bool sharesBlocksFrom(std::uint64_t start) {
    return output_->wouldShareBlocks(input_, start, &path_);
  }
  // Copies the input from `start` up to `end`; `afterPiece()` runs after
  // each piece. False when the input is over. Once interrupted, the copy
  // goes no further than the GOP under way, and ends where the ledger says
  // it stops (see GopLedger::stopsNow).
  template <typename AfterPiece>
  bool copy(GopLedger& ledger, std::uint64_t start, std::uint64_t end, AfterPiece afterPiece) {
    for (std::uint64_t offset = start; offset < end;) {
      if (ledger.stopsNow()) return ledger.endInput(kRunInterrupted);
      std::uint64_t piece = std::min(copyPiece_, end - offset);
      if (ledger.interruptionAsked()) piece = std::min(piece, ledger.unfinishedGopEnd() - offset);
      const Written written =
          output_->copy(input_, offset, piece, CopyScratch{scratch_.get(), scratchSize_}, &path_);
      copied_ = true;
      ledger.commitUpTo(offset + written.bytes);
      afterPiece();
      if (written.result != CopyResult::kDone) return ledger.endAfterFailure(written.result);
      offset += piece;
    }
    return true;
  }

 private:
  const std::size_t scratchSize_;
  std::unique_ptr<unsigned char[]>
      scratch_;  // left uninitialised: only what a copy uses is resident
  const std::uint64_t copyPiece_;
  InputFile* input_ = nullptr;
  Output* output_ = nullptr;
  CopyPath path_{};  // for this input only
  bool copied_ = false;
};
