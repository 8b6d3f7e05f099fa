// The window over one input: the run's GOP buffer, lent to the input being
// read, the stretch of the input it holds, and the reader that fills it.
// The read path's loop decides what is kept (keep-from), where a block is
// placed for the copy it goes on to (placement.h) and when to read; the
// window only moves the bytes and reads. One read per refill, never per
// packet.
//
// It lives on the thread that searches the input: the joiner's, or beside
// the copies the search thread's, between its task's start and finish.
#pragma once

#include <cstddef>
#include <cstdint>

#include "splicer/platform/files.h"

// The GOP buffer: memory held for the whole run, with a page more than its
// size for where its bytes are placed (see placement.h).
struct GopBuffer {
  unsigned char* bytes;
  std::size_t size;
};

// Where the window's bytes come from: the input through the run's files
// (RunFilesReader in splice.cpp), or a test's fake.
class InputReader {
 public:
  // Reads up to `capacity` bytes on from where the last read ended: the
  // count, 0 at the end of the input, kReadError, or kReadInterrupted when a
  // read that waited was cut short by an interruption (see readInputFile).
  virtual long long read(unsigned char* destination, std::size_t capacity) = 0;

 protected:
  ~InputReader() = default;
};

class InputWindow {
 public:
  // What a read did: kRead also when it found the input's end (ended()).
  enum class Read { kRead, kError, kInterrupted };

  explicit InputWindow(GopBuffer buffer) : buffer_(buffer) {}
  InputWindow(const InputWindow&) = delete;
  InputWindow& operator=(const InputWindow&) = delete;

  // Empties the window for the input `reader` reads, from its start.
  void restart(InputReader* reader) {
    reader_ = reader;
    offset_ = 0;
    place_ = 0;
    fill_ = 0;
    ended_ = false;
  }

  // The input offset of the first byte held, and of the first byte behind
  // the last; the bytes held.
  std::uint64_t start() const { return offset_; }
  std::uint64_t end() const { return offset_ + fill_; }
  std::size_t size() const { return fill_; }
  // The bytes held from input offset `inputOffset` on (start() to end()).
  const unsigned char* at(std::uint64_t inputOffset) const {
    return buffer_.bytes + place_ + (inputOffset - offset_);
  }
  // Whether the bytes from `inputOffset` up to end() are all held.
  bool holdsFrom(std::uint64_t inputOffset) const { return inputOffset >= offset_; }
  // Whether the input has nothing more to deliver behind end().
  bool ended() const { return ended_; }

  // Reads more behind what is held, so that a stretch of up to the buffer's
  // size is held whole: when less than `minimumRead` is left, room is made
  // in front first, by dropping the bytes in front of `keepFrom` and, when
  // the bytes from there on to the packet at `nextPacket` would not leave
  // room for that packet, everything in front of it. Up to `maximumRead`
  // bytes at a time.
  Read readBehind(std::uint64_t keepFrom, std::uint64_t nextPacket, std::size_t minimumRead,
                  std::size_t maximumRead);
  // Reads a block of up to `blockSize` bytes behind what is held, the bytes
  // from `keepFrom` on kept in front of it, placed for copies from the input
  // to `outputOffset` and on (see placementShift; the input offset itself
  // for bytes that are only read). The buffer has room for a block, two
  // pages and a packet: what is kept is less than a page and a packet.
  Read readBlock(std::uint64_t keepFrom, std::uint64_t outputOffset, std::size_t blockSize);

 private:
  unsigned char* bufferAt(std::uint64_t inputOffset) {
    return buffer_.bytes + place_ + (inputOffset - offset_);
  }
  // Drops the bytes in front of `keepFrom`; what is kept moves to `place`.
  void discardBefore(std::uint64_t keepFrom, std::size_t place);
  Read readMore(std::size_t capacity);

  const GopBuffer buffer_;
  InputReader* reader_ = nullptr;
  std::uint64_t offset_ = 0;  // input offset of buffer_.bytes[place_]
  std::size_t place_ = 0;     // where in the buffer the window starts (see placement.h)
  std::size_t fill_ = 0;      // bytes from there on that hold input
  bool ended_ = false;
};
