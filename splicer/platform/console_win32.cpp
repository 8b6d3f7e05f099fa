// The console side of the Windows build (see console_win32.h): report lines
// handed to a thread that writes them to the console (and the report's
// lines of every stream, see console.h), and a start by Explorer told apart
// from every other start.
#include "splicer/platform/console_win32.h"

#include <cstdint>
#include <cwchar>
#include <exception>
#include <new>
#include <thread>

#include "splicer/platform/console.h"
#include "splicer/platform/interrupt.h"
#include "splicer/platform/win32_hold.h"

namespace {

BOOL writeToConsole(HANDLE console, const wchar_t* text, DWORD length, DWORD* written) {
  return ::WriteConsoleW(console, text, length, written, nullptr);
}

}  // namespace

// The report on its way to the console. The run's thread puts each line in
// a ring, with the console it goes to and its length in front; the writer's
// thread takes the lines out in order and writes them. A selection held in
// the window (QuickEdit) stops WriteConsoleW until it is let go: then only
// the writer waits, and neither the join nor its end does. What the ring
// has no room for is dropped, and a line says how much once there is room.
ConsoleWriter::ConsoleWriter(ConsoleWrite write) : write_(write) {}

bool ConsoleWriter::start(HANDLE output, HANDLE error) {
  output_ = output;
  error_ = error;
  // Never freed: the writer may still be in a write that a held console
  // keeps waiting as the process ends.
  ring_ = new (std::nothrow) wchar_t[kConsoleReportUnits];
  line_ = new (std::nothrow) wchar_t[kLongestLineUnits];
  if (ring_ == nullptr || line_ == nullptr) return false;
  try {
    std::thread(&ConsoleWriter::writeLines, this).detach();
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

void ConsoleWriter::put(HANDLE console, const wchar_t* text, std::size_t length) {
  if (length > kLongestLineUnits) length = kLongestLineUnits;
  const std::size_t record = kHeaderUnits + length;
  Hold hold(&lock_);
  // A console that takes nothing while the ring is full is held: the line
  // waits a moment for room, then goes. Once lines are dropped the next
  // ones do not wait, until the console takes a line again; then the line
  // waits for room behind the note of what was dropped.
  if (dropped_ == 0 || written_ != writtenWhenDropped_) {
    const ULONGLONG start = ::GetTickCount64();
    // The process's own request, read here as in the control handler: the
    // console's lines come from every part of the run, and none hands the
    // writer a request of its own; once the user asks to stop, a line does
    // not wait on a console that takes nothing.
    while (room() < record + droppedNoteUnits() && interruptRequest().load() == 0) {
      const ULONGLONG waited = ::GetTickCount64() - start;
      if (waited >= kRoomWaitMilliseconds) break;
      ::SleepConditionVariableSRW(&changed_, &lock_,
                                  static_cast<DWORD>(kRoomWaitMilliseconds - waited), 0);
    }
  }
  if (dropped_ != 0) putDroppedNote(console, record);
  if (room() < record) {
    if (dropped_++ == 0) droppedConsole_ = console;
    writtenWhenDropped_ = written_;
    return;
  }
  putRecord(console, text, length);
}

void ConsoleWriter::finish(DWORD milliseconds) {
  const ULONGLONG start = ::GetTickCount64();
  Hold hold(&lock_);
  ULONGLONG lastProgress = start;
  std::uint64_t writtenBefore = written_;
  for (;;) {
    // the note of what was dropped, as soon as the console has made room
    if (dropped_ != 0) putDroppedNote(droppedConsole_, 0);
    if (putAt_ == takenAt_ && !writing_) return;
    const ULONGLONG now = ::GetTickCount64();
    if (written_ != writtenBefore) {
      writtenBefore = written_;
      lastProgress = now;
    }
    // a console that has taken nothing for a while is held
    if (now - lastProgress >= kConsoleStallMilliseconds) return;
    DWORD wait = static_cast<DWORD>(kConsoleStallMilliseconds - (now - lastProgress));
    if (milliseconds != INFINITE) {
      const ULONGLONG waited = now - start;
      if (waited >= milliseconds) return;
      if (milliseconds - waited < wait) wait = static_cast<DWORD>(milliseconds - waited);
    }
    ::SleepConditionVariableSRW(&changed_, &lock_, wait, 0);
  }
}

std::uint64_t ConsoleWriter::droppedLines() {
  Hold hold(&lock_);
  return dropped_;
}

std::size_t ConsoleWriter::room() const {
  return kConsoleReportUnits - static_cast<std::size_t>(putAt_ - takenAt_);
}

void ConsoleWriter::putRecord(HANDLE console, const wchar_t* text, std::size_t length) {
  putUnit(static_cast<wchar_t>(console == error_ ? 1 : 0));
  putUnit(static_cast<wchar_t>(length >> 16));
  putUnit(static_cast<wchar_t>(length & 0xFFFF));
  for (std::size_t at = 0; at < length; ++at) putUnit(text[at]);
  ::WakeAllConditionVariable(&changed_);
}

std::size_t ConsoleWriter::droppedNote(wchar_t (&note)[kDroppedNoteUnits]) const {
  const int length =
      std::swprintf(note, kDroppedNoteUnits,
                    L"(%llu lines of the report not shown: the console did not take them)\n",
                    static_cast<unsigned long long>(dropped_));
  return length > 0 ? static_cast<std::size_t>(length) : 0;
}

std::size_t ConsoleWriter::droppedNoteUnits() const {
  if (dropped_ == 0) return 0;
  wchar_t note[kDroppedNoteUnits];
  const std::size_t length = droppedNote(note);
  return length > 0 ? kHeaderUnits + length : 0;
}

void ConsoleWriter::putDroppedNote(HANDLE console, std::size_t alsoRoomFor) {
  wchar_t note[kDroppedNoteUnits];
  const std::size_t length = droppedNote(note);
  if (length == 0) return;
  if (room() < kHeaderUnits + length + alsoRoomFor) return;
  putRecord(console, note, length);
  dropped_ = 0;
}

void ConsoleWriter::writeLines() {
  Hold hold(&lock_);
  for (;;) {
    while (putAt_ == takenAt_) ::SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
    const HANDLE console = takeUnit() == 1 ? error_ : output_;
    std::size_t length = static_cast<std::size_t>(takeUnit()) << 16;
    length |= static_cast<std::size_t>(takeUnit());
    for (std::size_t at = 0; at < length; ++at) line_[at] = takeUnit();
    writing_ = true;
    // the room is free for the run's next lines while this one is written
    ::WakeAllConditionVariable(&changed_);
    ::ReleaseSRWLockExclusive(&lock_);
    const wchar_t* text = line_;
    DWORD remaining = static_cast<DWORD>(length);
    while (remaining > 0) {
      DWORD written = 0;
      // a console that is gone takes nothing more
      if (!write_(console, text, remaining, &written) || written == 0) break;
      text += written;
      remaining -= written;
    }
    ::AcquireSRWLockExclusive(&lock_);
    writing_ = false;
    ++written_;
    ::WakeAllConditionVariable(&changed_);
  }
}

namespace {

ConsoleWriter gWriter(writeToConsole);
bool gWriterRuns = false;
HANDLE gOutputConsole = INVALID_HANDLE_VALUE;
HANDLE gErrorConsole = INVALID_HANDLE_VALUE;

// The line being handed over, on the run's thread.
wchar_t gLineUnits[kLongestLineUnits + 1];

HANDLE consoleOf(DWORD standardStream) {
  HANDLE handle = ::GetStdHandle(standardStream);
  DWORD mode;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode)) {
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

// A message holds one path of at most 32767 UTF-16 units and a few dozen
// characters, each unit at most 4 bytes of UTF-8 (see showLoneSurrogates).
char gReportLine[4 * kLongestLineUnits];

// A name that holds a lone surrogate (NTFS names may, UTF-8 cannot) reaches
// the report in its generalised UTF-8 form, ED A0..BF 80..BF. It is shown
// as U+FFFD, the replacement character, which takes as many bytes.
void showLoneSurrogates(char* text, int length) {
  for (int at = 0; at + 2 < length; ++at) {
    unsigned char* bytes = reinterpret_cast<unsigned char*>(text + at);
    if (bytes[0] == 0xED && bytes[1] >= 0xA0 && bytes[1] <= 0xBF && (bytes[2] & 0xC0) == 0x80) {
      bytes[0] = 0xEF;
      bytes[1] = 0xBF;
      bytes[2] = 0xBD;
      at += 2;
    }
  }
}

void writeDirectly(HANDLE console, const wchar_t* text, DWORD remaining) {
  while (remaining > 0) {
    DWORD written = 0;
    if (!::WriteConsoleW(console, text, remaining, &written, nullptr) || written == 0) return;
    text += written;
    remaining -= written;
  }
}

}  // namespace

void prepareConsoleReport() {
  gOutputConsole = consoleOf(STD_OUTPUT_HANDLE);
  gErrorConsole = consoleOf(STD_ERROR_HANDLE);
  if (gOutputConsole != INVALID_HANDLE_VALUE || gErrorConsole != INVALID_HANDLE_VALUE) {
    gWriterRuns = gWriter.start(gOutputConsole, gErrorConsole);
  }
}

bool reportToConsole(std::FILE* stream, const char* text, int length) {
  HANDLE console = INVALID_HANDLE_VALUE;
  if (stream == stdout) console = gOutputConsole;
  if (stream == stderr) console = gErrorConsole;
  if (console == INVALID_HANDLE_VALUE) return false;
  const int units = ::MultiByteToWideChar(CP_UTF8, 0, text, length, gLineUnits,
                                          static_cast<int>(kLongestLineUnits));
  if (units <= 0) return true;
  if (gWriterRuns) {
    gWriter.put(console, gLineUnits, static_cast<std::size_t>(units));
  } else {
    writeDirectly(console, gLineUnits, static_cast<DWORD>(units));
  }
  return true;
}

void printReport(std::FILE* stream, const char* format, std::va_list arguments) {
  int length = std::vsnprintf(gReportLine, sizeof gReportLine, format, arguments);
  if (length <= 0) return;
  if (length >= static_cast<int>(sizeof gReportLine)) length = sizeof gReportLine - 1;
  showLoneSurrogates(gReportLine, length);
  // a console is written to in UTF-16; a file or a pipe gets UTF-8, through
  // the C library in text mode
  if (reportToConsole(stream, gReportLine, length)) return;
  std::fwrite(gReportLine, 1, static_cast<std::size_t>(length), stream);
}

void finishConsoleReport(DWORD milliseconds) {
  if (gWriterRuns) gWriter.finish(milliseconds);
}

void holdWindowForReading() {
  // only a window that shows the report
  if (gOutputConsole == INVALID_HANDLE_VALUE) return;
  HANDLE input =
      ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (input == INVALID_HANDLE_VALUE) return;
  const char prompt[] = "Press a key to close this window (it closes by itself after a minute).\n";
  reportToConsole(stdout, prompt, static_cast<int>(sizeof prompt - 1));
  finishConsoleReport(INFINITE);
  // keys pressed while the run went on do not close it
  ::FlushConsoleInputBuffer(input);
  const ULONGLONG start = ::GetTickCount64();
  for (;;) {
    const ULONGLONG waited = ::GetTickCount64() - start;
    if (waited >= kHoldWindowMilliseconds) break;
    if (::WaitForSingleObject(input, static_cast<DWORD>(kHoldWindowMilliseconds - waited)) !=
        WAIT_OBJECT_0) {
      break;
    }
    INPUT_RECORD record;
    DWORD count = 0;
    if (!::ReadConsoleInputW(input, &record, 1, &count)) break;
    if (count == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) break;
  }
  ::CloseHandle(input);
}
