// The output file's part that is the same on every platform: where the run's
// writes start, the bytes behind its end that the close cuts off and the room
// reserved ahead of it, around a cut back, a cut back at the close and the
// close; and copies through the scratch. The system calls beneath are each platform's own
// (files_native.h).
#include "splicer/placement.h"
#include "splicer/platform/files_native.h"

OutputOpened OutputFile::adopt(NativeHandle handle, bool cut) {
  handle_ = handle;
  cutAtClose_ = false;
  reserved_ = false;
  cutRefusedInUse_ = false;
  reservedUpTo_ = 0;
  reserveLimit_ = 0;
  fileSystemType_ = 0;
  fileSystemBlock_ = 0;
  const bool canCut = isCuttableFile(handle);
  std::uint64_t start = 0;
  if (canCut) {
    const LockOutcome locked = lock();
    if (locked == LockOutcome::kInUse) {
      closeFile(handle);
      return OutputOpened::kInUse;
    }
    // nothing is written where the first byte may be a disk's
    if (locked == LockOutcome::kNotAFile) {
      closeFile(handle);
      return OutputOpened::kCannotCreate;
    }
    // An input needs a descriptor of its own: without one the run would end
    // at its first input, after the output was emptied.
    if (!descriptorLeft()) {
      unlock();
      closeFile(handle);
      return OutputOpened::kNoDescriptorLeft;
    }
    const bool appends = writesAppend(handle);
    std::uint64_t length = 0;
    const bool lengthKnown = fileLength(handle, &length, interruption_);
    if (appends) {
      start = length;
    } else if (!filePosition(handle, &start)) {
      start = 0;
    }
    const bool hasMore = lengthKnown && length > start;
    // A file made just now is empty already. It is not cut, as some file
    // systems take a cut to nothing for a file being replaced and write the
    // whole of it out when it is closed (ext4 under Wine: 0.4 s for 1 GB).
    if (hasMore && cut && !cutFile(handle, start, false, interruption_)) {
      const bool inUse = lastCutRefusedInUse();
      unlock();
      closeFile(handle);
      return inUse ? OutputOpened::kInUse : OutputOpened::kCannotCreate;
    }
    // An output emptied just now, here or by the shell's `>` (standard
    // output, empty as the run begins), is written out as a new one would
    // be: when the system sees fit, not all at its close.
    if ((cut ? hasMore : lengthKnown && length == 0) && !unmarkEmptied()) {
      unlock();
      closeFile(handle);
      return OutputOpened::kInUse;
    }
    // bytes behind the run's start that the run replaces: cut off at the end
    cutAtClose_ = hasMore && !cut;
    fileSystemOf(handle, &fileSystemType_, &fileSystemBlock_);
  } else if (isLockedDevice(handle) && lock() == LockOutcome::kInUse) {
    closeFile(handle);
    return OutputOpened::kInUse;
  }
  isOpen_ = true;
  startAt(start, canCut);
  return OutputOpened::kOpened;
}

Written OutputFile::writeBytes(const unsigned char* bytes, std::size_t size) {
  return writeAt(end(), bytes, size);
}

Written OutputFile::copyThroughScratch(NativeHandle source, std::uint64_t offset,
                                       std::uint64_t size, std::uint64_t at, CopyScratch scratch) {
  std::uint64_t wrote = 0;
  while (size > 0) {
    const BlockPlace block = placeBlock(scratch.bytes, scratch.size, offset, at + wrote);
    const std::size_t want = size < block.room ? static_cast<std::size_t>(size) : block.room;
    const long long count = readFileAt(source, offset, block.start, want, interruption_);
    // the input was shorter than what was scanned of it: it changed under us
    if (count <= 0) return Written{wrote, CopyResult::kReadError};
    const Written written = writeAt(at + wrote, block.start, static_cast<std::size_t>(count));
    wrote += written.bytes;
    if (written.result != CopyResult::kDone) return Written{wrote, CopyResult::kWriteError};
    offset += static_cast<std::uint64_t>(count);
    size -= static_cast<std::uint64_t>(count);
  }
  return Written{wrote, CopyResult::kDone};
}

bool OutputFile::cutTo(std::uint64_t length) {
  if (!cutFile(handle_, length, true, interruption_)) {
    cutRefusedInUse_ = lastCutRefusedInUse();
    return false;
  }
  cutAtClose_ = false;
  // the cut gave back the room reserved behind the new end too
  if (reservedUpTo_ > length) reservedUpTo_ = length;
  return true;
}

bool OutputFile::writeOnFrom(std::uint64_t position) {
  // asked as the handle stands: an output may have been set to append since
  // it was opened (the fuzz target does that)
  if (writesAppend(handle_)) return cutTo(position);
  if (!placeFile(handle_, position)) return false;
  cutAtClose_ = true;
  return true;
}

bool OutputFile::close() {
  if (!isOpen_) return true;
  // a cut to the file's own length also gives back the reserved blocks behind it
  const bool cut = !(reserved_ || cutAtClose_) || cutFile(handle_, end(), false, interruption_);
  if (!cut) cutRefusedInUse_ = lastCutRefusedInUse();
  isOpen_ = false;
  // standard output's open file stays open after the run: the lock goes now
  unlock();
  const bool closed = closeFile(handle_);
  return cut && closed;
}
