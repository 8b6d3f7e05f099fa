// Tests of the console side of the Windows build: a held console holds
// neither the join nor its end; which starts are taken for Explorer's. A
// run that anything else started must never be refused for it.
#include "splicer/platform/console_win32.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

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

struct LaunchCase {
  const char* name;
  LaunchFacts facts;
  bool fromExplorer;
};

LaunchFacts facts(const wchar_t* parent, bool startedFirst, DWORD consoleProcesses) {
  LaunchFacts launch;
  launch.parentKnown = parent != nullptr;
  launch.parentName = parent != nullptr ? parent : L"";
  launch.parentStartedFirst = startedFirst;
  launch.consoleProcesses = consoleProcesses;
  return launch;
}

std::vector<LaunchCase> launchCases() {
  return {
      // files dropped on gopjoin.exe, "Send to", a double click: a console
      // of its own
      {"DropOnTheProgram", facts(L"explorer.exe", true, 1), true},
      {"ExplorerSpelledInCapitals", facts(L"EXPLORER.EXE", true, 1), true},
      // typed in cmd or PowerShell, or a drop-target script: the shell is
      // the parent and shares the console
      {"Cmd", facts(L"cmd.exe", true, 2), false},
      {"PowerShell", facts(L"powershell.exe", true, 2), false},
      {"WindowsTerminalShell", facts(L"pwsh.exe", true, 2), false},
      // a scheduled task, a service, a program without a console: alone on
      // a console too, but not Explorer's
      {"ScheduledTask", facts(L"svchost.exe", true, 1), false},
      {"TaskEngine", facts(L"taskeng.exe", true, 1), false},
      {"AnotherProgram", facts(L"videotool.exe", true, 1), false},
      {"OverSsh", facts(L"sshd.exe", true, 1), false},
      // Explorer's id, but taken by a process started after this one: the
      // parent has ended
      {"ParentEndedAndItsIdTaken", facts(L"explorer.exe", false, 1), false},
      // a console shared with another program: whatever started it
      // watches it
      {"ExplorerButAConsoleShared", facts(L"explorer.exe", true, 2), false},
      {"NoConsole", facts(L"explorer.exe", true, 0), false},
      {"ParentUnknown", facts(nullptr, false, 1), false},
  };
}

class LaunchTest : public ::testing::TestWithParam<LaunchCase> {};

TEST_P(LaunchTest, OnlyExplorerStartsAreTakenForExplorers) {
  EXPECT_EQ(startedFromExplorer(GetParam().facts), GetParam().fromExplorer);
}

INSTANTIATE_TEST_SUITE_P(Starts, LaunchTest, ::testing::ValuesIn(launchCases()),
                         [](const ::testing::TestParamInfo<LaunchCase>& info) {
                           return std::string(info.param.name);
                         });

// The test program was started by CTest or a shell, not by Explorer.
TEST(LaunchFactsTest, ThisProcessIsNotExplorers) {
  const LaunchFacts launch = launchFacts();
  EXPECT_FALSE(startedFromExplorer(launch));
}

}  // namespace
