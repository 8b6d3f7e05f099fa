// What interrupt_win32.cpp does beyond the interface of interrupt.h, for its
// tests: the handler of the console's control events and its time limits.
#pragma once

#include "splicer/platform/win32_hold.h"

// How long the handler waits, after an event that ends the process as soon
// as the handler returns (a closed console, log-off, shutdown), for the run
// to end the process itself. The system waits 5 s for a closed console.
constexpr DWORD kCloseGraceMilliseconds = 4000;

// How long an interrupted run waits for the console to show its last lines
// before it ends.
constexpr DWORD kReportGraceMilliseconds = 500;

// Whether a join's output is open now (see noteJoinWrites).
bool joinWrites();

// The handler installInterruptHandlers() gives SetConsoleCtrlHandler.
BOOL WINAPI onConsoleControl(DWORD event);
