// Copies by offset on Windows, read ahead (see copy_ahead_win32.h).
#include "splicer/platform/copy_ahead_win32.h"

#include <exception>
#include <thread>
#include <vector>

#include "splicer/placement.h"
#include "splicer/platform/files_native.h"
#include "splicer/platform/interrupt_native.h"

namespace {

// The copier: one per process, its reader thread and its ring.
class CopyAhead {
 public:
  static constexpr std::size_t kBlockSize = kCopyAheadBlock;
  static constexpr std::size_t kBlocks = 4;

  // The one copier of the process, started on first use; null when no
  // thread can be had. It lives as long as the process, so it is never
  // destroyed while its thread waits.
  static CopyAhead* instance() {
    static CopyAhead* copier = start();
    return copier;
  }

  // See copyAhead: the blocks go to `write(bytes, count)`, which appends
  // them to the output at output offset `at` on. `interruption` is the
  // output's: it ends the wait for a block and the reads.
  template <typename Write>
  Written copy(HANDLE source, std::uint64_t offset, std::uint64_t size, std::uint64_t at,
               Interruption interruption, Write write) {
    Hold oneCopyAtATime(&copying_);
    {
      Hold hold(&lock_);
      source_ = source;
      interruption_ = interruption;
      nextOffset_ = offset;
      // where the output takes the copy's bytes, for where a block is placed
      outputMinusInput_ = at - offset;
      remaining_ = size;
      blocksRead_ = 0;
      blocksWritten_ = 0;
      readFailed_ = false;
      ::WakeAllConditionVariable(&changed_);
    }
    Written copied{0, CopyResult::kDone};
    while (copied.bytes < size) {
      std::size_t slot;
      {
        Hold hold(&lock_);
        while (blocksRead_ == blocksWritten_ && !readFailed_ && !interruption.asked()) {
          waitAWhile();
        }
        if (blocksRead_ == blocksWritten_) {
          copied.result = CopyResult::kReadError;
          break;
        }
        slot = blocksWritten_ % kBlocks;
      }
      const Written written = write(block(slot) + shifts_[slot], counts_[slot]);
      copied.bytes += written.bytes;
      if (written.result != CopyResult::kDone) {
        copied.result = CopyResult::kWriteError;
        break;
      }
      Hold hold(&lock_);
      ++blocksWritten_;
      ::WakeAllConditionVariable(&changed_);
    }
    // the reader lets go of the source before the caller may close it (a
    // read that waits is cut short once an interruption is asked for)
    Hold hold(&lock_);
    remaining_ = 0;
    while (reading_) waitAWhile();
    return copied;
  }

 private:
  static CopyAhead* start() {
    // without its memory or its thread, copies go through the caller's scratch
    CopyAhead* copier = nullptr;
    try {
      copier = new CopyAhead;
      std::thread(&CopyAhead::readBlocks, copier).detach();
    } catch (const std::exception&) {
      delete copier;
      return nullptr;
    }
    return copier;
  }

  // each block has a page more than it holds, for where its bytes are placed
  static constexpr std::size_t kSlotSize = kBlockSize + kCopyPage;

  CopyAhead() : blocks_(kBlocks * kSlotSize) {}

  unsigned char* block(std::size_t slot) { return blocks_.data() + slot * kSlotSize; }

  // With lock_ held.
  void wait() { ::SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0); }
  // With lock_ held: the caller looks at the interruption request again
  // after a short while, as nothing wakes it for one.
  void waitAWhile() { ::SleepConditionVariableSRW(&changed_, &lock_, kPollMilliseconds, 0); }
  static constexpr DWORD kPollMilliseconds = 10;

  void readBlocks() {
    noteCancellableThread();
    Hold hold(&lock_);
    for (;;) {
      while (remaining_ == 0 || blocksRead_ - blocksWritten_ == kBlocks) wait();
      const std::size_t slot = blocksRead_ % kBlocks;
      const DWORD want = static_cast<DWORD>(remaining_ < kBlockSize ? remaining_ : kBlockSize);
      const std::uint64_t offset = nextOffset_;
      const std::size_t shift = placementShift(block(slot), offset, offset + outputMinusInput_);
      const Interruption interruption = interruption_;
      reading_ = true;
      ::ReleaseSRWLockExclusive(&lock_);
      // the input was shorter than what was scanned of it: it changed under us
      long long count = readFileAt(source_, offset, block(slot) + shift, want, interruption);
      ::AcquireSRWLockExclusive(&lock_);
      reading_ = false;
      if (remaining_ == 0) {
        // the copy has ended without this block
      } else if (count <= 0) {
        readFailed_ = true;
        remaining_ = 0;
      } else {
        counts_[slot] = static_cast<DWORD>(count);
        shifts_[slot] = shift;
        ++blocksRead_;
        nextOffset_ += static_cast<std::uint64_t>(count);
        remaining_ -= static_cast<std::uint64_t>(count);
      }
      ::WakeAllConditionVariable(&changed_);
    }
  }

  SRWLOCK copying_ = SRWLOCK_INIT;
  SRWLOCK lock_ = SRWLOCK_INIT;
  CONDITION_VARIABLE changed_ = CONDITION_VARIABLE_INIT;
  std::vector<unsigned char> blocks_;
  DWORD counts_[kBlocks] = {};
  std::size_t shifts_[kBlocks] = {};  // where in its slot each block starts
  // the copy in hand
  HANDLE source_ = nullptr;
  Interruption interruption_;
  std::uint64_t outputMinusInput_ = 0;  // output offset less input offset, modulo 2^64
  std::uint64_t nextOffset_ = 0;        // where the next block is read from
  std::uint64_t remaining_ = 0;         // what is still to be read; 0 once the copy ends
  std::size_t blocksRead_ = 0;
  std::size_t blocksWritten_ = 0;
  bool readFailed_ = false;
  bool reading_ = false;  // the reader is in a read, outside the lock
};

}  // namespace

bool copyAhead(NativeHandle source, std::uint64_t offset, std::uint64_t size, OutputFile* output,
               Written* written) {
  CopyAhead* copier = CopyAhead::instance();
  if (copier == nullptr) return false;
  std::uint64_t at = output->end();
  *written = copier->copy(source, offset, size, at, output->interruption_,
                          [output, &at](const unsigned char* bytes, std::size_t count) {
                            const Written written = output->writeAt(at, bytes, count);
                            at += written.bytes;
                            return written;
                          });
  return true;
}
