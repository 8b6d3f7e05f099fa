// The shared helpers of the tests that run the gopjoin binary; see
// e2e_support.h.
#include "tests/e2e_support.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

// POSIX, used only in "Processes and files"
#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif

extern char** environ;

namespace e2e {

namespace {
// The largest file a run of the tool under test may write: the output of
// the input over 4 GiB, with room to spare.
constexpr rlim_t kLargestTestFile = rlim_t{6} << 30;
}  // namespace

// ---------------------------------------------------------------------------
// Expected report lines

std::string format(const char* pattern, ...) {
  va_list arguments;
  va_start(arguments, pattern);
  char line[4096];
  vsnprintf(line, sizeof line, pattern, arguments);
  va_end(arguments);
  return line;
}

const char kUsage[] =
    "This program connects some m2t files per GOP.\n"
    "usage: [outputfile] [inputfile1] [inputfile2] ...\n";

std::string hit(const std::string& path, unsigned long long index) {
  return format("%s : hit GOP Header : packet[%llX] : size[%llX]\n", path.c_str(), index,
                index * kPacketSize);
}
std::string notM2t(const std::string& path, unsigned long long index) {
  return format("%s : not correct m2t data : packet[%llX] : size[%llX]\n", path.c_str(), index,
                index * kPacketSize);
}
std::string noGop(const std::string& path) {
  return path + " : no GOP\n";
}
std::string isOutput(const std::string& path) {
  return path + " : input is the output file\n";
}
std::string cannotCreate(const std::string& path) {
  return "file cannot create : " + path + "\n";
}
std::string cannotOpen(const std::string& path) {
  return "file cannot open : " + path + "\n";
}
std::string readError(const std::string& path) {
  return "file read error : " + path + "\n";
}
std::string writeError(const std::string& path) {
  return "file write error : " + path + "\n";
}

// The hit lines of an input whose GOP header packets stand at `headers`
// (indexes from the start of the input): the first header's index, then the
// length of every GOP that the next header completes.
std::string hits(const std::string& path, const std::vector<std::size_t>& headers) {
  std::string report = hit(path, headers.front());
  for (std::size_t n = 1; n < headers.size(); ++n) report += hit(path, headers[n] - headers[n - 1]);
  return report;
}

// Header indexes 0, gopLength, 2 × gopLength, ..., gopCount × gopLength.
std::vector<std::size_t> everyGop(std::size_t gopCount, std::size_t gopLength) {
  std::vector<std::size_t> headers;
  for (std::size_t n = 0; n <= gopCount; ++n) headers.push_back(n * gopLength);
  return headers;
}

// ---------------------------------------------------------------------------
// Processes and files: everything that depends on the operating system.

std::string environmentOr(const char* name, const std::string& fallback) {
  const char* value = getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

#ifndef GOPJOIN_DEFAULT_BIN
#define GOPJOIN_DEFAULT_BIN ""
#endif

#ifndef GOPJOIN_DEFAULT_FORCED_BIN
#define GOPJOIN_DEFAULT_FORCED_BIN ""
#endif

// Absolute, since the child runs in the test's folder.
std::string binaryUnderTest() {
  std::string binary = readMode() == ReadMode::kAutomatic
                           ? environmentOr("GOPJOIN_BIN", GOPJOIN_DEFAULT_BIN)
                           : environmentOr("GOPJOIN_FORCED_BIN", GOPJOIN_DEFAULT_FORCED_BIN);
  return binary.empty() ? binary : fs::absolute(binary).string();
}

#ifndef GOPJOIN_DEFAULT_RUNNER
#define GOPJOIN_DEFAULT_RUNNER ""
#endif

std::string runner() {
  return environmentOr("GOPJOIN_RUNNER", GOPJOIN_DEFAULT_RUNNER);
}

ReadMode readMode() {
  const std::string name = environmentOr("GOPJOIN_TEST_READ_PATH", "automatic");
  ReadMode mode = ReadMode::kAutomatic;
  if (readModeNamed(name.c_str(), &mode)) return mode;
  std::fprintf(stderr, "GOPJOIN_TEST_READ_PATH=%s names no read path\n", name.c_str());
  std::abort();
}

std::string heldFinalGops() {
  // holding the end, the final GOPs held whole are the plan's own way
  return readMode() == ReadMode::kWrittenThroughHoldingEnd
             ? std::string("went on from memory because ") + kWentOnFinalGopsHeld
             : std::string("(no such reason in this variant)");
}

PathTakenEntry forcedFileEntry(const std::string& input, ReadPath forced) {
  if (readMode() == ReadMode::kWrittenThroughHoldingEnd) {
    return {input, "file to file", nameOf(ReadPath::kFromMemory), heldFinalGops(), ""};
  }
  return {input, "file to file", nameOf(forced), "", ""};
}

bool pathForcedBy(ReadMode mode, ReadPath* path) {
  switch (mode) {
    case ReadMode::kAutomatic:
      return false;
    case ReadMode::kWrittenThrough:
    case ReadMode::kWrittenThroughHoldingEnd:
      *path = ReadPath::kWrittenThrough;
      return true;
    case ReadMode::kBesideSearch:
      *path = ReadPath::kBesideSearch;
      return true;
    case ReadMode::kFromMemory:
    case ReadMode::kUnseekable:
      *path = ReadPath::kFromMemory;
      return true;
  }
  return false;
}

std::ostream& operator<<(std::ostream& out, const PathTakenEntry& entry) {
  return out << entry.input << ": " << entry.path << " (" << entry.ends
             << (entry.why.empty() ? "" : ", ") << entry.why << ")";
}

std::string holdsOnlyOn(const std::vector<ReadMode>& modes, const std::string& what) {
  std::string reason = what + ": tested in the ";
  for (std::size_t index = 0; index < modes.size(); ++index) {
    if (index > 0) reason += index + 1 == modes.size() ? " and " : ", ";
    reason += nameOf(modes[index]);
  }
  return reason + (modes.size() > 1 ? " variants" : " variant") + "; this is the " +
         nameOf(readMode()) + " variant";
}

std::vector<std::string> splitWords(const std::string& text);

// A Linux binary for another processor, run by qemu-user: one Linux process
// that runs the tool's own code, so its devices, pipes, limits and signals
// are the tool's; but its memory and its loader are qemu's.
bool runsUnderQemu() {
#ifdef __linux__
  const std::vector<std::string> words = splitWords(runner());
  return !words.empty() && fs::path(words.front()).filename().string().rfind("qemu-", 0) == 0;
#else
  return false;
#endif
}

// A Linux binary: POSIX devices, resource limits and signals apply.
bool runsNatively() {
#ifdef __linux__
  return runner().empty() || runsUnderQemu();
#else
  return false;
#endif
}

// A Windows build, run through a runner such as Wine. It writes its report
// in text mode (every line ends in CR LF) and knows Windows spellings of paths.
bool isWindowsBinary() {
  const std::string binary = binaryUnderTest();
  const std::string suffix = ".exe";
  return binary.size() >= suffix.size() &&
         binary.compare(binary.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The report with each CR LF turned into LF, so that it compares with the
// expected lines; false when a line ends in LF alone or a CR stands alone.
bool crLfLinesToLf(const std::string& report, std::string* lines) {
  lines->clear();
  for (std::size_t index = 0; index < report.size(); ++index) {
    char c = report[index];
    if (c == '\r') {
      if (index + 1 == report.size() || report[index + 1] != '\n') return false;
      continue;
    }
    if (c == '\n' && (index == 0 || report[index - 1] != '\r')) return false;
    *lines += c;
  }
  return true;
}

#ifndef GOPJOIN_FAULT_SHIM
#define GOPJOIN_FAULT_SHIM ""
#endif

// Only into the tool itself: under a runner it would go into the runner.
std::string faultShim() {
  return runsNatively() && runner().empty() ? GOPJOIN_FAULT_SHIM : "";
}

void makeFifo(const fs::path& path) {
  mkfifo(path.c_str(), 0600);
}

// Permission bits bind only a user who is not root.
bool permissionsBind() {
  return geteuid() != 0;
}

// Takes away the right to add files to a folder.
void makeReadOnlyFolder(const fs::path& folder) {
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
}

void makeUnreadable(const fs::path& file) {
  fs::permissions(file, fs::perms::none);
}

void makeHardLink(const fs::path& target, const fs::path& link) {
  fs::create_hard_link(target, link);
}

void makeSymlink(const fs::path& target, const fs::path& link) {
  fs::create_symlink(target, link);
}

// Starts a process that writes `bytes` into the FIFO at `path` in pieces of
// `piece` bytes with a short pause after each, so that the reader gets them
// as a slow pipe delivers them. Returns its id for stopFeeder.
pid_t feedFifo(const fs::path& path, const Bytes& bytes, std::size_t piece) {
  pid_t feeder = fork();
  if (feeder == 0) {
    int fifo = open(path.c_str(), O_WRONLY);  // waits for the reader
    timespec pause{0, 50 * 1000};
    for (std::size_t done = 0; fifo >= 0 && done < bytes.size();) {
      ssize_t written = ::write(fifo, bytes.data() + done, std::min(piece, bytes.size() - done));
      if (written <= 0) break;
      done += static_cast<std::size_t>(written);
      nanosleep(&pause, nullptr);
    }
    _exit(0);
  }
  return feeder;
}

// Ends the feeder, also when the reader never opened the FIFO.
void stopFeeder(pid_t feeder) {
  if (feeder <= 0) return;
  kill(feeder, SIGKILL);
  waitpid(feeder, nullptr, 0);
}

std::string findProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  std::string path = environmentOr("PATH", "/usr/bin:/bin");
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    fs::path candidate = fs::path(path.substr(start, end - start)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return name;
}

std::vector<std::string> splitWords(const std::string& text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while ((start = text.find_first_not_of(' ', start)) != std::string::npos) {
    std::size_t end = text.find(' ', start);
    words.push_back(text.substr(start, end - start));
    start = end;
  }
  return words;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (std::string& text : strings) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

namespace {

// The path log's lines: fields apart by tabs (see tests/forced_path), lines
// that may end in CR LF (a Windows build's).
std::vector<PathTakenEntry> readPathLog(const fs::path& log) {
  std::vector<PathTakenEntry> entries;
  std::ifstream in(log, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
      fields.push_back(line.substr(start, tab - start));
    }
    fields.push_back(line.substr(start));
    if (fields.size() != 5) {
      ADD_FAILURE() << "not a line of the path log: " << line;
      continue;
    }
    entries.push_back(PathTakenEntry{fields[0], fields[1], fields[2], fields[3], fields[4]});
  }
  return entries;
}

// Every input read from a regular file into a regular-file output ends on
// the path the variant forces, unless the run says why it may not: a forced
// path that falls back in silence would leave that path untested while its
// tests pass. Elsewhere (a pipe, an output that cannot be cut) a forced path
// may not apply, and the front end reads as the tool would.
void checkPathsTaken(const std::vector<PathTakenEntry>& entries, const RunOptions& options) {
  ReadPath forced;
  if (!pathForcedBy(readMode(), &forced) || options.leavesForcedPath != nullptr) return;
  for (const PathTakenEntry& entry : entries) {
    if (entry.ends != "file to file") continue;
    EXPECT_TRUE((entry.path == nameOf(forced) && entry.why.empty()) ||
                (entry.path == nameOf(ReadPath::kFromMemory) && entry.why == heldFinalGops()))
        << "the " << nameOf(readMode()) << " variant forces " << nameOf(forced) << ", but "
        << entry;
  }
}

}  // namespace

// Runs the binary under test with `arguments` in `folder`: stdin /dev/null,
// stdout and stderr captured in files in `captureFolder`. No shell is
// involved, so every argument reaches the program exactly as given.
RunResult runGopjoin(const fs::path& folder, const fs::path& captureFolder,
                     const std::vector<std::string>& arguments, const RunOptions& options) {
  std::vector<std::string> command = splitWords(runner());
  command.push_back(binaryUnderTest());
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::string program = findProgram(command.front());

  // the front end logs each input's path here (the tool logs nothing)
  const bool logsPaths = readMode() != ReadMode::kAutomatic;
  const fs::path pathLog = fs::absolute(captureFolder / "paths.log");
  std::error_code ignored;
  if (logsPaths) fs::remove(pathLog, ignored);
  const std::string logVariable = "GOPJOIN_TEST_PATH_LOG=";
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, logVariable.c_str(), logVariable.size()) != 0)
      environment.push_back(*entry);
  }
  if (logsPaths) environment.push_back(logVariable + pathLog.string());
  environment.insert(environment.end(), options.environment.begin(), options.environment.end());

  std::vector<char*> argv = pointers(command);
  std::vector<char*> envp = pointers(environment);
  fs::path reportPath = captureFolder / "report.txt";
  fs::path errorsPath = captureFolder / "errors.txt";
  int input = open("/dev/null", O_RDONLY);
  int report = -1;
  int reportReader = -1;  // the reading end, for a report read up to its first line
  if (options.reportToClosedPipe || options.reportClosedAfterFirstLine ||
      options.reportThroughPipe) {
    int ends[2];
    if (pipe(ends) == 0) {
      if (options.reportToClosedPipe) {
        close(ends[0]);
      } else {
        reportReader = ends[0];
        fcntl(reportReader, F_SETFD, FD_CLOEXEC);
      }
      report = ends[1];
    }
  } else if (options.reportDescriptor >= 0) {
    report = fcntl(options.reportDescriptor, F_DUPFD_CLOEXEC, 0);
  } else if (!options.reportFile.empty()) {
    report = open(options.reportFile.c_str(), options.reportFileFlags | O_CREAT, 0600);
  } else if (!options.reportClosed) {
    report = open(reportPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  int errors = options.errorsFile.empty()
                   ? open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
                   : open(options.errorsFile.c_str(), options.errorsFileFlags | O_CREAT, 0600);

  // The child's peak memory counts what it shares with this process when it
  // forks: freed heap goes back first, so that the peak is the tool's own.
#ifdef __GLIBC__
  malloc_trim(0);
#endif
  pid_t child = fork();
  if (child == 0) {
    if (chdir(folder.c_str()) != 0) _exit(126);
    dup2(input, 0);
    if (options.reportClosed) {
      close(1);
    } else {
      dup2(report, 1);
    }
    dup2(options.errorsToReport ? 1 : errors, 2);
    // the tool starts with the standard streams only, as from a shell: not
    // with what the test or its runner holds (a limit on descriptors counts
    // every one)
#ifdef SYS_close_range
    if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
#endif
    {
      for (int fd = 3; fd < 1024; ++fd) close(fd);
    }
    // whatever the test runner was started with (ignored, blocked, caught),
    // the tool starts as from an interactive shell
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
      if (signalNumber == SIGKILL || signalNumber == SIGSTOP) continue;
      signal(signalNumber, SIG_DFL);
    }
    for (int signalNumber : options.ignoredSignals) signal(signalNumber, SIG_IGN);
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigprocmask(SIG_SETMASK, &noSignals, nullptr);
    rlimit core{options.coreDumps ? RLIM_INFINITY : 0, options.coreDumps ? RLIM_INFINITY : 0};
    setrlimit(RLIMIT_CORE, &core);
    if (options.fileSizeLimit >= 0) {
      // so a write past the limit fails instead of killing, unless the tool
      // is to see to that itself
      if (!options.sigxfszToTool) signal(SIGXFSZ, SIG_IGN);
      rlimit limit{static_cast<rlim_t>(options.fileSizeLimit),
                   static_cast<rlim_t>(options.fileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    } else {
      // A run that joins its own output over and over must fail its test,
      // not fill the disk the other tests share: no file of a test grows
      // past what the largest one needs (an input over 4 GiB, joined once).
      rlimit limit{kLargestTestFile, kLargestTestFile};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.addressSpaceLimit >= 0) {
      rlimit limit{static_cast<rlim_t>(options.addressSpaceLimit),
                   static_cast<rlim_t>(options.addressSpaceLimit)};
      setrlimit(RLIMIT_AS, &limit);
    }
    if (options.openFileLimit >= 0) {
      rlimit limit{static_cast<rlim_t>(options.openFileLimit),
                   static_cast<rlim_t>(options.openFileLimit)};
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (options.user != 0 && (setgid(options.user) != 0 || setuid(options.user) != 0)) _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(input);
  if (report >= 0) close(report);
  close(errors);

  RunResult result;
  std::thread pipeReader;
  if (reportReader >= 0 && options.reportThroughPipe) {
    pipeReader = std::thread([reportReader, &result] {
      char block[65536];
      ssize_t count;
      while ((count = read(reportReader, block, sizeof block)) > 0)
        result.report.append(block, count);
      close(reportReader);
    });
  } else if (reportReader >= 0) {
    // like `| head -n 1`: the first line, then the reader goes away
    char byte;
    pollfd ready{reportReader, POLLIN, 0};
    while (poll(&ready, 1, options.timeoutSeconds * 1000) > 0 &&
           read(reportReader, &byte, 1) == 1) {
      result.report += byte;
      if (byte == '\n') break;
    }
    close(reportReader);
  }
  if (child > 0 && options.whileRunning) options.whileRunning(child);
  int status = 0;
  rusage usage{};
  timespec pause{0, 2 * 1000 * 1000};
  long long waitedTicks = 0;
  const long long timeoutTicks = options.timeoutSeconds * 500LL;
  while (child > 0 && wait4(child, &status, WNOHANG, &usage) == 0) {
    if (++waitedTicks > timeoutTicks) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      result.ending = "timed out";
      break;
    }
    nanosleep(&pause, nullptr);
  }
  if (pipeReader.joinable()) pipeReader.join();
  result.peakRssKiB = usage.ru_maxrss;
  if (child < 0) {
    result.ending = "fork failed";
  } else if (result.ending.empty()) {
    result.ending = WIFEXITED(status) ? format("exit %d", WEXITSTATUS(status))
                                      : format("signal %d", WTERMSIG(status));
    result.dumpedCore = WIFSIGNALED(status) && WCOREDUMP(status);
  }
  if (!options.reportToClosedPipe && !options.reportClosedAfterFirstLine && !options.reportClosed &&
      !options.reportThroughPipe && options.reportFile.empty() && options.reportDescriptor < 0) {
    result.report = readWholeFile(reportPath);
  }
  if (options.errorsFile.empty() && !options.errorsToReport)
    result.errors = readWholeFile(errorsPath);
  if (logsPaths) {
    result.pathsTaken = readPathLog(pathLog);
    checkPathsTaken(result.pathsTaken, options);
  }
  return result;
}

// ---------------------------------------------------------------------------
// Fixture and checks

// Compares file contents without printing megabytes: sizes and the first
// byte that differs, with its packet.
::testing::AssertionResult sameBytes(const Bytes& actual, const Bytes& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  std::size_t offset = 0;
  while (offset < actual.size() && offset < expected.size() && actual[offset] == expected[offset]) {
    ++offset;
  }
  return ::testing::AssertionFailure()
         << "output has " << actual.size() << " bytes, expected " << expected.size()
         << "; first difference at byte " << offset << " (packet " << offset / kPacketSize
         << ", byte " << offset % kPacketSize << ")";
}

}  // namespace e2e
