// The output's bookkeeping, the same on every platform: where the run's
// writes start, its commit point, a tail behind its end and the room reserved
// ahead of it, around a cut, a rewind and the close. The system calls beneath
// are each platform's own (files_native.h).
#include "splicer/placement.h"
#include "splicer/platform/files_native.h"

bool takeOutput(NativeHandle handle, bool cut, OutputFile* file) {
  *file = OutputFile{};
  file->handle = handle;
  file->canCut = isCuttableFile(handle);
  if (file->canCut) {
    const LockOutcome lock = lockOutput(file);
    if (lock == LockOutcome::kInUse) {
      file->inUse = true;
      closeFile(handle);
      return false;
    }
    // An input needs a descriptor of its own: without one the run would end
    // at its first input, after the output was emptied.
    if (!descriptorLeft()) {
      file->noDescriptorLeft = true;
      unlockOutput(file);
      closeFile(handle);
      return false;
    }
    file->appends = writesAppend(handle);
    std::uint64_t length = 0;
    const bool lengthKnown = fileLength(handle, &length);
    std::uint64_t start = 0;
    if (file->appends) {
      start = length;
    } else if (!filePosition(handle, &start)) {
      start = 0;
    }
    file->startBytes = start;
    const bool hasMore = lengthKnown && length > start;
    // A file made just now is empty already. It is not cut, as some file
    // systems take a cut to nothing for a file being replaced and write the
    // whole of it out when it is closed (ext4 under Wine: 0.4 s for 1 GB).
    if (hasMore && cut && !cutFile(handle, start, false)) {
      file->inUse = lastCutRefusedInUse();
      unlockOutput(file);
      closeFile(handle);
      return false;
    }
    // An output emptied just now, here or by the shell's `>` (standard
    // output, empty as the run begins), is written out as a new one would
    // be: when the system sees fit, not all at its close.
    if ((cut ? hasMore : lengthKnown && length == 0) && !unmarkEmptiedFile(file)) {
      file->inUse = true;
      unlockOutput(file);
      closeFile(handle);
      return false;
    }
    // bytes behind the run's start that the run replaces: cut off at the end
    file->hasTail = hasMore && !cut;
    fileSystemOf(handle, &file->fileSystemType, &file->fileSystemBlock);
  }
  file->isOpen = true;
  file->bytesWritten = file->startBytes;
  file->committedBytes = file->startBytes;
  return true;
}

CopyResult copyThroughScratch(NativeHandle source, std::uint64_t offset, std::uint64_t size,
                              OutputFile* output, unsigned char* scratch, std::size_t scratchSize) {
  while (size > 0) {
    const BlockPlace block = placeBlock(scratch, scratchSize, offset, output->bytesWritten);
    const std::size_t want = size < block.room ? static_cast<std::size_t>(size) : block.room;
    const long long count = readFileAt(source, offset, block.start, want);
    // the input was shorter than what was scanned of it: it changed under us
    if (count <= 0) return CopyResult::kReadError;
    if (!writeOutputFile(output, block.start, static_cast<std::size_t>(count))) {
      return CopyResult::kWriteError;
    }
    offset += static_cast<std::uint64_t>(count);
    size -= static_cast<std::uint64_t>(count);
  }
  return CopyResult::kDone;
}

bool truncateOutputFile(OutputFile* file, std::uint64_t size) {
  if (!cutFile(file->handle, size, true)) {
    file->cutRefusedInUse = lastCutRefusedInUse();
    return false;
  }
  file->bytesWritten = size;
  if (file->committedBytes > size) file->committedBytes = size;
  file->hasTail = false;
  // the cut gave back the room reserved behind the new end too
  if (file->reservedUpTo > size) file->reservedUpTo = size;
  return true;
}

bool rewindOutput(OutputFile* file) {
  if (!file->canCut || file->bytesWritten == file->committedBytes) return true;
  // every write of an output opened for appending goes to its end
  if (file->appends) return truncateOutputFile(file, file->committedBytes);
  if (!placeFile(file->handle, file->committedBytes)) return false;
  file->bytesWritten = file->committedBytes;
  file->hasTail = true;
  return true;
}

bool closeOutputFile(OutputFile* file) {
  if (!file->isOpen) return true;
  // a cut to the file's own length also gives back the reserved blocks behind it
  const bool cut =
      !(file->reserved || file->hasTail) || cutFile(file->handle, file->bytesWritten, false);
  if (!cut) file->cutRefusedInUse = lastCutRefusedInUse();
  file->isOpen = false;
  // standard output's open file stays open after the run: the lock goes now
  unlockOutput(file);
  const bool closed = closeFile(file->handle);
  return cut && closed;
}
