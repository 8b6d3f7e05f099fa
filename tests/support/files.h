// Files and folders for tests: a fresh temporary folder per test or run,
// removed whatever it holds, and whole files written and read back.
#pragma once

#include <filesystem>
#include <string>

namespace support {

namespace fs = std::filesystem;

// A fresh, empty folder in `parent` (the system's temporary folder when
// empty), named `prefix` and six random characters, as an absolute path
// without links. Empty when it cannot be made.
fs::path makeTempFolder(const std::string& prefix, const fs::path& parent = {});
// The system's folder in memory (/dev/shm) where it has one, else its
// temporary folder: for many small files written and read at speed.
fs::path memoryFolder();
// Lets the owner into everything again, so that the folder and all it holds
// can be removed, and removes them.
void removeFolder(const fs::path& folder);
// The file's bytes; empty when it cannot be read.
std::string readWholeFile(const fs::path& path);
// Creates or empties the file and writes `bytes`; false when that failed.
bool writeWholeFile(const fs::path& path, const std::string& bytes);

}  // namespace support
