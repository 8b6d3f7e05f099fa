// runstat: runs one command for gopjoin's benchmark and says what it cost.
//
//   runstat [--cgroup DIR] [--stdout FILE] [--drain FIFO RATE COPY MANIFEST]
//           STATS -- COMMAND [ARGUMENT]...
//   runstat --cached FILE...
//
// The first form runs COMMAND, waits for it and appends one line to the file
// STATS:
//
//   WALL USER SYSTEM PEAK_RSS READ_BYTES PEAK_LEAD DRAINED
//
// wall time, user and system processor time in seconds; peak resident memory
// in KiB; the bytes the command read from the disk (wait4's block inputs, the
// read_bytes of /proc/PID/io, counted by the kernel for the whole process and
// every thread); then, with --drain, the peak lead and the bytes drained
// (below), else 0 0. It exits with the command's status, or 128 plus the
// number of the signal that ended it.
//
//   --cgroup DIR   the command runs in the cgroup DIR (a cgroup v2 folder, or
//                  one of v1's memory controller); runstat itself stays where
//                  it is
//   --stdout FILE  the command's standard output goes to FILE
//   --drain FIFO RATE COPY MANIFEST
//                  FIFO is the command's output: runstat reads it at RATE
//                  bytes a second into the file COPY and samples the lead
//                  over the inputs that MANIFEST lists, one "INPUT FIRST
//                  LAST" line per input as m2tgen prints them
//
// The second form prints the bytes of the FILEs that are in the page cache,
// then their total size.
//
// The lead is how far the command's reading of its inputs has got ahead of
// what its output has handed on, both counted in bytes of the join. It is
// measured from outside, so that it holds however the command reads:
// - How far it has read, per input, is the further of: the end of the last
//   page of the input that is in the page cache (mincore), which counts read,
//   pread, copy_file_range, sendfile, splice and mmap alike, provided the
//   input was evicted before the run; and the file position ("pos:" of
//   /proc/PID/fdinfo) of every descriptor the command holds on the input. The
//   first includes the kernel's read-ahead (read_ahead_kb of the disk) beyond
//   the bytes asked for; a run of cat shows how much that is. Of each input
//   only bytes FIRST to LAST count, the bytes a join takes, so that the
//   stretch before the first GOP header counts nothing.
// - What the output has handed on is what runstat has drained from FIFO;
//   bytes still in the pipe's buffer (up to 1 MiB) count as not handed on.
// The rchar and wchar of /proc/PID/io would not do: a command that copies
// with copy_file_range or pread/write counts the copied bytes in both, and
// one that also searches ahead reads them twice.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// The drain wakes this often and samples the lead every kSampleTicks wakes:
// near its peak the lead changes by at most a few MB in a sample's time.
constexpr long kTickNanoseconds = 500'000;
constexpr int kSampleTicks = 4;
// The drain does not catch up on more than this much of its rate after a
// pause, so that it never drains faster than RATE for long.
constexpr double kCreditSeconds = 0.005;
constexpr std::size_t kDrainBlock = 1 << 20;
// The largest pipe an unprivileged process may ask for by default.
constexpr int kPipeSize = 1 << 20;

struct Input {
  std::string path;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t size = 0;
  int fd = -1;
  unsigned char* mapping = nullptr;
  std::uint64_t furthest = 0;  // the furthest byte read so far
};

double secondsNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double seconds(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

std::uint64_t pageSize() {
  return static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// cachestat(2), Linux 6.5 on; the C library may not declare it yet. New
// system calls have the same number on every architecture.
#ifndef SYS_cachestat
#define SYS_cachestat 451
#endif
struct CachestatRange {
  std::uint64_t offset;
  std::uint64_t length;
};
struct Cachestat {
  std::uint64_t cached;
  std::uint64_t dirty;
  std::uint64_t writeback;
  std::uint64_t evicted;
  std::uint64_t recentlyEvicted;
};

// How many pages from `page` to the end of the file are in the page cache, or
// -1 when the kernel cannot say (before Linux 6.5).
long long cachedPagesFrom(int fd, std::uint64_t page) {
  CachestatRange range{page * pageSize(), 0};  // a length of 0: to the end
  Cachestat counts{};
  if (syscall(SYS_cachestat, fd, &range, &counts, 0) != 0) return -1;
  return static_cast<long long>(counts.cached);
}

// Without cachestat, mincore looks at this much of the file at a time beyond
// the furthest byte read: looking at the whole rest of a large file in every
// sample would take a processor of its own.
constexpr std::uint64_t kScanBytes = 64 << 20;

// The end of the last page of the input, from byte `from` on, that is in the
// page cache, or 0 when there is none. cachestat walks only the pages that are
// cached, so a binary search over the rest of the file costs little; mincore
// looks at every page, so it only looks ahead while the pages it finds are
// cached, which is what a reader from start to end leaves.
std::uint64_t lastCachedEnd(const Input& input, std::uint64_t from,
                            std::vector<unsigned char>& residency) {
  std::uint64_t page = pageSize();
  std::uint64_t pages = (input.size + page - 1) / page;
  std::uint64_t low = from / page;
  if (low >= pages) return 0;
  long long cached = cachedPagesFrom(input.fd, low);
  if (cached == 0) return 0;
  if (cached > 0) {
    // pages low.. hold a cached page, pages high.. hold none
    std::uint64_t high = pages;
    while (high - low > 1) {
      std::uint64_t middle = low + (high - low) / 2;
      if (cachedPagesFrom(input.fd, middle) > 0) {
        low = middle;
      } else {
        high = middle;
      }
    }
    return std::min(input.size, (low + 1) * page);
  }
  if (input.mapping == nullptr) return 0;
  std::uint64_t end = 0;
  for (std::uint64_t start = low; start < pages;) {
    std::uint64_t count = std::min(pages - start, kScanBytes / page);
    residency.resize(count);
    if (mincore(input.mapping + start * page, count * page, residency.data()) != 0) break;
    std::uint64_t index = count;
    while (index > 0 && !(residency[index - 1] & 1)) --index;
    if (index == 0) break;
    end = std::min(input.size, (start + index) * page);
    if (index < count) break;
    start += count;
  }
  return end;
}

bool mapInput(Input& input) {
  int fd = open(input.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    close(fd);
    return false;
  }
  input.device = status.st_dev;
  input.inode = status.st_ino;
  input.size = static_cast<std::uint64_t>(status.st_size);
  if (input.size > 0) {
    // mapping faults no page in; mincore only looks
    void* mapping = mmap(nullptr, input.size, PROT_READ, MAP_SHARED, fd, 0);
    if (mapping != MAP_FAILED) input.mapping = static_cast<unsigned char*>(mapping);
  }
  input.fd = fd;
  return true;
}

// The "pos:" line of a descriptor's fdinfo, or 0.
std::uint64_t filePosition(const std::string& fdinfoPath) {
  int fd = open(fdinfoPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[256];
  ssize_t length = read(fd, text, sizeof text - 1);
  close(fd);
  if (length <= 0) return 0;
  text[length] = '\0';
  if (std::strncmp(text, "pos:", 4) != 0) return 0;
  return std::strtoull(text + 4, nullptr, 10);
}

// Brings every input's furthest byte read up to date; returns how many bytes
// of the join the command has read.
std::uint64_t joinBytesRead(pid_t pid, std::vector<Input>& inputs,
                            std::vector<unsigned char>& residency) {
  for (Input& input : inputs) {
    input.furthest = std::max(input.furthest, lastCachedEnd(input, input.furthest, residency));
  }
  std::string fdFolder = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* folder = opendir(fdFolder.c_str())) {
    while (dirent* entry = readdir(folder)) {
      if (entry->d_name[0] == '.') continue;
      struct stat status {};
      if (stat((fdFolder + "/" + entry->d_name).c_str(), &status) != 0) continue;
      for (Input& input : inputs) {
        if (status.st_dev == input.device && status.st_ino == input.inode) {
          std::string fdinfo = "/proc/" + std::to_string(pid) + "/fdinfo/" + entry->d_name;
          input.furthest = std::max(input.furthest, filePosition(fdinfo));
        }
      }
    }
    closedir(folder);
  }
  std::uint64_t total = 0;
  for (const Input& input : inputs) {
    std::uint64_t reach = std::min(input.furthest, input.last);
    if (reach > input.first) total += reach - input.first;
  }
  return total;
}

bool readManifest(const char* path, std::vector<Input>& inputs) {
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) return false;
  char name[4096];
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  while (std::fscanf(file, "%4095s %" SCNu64 " %" SCNu64, name, &first, &last) == 3) {
    Input input;
    input.path = name;
    input.first = first;
    input.last = last;
    inputs.push_back(input);
  }
  std::fclose(file);
  return !inputs.empty();
}

bool writeAll(int fd, const unsigned char* bytes, std::size_t size) {
  while (size > 0) {
    ssize_t written = write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool childHasEnded(pid_t pid) {
  siginfo_t info{};
  // WNOWAIT leaves the child to wait4, which gives its resource use
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

struct Drain {
  int fifo = -1;
  int copy = -1;
  double rate = 0;
  std::vector<Input> inputs;
  std::uint64_t drained = 0;
  std::uint64_t peakLead = 0;
};

// Drains the command's output at the drain's rate until the command has
// ended and its output is empty, sampling the lead on the way. Returns false
// when the copy cannot be written.
bool drainOutput(pid_t pid, Drain& drain) {
  std::vector<unsigned char> block(kDrainBlock);
  std::vector<unsigned char> residency;
  double credit = 0;
  double before = secondsNow();
  bool ended = false;
  for (long tick = 0;; ++tick) {
    double now = secondsNow();
    credit = std::min(credit + drain.rate * (now - before),
                      drain.rate * kCreditSeconds + static_cast<double>(kDrainBlock));
    before = now;
    bool outputClosed = false;
    while (credit >= 1) {
      std::size_t want = std::min(block.size(), static_cast<std::size_t>(credit));
      ssize_t got = read(drain.fifo, block.data(), want);
      if (got > 0) {
        if (!writeAll(drain.copy, block.data(), static_cast<std::size_t>(got))) return false;
        drain.drained += static_cast<std::uint64_t>(got);
        credit -= static_cast<double>(got);
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      // 0: no writer (not yet, or no more); EAGAIN: the pipe is empty for now
      outputClosed = got == 0;
      break;
    }
    if (!ended && tick % kSampleTicks == 0) {
      std::uint64_t read = joinBytesRead(pid, drain.inputs, residency);
      if (read > drain.drained) drain.peakLead = std::max(drain.peakLead, read - drain.drained);
    }
    if (!ended) ended = childHasEnded(pid);
    if (ended && outputClosed) return true;
    timespec pause{0, kTickNanoseconds};
    nanosleep(&pause, nullptr);
  }
}

int printCached(int count, char** paths) {
  std::uint64_t cached = 0;
  std::uint64_t size = 0;
  std::vector<unsigned char> residency;
  for (int index = 0; index < count; ++index) {
    Input input;
    input.path = paths[index];
    if (!mapInput(input)) {
      std::fprintf(stderr, "runstat: cannot open %s: %s\n", paths[index], std::strerror(errno));
      return 2;
    }
    std::uint64_t page = pageSize();
    std::uint64_t pages = (input.size + page - 1) / page;
    if (input.mapping != nullptr) {
      residency.resize(pages);
      if (mincore(input.mapping, pages * page, residency.data()) == 0) {
        for (std::uint64_t at = 0; at < pages; ++at) {
          if (residency[at] & 1) cached += std::min(page, input.size - at * page);
        }
      }
      munmap(input.mapping, input.size);
    }
    close(input.fd);
    size += input.size;
  }
  std::printf("%" PRIu64 " %" PRIu64 "\n", cached, size);
  return 0;
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: runstat [--cgroup DIR] [--stdout FILE] [--drain FIFO RATE COPY MANIFEST]"
               " STATS -- COMMAND [ARGUMENT]...\n"
               "       runstat --cached FILE...\n");
  std::exit(2);
}

// In the child: joins the cgroup, sets up standard output and becomes the
// command. Only returns by ending the child.
[[noreturn]] void startCommand(const char* cgroup, const char* output, char** command) {
  if (cgroup != nullptr) {
    std::string procs = std::string(cgroup) + "/cgroup.procs";
    std::string pid = std::to_string(getpid());
    int fd = open(procs.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 || write(fd, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size())) {
      std::fprintf(stderr, "runstat: cannot join the cgroup %s: %s\n", cgroup,
                   std::strerror(errno));
      _exit(126);
    }
    close(fd);
  }
  if (output != nullptr) {
    int fd = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) {
      std::fprintf(stderr, "runstat: cannot open %s: %s\n", output, std::strerror(errno));
      _exit(126);
    }
    if (fd != STDOUT_FILENO) close(fd);
  }
  execvp(command[0], command);
  std::fprintf(stderr, "runstat: cannot run %s: %s\n", command[0], std::strerror(errno));
  _exit(127);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--cached") == 0) return printCached(argc - 2, argv + 2);

  const char* cgroup = nullptr;
  const char* output = nullptr;
  const char* fifoPath = nullptr;
  const char* copyPath = nullptr;
  Drain drain;
  int argument = 1;
  for (; argument < argc && argv[argument][0] == '-'; ++argument) {
    std::string option = argv[argument];
    if (option == "--cgroup" && argument + 1 < argc) {
      cgroup = argv[++argument];
    } else if (option == "--stdout" && argument + 1 < argc) {
      output = argv[++argument];
    } else if (option == "--drain" && argument + 4 < argc) {
      fifoPath = argv[++argument];
      drain.rate = std::strtod(argv[++argument], nullptr);
      copyPath = argv[++argument];
      if (drain.rate <= 0 || !readManifest(argv[++argument], drain.inputs)) usage();
    } else {
      usage();
    }
  }
  if (argument + 2 >= argc || std::strcmp(argv[argument + 1], "--") != 0) usage();
  const char* statsPath = argv[argument];
  char** command = argv + argument + 2;

  if (fifoPath != nullptr) {
    for (Input& input : drain.inputs) {
      if (!mapInput(input)) {
        std::fprintf(stderr, "runstat: cannot open %s: %s\n", input.path.c_str(),
                     std::strerror(errno));
        return 2;
      }
    }
    // opened before the command starts, so that its open for writing does
    // not wait for a reader
    drain.fifo = open(fifoPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    drain.copy = open(copyPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (drain.fifo < 0 || drain.copy < 0) {
      std::fprintf(stderr, "runstat: cannot open %s or %s: %s\n", fifoPath, copyPath,
                   std::strerror(errno));
      return 2;
    }
    fcntl(drain.fifo, F_SETPIPE_SZ, kPipeSize);
  }

  double start = secondsNow();
  pid_t pid = fork();
  if (pid < 0) {
    std::fprintf(stderr, "runstat: cannot start %s: %s\n", command[0], std::strerror(errno));
    return 2;
  }
  if (pid == 0) startCommand(cgroup, output, command);

  bool copied = true;
  if (fifoPath != nullptr) copied = drainOutput(pid, drain);
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::fprintf(stderr, "runstat: cannot wait for %s: %s\n", command[0], std::strerror(errno));
      return 2;
    }
  }
  double wall = secondsNow() - start;
  if (!copied) {
    std::fprintf(stderr, "runstat: cannot write %s: %s\n", copyPath, std::strerror(errno));
    return 2;
  }

  std::FILE* stats = std::fopen(statsPath, "a");
  if (stats == nullptr ||
      std::fprintf(stats, "%.6f %.6f %.6f %ld %" PRIu64 " %" PRIu64 " %" PRIu64 "\n", wall,
                   seconds(usage.ru_utime), seconds(usage.ru_stime), usage.ru_maxrss,
                   static_cast<std::uint64_t>(usage.ru_inblock) * 512, drain.peakLead,
                   drain.drained) < 0 ||
      std::fclose(stats) != 0) {
    std::fprintf(stderr, "runstat: cannot write %s\n", statsPath);
    return 2;
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
