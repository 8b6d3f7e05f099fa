// The console side of the Windows build: the report written to a console
// window from a thread of its own, so that a console that does not take it
// (a selection held in QuickEdit mode stops every write to the window) never
// holds the join; and the window of a run alone on its console, held open
// so that its report can be read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "splicer/platform/win32_hold.h"  // <windows.h> as the Windows files include it

// Notes which of standard output and standard error are consoles, before
// anything is printed.
void prepareConsoleReport();

// Hands `length` bytes of report text (UTF-8) to the console that `stream`
// is, to be shown in UTF-16 so that every name shows as typed. The console
// writer's thread writes them (see ConsoleWriter); the caller never waits
// for a console that does not take them. False when `stream` is no
// console: the caller writes the text itself.
bool reportToConsole(std::FILE* stream, const char* text, int length);

// The text that may wait for a console, in UTF-16 units: about 16,000 lines.
constexpr std::size_t kConsoleReportUnits = std::size_t{1} << 20;
// A message holds one path of at most 32767 UTF-16 units and a few dozen
// characters.
constexpr std::size_t kLongestLineUnits = 40000;
// How long a line waits for room in a full ring before it is dropped.
constexpr DWORD kRoomWaitMilliseconds = 100;
// A console that has taken no line for this long is held (a selection in
// its window): the end of the run waits no longer for it.
constexpr DWORD kConsoleStallMilliseconds = 1000;

// Waits until the console has shown every line handed to it, at most
// `milliseconds` (INFINITE: for as long as the console takes lines; one
// that takes none for kConsoleStallMilliseconds is left as it is). A
// console that is gone takes nothing, and its lines are dropped.
void finishConsoleReport(DWORD milliseconds);

// Writes report text to a console (WriteConsoleW); the tests give one that
// never returns, as a held console's does not.
using ConsoleWrite = BOOL (*)(HANDLE console, const wchar_t* text, DWORD length, DWORD* written);

// The report on its way to the consoles of standard output and standard
// error, written by a thread of its own: a console that does not take it
// (a selection held in QuickEdit mode stops every write to the window)
// holds neither the join nor its end. A line waits for room in the ring
// at most kRoomWaitMilliseconds, and none at all once an interruption is
// asked for, or once lines have been dropped until the console takes one
// again; what the ring has no room for is dropped, and a line says how many
// were, once there is room again.
class ConsoleWriter {
 public:
  explicit ConsoleWriter(ConsoleWrite write);
  // Starts the writer's thread. False when its memory or its thread cannot
  // be had: the caller writes to the console itself then.
  bool start(HANDLE output, HANDLE error);
  // A line for `console` (output or error), of `length` units.
  void put(HANDLE console, const wchar_t* text, std::size_t length);
  // See finishConsoleReport.
  void finish(DWORD milliseconds);
  // The lines dropped since the last note of them.
  std::uint64_t droppedLines();

 private:
  static constexpr std::size_t kHeaderUnits = 3;
  static constexpr std::size_t kDroppedNoteUnits = 120;

  // With lock_ held.
  std::size_t room() const;
  void putUnit(wchar_t unit) { ring_[putAt_++ % kConsoleReportUnits] = unit; }
  wchar_t takeUnit() { return ring_[takenAt_++ % kConsoleReportUnits]; }
  void putRecord(HANDLE console, const wchar_t* text, std::size_t length);
  // The line that says how many lines were dropped, in `note`: its length,
  // 0 where it cannot be made.
  std::size_t droppedNote(wchar_t (&note)[kDroppedNoteUnits]) const;
  // The units that line takes in the ring, 0 while nothing is dropped.
  std::size_t droppedNoteUnits() const;
  // Puts that line, where it fits with `alsoRoomFor` units more.
  void putDroppedNote(HANDLE console, std::size_t alsoRoomFor);
  void writeLines();

  ConsoleWrite write_;
  HANDLE output_ = INVALID_HANDLE_VALUE;
  HANDLE error_ = INVALID_HANDLE_VALUE;
  SRWLOCK lock_ = SRWLOCK_INIT;
  CONDITION_VARIABLE changed_ = CONDITION_VARIABLE_INIT;
  wchar_t* ring_ = nullptr;
  wchar_t* line_ = nullptr;    // the line being written, the writer's own
  std::uint64_t putAt_ = 0;    // units put in the ring so far
  std::uint64_t takenAt_ = 0;  // units taken out so far
  std::uint64_t written_ = 0;  // lines written so far
  bool writing_ = false;       // the writer is in a write, outside the lock
  std::uint64_t dropped_ = 0;  // lines dropped since the last note of them
  // written_ when the last line was dropped: the console took none since
  std::uint64_t writtenWhenDropped_ = 0;
  // the console the first of them was for
  HANDLE droppedConsole_ = INVALID_HANDLE_VALUE;
};

// How long the window of a run alone on its console (started by Explorer,
// a shortcut, the Run box) stays open after the run, unless a key is pressed.
constexpr DWORD kHoldWindowMilliseconds = 60000;

// Keeps the console window open, so that a report a window of its own would
// close at once can be read: until a key is pressed, at most
// kHoldWindowMilliseconds. Only where standard output is that console.
void holdWindowForReading();
