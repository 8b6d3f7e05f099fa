// The process's set-up on Windows.
#include "splicer/platform/console_win32.h"
#include "splicer/platform/process.h"
#include "splicer/platform/win32_hold.h"  // <windows.h> as the Windows files include it

void prepareProcess() {
  // No "There is no disk in the drive" box for a card reader without a card:
  // the path simply cannot be opened.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  prepareConsoleReport();
}
