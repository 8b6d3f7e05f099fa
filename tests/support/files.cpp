// Files and folders for tests; see files.h.
#include "tests/support/files.h"

#include <fstream>
#include <iterator>
#include <system_error>

#ifdef _WIN32
#include <chrono>
#include <random>
#else
#include <stdlib.h>
#endif

namespace support {

fs::path makeTempFolder(const std::string& prefix, const fs::path& parent) {
  std::error_code error;
  const fs::path where = parent.empty() ? fs::temp_directory_path(error) : parent;
  if (error) return {};
#ifdef _WIN32
  // no mkdtemp: six random characters, tried until a name is free
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // The clock is mixed in because random_device may yield the same sequence in each process on
  // some libraries.
  std::mt19937 random(
      std::random_device{}() ^
      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  // Both bounds are inclusive and sizeof counts the closing NUL: 37 - 2 = 35, the index of '9'.
  std::uniform_int_distribution<std::size_t> letter(0, sizeof kLetters - 2);
  fs::path made;
  for (int attempt = 0; attempt < 100 && made.empty(); ++attempt) {
    std::string name = prefix;
    for (int i = 0; i < 6; ++i) name += kLetters[letter(random)];
    // A folder that already exists gives false without an error, so the loop tries another name; a
    // real error ends it.
    if (fs::create_directory(where / name, error)) made = where / name;
    if (error) return {};
  }
  if (made.empty()) return {};
#else
  // mkdtemp overwrites the six X's in place, so the string must be writable and afterwards holds
  // the folder's name.
  std::string pattern = (where / (prefix + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) return {};
  const fs::path made = pattern;
#endif
  fs::path folder = fs::canonical(made, error);
  return error ? fs::path{} : folder;
}

fs::path memoryFolder() {
  std::error_code error;
  if (fs::is_directory("/dev/shm", error)) return "/dev/shm";
  return fs::temp_directory_path(error);
}

void removeFolder(const fs::path& folder) {
  std::error_code ignored;
  // An entry gets its permissions before increment() descends into it, so a locked subfolder can
  // be entered.
  for (auto it = fs::recursive_directory_iterator(folder, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // permissions() follows links and would change a target outside the folder.
    if (!it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(folder, ignored);
}

std::string readWholeFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  // A file that did not open reads as at its end at once, giving an empty string.
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool writeWholeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a write that fails only then still shows in fail().
  file.close();
  return !file.fail();
}

}  // namespace support
