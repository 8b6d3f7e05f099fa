// The benchmark's way to join with one read path forced:
//
//   splice_modes MODE OUTPUT INPUT...
//
// MODE is the name of one of the read modes of splicer/read_modes.def,
// where each mode's line says what it does: automatic is the tool's own choice, every other
// forces a path (its usage line lists them all). written-through:N and
// written-through-holding-end:N also set the size of the blocks written
// through to N bytes, and beside-search:N[:L] the size of the search's reads
// (and its lead, L bytes). It joins like gopjoin (same report, statuses and output) but always
// reads the way it is told, where the input and the output allow it, so
// each path can be timed on its own; standard error says which path each
// input took, and why, where it is not the one forced. Not installed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "splicer/limits.h"
#include "splicer/platform/process.h"
#include "splicer/read_path.h"
#include "splicer/report.h"
#include "splicer/run.h"

namespace {

// A timing is of the path that read the inputs: this says which it was.
class PathNote final : public ReadPathObserver {
 public:
  void inputRead(const char* inputPath, const ReadFacts&, const ReadPlan& plan,
                 const PathTaken& taken) override {
    const char* why = taken.wentOnBecause != nullptr ? taken.wentOnBecause : plan.fallback;
    std::fprintf(stderr, "splice_modes: %s: %s%s%s%s\n", inputPath, nameOf(taken.path),
                 why != nullptr ? " (" : "", why != nullptr ? why : "", why != nullptr ? ")" : "");
  }
};

}  // namespace

int main(int argc, char** argv) {
  prepareProcess();
  if (argc < 4) {
    std::fprintf(stderr, "usage: splice_modes ");
    for (const NamedReadMode& named : kReadModes) {
      std::fprintf(stderr, "%s%s", named.mode == ReadMode::kAutomatic ? "" : "|", named.name);
    }
    std::fprintf(stderr, " OUTPUT INPUT...\n");
    return 2;
  }
  SplicerLimits limits;
  std::string modeName = argv[1];
  // the sizes after the name
  const std::size_t colon = modeName.find(':');
  bool sizesFit = true;
  if (colon != std::string::npos) {
    const char* sizes = modeName.c_str() + colon + 1;
    modeName.erase(colon);
    if (modeName == "beside-search") {
      char* rest = nullptr;
      limits.searchRead = std::strtoul(sizes, &rest, 10);
      if (*rest == ':') limits.searchLead = std::strtoull(rest + 1, nullptr, 10);
    } else if (modeName.compare(0, 15, "written-through") == 0) {
      limits.writeThroughBlock = std::strtoul(sizes, nullptr, 10);
    } else {
      sizesFit = false;
    }
  }
  if (!sizesFit || !readModeNamed(modeName.c_str(), &limits.readMode)) {
    std::fprintf(stderr, "splice_modes: unknown mode %s\n", argv[1]);
    return 2;
  }
  PathNote pathNote;
  limits.pathObserver = &pathNote;
  Report report(stdout);
  RunRequest request;
  request.outputPath = argv[2];
  request.inputPaths = argv + 3;
  request.inputCount = static_cast<std::size_t>(argc - 3);
  request.limits = limits;
  return joinFiles(request, &report);
}
