// Tests of the console side of the Windows build: a held console holds
// neither the join nor its end.
#include "splicer/platform/console_win32.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

// A console whose window holds a selection: WriteConsoleW does not return
// until it is let go.
HANDLE gLetGo = nullptr;
SRWLOCK gShownLock = SRWLOCK_INIT;
std::wstring gShown;

BOOL heldConsole(HANDLE, const wchar_t* text, DWORD length, DWORD* written) {
  ::WaitForSingleObject(gLetGo, INFINITE);
  Hold hold(&gShownLock);
  gShown.append(text, length);
  *written = length;
  return TRUE;
}

// Three times the lines the ring holds, then the end of the run, against a
// console that takes none: both are over within moments, and once the
// console is let go, a line says how many lines it did not get.
void reportToAHeldConsole() {
  gLetGo = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE over = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // never freed: its thread may be in a write when the process ends
  auto* writer = new ConsoleWriter(heldConsole);
  const HANDLE output = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x100));
  const HANDLE error = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x200));
  if (!writer->start(output, error)) ::ExitProcess(1);
  const std::wstring line = std::wstring(99, L'x') + L"\n";
  std::thread run([&] {
    for (std::size_t lines = 0; lines < 3 * kConsoleReportUnits / line.size(); ++lines) {
      writer->put(lines % 2 == 0 ? output : error, line.data(), line.size());
    }
    writer->finish(INFINITE);
    ::SetEvent(over);
  });
  run.detach();
  if (::WaitForSingleObject(over, 20000) != WAIT_OBJECT_0) {
    std::fputs("the run waited for the held console\n", stderr);
    ::ExitProcess(1);
  }
  if (writer->droppedLines() == 0) ::ExitProcess(2);
  ::SetEvent(gLetGo);
  // the console takes lines again: two shown, so the first is counted as
  // written (the writer counts a line once its write has returned)
  for (int waited = 0;; ++waited) {
    {
      Hold hold(&gShownLock);
      if (gShown.size() >= 2 * line.size()) break;
    }
    if (waited == 20000) ::ExitProcess(5);
    ::Sleep(1);
  }
  const std::wstring last = L"last line\n";
  writer->put(output, last.data(), last.size());
  writer->finish(INFINITE);
  Hold hold(&gShownLock);
  const bool noted =
      gShown.find(L"lines of the report not shown: the console did not take them)\n" + last) !=
      std::wstring::npos;
  std::fputs(noted ? "noted\n" : "no note of the dropped lines\n", stderr);
  ::ExitProcess(noted ? 3 : 4);
}

TEST(ConsoleWriterDeathTest, AHeldConsoleHoldsNeitherTheRunNorItsEnd) {
  EXPECT_EXIT(reportToAHeldConsole(), ::testing::ExitedWithCode(3), "noted");
}

}  // namespace
