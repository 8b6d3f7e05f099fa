// Input splicing: the complete GOPs of one input, appended to the output.
//
// A GOP is a GOP header packet and every packet after it up to, not
// including, the next GOP header packet. The packets in front of an input's
// first GOP header packet are skipped and the stretch from its last one to the
// end of the input is never written.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "splicer/file.h"

constexpr std::size_t kGopBufferSize = 10485760;
constexpr int kExitBadInput = 10;
constexpr int kExitWriteError = 5;
// Not an exit status: the run was interrupted and ends as the interruption
// would have ended it, once the output is back at its commit point.
constexpr int kRunInterrupted = -1;

// The report: one line per event, on standard output unless told otherwise.
class Report {
 public:
  explicit Report(std::FILE* stream) : stream_(stream) {}
  void line(const char* format, ...)
#if defined(__GNUC__) || defined(__clang__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;
  // "file write error : OUTPUT": the output took less than it was given.
  void writeError(const char* outputPath);
  void setStream(std::FILE* stream) {
    stream_ = stream;
  }
  std::FILE* stream() const {
    return stream_;
  }

 private:
  std::FILE* stream_;
};

// How an input is read:
// - kWriteThrough: on one thread, a block at a time, each block written to
//   the output as soon as its packets are tested, before the GOP it belongs
//   to is known to be complete; the output is cut back to its last whole GOP
//   when the GOP is not (a regular-file input and an output that can be cut);
// - kWorker: searched by a worker thread while this one copies the GOPs by
//   offset (a regular-file input, where the platform allows it);
// - kSingleThread: on one thread, each GOP written from memory once its end
//   is known (what a pipe input and an output that cannot be cut get).
// kAutomatic picks the first that fits the input and the output; the others
// are for tests and the benchmark, kUnseekable also reading a seekable input
// as if it were a pipe.
enum class ReadMode { kAutomatic, kWriteThrough, kWorker, kSingleThread, kUnseekable };

// The splicer's sizes. The tool uses these defaults; tests and the fuzzer
// make them small so that every branch is reached with small inputs.
struct SplicerLimits {
  // The longest GOP that is written from memory: what a pipe input can join.
  std::size_t gopBufferSize = kGopBufferSize;
  // Reads into the GOP buffer are no smaller than this while it can make room.
  std::size_t minimumRead = std::size_t{1} << 20;
  // Reads of the search when no GOP is held in memory.
  std::size_t searchRead = std::size_t{1} << 20;
  // Blocks read and written through: small enough to stay in the processor's
  // cache between the read and the write.
  std::size_t writeThroughBlock = std::size_t{256} << 10;
  // Events the search may have found that the joiner has not taken yet.
  std::size_t eventQueueLength = 4096;
  // How far (bytes) the search may read ahead of what has been copied.
  std::uint64_t searchLead = std::uint64_t{128} << 20;
  // The most copied in one go: an interruption is acted on between pieces.
  std::uint64_t copyPiece = std::uint64_t{8} << 20;
  // Scratch space for copies the kernel cannot make.
  std::size_t copyScratchSize = std::size_t{1} << 20;
  ReadMode readMode = ReadMode::kAutomatic;
};

// What the search finds, in the order the joiner acts on it. The packet index
// counts from the start of the input up to the first GOP header packet, and
// from the GOP's first packet after it.
enum class EventKind { kGopHeader, kBadSync, kNoGop, kReadError, kEnd, kStopped };
struct SearchEvent {
  EventKind kind;
  std::uint64_t packetIndex;
};

// Joins inputs into one output, one input at a time. Holds everything an
// input's splicing needs, sized once from its limits.
class Splicer {
 public:
  // `stop`, when given, is polled between reads and copies: once it is not
  // zero the input ends with kRunInterrupted, the output at its commit point.
  Splicer(const SplicerLimits& limits, Report* report, const std::atomic<int>* stop = nullptr);

  // Splices one input: opens it, reports every GOP header packet it finds,
  // writes every complete GOP to `output` and closes it. Returns 0 when the
  // input ended normally; otherwise its message has been printed, the output
  // is back at its commit point, and the result is the exit status that ends
  // the run (kExitBadInput, kExitWriteError) or kRunInterrupted. `outputPath`
  // is used only in the write error message.
  int spliceInput(const char* inputPath, const char* outputPath, OutputFile* output);

 private:
  // The stretch of the input held in the GOP buffer, and the GOP being read.
  struct InputWindow {
    std::uint64_t offset = 0;       // input offset of gopBuffer_[place]
    std::size_t place = 0;          // where in gopBuffer_ the window starts (see placement.h)
    std::size_t fill = 0;           // bytes from there on that hold input
    bool atEnd = false;             // the input has nothing more to deliver
    std::uint64_t gopStart = 0;     // input offset of the GOP header packet that starts the GOP
    bool gopOutgrewBuffer = false;  // the GOP's first bytes have left the buffer
    bool writesThrough = false;     // each block goes to the output once it is tested
    bool onWorker = false;          // the search runs on the worker thread; GOPs are
                                    // copied from the input, not from the buffer
    bool foundFirstGop = false;     // the search is past the leading stretch
  };

  // The joiner's side of one input.
  struct Join {
    const char* inputPath = nullptr;
    const char* outputPath = nullptr;
    OutputFile* output = nullptr;
    bool foundFirstGop = false;
    std::uint64_t gopStart = 0;   // input offset of the next GOP to write
    bool searchOnWorker = false;  // events come through the channel
    // written through: the input offset up to which the output holds this
    // input, and where in the output its first GOP went
    std::uint64_t writtenUpTo = 0;
    std::uint64_t firstGopOutput = 0;
    std::uint64_t firstGopStart = 0;
    int status = 0;  // 0 while the input goes on, else how the input ended
  };

  // Events from the worker's search to the joiner, in order, and how far the
  // joiner has copied, which bounds how far the search reads ahead.
  struct EventChannel {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<SearchEvent> events;  // a ring of eventQueueLength
    std::size_t pushed = 0;
    std::size_t taken = 0;
    bool stopped = false;          // the joiner takes no more events
    std::uint64_t joinedUpTo = 0;  // input offset up to which the joiner has copied
  };

  enum class PacketRead { kPacket, kEnd, kError, kStopped };

  // A GOP whose end the search found and whose bytes are written through but
  // not yet reported.
  struct PendingGop {
    std::uint64_t packetIndex;
    std::uint64_t end;  // input offset of the header packet that ends it
  };

  bool stopRequested() const { return stop_ != nullptr && stop_->load() != 0; }

  // the search
  unsigned char* windowAt(std::uint64_t inputOffset) {
    return gopBuffer_.get() + window_.place + (inputOffset - window_.offset);
  }
  // whole packets the buffer holds from `packetOffset` on
  std::size_t wholePacketsFrom(std::uint64_t packetOffset) const;
  void discardBefore(std::uint64_t keepFrom);
  bool waitForRoomAhead();
  PacketRead refill(std::uint64_t packetOffset);
  PacketRead readPacket(std::uint64_t packetOffset, const unsigned char** packet,
                        std::size_t* length);
  static SearchEvent endOfSearch(PacketRead result, EventKind atEnd);
  SearchEvent seekFirstGop();
  SearchEvent readNextGop();
  template <typename Deliver>
  void searchInput(Deliver deliver);

  // the joiner
  void reportGopHeader(std::uint64_t packetIndex);
  bool finishEvent(const SearchEvent& event);
  bool endInput(int status);
  bool cutBack();
  bool failCopy(CopyResult result);
  bool joinAtOnce(const SearchEvent& event);
  bool writeThrough(std::uint64_t upTo);
  bool joinThrough(const SearchEvent& event);
  bool copyGops(std::uint64_t start, const SearchEvent* gops, std::size_t gopCount, bool reported);
  bool pushEvent(const SearchEvent& event);
  std::size_t takeEvents();
  void stopSearch();
  void joinSearched();
  int spliceOpenInput();

  SplicerLimits limits_;
  Report* report_;
  const std::atomic<int>* stop_;
  // Left uninitialised: only the pages a join uses become resident. Both have
  // a page more than their size, for where their bytes are placed.
  std::size_t gopBufferSize_;
  std::unique_ptr<unsigned char[]> gopBuffer_;
  std::size_t copyScratchSize_;
  std::unique_ptr<unsigned char[]> copyScratch_;
  InputFile inputFile_{};
  CopyPath copyPath_;
  InputWindow window_;
  Join join_;
  EventChannel channel_;
  std::vector<SearchEvent> takenEvents_;  // what the joiner took from the channel at once
  std::vector<PendingGop> pendingGops_;   // sized for every GOP end one block can hold
  std::size_t pendingCount_ = 0;
};
