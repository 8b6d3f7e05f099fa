// The console side of the Windows build: the report written to a console
// window from a thread of its own, so that a console that does not take it
// (a selection held in QuickEdit mode stops every write to the window) never
// holds the join; and what the tool does when Explorer started it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "splicer/platform/win32_hold.h"  // <windows.h> as the Windows files include it

// Notes which of standard output and standard error are consoles, before
// anything is printed.
void prepareConsoleReport();

// Hands `length` bytes of report text (UTF-8) to the console that `stream`
// is, to be shown in UTF-16 so that every name shows as typed. The console
// writer's thread writes them; the caller waits only when more than
// kConsoleReportUnits of text are still to be shown. False when `stream` is
// no console: the caller writes the text itself.
bool reportToConsole(std::FILE* stream, const char* text, int length);

// The text that may wait for a console, in UTF-16 units: about 16,000 lines.
constexpr std::size_t kConsoleReportUnits = std::size_t{1} << 20;

// Waits until the console has shown every line handed to it, at most
// `milliseconds` (INFINITE: until it has). A console that is gone takes
// nothing, and its lines are dropped.
void finishConsoleReport(DWORD milliseconds);

// How the process was started, as far as telling a start by Explorer needs.
struct LaunchFacts {
  bool parentKnown = false;
  std::wstring parentName;          // the parent's executable file, without its folder
  bool parentStartedFirst = false;  // the parent, not a later process that took its id
  DWORD consoleProcesses = 0;       // processes on this process's console; 0: no console
};

// Whether Explorer started the process: a drop onto gopjoin.exe or onto a
// shortcut to it, "Send to", a double click, the Run box. Explorer has no
// console, so a console program it starts is alone on a console of its own;
// a script, a scheduled task, a service or another program is not Explorer
// (a drop-target script is cmd.exe), so their runs are never taken for one.
bool startedFromExplorer(const LaunchFacts& facts);

// The facts of this process, asked of the system.
LaunchFacts launchFacts();

// How long the window of a run that Explorer started stays open after the
// run, unless a key is pressed.
constexpr DWORD kHoldWindowMilliseconds = 60000;

// Keeps the console window open, so that a report Explorer's window would
// close at once can be read: until a key is pressed, at most
// kHoldWindowMilliseconds. Only where standard output is that console.
void holdWindowForReading();
