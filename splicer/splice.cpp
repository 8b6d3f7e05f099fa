// Input splicing. The input is read in large blocks into the GOP buffer and
// its packets are tested in memory. The search for GOP header packets hands
// what it finds (a GOP header, a bad packet, the end) as events to the
// joiner, which prints the messages and writes the GOPs, in the order found.
//
// A regular file is searched by a worker thread ahead of the joiner, and its
// GOPs are copied by offset (in the kernel where the platform allows it), a
// run of consecutive GOPs in pieces; only the search reads its bytes into the
// process, and it reads no further ahead of the copies than a set lead. A
// pipe, or an input without a worker, is searched on the joiner's own thread
// and each GOP written straight from the buffer; a GOP that outgrows the
// buffer is read again from the input, by offset, once its end is known.
// Either way GOPs of any length are joined while memory stays bounded, and
// what the user sees is the same.
//
// The output's commit point is its length after the last whole GOP: every way
// an input ends early (a write or read error, an interruption) cuts the
// output back to it, so the output only ever holds whole GOPs.
#include "splicer/splice.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstring>
#include <exception>
#include <system_error>

#include "splicer/packet.h"
#include "splicer/placement.h"

void Report::line(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  printReport(stream_, format, arguments);
  va_end(arguments);
}

void Report::writeError(const char* outputPath) {
  line("file write error : %s\n", outputPath);
}

namespace {

// A fragment at the end of the input counts only by its own bytes: one shorter
// than the signature can never be a GOP header packet.
inline bool isGopHeaderPacket(const unsigned char* packet, std::size_t length) {
  return length >= kGopHeaderSignatureSize && isNotGopHeader(packet) == 0;
}

std::uint64_t gopBytes(const SearchEvent& gop) {
  return gop.packetIndex * kPacketSize;
}

}  // namespace

Splicer::Splicer(const SplicerLimits& limits, Report* report, const std::atomic<int>* stop)
    : limits_(limits),
      report_(report),
      stop_(stop),
      // room for the longest GOP and the header packet that ends it, or for a
      // search read and the piece of a packet in front of it
      gopBufferSize_(std::max({limits.gopBufferSize, limits.searchRead, limits.writeThroughBlock}) +
                     kPacketSize),
      gopBuffer_(new unsigned char[gopBufferSize_ + kCopyPage]),
      copyScratchSize_(std::max<std::size_t>(limits.copyScratchSize, kPacketSize) + kCopyPage),
      copyScratch_(new unsigned char[copyScratchSize_]),
      takenEvents_(std::max<std::size_t>(limits.eventQueueLength, 1)) {
  limits_.eventQueueLength = takenEvents_.size();
  limits_.minimumRead = std::max<std::size_t>(limits_.minimumRead, 1);
  limits_.searchRead = std::max<std::size_t>(limits_.searchRead, 1);
  limits_.writeThroughBlock = std::max<std::size_t>(limits_.writeThroughBlock, 1);
  pendingGops_.resize(limits_.writeThroughBlock / kPacketSize + 2);
  limits_.copyPiece = std::max<std::uint64_t>(limits_.copyPiece, 1);
  channel_.events.resize(limits_.eventQueueLength);
}

// ---------------------------------------------------------------------------
// The search

// Drops the bytes in front of `keepFrom`. Where the buffer is read in blocks
// (the worker's search, writing through), what is kept moves to the place
// that lets the reads behind it, and the writes from it, copy at full speed.
void Splicer::discardBefore(std::uint64_t keepFrom) {
  const std::size_t kept = window_.fill - static_cast<std::size_t>(keepFrom - window_.offset);
  std::size_t place = 0;
  if (window_.onWorker || window_.writesThrough) {
    std::uint64_t outputOffset = keepFrom;
    if (window_.writesThrough && join_.foundFirstGop) {
      outputOffset = join_.firstGopOutput + (keepFrom - join_.firstGopStart);
    }
    place = placementShift(gopBuffer_.get(), keepFrom, outputOffset);
  }
  std::memmove(gopBuffer_.get() + place, windowAt(keepFrom), kept);
  window_.offset = keepFrom;
  window_.place = place;
  window_.fill = kept;
}

// On the worker: waits while the search is too far ahead of the copies, so
// that what it has read is still in the page cache when the copy comes. It
// waits only while whole GOPs it found are still to be copied: inside a GOP
// longer than the lead, with everything in front of it copied, the search has
// to go on to find its end. The lead holds two GOPs of 60 MB, so that a long
// GOP is searched while the one in front of it is copied. False when the
// joiner takes no more events.
bool Splicer::waitForRoomAhead() {
  std::unique_lock<std::mutex> hold(channel_.lock);
  const std::uint64_t searchEnd = window_.offset + window_.fill;
  channel_.changed.wait(hold, [&] {
    return channel_.stopped || !window_.foundFirstGop || channel_.joinedUpTo >= window_.gopStart ||
           searchEnd - channel_.joinedUpTo <= limits_.searchLead;
  });
  return !channel_.stopped;
}

// Reads more of the input behind what the buffer holds, making room first
// when little is left: the bytes in front of the GOP being read are dropped,
// and when the GOP itself fills the buffer, everything in front of the packet
// at `packetOffset`.
Splicer::PacketRead Splicer::refill(std::uint64_t packetOffset) {
  if (window_.onWorker && !waitForRoomAhead()) return PacketRead::kStopped;
  if (stopRequested()) return PacketRead::kStopped;
  // what has been tested goes out before it leaves the buffer
  if (window_.writesThrough && window_.foundFirstGop && !writeThrough(packetOffset)) {
    return PacketRead::kStopped;
  }
  std::size_t capacity;
  if (window_.onWorker || window_.writesThrough) {
    discardBefore(packetOffset);
    capacity = window_.writesThrough ? limits_.writeThroughBlock : limits_.searchRead;
  } else {
    if (gopBufferSize_ - window_.fill < limits_.minimumRead) {
      discardBefore(window_.gopOutgrewBuffer ? packetOffset : window_.gopStart);
      if (packetOffset - window_.offset + kPacketSize > gopBufferSize_) {
        window_.gopOutgrewBuffer = true;
        discardBefore(packetOffset);
      }
    }
    capacity = gopBufferSize_ - window_.fill;
  }
  long long count = readInputFile(&inputFile_, windowAt(window_.offset + window_.fill), capacity);
  if (count == kReadInterrupted) return PacketRead::kStopped;
  if (count < 0) return PacketRead::kError;
  if (count == 0) {
    window_.atEnd = true;
  } else {
    window_.fill += static_cast<std::size_t>(count);
  }
  return PacketRead::kPacket;
}

// Makes the packet at `packetOffset` available: 188 bytes, or the 1 to 187
// bytes that end the input. Only bytes read from the input are handed out.
inline Splicer::PacketRead Splicer::readPacket(std::uint64_t packetOffset,
                                               const unsigned char** packet, std::size_t* length) {
  for (;;) {
    std::uint64_t windowEnd = window_.offset + window_.fill;
    std::uint64_t available = packetOffset < windowEnd ? windowEnd - packetOffset : 0;
    if (available >= kPacketSize || (window_.atEnd && available > 0)) {
      *packet = windowAt(packetOffset);
      *length = available >= kPacketSize ? kPacketSize : static_cast<std::size_t>(available);
      return PacketRead::kPacket;
    }
    if (window_.atEnd) return PacketRead::kEnd;
    PacketRead result = refill(packetOffset);
    if (result != PacketRead::kPacket) return result;
  }
}

inline std::size_t Splicer::wholePacketsFrom(std::uint64_t packetOffset) const {
  return static_cast<std::size_t>((window_.offset + window_.fill - packetOffset) / kPacketSize);
}

// The event that ends the search where no packet could be had; `atEnd` is
// what the input's end means there.
SearchEvent Splicer::endOfSearch(PacketRead result, EventKind atEnd) {
  switch (result) {
    case PacketRead::kError:
      return SearchEvent{EventKind::kReadError, 0};
    case PacketRead::kStopped:
      return SearchEvent{EventKind::kStopped, 0};
    default:
      return SearchEvent{atEnd, 0};
  }
}

// The leading search: finds the input's first GOP header packet.
SearchEvent Splicer::seekFirstGop() {
  for (std::uint64_t packetIndex = 0;;) {
    std::uint64_t packetOffset = packetIndex * kPacketSize;
    // nothing in front of the packet being tested needs keeping
    window_.gopStart = packetOffset;
    const unsigned char* packet = nullptr;
    std::size_t length = 0;
    PacketRead result = readPacket(packetOffset, &packet, &length);
    if (result != PacketRead::kPacket) return endOfSearch(result, EventKind::kNoGop);
    std::size_t plain = countPlainPackets(packet, wholePacketsFrom(packetOffset));
    if (plain > 0) {
      packetIndex += plain;
      continue;
    }
    if (isBadSync(packet)) return SearchEvent{EventKind::kBadSync, packetIndex};
    if (isGopHeaderPacket(packet, length)) return SearchEvent{EventKind::kGopHeader, packetIndex};
    ++packetIndex;
  }
}

// Reads the GOP that starts at window_.gopStart up to the next GOP header
// packet, whose index is then the GOP's packet count; the end of the input
// before it drops the stretch read.
SearchEvent Splicer::readNextGop() {
  // packet 0 is the GOP header packet found by the previous search
  for (std::uint64_t packetIndex = 1;;) {
    const std::uint64_t packetOffset = window_.gopStart + packetIndex * kPacketSize;
    const unsigned char* packet = nullptr;
    std::size_t length = 0;
    PacketRead result = readPacket(packetOffset, &packet, &length);
    if (result != PacketRead::kPacket) return endOfSearch(result, EventKind::kEnd);
    std::size_t plain = countPlainPackets(packet, wholePacketsFrom(packetOffset));
    if (plain > 0) {
      packetIndex += plain;
      continue;
    }
    if (isBadSync(packet)) return SearchEvent{EventKind::kBadSync, packetIndex};
    if (isGopHeaderPacket(packet, length)) return SearchEvent{EventKind::kGopHeader, packetIndex};
    ++packetIndex;
  }
}

// Searches the open input and hands every event to `deliver`, until the last
// one or until `deliver` says to stop. A GOP is still in the buffer while its
// event is delivered.
template <typename Deliver>
void Splicer::searchInput(Deliver deliver) {
  SearchEvent event = seekFirstGop();
  if (event.kind == EventKind::kGopHeader) {
    window_.foundFirstGop = true;
    if (window_.onWorker) {
      // the copies start here: the lead counts from the first GOP on
      std::lock_guard<std::mutex> hold(channel_.lock);
      channel_.joinedUpTo = window_.gopStart;
    }
  }
  if (!deliver(event) || event.kind != EventKind::kGopHeader) return;
  for (;;) {
    event = readNextGop();
    if (!deliver(event) || event.kind != EventKind::kGopHeader) return;
    window_.gopStart += gopBytes(event);
    window_.gopOutgrewBuffer = false;
  }
}

// ---------------------------------------------------------------------------
// The joiner

void Splicer::reportGopHeader(std::uint64_t packetIndex) {
  report_->line("%s : hit GOP Header : packet[%" PRIX64 "] : size[%" PRIX64 "]\n", join_.inputPath,
                packetIndex, packetIndex * kPacketSize);
}

// Ends the input with `status`: the output goes back to its commit point
// (when it cannot, the input ends with the write error). Always false, for
// the caller to return.
bool Splicer::endInput(int status) {
  if (cutBack()) join_.status = status;
  return false;
}

// Takes back what the output took after its commit point. A cut that fails
// leaves a piece of a GOP in the output: that is a write error, which ends
// the input. False then.
bool Splicer::cutBack() {
  if (rollbackOutput(join_.output)) return true;
  report_->writeError(join_.outputPath);
  join_.status = kExitWriteError;
  return false;
}

// Acts on an event other than a GOP's end; false when the input is over.
bool Splicer::finishEvent(const SearchEvent& event) {
  switch (event.kind) {
    case EventKind::kGopHeader:
      reportGopHeader(event.packetIndex);
      join_.foundFirstGop = true;
      join_.gopStart = gopBytes(event);
      return true;
    case EventKind::kBadSync:
      report_->line("%s : not correct m2t data : packet[%" PRIX64 "] : size[%" PRIX64 "]\n",
                    join_.inputPath, event.packetIndex, event.packetIndex * kPacketSize);
      return endInput(kExitBadInput);
    case EventKind::kNoGop:
      report_->line("%s : no GOP\n", join_.inputPath);
      return endInput(kExitBadInput);
    case EventKind::kReadError:
      report_->line("file read error : %s\n", join_.inputPath);
      return endInput(kExitBadInput);
    case EventKind::kStopped:
      return endInput(kRunInterrupted);
    case EventKind::kEnd:
      break;
  }
  return false;
}

// Ends the input after a write or copy that did not complete: the output
// keeps none of the GOP it failed in.
bool Splicer::failCopy(CopyResult result) {
  // a write that waited on a pipe and was cut short by an interruption
  if (result == CopyResult::kWriteError && stopRequested()) return endInput(kRunInterrupted);
  if (result == CopyResult::kWriteError) {
    if (!cutBack()) return false;
    report_->writeError(join_.outputPath);
    return endInput(kExitWriteError);
  }
  report_->line("file read error : %s\n", join_.inputPath);
  return endInput(kExitBadInput);
}

// Copies `gopCount` consecutive GOPs of the input, from `start` on, to the
// output by offset, in pieces, and reports each GOP once it is whole in the
// output (unless `reported`: its line was printed before). When a piece
// fails, the report ends with the GOP it failed in. False when the input is
// over.
bool Splicer::copyGops(std::uint64_t start, const SearchEvent* gops, std::size_t gopCount,
                       bool reported) {
  OutputFile* output = join_.output;
  const std::uint64_t outputBase = output->bytesWritten;
  std::uint64_t end = start;
  for (std::size_t index = 0; index < gopCount; ++index) end += gopBytes(gops[index]);
  std::size_t next = 0;  // the first GOP not yet whole in the output
  std::uint64_t nextEnd = start + gopBytes(gops[0]);
  for (std::uint64_t offset = start; offset < end;) {
    if (stopRequested()) return endInput(kRunInterrupted);
    const std::uint64_t piece = std::min(limits_.copyPiece, end - offset);
    const std::uint64_t before = output->bytesWritten;
    CopyResult result = copyInputRange(&inputFile_, offset, piece, output, copyScratch_.get(),
                                       copyScratchSize_, &copyPath_);
    const std::uint64_t copiedUpTo = offset + (output->bytesWritten - before);
    while (next < gopCount && nextEnd <= copiedUpTo) {
      if (!reported) reportGopHeader(gops[next].packetIndex);
      output->committedBytes = outputBase + (nextEnd - start);
      if (++next < gopCount) nextEnd += gopBytes(gops[next]);
    }
    if (join_.searchOnWorker) {
      std::lock_guard<std::mutex> hold(channel_.lock);
      channel_.joinedUpTo = start + (output->committedBytes - outputBase);
      channel_.changed.notify_all();
    }
    if (result != CopyResult::kDone) {
      if (!reported && next < gopCount) reportGopHeader(gops[next].packetIndex);
      return failCopy(result);
    }
    offset += piece;
  }
  return true;
}

// The joiner on the search's own thread: every event is acted on at once.
bool Splicer::joinAtOnce(const SearchEvent& event) {
  if (event.kind != EventKind::kGopHeader || !join_.foundFirstGop) return finishEvent(event);
  if (stopRequested()) return endInput(kRunInterrupted);
  reportGopHeader(event.packetIndex);
  // The buffer can still hold a GOP longer than the limit (it has room for a
  // search read, and a fragment that ends the input fits where the header
  // packet goes); such a GOP does not count as held, so what a pipe joins
  // depends on the limit alone, not on how its bytes arrived. A GOP whose
  // blocks the output can share with the input is copied by offset instead.
  if (!window_.gopOutgrewBuffer && gopBytes(event) <= limits_.gopBufferSize &&
      !copyWouldShareBlocks(&inputFile_, window_.gopStart, join_.output, &copyPath_)) {
    const unsigned char* gop = windowAt(window_.gopStart);
    if (!writeOutputFile(join_.output, gop, static_cast<std::size_t>(gopBytes(event)))) {
      return failCopy(CopyResult::kWriteError);
    }
    commitOutput(join_.output);
    return true;
  }
  if (!inputFile_.isSeekable) {
    report_->line("%s : GOP too long to join from a pipe\n", join_.inputPath);
    return endInput(kExitBadInput);
  }
  return copyGops(window_.gopStart, &event, 1, true);
}

// Writes the input's bytes up to `upTo` (all in the buffer) behind what the
// output already holds of it, then reports the GOPs now whole in the output
// and moves the commit point behind them. When the output refuses part of a
// GOP whose end is known, that GOP's line and the write error end the input.
// When it refuses part of the GOP still being read, nobody knows yet whether
// that GOP will be complete: the output goes back to its last whole GOP and
// the input goes on as if it had never been written through, each GOP
// written once its end is known. False when the input is over.
bool Splicer::writeThrough(std::uint64_t upTo) {
  OutputFile* output = join_.output;
  bool written = true;
  if (upTo > join_.writtenUpTo) {
    const unsigned char* from = windowAt(join_.writtenUpTo);
    const std::uint64_t before = output->bytesWritten;
    written = writeOutputFile(output, from, static_cast<std::size_t>(upTo - join_.writtenUpTo));
    join_.writtenUpTo += output->bytesWritten - before;
  }
  std::size_t reported = 0;
  for (; reported < pendingCount_ && pendingGops_[reported].end <= join_.writtenUpTo; ++reported) {
    reportGopHeader(pendingGops_[reported].packetIndex);
    output->committedBytes =
        join_.firstGopOutput + (pendingGops_[reported].end - join_.firstGopStart);
  }
  if (written) {
    pendingCount_ = 0;
    return true;
  }
  if (stopRequested()) {
    pendingCount_ = 0;
    return endInput(kRunInterrupted);
  }
  if (reported < pendingCount_) {
    reportGopHeader(pendingGops_[reported].packetIndex);
    pendingCount_ = 0;
    return failCopy(CopyResult::kWriteError);
  }
  pendingCount_ = 0;
  if (!cutBack()) return false;
  window_.writesThrough = false;
  window_.gopOutgrewBuffer = window_.gopStart < window_.offset;
  return true;
}

// The joiner when blocks are written through: a GOP's end is noted, and its
// line printed once its bytes are in the output (see writeThrough).
bool Splicer::joinThrough(const SearchEvent& event) {
  // the output refused a GOP while the search was reading
  if (join_.status != 0) return false;
  if (!window_.writesThrough) return joinAtOnce(event);
  switch (event.kind) {
    case EventKind::kGopHeader:
      if (!join_.foundFirstGop) {
        finishEvent(event);
        // an input whose blocks the output can share is copied by offset
        if (copyWouldShareBlocks(&inputFile_, join_.gopStart, join_.output, &copyPath_)) {
          window_.writesThrough = false;
          return true;
        }
        join_.writtenUpTo = join_.gopStart;
        join_.firstGopStart = join_.gopStart;
        join_.firstGopOutput = join_.output->bytesWritten;
        return true;
      }
      if (pendingCount_ == pendingGops_.size() &&
          !writeThrough(pendingGops_[pendingCount_ - 1].end)) {
        return false;
      }
      pendingGops_[pendingCount_++] =
          PendingGop{event.packetIndex, window_.gopStart + gopBytes(event)};
      return true;
    case EventKind::kStopped:
      // the GOPs not yet reported are not finished
      return endInput(kRunInterrupted);
    default:
      break;
  }
  // whatever ends the input, the GOPs found before it go out whole first
  if (pendingCount_ > 0 && !writeThrough(pendingGops_[pendingCount_ - 1].end)) return false;
  if (event.kind == EventKind::kEnd) {
    // what was written of the final stretch is dropped; a seek that fails
    // would leave it in the output, in front of the next input's GOPs
    if (!rewindOutput(join_.output)) {
      report_->writeError(join_.outputPath);
      join_.status = kExitWriteError;
    }
    return false;
  }
  return finishEvent(event);
}

bool Splicer::pushEvent(const SearchEvent& event) {
  std::unique_lock<std::mutex> hold(channel_.lock);
  channel_.changed.wait(hold, [&] {
    return channel_.stopped || channel_.pushed - channel_.taken < channel_.events.size();
  });
  if (channel_.stopped) return false;
  channel_.events[channel_.pushed % channel_.events.size()] = event;
  ++channel_.pushed;
  channel_.changed.notify_all();
  return true;
}

// Takes every event the channel holds, waiting for one when it is empty.
std::size_t Splicer::takeEvents() {
  std::unique_lock<std::mutex> hold(channel_.lock);
  channel_.changed.wait(hold, [&] { return channel_.pushed != channel_.taken; });
  std::size_t count = 0;
  for (; channel_.taken != channel_.pushed; ++channel_.taken) {
    takenEvents_[count++] = channel_.events[channel_.taken % channel_.events.size()];
  }
  channel_.changed.notify_all();
  return count;
}

void Splicer::stopSearch() {
  std::lock_guard<std::mutex> hold(channel_.lock);
  channel_.stopped = true;
  channel_.changed.notify_all();
}

// The joiner beside the worker's search: takes the events as they come and
// copies each run of GOPs found since the last look.
void Splicer::joinSearched() {
  auto copyRun = [this](std::size_t first, std::size_t end) {
    std::uint64_t start = join_.gopStart;
    for (std::size_t index = first; index < end; ++index) {
      join_.gopStart += gopBytes(takenEvents_[index]);
    }
    return copyGops(start, &takenEvents_[first], end - first, false);
  };
  for (;;) {
    std::size_t count = takeEvents();
    std::size_t runFirst = 0;
    for (std::size_t index = 0; index < count; ++index) {
      const SearchEvent& event = takenEvents_[index];
      if (event.kind == EventKind::kGopHeader && join_.foundFirstGop) continue;
      if (runFirst < index && !copyRun(runFirst, index)) return;
      runFirst = index + 1;
      if (!finishEvent(event)) return;
    }
    if (runFirst < count && !copyRun(runFirst, count)) return;
  }
}

int Splicer::spliceOpenInput() {
  if (isSameFile(&inputFile_, join_.output)) {
    // Until something is written the output is empty, and reads so. After
    // that, reading it while appending to it would copy the output into itself.
    if (join_.output->bytesWritten == join_.output->startBytes) {
      report_->line("%s : no GOP\n", join_.inputPath);
    } else {
      report_->line("%s : input is the output file\n", join_.inputPath);
    }
    return kExitBadInput;
  }
  if (limits_.readMode == ReadMode::kUnseekable) inputFile_.isSeekable = false;
  // A regular-file input into a regular-file output: with a processor to
  // spare, the search beside in-kernel copies is the faster, unless the
  // output's file system takes large writes better; on one processor,
  // writing each block through from the buffer it was read into costs least
  // (see the README's Speed section). Anything else is written from memory,
  // GOP by GOP: a pipe cannot be read twice, and an output that cannot be cut
  // back can only take whole GOPs.
  // An output whose cuts wait for its write-back is given only GOPs whose
  // end is known, from memory, so that it is never cut at the end.
  const ReadMode mode = limits_.readMode;
  const bool regularToRegular = inputFile_.isSeekable && join_.output->canCut;
  const bool workerFits = canReadBesideCopies() && usableProcessors() > 1 &&
                          !(regularToRegular && outputTakesWritesBest(&inputFile_, join_.output));
  if (mode == ReadMode::kWriteThrough ||
      (mode == ReadMode::kAutomatic && regularToRegular && !workerFits &&
       !outputCutWaitsForWriteBack(join_.output))) {
    if (inputFile_.isSeekable && join_.output->canCut) {
      window_.writesThrough = true;
      pendingCount_ = 0;
      searchInput([this](const SearchEvent& event) { return joinThrough(event); });
      return join_.status;
    }
  }
  const bool useWorker = inputFile_.isSeekable && canReadBesideCopies() &&
                         (mode == ReadMode::kWorker ||
                          (mode == ReadMode::kAutomatic && regularToRegular && workerFits));
  if (useWorker) {
    window_.onWorker = true;
    join_.searchOnWorker = true;
    channel_.pushed = 0;
    channel_.taken = 0;
    channel_.stopped = false;
    channel_.joinedUpTo = 0;
    std::thread worker;
    try {
      worker = startWorkerThread(
          [this] { searchInput([this](const SearchEvent& event) { return pushEvent(event); }); });
    } catch (const std::exception&) {
      // no thread to be had (std::system_error, or std::bad_alloc for its
      // state): the search runs on this one
      window_.onWorker = false;
      join_.searchOnWorker = false;
    }
    if (worker.joinable()) {
      joinSearched();
      stopSearch();
      worker.join();
      return join_.status;
    }
  }
  searchInput([this](const SearchEvent& event) { return joinAtOnce(event); });
  return join_.status;
}

int Splicer::spliceInput(const char* inputPath, const char* outputPath, OutputFile* output) {
  window_ = InputWindow{};
  join_ = Join{};
  join_.inputPath = inputPath;
  join_.outputPath = outputPath;
  join_.output = output;
  copyPath_ = CopyPath{};
  if (!openInputFile(inputPath, &inputFile_)) {
    // the open of a FIFO that no one writes, ended by an interruption
    if (stopRequested()) return kRunInterrupted;
    report_->line("file cannot open : %s\n", inputPath);
    return kExitBadInput;
  }
  int status = spliceOpenInput();
  closeInputFile(&inputFile_);
  return status;
}
