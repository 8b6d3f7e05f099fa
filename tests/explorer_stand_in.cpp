// A stand-in for Explorer, for windows_tests: built as explorer.exe in a
// folder of its own, it starts a console program as Explorer does when files
// are dropped on it (the program alone on a console of its own), passing on
// its own standard handles, and ends with the program's status.
//
//   explorer.exe PROGRAM [ARGUMENT...]
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

#include "tests/support/wide_text_win32.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  std::wstring commandLine = support::quoteArgument(argv[1]);
  for (int index = 2; index < argc; ++index)
    commandLine += L" " + support::quoteArgument(argv[index]);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(argv[1], &commandLine[0], nullptr, nullptr, TRUE, CREATE_NEW_CONSOLE,
                        nullptr, nullptr, &startup, &process)) {
    return 2;
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 2;
  ::GetExitCodeProcess(process.hProcess, &status);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return static_cast<int>(status);
}
