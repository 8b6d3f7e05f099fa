// The packet scanner: reads one input into the GOP buffer and finds its
// events (the first GOP header packet, then each GOP's end, a bad packet,
// the end). It owns the window over the input that the buffer holds and
// knows nothing of the output: the sink it works for is asked, through the
// hooks of ScannerHooks, before each read and before bytes leave the buffer.
//
// It lives on the thread that searches the input.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "splicer/packet.h"
#include "splicer/placement.h"
#include "splicer/platform/files.h"
#include "splicer/platform/interrupt.h"
#include "splicer/search_event.h"

// The GOP buffer: memory held for the whole run, with a page more than its
// size for where its bytes are placed (see placement.h). Lent to the thread
// that searches an input, for that input.
struct GopBuffer {
  unsigned char* bytes;
  std::size_t size;
};

// Where the scanner's bytes come from: the input file (InputFileReader), or
// a test's fake. One read per refill of the buffer, never per packet.
class InputReader {
 public:
  // Reads up to `capacity` bytes on from where the last read ended: the
  // count, 0 at the end of the input, kReadError, or kReadInterrupted when a
  // read that waited was cut short by an interruption (see readInputFile).
  virtual long long read(unsigned char* destination, std::size_t capacity) = 0;

 protected:
  ~InputReader() = default;
};

class InputFileReader final : public InputReader {
 public:
  explicit InputFileReader(InputFile* file) : file_(file) {}
  long long read(unsigned char* destination, std::size_t capacity) override {
    return readInputFile(file_, destination, capacity);
  }

 private:
  InputFile* file_;
};

// What a hook tells the scanner to do next.
enum class ScanStep {
  kReadOn,       // go on reading
  kInterrupted,  // end the search with kInterrupted: the run is interrupted
  kSinkEnded,    // the sink has ended the input itself: the search ends, and
                 // no event follows (the sink knows why it stopped)
};

// The hooks: what the scanner asks of the sink it works for, each with the
// answer a sink gives that has nothing to do there. A sink derives from
// ScannerHooks and hides the hooks its path answers otherwise; the scanner is
// a template on the sink's type, so no hook is a virtual call. Each hook is
// asked once per read, never per packet.
struct ScannerHooks {
  // Before a read once the first GOP is found, the search having read up to
  // `searchEnd`, the GOP being read starting at `gopStart`. May wait (beside
  // the search: until the copies have caught up).
  ScanStep waitForRoomAhead(std::uint64_t /*gopStart*/, std::uint64_t /*searchEnd*/) {
    return ScanStep::kReadOn;
  }
  // Before each read once an interruption is asked for: kReadOn reads on (the
  // path finishes the GOP under way, part of which is in the output already);
  // by default the search ends there.
  ScanStep onInterruption() { return ScanStep::kInterrupted; }
  // Before the bytes in front of `keepFrom` may leave the buffer.
  ScanStep beforeDiscard(std::uint64_t /*keepFrom*/) { return ScanStep::kReadOn; }
  // Filling in blocks, after beforeDiscard: where the buffer keeps its bytes
  // from, no further than the packet being tested (`packetOffset`) and no
  // more than a page and a packet in front of it.
  std::uint64_t keptFrom(std::uint64_t packetOffset) { return packetOffset; }
  // Filling in blocks: where the input's byte at `inputOffset` goes on to
  // in the output, for placing blocks (see placement.h); the input offset
  // itself where the bytes are only read.
  std::uint64_t outputOffsetOf(std::uint64_t inputOffset) { return inputOffset; }
};

class PacketScanner {
 public:
  // How the buffer is filled:
  // - kWholeGops: each read goes behind what the buffer holds, room made in
  //   front when less than `minimumRead` is left, up to `maximumRead` at a
  //   time, so that a GOP of up to the buffer's size is held whole until its
  //   end is found;
  // - kBlocks: each read is a block of `blockSize` behind the packet being
  //   tested, placed where it copies at full speed; nothing is kept but the
  //   bytes the sink asks for (see ScannerHooks::keptFrom). The buffer has
  //   room for a block, two pages and a packet.
  // The filling is chosen when the scanner is built, and changes once at
  // most, from blocks to whole GOPs (fillWithWholeGops): the scanner holds
  // it, and the sink that changes it asks it here.
  enum class Filling { kWholeGops, kBlocks };
  struct Reads {
    std::size_t minimumRead;
    std::size_t maximumRead;
    std::size_t blockSize;
  };

  PacketScanner(GopBuffer buffer, InputReader* input, Reads reads, Filling filling,
                Interruption interruption)
      : buffer_(buffer),
        input_(input),
        reads_(reads),
        interruption_(interruption),
        filling_(filling) {}

  Filling filling() const { return filling_; }
  // From now on the GOP being read is held whole where it fits; its first
  // bytes may already be gone.
  void fillWithWholeGops() {
    filling_ = Filling::kWholeGops;
    gopOutgrewBuffer_ = gopStart_ < offset_;
  }

  // The leading search: up to the input's first GOP header packet. No event
  // when a hook said the sink has ended the input (ScanStep::kSinkEnded), as
  // for readNextGop.
  template <typename Hooks>
  std::optional<SearchEvent> seekFirstGop(Hooks& hooks) {
    std::optional<SearchEvent> event = scan(hooks, 0, 0, EventKind::kNoGop);
    if (event && event->kind == EventKind::kGopHeader) {
      foundFirstGop_ = true;
      gopStart_ = gopBytes(*event);
    }
    return event;
  }
  // Reads the GOP that starts at gopStart() up to the next GOP header
  // packet, whose index is then the GOP's packet count. The end of the input
  // before it (kEnd) makes the stretch read the input's final stretch, which
  // is never part of the output (what was written of it is cut back at the
  // close).
  template <typename Hooks>
  std::optional<SearchEvent> readNextGop(Hooks& hooks) {
    // packet 0 is the GOP header packet found before
    return scan(hooks, gopStart_, 1, EventKind::kEnd);
  }
  // Goes on to the GOP that the header packet ending `gop` starts.
  void passGop(const SearchEvent& gop) {
    gopStart_ += gopBytes(gop);
    gopOutgrewBuffer_ = false;
  }

  // The input offset of the GOP header packet that starts the current GOP.
  std::uint64_t gopStart() const { return gopStart_; }
  // Whether the current GOP is in the buffer from its first byte on.
  bool holdsGop() const { return !gopOutgrewBuffer_; }
  // The buffer's bytes from input offset `inputOffset` on (held by the window).
  const unsigned char* at(std::uint64_t inputOffset) const {
    return buffer_.bytes + place_ + (inputOffset - offset_);
  }

 private:
  enum class PacketRead { kPacket, kEnd, kError, kInterrupted, kSinkEnded };

  bool interruptionAsked() const { return interruption_.asked(); }
  static PacketRead asRead(ScanStep step) {
    return step == ScanStep::kInterrupted ? PacketRead::kInterrupted : PacketRead::kSinkEnded;
  }
  unsigned char* bufferAt(std::uint64_t inputOffset) {
    return buffer_.bytes + place_ + (inputOffset - offset_);
  }
  std::uint64_t windowEnd() const { return offset_ + fill_; }

  // The one scan loop, from packet `packetIndex` of the stretch that starts
  // at `start` (the input's start, or a GOP's) to the next GOP header packet
  // or bad packet; `atEnd` is what the input's end means there.
  template <typename Hooks>
  std::optional<SearchEvent> scan(Hooks& hooks, std::uint64_t start, std::uint64_t packetIndex,
                                  EventKind atEnd) {
    // in front of the first GOP, nothing before the packet being tested is kept
    const bool leading = atEnd == EventKind::kNoGop;
    for (;;) {
      const std::uint64_t packetOffset = start + packetIndex * kPacketSize;
      const unsigned char* packet = nullptr;
      std::size_t length = 0;
      PacketRead result =
          readPacket(hooks, packetOffset, leading ? packetOffset : start, &packet, &length);
      if (result != PacketRead::kPacket) return endOfSearch(result, atEnd);
      std::size_t plain = countPlainPackets(packet, (windowEnd() - packetOffset) / kPacketSize);
      if (plain > 0) {
        packetIndex += plain;
        continue;
      }
      if (isBadSync(packet)) return SearchEvent{EventKind::kBadSync, packetIndex};
      // A fragment at the end of the input counts only by its own bytes: one
      // shorter than the signature can never be a GOP header packet.
      if (length >= kGopHeaderSignatureSize && isNotGopHeader(packet) == 0) {
        return SearchEvent{EventKind::kGopHeader, packetIndex};
      }
      ++packetIndex;
    }
  }

  // Makes the packet at `packetOffset` available: 188 bytes, or the 1 to 187
  // bytes that end the input. Only bytes read from the input are handed out.
  // Nothing in front of `keepFrom` is needed again.
  template <typename Hooks>
  PacketRead readPacket(Hooks& hooks, std::uint64_t packetOffset, std::uint64_t keepFrom,
                        const unsigned char** packet, std::size_t* length) {
    for (;;) {
      const std::uint64_t available = packetOffset < windowEnd() ? windowEnd() - packetOffset : 0;
      if (available >= kPacketSize || (atEnd_ && available > 0)) {
        *packet = at(packetOffset);
        *length = available >= kPacketSize ? kPacketSize : static_cast<std::size_t>(available);
        return PacketRead::kPacket;
      }
      if (atEnd_) return PacketRead::kEnd;
      PacketRead result = refill(hooks, packetOffset, keepFrom);
      if (result != PacketRead::kPacket) return result;
    }
  }

  // Reads more of the input behind what the buffer holds, making room first
  // when little is left: the bytes in front of `keepFrom` are dropped, and
  // when the GOP itself fills the buffer, everything in front of the packet
  // at `packetOffset`.
  template <typename Hooks>
  PacketRead refill(Hooks& hooks, std::uint64_t packetOffset, std::uint64_t keepFrom) {
    ScanStep step =
        foundFirstGop_ ? hooks.waitForRoomAhead(gopStart_, windowEnd()) : ScanStep::kReadOn;
    if (step == ScanStep::kReadOn && interruptionAsked()) step = hooks.onInterruption();
    if (step == ScanStep::kReadOn) step = hooks.beforeDiscard(packetOffset);
    if (step != ScanStep::kReadOn) return asRead(step);
    std::size_t capacity;
    if (filling_ == Filling::kBlocks) {
      const std::uint64_t kept = hooks.keptFrom(packetOffset);
      discardBefore(kept, placementShift(buffer_.bytes, kept, hooks.outputOffsetOf(kept)));
      capacity = reads_.blockSize;
    } else {
      if (buffer_.size - fill_ < reads_.minimumRead) {
        discardBefore(gopOutgrewBuffer_ ? packetOffset : keepFrom, 0);
        if (packetOffset - offset_ + kPacketSize > buffer_.size) {
          gopOutgrewBuffer_ = true;
          discardBefore(packetOffset, 0);
        }
      }
      capacity = std::min(buffer_.size - fill_, reads_.maximumRead);
    }
    return readMore(capacity);
  }

  static std::optional<SearchEvent> endOfSearch(PacketRead result, EventKind atEnd);
  // Drops the bytes in front of `keepFrom`; what is kept moves to `place`.
  void discardBefore(std::uint64_t keepFrom, std::size_t place);
  PacketRead readMore(std::size_t capacity);

  const GopBuffer buffer_;
  InputReader* const input_;
  const Reads reads_;
  const Interruption interruption_;
  Filling filling_;
  // the window: the stretch of the input the buffer holds
  std::uint64_t offset_ = 0;  // input offset of buffer_.bytes[place_]
  std::size_t place_ = 0;     // where in the buffer the window starts (see placement.h)
  std::size_t fill_ = 0;      // bytes from there on that hold input
  bool atEnd_ = false;        // the input has nothing more to deliver
  // the GOP being read
  bool foundFirstGop_ = false;
  std::uint64_t gopStart_ = 0;     // input offset of its GOP header packet
  bool gopOutgrewBuffer_ = false;  // its first bytes have left the buffer
};

// A sink: the ScannerHooks of its path, and
//   bool accept(const SearchEvent& event)
// which acts on each event the search finds, in order; false when the input
// is over. searchInput searches the input and hands every event to
// `sink.accept`, until the last one, until accept says the input is over, or
// until a hook says the sink has ended it. A GOP is still in the buffer,
// where it fits, while its event is accepted.
template <typename Sink>
void searchInput(PacketScanner& scanner, Sink& sink) {
  std::optional<SearchEvent> event = scanner.seekFirstGop(sink);
  if (!event || !sink.accept(*event) || event->kind != EventKind::kGopHeader) return;
  for (;;) {
    event = scanner.readNextGop(sink);
    if (!event || !sink.accept(*event) || event->kind != EventKind::kGopHeader) return;
    scanner.passGop(*event);
  }
}
