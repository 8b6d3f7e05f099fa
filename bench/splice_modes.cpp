// The benchmark's way to join with one reading path forced:
//
//   splice_modes MODE OUTPUT INPUT...
//
// MODE is automatic, write-through, write-through-holding-end (written
// through, the GOPs near each input's end held whole, as into xfs), worker or
// single-thread; write-through:N and write-through-holding-end:N also set
// the size of the blocks written through to N bytes, and
// worker:N[:L] the size of the search's reads (and its lead, L bytes). It
// joins like gopjoin (same report, statuses and output) but always reads the
// way it is told, so each path can be timed on its own. Not installed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "splicer/platform/interrupt.h"
#include "splicer/report.h"
#include "splicer/run.h"
#include "splicer/splice.h"

int main(int argc, char** argv) {
  prepareProcess();
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: splice_modes "
                 "automatic|write-through|write-through-holding-end|worker|single-thread "
                 "OUTPUT INPUT...\n");
    return 2;
  }
  SplicerLimits limits;
  const struct {
    const char* name;
    ReadMode mode;
  } kModes[] = {{"automatic", ReadMode::kAutomatic},
                {"write-through", ReadMode::kWriteThrough},
                {"write-through-holding-end", ReadMode::kWriteThroughHoldingEnd},
                {"worker", ReadMode::kWorker},
                {"single-thread", ReadMode::kSingleThread}};
  bool known = false;
  std::string modeName = argv[1];
  // write-through:N and write-through-holding-end:N
  const std::size_t colon = modeName.find(':');
  if (modeName.compare(0, 13, "write-through") == 0 && colon != std::string::npos) {
    limits.writeThroughBlock = std::strtoul(modeName.c_str() + colon + 1, nullptr, 10);
    modeName.erase(colon);
  } else if (modeName.compare(0, 7, "worker:") == 0) {
    char* rest = nullptr;
    limits.searchRead = std::strtoul(modeName.c_str() + 7, &rest, 10);
    if (*rest == ':') limits.searchLead = std::strtoull(rest + 1, nullptr, 10);
    modeName = "worker";
  }
  for (const auto& mode : kModes) {
    if (modeName == mode.name) {
      limits.readMode = mode.mode;
      known = true;
    }
  }
  if (!known) {
    std::fprintf(stderr, "splice_modes: unknown mode %s\n", argv[1]);
    return 2;
  }
  Report report(stdout);
  RunRequest request;
  request.outputPath = argv[2];
  request.inputPaths = argv + 3;
  request.inputCount = static_cast<std::size_t>(argc - 3);
  request.limits = limits;
  return joinFiles(request, &report);
}
