// Wide text in the Windows tests: as UTF-8, and as one argument of a command
// line that a child process is started with.
#pragma once

#include <cstddef>
#include <string>

#include "splicer/platform/win32_hold.h"  // <windows.h> as the Windows files include it

namespace support {

// `wide` in UTF-8.
inline std::string utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                   0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &bytes[0], size,
                        nullptr, nullptr);
  return bytes;
}

// One argument of a command line, quoted as the C runtime splits it.
inline std::wstring quoteArgument(const std::wstring& argument) {
  std::wstring text = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    text.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    text += c;
  }
  text.append(2 * backslashes, L'\\');
  return text + L"\"";
}

}  // namespace support
