// Tests of the console side of the Windows build: which starts are taken
// for Explorer's. A run that Explorer started empties no existing output; a
// run that anything else started must never be refused for it.
#include "splicer/platform/console_win32.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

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
