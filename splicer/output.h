// The output as the join writes it: where this run's bytes start and end,
// what each write and each copy took, and the commit point, the output's
// length after its last whole GOP. The commit point moves only through the
// GOP ledger (GopLedger::outputHolds, with a CommitKey only the ledger can
// make). Every early end cuts the output back to it at once (cutBack); an
// input that ends normally leaves the bytes past it to be written over or cut
// off at the close (cutBackAtClose). That bookkeeping is here, once; the bytes
// go through the primitives of a class derived from this one: the output
// file (platform/files.h), or a test's fake.
//
// Only the joiner's thread touches it.
#pragma once

#include <cstddef>
#include <cstdint>

struct CopyPath;
struct InputFile;

enum class CopyResult { kDone, kReadError, kWriteError };

// What a write or a copy took: `bytes` are in the output (all that was asked
// when `result` is kDone, else what went in before the failure).
struct Taken {
  std::uint64_t bytes;
  CopyResult result;
};

// Where a copy that the kernel cannot make goes through.
struct CopyScratch {
  unsigned char* bytes;
  std::size_t size;
};

// Leave to move the commit point: only the ledger makes one.
class CommitKey {
 private:
  CommitKey() = default;
  friend class GopLedger;
  // the output's own tests commit without a ledger
  friend struct OutputTestAccess;
};

class Output {
 public:
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Where this run's first byte went: 0, or the length an output appended to
  // had. No cut goes below it.
  std::uint64_t start() const { return start_; }
  // Where the next byte goes.
  std::uint64_t end() const { return end_; }
  // The output's length after its last whole GOP (start() before any).
  std::uint64_t commitPoint() const { return committed_; }
  // Whether the output can be cut back (a regular file); a pipe or a device
  // keeps what it took.
  bool canCut() const { return canCut_; }

  // Appends `size` bytes.
  Taken write(const unsigned char* bytes, std::size_t size) {
    const Taken taken = writeBytes(bytes, size);
    end_ += taken.bytes;
    return taken;
  }
  // Appends `size` bytes of a seekable input from `offset` on, without
  // moving the input's current position (a copy by offset).
  Taken copy(InputFile* input, std::uint64_t offset, std::uint64_t size, CopyScratch scratch,
             CopyPath* path) {
    const Taken taken = copyBytes(input, offset, size, scratch, path);
    end_ += taken.bytes;
    return taken;
  }
  // Whether a copy by offset of the input from `offset` on, appended here,
  // would share the input's blocks instead of writing their bytes.
  virtual bool wouldShareBlocks(const InputFile* input, std::uint64_t offset, CopyPath* path) = 0;

  // Moves the commit point to `outputOffset`, which the output holds.
  void commit(CommitKey, std::uint64_t outputOffset) { committed_ = outputOffset; }
  // Cuts the output back to its commit point now, where it can be cut. False
  // when the cut failed: the bytes past the commit point stay.
  bool cutBack() {
    if (!canCut_ || end_ == committed_) return true;
    if (!cutTo(committed_)) return false;
    end_ = committed_;
    return true;
  }
  // Cuts the output back to its commit point at the close: it writes on from
  // there, the bytes past it written over or cut off when it is closed (a
  // cut now would give back the room reserved ahead). False when that
  // failed: the bytes past the commit point stay where they are.
  bool cutBackAtClose() {
    if (!canCut_ || end_ == committed_) return true;
    if (!writeOnFrom(committed_)) return false;
    end_ = committed_;
    return true;
  }
  // Whether the last cut failed because another program holds the file
  // (Windows: a view of it mapped).
  virtual bool cutRefusedInUse() const = 0;

 protected:
  Output() = default;
  ~Output() = default;

  // Where the run starts and whether the output can be cut, as it is opened.
  void startAt(std::uint64_t start, bool canCut) {
    start_ = start;
    end_ = start;
    committed_ = start;
    canCut_ = canCut;
  }

  // The primitives, at end(): what they took.
  virtual Taken writeBytes(const unsigned char* bytes, std::size_t size) = 0;
  virtual Taken copyBytes(InputFile* input, std::uint64_t offset, std::uint64_t size,
                          CopyScratch scratch, CopyPath* path) = 0;
  // Sets the output's length to `length` and writes on from there.
  virtual bool cutTo(std::uint64_t length) = 0;
  // Writes on from `position`, what stands behind it left for the close to
  // cut off.
  virtual bool writeOnFrom(std::uint64_t position) = 0;

 private:
  std::uint64_t start_ = 0;
  std::uint64_t end_ = 0;
  std::uint64_t committed_ = 0;
  bool canCut_ = false;
};
