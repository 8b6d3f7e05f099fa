// Runs the fuzz target over saved inputs without libFuzzer, so the corpus is
// checked by every ordinary test build. Each argument is a file or a folder of
// files; a mismatch aborts inside the target.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void replayFile(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(stream)),
                          std::istreambuf_iterator<char>());
  std::printf("replay %s (%zu bytes)\n", path.string().c_str(), bytes.size());
  std::fflush(stdout);
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t replayed = 0;
  for (int argument = 1; argument < argc; ++argument) {
    std::filesystem::path path(argv[argument]);
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(path)) {
      for (const auto& entry : std::filesystem::directory_iterator(path)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
      std::sort(files.begin(), files.end());
    } else {
      files.push_back(path);
    }
    for (const auto& file : files) {
      replayFile(file);
      ++replayed;
    }
  }
  // an empty or mistyped corpus path must not pass as a clean replay
  if (replayed == 0) {
    std::fprintf(stderr, "usage: splice_fuzz_replay FILE_OR_FOLDER... (no input found)\n");
    return 1;
  }
  std::printf("%zu inputs replayed\n", replayed);
  return 0;
}
