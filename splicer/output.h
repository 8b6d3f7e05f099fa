// The output as the join writes it: where this run's bytes start and end,
// and what each write and each copy wrote. It holds no commit point: the GOP
// ledger holds that, and tells it the length to cut back to. Every early end
// cuts the output back at once (cutBackTo); an input that ends normally
// leaves the bytes past its last whole GOP to be written over or cut off at
// the close (cutBackAtClose). That bookkeeping is here, once; the bytes go
// through the primitives of a class derived from this one: the output file
// (platform/files.h), or a test's fake. The few questions the run and the
// splicer ask of the file behind it, and its close, are that class's too.
//
// Only the joiner's thread touches it.
#pragma once

#include <cstddef>
#include <cstdint>

struct CopyPath;
struct FileIdentity;
struct InputFile;

enum class CopyResult { kDone, kReadError, kWriteError };

// What a write or a copy wrote: `bytes` are in the output (all that was
// asked when `result` is kDone, else what went in before the failure).
struct Written {
  std::uint64_t bytes;
  CopyResult result;
};

// Where a copy that the kernel cannot make goes through.
struct CopyScratch {
  unsigned char* bytes;
  std::size_t size;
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
  // Whether the output can be cut back (a regular file); a pipe or a device
  // keeps what it was given.
  bool canCut() const { return canCut_; }

  // Appends `size` bytes.
  Written write(const unsigned char* bytes, std::size_t size) {
    const Written written = writeBytes(bytes, size);
    end_ += written.bytes;
    return written;
  }
  // Appends `size` bytes of a seekable input from `offset` on, without
  // moving the input's current position (a copy by offset).
  Written copy(InputFile* input, std::uint64_t offset, std::uint64_t size, CopyScratch scratch,
               CopyPath* path) {
    const Written written = copyBytes(input, offset, size, scratch, path);
    end_ += written.bytes;
    return written;
  }
  // Whether a copy by offset of the input from `offset` on, appended here,
  // would share the input's blocks instead of writing their bytes.
  virtual bool wouldShareBlocks(const InputFile* input, std::uint64_t offset, CopyPath* path) = 0;

  // Cuts the output back to `length` (at most end(), at least start()) now,
  // where it can be cut. False when the cut failed: the bytes past `length`
  // stay.
  bool cutBackTo(std::uint64_t length) {
    if (!canCut_ || end_ == length) return true;
    if (!cutTo(length)) return false;
    end_ = length;
    return true;
  }
  // Cuts the output back to `length` at the close: it writes on from there,
  // the bytes past it written over or cut off when it is closed (a cut now
  // would give back the room reserved ahead). False when that failed: the
  // bytes past `length` stay where they are.
  bool cutBackAtClose(std::uint64_t length) {
    if (!canCut_ || end_ == length) return true;
    if (!writeOnFrom(length)) return false;
    end_ = length;
    return true;
  }
  // Whether the last cut failed because another program holds the file
  // (Windows: a view of it mapped).
  virtual bool cutRefusedInUse() const = 0;

  // The file behind it (see OutputFile for what each answer rests on).
  // Its identity as it stands now; false when it cannot be asked.
  virtual bool identify(FileIdentity* identity) const = 0;
  // Whether it takes `input` fastest as writes from the buffer the input is
  // read into, rather than as copies by offset.
  virtual bool takesWritesBestFrom(const InputFile* input) const = 0;
  // Whether a cut back waits until its dirty pages are written out.
  virtual bool cutWaitsForWriteBack() const = 0;
  // Reserves room for up to `size` bytes ahead of the writes, where it can;
  // no error when it cannot.
  virtual void reserveRoom(std::uint64_t size) = 0;
  // Cuts off what stands behind end() and closes it. False when that failed.
  virtual bool close() = 0;

 protected:
  Output() = default;
  ~Output() = default;

  // Where the run starts and whether the output can be cut, as it is opened.
  void startAt(std::uint64_t start, bool canCut) {
    start_ = start;
    end_ = start;
    canCut_ = canCut;
  }

  // The primitives, at end(): what they wrote.
  virtual Written writeBytes(const unsigned char* bytes, std::size_t size) = 0;
  virtual Written copyBytes(InputFile* input, std::uint64_t offset, std::uint64_t size,
                            CopyScratch scratch, CopyPath* path) = 0;
  // Sets the output's length to `length` and writes on from there.
  virtual bool cutTo(std::uint64_t length) = 0;
  // Writes on from `position`, what stands behind it left for the close to
  // cut off.
  virtual bool writeOnFrom(std::uint64_t position) = 0;

 private:
  std::uint64_t start_ = 0;
  std::uint64_t end_ = 0;
  bool canCut_ = false;
};
