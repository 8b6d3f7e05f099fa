// Input splicing. The input is read in large blocks into gGopBuffer and its
// packets are tested in memory. The search for GOP header packets hands what
// it finds (a GOP header, a bad packet, the end) as events to the joiner,
// which prints the messages and writes the GOPs, in the order found.
//
// A regular file is searched by a worker thread ahead of the joiner, and its
// GOPs are copied by offset (in the kernel where the platform allows it), a
// run of consecutive GOPs in one copy; only the search reads its bytes into
// the process. A pipe, or an input without a worker, is searched on the
// joiner's own thread and each GOP written straight from the buffer; a GOP
// that outgrows the buffer is read again from the input, by offset, once its
// end is known. Either way GOPs of any length are joined while memory stays
// bounded, and what the user sees is the same.
#include "splicer/splice.h"

#include <cinttypes>
#include <cstdarg>
#include <cstring>

#include "splicer/packet.h"

unsigned char gGopBuffer[kGopBufferSize];
InputFile gInputFile;
std::FILE* gReportStream = nullptr;

void report(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  printReport(gReportStream != nullptr ? gReportStream : stdout, format, arguments);
  va_end(arguments);
}

namespace {

// Smaller reads than this are not worth a system call while the buffer can
// make room by dropping what is already behind the GOP being read.
constexpr std::size_t kMinimumRead = std::size_t{1} << 20;

// When no GOP needs keeping, reads of this size keep the searched bytes in
// the processor's cache.
constexpr std::size_t kSearchRead = std::size_t{1} << 20;

// The stretch of the input held in gGopBuffer, and the GOP being read.
struct InputWindow {
  std::uint64_t offset;    // input offset of gGopBuffer[0]
  std::size_t fill;        // bytes of gGopBuffer that hold input
  bool atEnd;              // the input has nothing more to deliver
  std::uint64_t gopStart;  // input offset of the GOP header packet that starts the GOP
  bool gopOutgrewBuffer;   // the GOP's first bytes have left the buffer
  bool keepsNoGop;         // GOPs are copied from the input, not from the buffer
};
InputWindow gWindow;

enum class PacketRead { kPacket, kEnd, kError };

void discardBefore(std::uint64_t keepFrom) {
  std::size_t dropped = static_cast<std::size_t>(keepFrom - gWindow.offset);
  std::memmove(gGopBuffer, gGopBuffer + dropped, gWindow.fill - dropped);
  gWindow.offset = keepFrom;
  gWindow.fill -= dropped;
}

// Reads more of the input behind what the buffer holds, making room first
// when little is left: the bytes in front of the GOP being read are dropped,
// and when the GOP itself fills the buffer, everything in front of the packet
// at `packetOffset`.
bool refill(std::uint64_t packetOffset) {
  std::size_t capacity;
  if (gWindow.keepsNoGop) {
    discardBefore(packetOffset);
    capacity = kSearchRead;
  } else {
    if (kGopBufferSize - gWindow.fill < kMinimumRead) {
      discardBefore(gWindow.gopOutgrewBuffer ? packetOffset : gWindow.gopStart);
      if (packetOffset - gWindow.offset + kPacketSize > kGopBufferSize) {
        gWindow.gopOutgrewBuffer = true;
        discardBefore(packetOffset);
      }
    }
    capacity = kGopBufferSize - gWindow.fill;
  }
  long long count = readInputFile(&gInputFile, gGopBuffer + gWindow.fill, capacity);
  if (count < 0) return false;
  if (count == 0) {
    gWindow.atEnd = true;
  } else {
    gWindow.fill += static_cast<std::size_t>(count);
  }
  return true;
}

// Makes the packet at `packetOffset` available: 188 bytes, or the 1 to 187
// bytes that end the input. Only bytes read from the input are handed out.
inline PacketRead readPacket(std::uint64_t packetOffset, const unsigned char** packet,
                             std::size_t* length) {
  for (;;) {
    std::uint64_t windowEnd = gWindow.offset + gWindow.fill;
    std::uint64_t available = packetOffset < windowEnd ? windowEnd - packetOffset : 0;
    if (available >= kPacketSize || (gWindow.atEnd && available > 0)) {
      *packet = gGopBuffer + (packetOffset - gWindow.offset);
      *length = available >= kPacketSize ? kPacketSize : static_cast<std::size_t>(available);
      return PacketRead::kPacket;
    }
    if (gWindow.atEnd) return PacketRead::kEnd;
    if (!refill(packetOffset)) return PacketRead::kError;
  }
}

// A fragment at the end of the input counts only by its own bytes: one shorter
// than the signature can never be a GOP header packet.
inline bool isGopHeaderPacket(const unsigned char* packet, std::size_t length) {
  return length >= kGopHeaderSignatureSize && isNotGopHeader(packet) == 0;
}

// What the search finds, in the order the joiner acts on it. The packet index
// counts from the start of the input up to the first GOP header packet, and
// from the GOP's first packet after it.
enum class EventKind { kGopHeader, kBadSync, kNoGop, kReadError, kEnd };
struct Event {
  EventKind kind;
  std::uint64_t packetIndex;
};

// The leading search: finds the input's first GOP header packet.
Event seekFirstGop() {
  for (std::uint64_t packetIndex = 0;; ++packetIndex) {
    std::uint64_t packetOffset = packetIndex * kPacketSize;
    // nothing in front of the packet being tested needs keeping
    gWindow.gopStart = packetOffset;
    const unsigned char* packet;
    std::size_t length;
    PacketRead result = readPacket(packetOffset, &packet, &length);
    if (result == PacketRead::kEnd) return Event{EventKind::kNoGop, 0};
    if (result == PacketRead::kError) return Event{EventKind::kReadError, 0};
    if (isBadSync(packet)) return Event{EventKind::kBadSync, packetIndex};
    if (isGopHeaderPacket(packet, length)) return Event{EventKind::kGopHeader, packetIndex};
  }
}

// Reads the GOP that starts at gWindow.gopStart up to the next GOP header
// packet, whose index is then the GOP's packet count; the end of the input
// before it drops the stretch read.
Event readNextGop() {
  // packet 0 is the GOP header packet found by the previous search
  for (std::uint64_t packetIndex = 1;; ++packetIndex) {
    const unsigned char* packet;
    std::size_t length;
    PacketRead result = readPacket(gWindow.gopStart + packetIndex * kPacketSize, &packet, &length);
    if (result == PacketRead::kEnd) return Event{EventKind::kEnd, 0};
    if (result == PacketRead::kError) return Event{EventKind::kReadError, 0};
    if (isBadSync(packet)) return Event{EventKind::kBadSync, packetIndex};
    if (isGopHeaderPacket(packet, length)) return Event{EventKind::kGopHeader, packetIndex};
  }
}

// Searches the open input and hands every event to `deliver`, until the last
// one or until `deliver` says to stop. A GOP is still in the buffer while its
// event is delivered.
void searchInput(bool (*deliver)(const Event& event)) {
  Event event = seekFirstGop();
  if (!deliver(event) || event.kind != EventKind::kGopHeader) return;
  for (;;) {
    event = readNextGop();
    if (!deliver(event) || event.kind != EventKind::kGopHeader) return;
    gWindow.gopStart += event.packetIndex * kPacketSize;
    gWindow.gopOutgrewBuffer = false;
  }
}

void reportBadSync(const char* path, std::uint64_t packetIndex) {
  report("%s : not correct m2t data : packet[%" PRIX64 "] : size[%" PRIX64 "]\n", path, packetIndex,
         packetIndex * kPacketSize);
}

void reportGopHeader(const char* path, std::uint64_t packetIndex) {
  report("%s : hit GOP Header : packet[%" PRIX64 "] : size[%" PRIX64 "]\n", path, packetIndex,
         packetIndex * kPacketSize);
}

// The joiner's side of one input.
struct Join {
  const char* inputPath;
  const char* outputPath;
  OutputFile* output;
  bool foundFirstGop;
  std::uint64_t gopStart;  // input offset of the next GOP to write
  int status;              // 0 while the input goes on, else the run's exit status
};
Join gJoin;

// Acts on an event other than a GOP's end; false when the input is over.
bool finishEvent(const Event& event) {
  switch (event.kind) {
    case EventKind::kGopHeader:
      reportGopHeader(gJoin.inputPath, event.packetIndex);
      gJoin.foundFirstGop = true;
      gJoin.gopStart = event.packetIndex * kPacketSize;
      return true;
    case EventKind::kBadSync:
      reportBadSync(gJoin.inputPath, event.packetIndex);
      gJoin.status = kExitBadInput;
      return false;
    case EventKind::kNoGop:
      report("%s : no GOP\n", gJoin.inputPath);
      gJoin.status = kExitBadInput;
      return false;
    case EventKind::kReadError:
      report("file read error : %s\n", gJoin.inputPath);
      gJoin.status = kExitBadInput;
      return false;
    case EventKind::kEnd:
      break;
  }
  return false;
}

// Ends the input after a write or copy that did not complete: the output
// keeps what it took of a write, but nothing of a GOP whose bytes could not be
// read again. Always false, for the caller to return.
bool endFailedCopy(CopyResult result, std::uint64_t completeBytes) {
  if (result == CopyResult::kWriteError) {
    report("file write error : %s\n", gJoin.outputPath);
    gJoin.status = kExitWriteError;
  } else {
    truncateOutputFile(gJoin.output, completeBytes);
    report("file read error : %s\n", gJoin.inputPath);
    gJoin.status = kExitBadInput;
  }
  return false;
}

// The joiner on the search's own thread: every event is acted on at once.
bool joinAtOnce(const Event& event) {
  if (event.kind != EventKind::kGopHeader || !gJoin.foundFirstGop) return finishEvent(event);
  std::uint64_t gopSize = event.packetIndex * kPacketSize;
  reportGopHeader(gJoin.inputPath, event.packetIndex);
  if (!gWindow.gopOutgrewBuffer) {
    const unsigned char* gop = gGopBuffer + (gWindow.gopStart - gWindow.offset);
    if (!writeOutputFile(gJoin.output, gop, static_cast<std::size_t>(gopSize))) {
      return endFailedCopy(CopyResult::kWriteError, 0);
    }
  } else if (!gInputFile.isSeekable) {
    report("%s : GOP too long to join from a pipe\n", gJoin.inputPath);
    gJoin.status = kExitBadInput;
    return false;
  } else {
    std::uint64_t completeBytes = gJoin.output->bytesWritten;
    CopyResult result = copyInputRange(&gInputFile, gWindow.gopStart, gopSize, gJoin.output);
    if (result != CopyResult::kDone) return endFailedCopy(result, completeBytes);
  }
  return true;
}

// Events from the worker's search to the joiner, in order.
constexpr std::size_t kEventQueueSize = 4096;
struct EventQueue {
  Event events[kEventQueueSize];
  std::size_t pushed;
  std::size_t taken;
  bool stopped;  // the joiner needs no more events
};
EventQueue gQueue;
// What the joiner took from the queue at once.
Event gTakenEvents[kEventQueueSize];

bool pushEvent(const Event& event) {
  lockShared();
  while (gQueue.pushed - gQueue.taken == kEventQueueSize && !gQueue.stopped) waitShared();
  bool goOn = !gQueue.stopped;
  if (goOn) {
    gQueue.events[gQueue.pushed % kEventQueueSize] = event;
    ++gQueue.pushed;
    wakeShared();
  }
  unlockShared();
  return goOn;
}

void searchAhead(void*) {
  searchInput(pushEvent);
}

// Takes every event the queue holds, waiting for one when it is empty.
std::size_t takeEvents() {
  lockShared();
  while (gQueue.pushed == gQueue.taken) waitShared();
  std::size_t count = 0;
  for (; gQueue.taken != gQueue.pushed; ++gQueue.taken) {
    gTakenEvents[count++] = gQueue.events[gQueue.taken % kEventQueueSize];
  }
  wakeShared();
  unlockShared();
  return count;
}

void stopSearch() {
  lockShared();
  gQueue.stopped = true;
  wakeShared();
  unlockShared();
}

// Writes the GOPs of gTakenEvents[first] to gTakenEvents[end - 1], which
// follow each other in the input, in one copy, and reports each as if it had
// been reported and written in turn: when the copy fails, the reports end with
// the GOP it failed in. False when the input is over.
bool writeGopRun(std::size_t first, std::size_t end) {
  std::uint64_t runSize = 0;
  for (std::size_t index = first; index < end; ++index) {
    runSize += gTakenEvents[index].packetIndex * kPacketSize;
  }
  std::uint64_t runStartBytes = gJoin.output->bytesWritten;
  CopyResult result = copyInputRange(&gInputFile, gJoin.gopStart, runSize, gJoin.output);
  std::uint64_t copiedBytes = gJoin.output->bytesWritten - runStartBytes;
  std::uint64_t completeBytes = 0;
  for (std::size_t index = first; index < end; ++index) {
    std::uint64_t gopSize = gTakenEvents[index].packetIndex * kPacketSize;
    reportGopHeader(gJoin.inputPath, gTakenEvents[index].packetIndex);
    if (result != CopyResult::kDone && completeBytes + gopSize > copiedBytes) break;
    completeBytes += gopSize;
  }
  gJoin.gopStart += completeBytes;
  if (result != CopyResult::kDone) return endFailedCopy(result, runStartBytes + completeBytes);
  return true;
}

// The joiner beside the worker's search: takes the events as they come and
// copies each run of GOPs found since the last look in one go.
void joinSearched() {
  for (;;) {
    std::size_t count = takeEvents();
    std::size_t runFirst = 0;
    for (std::size_t index = 0; index < count; ++index) {
      const Event& event = gTakenEvents[index];
      if (event.kind == EventKind::kGopHeader && gJoin.foundFirstGop) continue;
      if (runFirst < index && !writeGopRun(runFirst, index)) return;
      runFirst = index + 1;
      if (!finishEvent(event)) return;
    }
    if (runFirst < count && !writeGopRun(runFirst, count)) return;
  }
}

bool openInput(const char* path) {
  gWindow = InputWindow{};
  return openInputFile(path, &gInputFile);
}

void closeInput() {
  closeInputFile(&gInputFile);
}

int spliceOpenInput(const char* inputPath, const char* outputPath, OutputFile* outputStream) {
  if (isSameFile(&gInputFile, outputStream)) {
    // Until something is written the output is empty, and reads so. After
    // that, reading it while appending to it would copy the output into itself.
    if (outputStream->bytesWritten == 0) {
      report("%s : no GOP\n", inputPath);
    } else {
      report("%s : input is the output file\n", inputPath);
    }
    return kExitBadInput;
  }
  gJoin = Join{inputPath, outputPath, outputStream, false, 0, 0};
  if (gInputFile.isSeekable) {
    gWindow.keepsNoGop = true;
    gQueue.pushed = 0;
    gQueue.taken = 0;
    gQueue.stopped = false;
    if (startWorker(searchAhead, nullptr)) {
      joinSearched();
      stopSearch();
      joinWorker();
      return gJoin.status;
    }
    gWindow.keepsNoGop = false;
  }
  searchInput(joinAtOnce);
  return gJoin.status;
}

}  // namespace

int spliceInput(const char* inputPath, const char* outputPath, OutputFile* outputStream) {
  if (!openInput(inputPath)) {
    report("file cannot open : %s\n", inputPath);
    return kExitBadInput;
  }
  int status = spliceOpenInput(inputPath, outputPath, outputStream);
  closeInput();
  return status;
}
