// Copies by offset on Windows, read ahead: a thread of the copies' own reads
// the stretch to copy, block by block, into a small ring while the caller
// writes the blocks read so far. Writing the output is the slow half of a
// copy; this way it never waits for the input, and the search thread reads
// beside both.
#pragma once

#include <cstddef>
#include <cstdint>

#include "splicer/platform/files.h"
#include "splicer/platform/win32_hold.h"

// The blocks the reader reads; a copy no longer than one gains nothing from it.
constexpr std::size_t kCopyAheadBlock = std::size_t{1} << 20;

// Appends `size` bytes of `source` (a handle of the input's own for copies)
// from `offset` to the output, at its end, with `*written` set to what the
// output wrote. An interruption ends the copy at the next block (the write
// that follows it fails), and cuts short the read that the reader waits in.
// False when the copier cannot be had (no memory or thread for it): nothing
// was copied then.
bool copyAhead(NativeHandle source, std::uint64_t offset, std::uint64_t size, OutputFile* output,
               Written* written);
