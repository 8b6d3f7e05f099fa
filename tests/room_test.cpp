// The room an output takes on the disk, against the built gopjoin: a real
// full disk (a small tmpfs mounted for the test), room reserved ahead of the
// writes and given back when the run ends, and the same on an ext4 of its
// own, on a loop device, where a failure or SIGKILL ends the run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/gop_files.h"
#include "tests/mounts.h"

namespace {

using namespace e2e;

class RoomTest : public Gopjoin {};

// A real full disk: a small tmpfs mounted for the test. The output takes GOPs
// until the file system is full; it keeps the whole ones.
class FullDiskTest : public Gopjoin {
 protected:
  void SetUp() override {
    Gopjoin::SetUp();
    if (!runsNatively()) GTEST_SKIP() << "needs a Linux file system of its own";
    disk_ = work_ / "small";
    fs::create_directory(disk_);
    mount_ = Mount::tmpfs(disk_, 4);
    if (!mount_->reason().empty()) GTEST_SKIP() << mount_->reason();
  }
  void TearDown() override {
    mount_.reset();
    Gopjoin::TearDown();
  }
  fs::path disk_;
  std::optional<Mount> mount_;
};

TEST_F(FullDiskTest, OutputKeepsTheWholeGops) {
  struct Case {
    const char* name;
    bool inputOnTheDisk;  // copied in the kernel within one file system
    bool pipe;            // written from the tool's memory
  };
  const Case kCases[] = {
      {"input on another file system", false, false},
      {"input on the full file system", true, false},
      {"input through a pipe", false, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path inputPath = c.inputOnTheDisk ? disk_ / "in.m2t" : path("in.m2t");
    const GopFile input = writeGopFile(inputPath, c.inputOnTheDisk ? 2500000 : 6000000);
    std::string name = c.inputOnTheDisk ? "small/in.m2t" : "in.m2t";
    pid_t feeder = -1;
    if (c.pipe) {
      makeFifo(path("pipe.m2t"));
      feeder = feedFifo(path("pipe.m2t"), readWholeFile(inputPath), 1 << 16);
      name = "pipe.m2t";
    }
    RunResult result = run({"small/out.m2t", name});
    if (feeder > 0) stopFeeder(feeder);
    EXPECT_EQ(result.ending, "exit 5");
    std::size_t kept = 0;
    EXPECT_TRUE(wholeGopsOf(input, name, result.report, writeError("small/out.m2t"),
                            disk_ / "out.m2t", &kept));
    // the GOP refused did not fit in what the input left free
    const std::uint64_t room = 4 * kMiB - (c.inputOnTheDisk ? fs::file_size(inputPath) : 0);
    ASSERT_LT(kept, input.gopSizes.size());
    EXPECT_GT(fs::file_size(disk_ / "out.m2t") + input.gopSizes[kept], room);
    fs::remove(disk_ / "out.m2t");
    fs::remove(inputPath);
    fs::remove(path("pipe.m2t"));
  }
}

// Room reserved on the disk for the output ahead of the writes is given back
// when the run ends, however it ends: the file takes the blocks of its own
// length only.
TEST_F(RoomTest, ReservedRoomIsGivenBack) {
  if (!runsNatively()) GTEST_SKIP() << "needs st_blocks";
  const GopFile input = writeGopFile(path("in.m2t"), 24 * kMiB);
  write("none.m2t", packets("...."));
  struct Case {
    const char* name;
    std::vector<std::string> inputs;
    std::string ending;
  };
  const Case kCases[] = {
      {"a whole join", {"in.m2t", "in.m2t"}, "exit 0"},
      {"a join that ends at an input without GOPs", {"in.m2t", "none.m2t", "in.m2t"}, "exit 10"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments{"out.m2t"};
    arguments.insert(arguments.end(), c.inputs.begin(), c.inputs.end());
    EXPECT_EQ(run(arguments).ending, c.ending);
    struct stat status;
    ASSERT_EQ(::stat(path("out.m2t").c_str(), &status), 0);
    const std::uint64_t allocated =
        std::uint64_t{static_cast<std::uint64_t>(status.st_blocks)} * 512;
    EXPECT_LE(allocated, static_cast<std::uint64_t>(status.st_size) + kMiB)
        << "the output keeps blocks behind its end";
  }
}

// --- room on a real ext4 --------------------------------------------------------
//
// A small ext4 of its own, on a loop device, for the reservation of room
// ahead of the writes: whatever ends a run that the tool sees, the output
// occupies no more than its length; after SIGKILL, at most one reservation
// step (64 MiB) more.
class Ext4RoomTest : public Gopjoin {
 protected:
  static constexpr std::uint64_t kDiskBytes = 256 * kMiB;
  static constexpr std::uint64_t kStep = 64 * kMiB;

  void SetUp() override {
    Gopjoin::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    if (!runsNatively()) GTEST_SKIP() << "needs a Linux file system of its own";
    disk_ = work_ / "disk";
    mount_ = Mount::image("ext4", root_ / "ext4.img", disk_, kDiskBytes / kMiB);
    if (!mount_->reason().empty()) GTEST_SKIP() << mount_->reason();
  }
  void TearDown() override {
    mount_.reset();
    Gopjoin::TearDown();
  }

  // What the output occupies on the disk, and its length.
  static std::uint64_t occupied(const fs::path& file, std::uint64_t* length) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) return 0;
    *length = static_cast<std::uint64_t>(status.st_size);
    return static_cast<std::uint64_t>(status.st_blocks) * 512;
  }
  std::uint64_t freeBytes() const {
    struct statvfs room {};
    ::statvfs(disk_.c_str(), &room);
    return std::uint64_t{room.f_bavail} * room.f_frsize;
  }

  fs::path disk_;
  std::optional<Mount> mount_;
};

TEST_F(Ext4RoomTest, OutputOccupiesNoMoreThanItsLength) {
  // the cases whose reservations fail are made so by the preloaded library
  if (faultShim().empty()) GTEST_SKIP() << "needs the Linux fault shim";
  // more than the disk holds, twice over
  const GopFile big = writeGopFile(path("big.m2t"), 150 * kMiB);
  const std::uint64_t emptyDisk = freeBytes();
  struct Case {
    const char* name;
    std::vector<std::string> inputs;
    bool partialReservations;  // each fallocate keeps half of what it was asked and fails
    std::string ending;
    std::string tail;  // the report's last line
  };
  const Case kCases[] = {
      {"a later input is missing",
       {"big.m2t", "missing.m2t", "big.m2t"},
       false,
       "exit 10",
       cannotOpen("missing.m2t")},
      {"a later input is missing, reservations fail",
       {"big.m2t", "missing.m2t", "big.m2t"},
       true,
       "exit 10",
       cannotOpen("missing.m2t")},
      {"the first input is missing, the rest more than the disk holds",
       {"missing.m2t", "big.m2t", "big.m2t"},
       false,
       "exit 10",
       cannotOpen("missing.m2t")},
      {"the disk is full", {"big.m2t", "big.m2t"}, false, "exit 5", writeError("disk/out.m2t")},
      {"the disk is full, reservations fail",
       {"big.m2t", "big.m2t"},
       true,
       "exit 5",
       writeError("disk/out.m2t")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments{"disk/out.m2t"};
    arguments.insert(arguments.end(), c.inputs.begin(), c.inputs.end());
    RunOptions options;
    if (c.partialReservations) {
      options.environment = {"LD_PRELOAD=" + faultShim(), "GOPJOIN_FAULT_PARTIAL_RESERVE=1"};
    }
    RunResult result = run(arguments, options);
    EXPECT_EQ(result.ending, c.ending);
    ASSERT_GE(result.report.size(), c.tail.size());
    EXPECT_EQ(result.report.substr(result.report.size() - c.tail.size()), c.tail);
    std::uint64_t length = 0;
    const std::uint64_t taken = occupied(disk_ / "out.m2t", &length);
    std::printf("%s: output of %llu bytes occupies %llu\n", c.name,
                static_cast<unsigned long long>(length), static_cast<unsigned long long>(taken));
    // the blocks of its length, and the few that map them
    EXPECT_LE(taken, length + kMiB) << "the output keeps room behind its end";
    // and the file system has every other block free again
    EXPECT_GE(freeBytes() + taken + kMiB, emptyDisk);
    fs::remove(disk_ / "out.m2t");
  }
}

TEST_F(Ext4RoomTest, SigkillLeavesAtMostOneStep) {
  const GopFile big = writeGopFile(path("big.m2t"), 150 * kMiB);
  int killed = 0;
  for (int delayMilliseconds : {30, 80, 150}) {
    SCOPED_TRACE(format("SIGKILL after %d ms", delayMilliseconds));
    RunOptions options;
    options.whileRunning = [delayMilliseconds](pid_t tool) {
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMilliseconds));
      ::kill(tool, SIGKILL);
    };
    RunResult result = run({"disk/out.m2t", "big.m2t"}, options);
    std::uint64_t length = 0;
    const std::uint64_t taken = occupied(disk_ / "out.m2t", &length);
    std::printf("SIGKILL after %d ms (%s): output of %llu bytes occupies %llu\n", delayMilliseconds,
                result.ending.c_str(), static_cast<unsigned long long>(length),
                static_cast<unsigned long long>(taken));
    if (result.ending == format("signal %d", SIGKILL)) ++killed;
    EXPECT_LE(taken, length + kStep + kMiB) << "more than one reservation step behind its end";
    fs::remove(disk_ / "out.m2t");
  }
  EXPECT_GT(killed, 0) << "every join was over before SIGKILL came";
}

}  // namespace
