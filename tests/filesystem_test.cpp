// The tool's own choice of read path, and what it gains, on real file
// systems, each on an image of its own (or a tmpfs) mounted for the test:
// into ext4 a join is written through and into tmpfs copied by offset beside
// its search; into xfs and btrfs, where an input's GOPs lie as far into a
// block as their place in the output, the output shares the input's blocks
// instead of holding a copy, and the join is exact either way; into xfs,
// whose cuts wait for the write-back, the final GOPs of each input are held
// whole, so that the output is never cut at an input's end and a signal ends
// the join at once. They run the real binary, which makes the choice, and
// need root, the kernel's driver and the file system's mkfs (xfsprogs,
// btrfs-progs); without them they skip.
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/gop_files.h"
#include "tests/mounts.h"

namespace e2e {
namespace {

constexpr std::size_t kBlockSize = 4096;

// Every test here tests the tool's own choice of path for its output's file
// system: in a variant that forces a path (tests/CMakeLists.txt) it skips.
constexpr char kOwnChoice[] =
    "tests the tool's own choice of read path for the file system: run with the real binary";

// Which path a join takes follows the output's file system: into ext4 the
// tool writes each block through as it reads it, into tmpfs it copies by
// offset beside its search. A read fault that only copies meet tells them
// apart: written through, the join never sees it. The input lies on the
// tmpfs, so that the kernel can copy it there.
class ReadPathChoiceTest : public Gopjoin {};

TEST_F(ReadPathChoiceTest, ThePathFollowsTheOutputsFileSystem) {
  if (readMode() != ReadMode::kAutomatic) GTEST_SKIP() << kOwnChoice;
  if (faultShim().empty()) GTEST_SKIP() << "read faults need the Linux fault shim";
  cpu_set_t allowed;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2) {
    GTEST_SKIP() << "on one processor every join is written through";
  }
  Mount disk = Mount::image("ext4", root_ / "ext4.img", path("disk"), 64);
  if (!disk.reason().empty()) GTEST_SKIP() << disk.reason();
  fs::create_directory(path("memory"));
  Mount memory = Mount::tmpfs(path("memory"), 64);
  if (!memory.reason().empty()) GTEST_SKIP() << memory.reason();
  const GopFile input = writeGopFile(path("memory/in.m2t"), 8 * kMiB);
  const std::size_t middle = input.headers.size() / 2;
  RunOptions options;
  options.environment = {"LD_PRELOAD=" + faultShim(),
                         "GOPJOIN_FAULT_READ_PATH=" + path("memory/in.m2t").string(),
                         "GOPJOIN_FAULT_READ_OFFSET=" +
                             std::to_string(std::uint64_t{input.headers[middle]} * kPacketSize),
                         "GOPJOIN_FAULT_COPY_ONLY=1"};
  expectRun({"disk/out.m2t", "memory/in.m2t"}, hits("memory/in.m2t", input.headers), "exit 0",
            options);
  const std::vector<std::size_t> copied(input.headers.begin(), input.headers.begin() + middle + 2);
  expectRun({"memory/out.m2t", "memory/in.m2t"},
            hits("memory/in.m2t", copied) + readError("memory/in.m2t"), "exit 10", options);
}

// The bytes of the file that share their blocks with another file, by FIEMAP
// (after writing the file out); -1 when the file system cannot say.
long long sharedBytes(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  constexpr std::size_t kExtents = 4096;
  std::vector<unsigned char> space(sizeof(fiemap) + kExtents * sizeof(fiemap_extent));
  long long shared = 0;
  for (std::uint64_t start = 0;;) {
    auto* map = reinterpret_cast<fiemap*>(space.data());
    *map = fiemap{};
    map->fm_start = start;
    map->fm_length = FIEMAP_MAX_OFFSET - start;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = kExtents;
    if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) {
      shared = -1;
      break;
    }
    if (map->fm_mapped_extents == 0) break;
    bool last = false;
    for (std::uint32_t index = 0; index < map->fm_mapped_extents; ++index) {
      const fiemap_extent& extent = map->fm_extents[index];
      if ((extent.fe_flags & FIEMAP_EXTENT_SHARED) != 0) {
        shared += static_cast<long long>(extent.fe_length);
      }
      start = extent.fe_logical + extent.fe_length;
      last = last || (extent.fe_flags & FIEMAP_EXTENT_LAST) != 0;
    }
    if (last) break;
  }
  ::close(fd);
  return shared;
}

// Plain packets (at least one) that put an input's first GOP `into` bytes
// into a block.
std::size_t leadFor(std::size_t into) {
  for (std::size_t count = 1;; ++count) {
    if (count * kPacketSize % kBlockSize == into % kBlockSize) return count;
  }
}

class FileSystemTest : public Gopjoin, public ::testing::WithParamInterface<const char*> {};

TEST_P(FileSystemTest, GopsThatLineUpWithBlocksAreShared) {
  if (readMode() != ReadMode::kAutomatic) GTEST_SKIP() << kOwnChoice;
  const std::string type = GetParam();
  Mount image = Mount::image(type, root_ / (type + ".img"), root_ / "mnt", 320);
  if (!image.reason().empty()) GTEST_SKIP() << image.reason();
  if (!runsNatively()) GTEST_SKIP() << "needs a native binary";
  // GOPs of 1000 packets: 188,000 bytes, 3,680 bytes into a block past a
  // multiple of blocks, so that the GOPs end inside blocks
  constexpr std::size_t kGops = 40;
  constexpr std::size_t kGopLength = 1000;
  const std::size_t joined = kGops * kGopLength * kPacketSize;
  struct Input {
    std::size_t lead;  // plain packets in front of the first GOP
    bool shared;       // its GOPs line up with the output's blocks
  };
  struct Case {
    const char* name;
    std::vector<Input> inputs;
  };
  const Case kCases[] = {
      {"the first GOP on a block boundary", {{leadFor(0), true}}},
      // the second input starts inside a block, as far in as the output's end
      {"the second input as far into a block as the output's end",
       {{leadFor(0), true}, {leadFor(joined), true}}},
      {"the first GOP a packet away from a block boundary", {{leadFor(0) - 1, false}}},
      {"the second input not as far into a block as the output's end",
       {{leadFor(0), true}, {leadFor(joined) + 1, false}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments{image.path("out.m2t").string()};
    std::string report;
    Bytes expected;
    std::size_t sharable = 0;  // bytes of the inputs that line up
    std::uint32_t serial = 0;
    for (std::size_t index = 0; index < c.inputs.size(); ++index) {
      const std::string name = image.path("in" + std::to_string(index) + ".m2t").string();
      const std::size_t lead = c.inputs[index].lead;
      const Bytes input = packets(plains(lead) + regularGops(kGops, kGopLength, 10), serial);
      serial += static_cast<std::uint32_t>(input.size() / kPacketSize);
      ASSERT_TRUE(support::writeWholeFile(name, input));
      arguments.push_back(name);
      std::vector<std::size_t> headers{lead};
      for (std::size_t gop = 1; gop <= kGops; ++gop) headers.push_back(lead + gop * kGopLength);
      report += hits(name, headers);
      expected += packetRange(input, lead, lead + kGops * kGopLength);
      if (c.inputs[index].shared) sharable += joined;
    }
    expectRun(arguments, report, "exit 0");
    EXPECT_TRUE(sameBytes(readWholeFile(image.path("out.m2t")), expected));
    const long long shared = sharedBytes(image.path("out.m2t"));
    // all but the blocks where one GOP ends and the next begins
    EXPECT_GE(shared, static_cast<long long>(sharable * 9 / 10));
    EXPECT_LE(shared, static_cast<long long>(sharable));
    fs::remove(image.path("out.m2t"));
    for (std::size_t index = 0; index < c.inputs.size(); ++index) {
      fs::remove(image.path("in" + std::to_string(index) + ".m2t"));
    }
  }
}

// xfs makes a cut of a file wait until its dirty pages are on the disk: a
// join into xfs holds the GOPs near each input's end whole, writes them once
// their end is known, and so never cuts the output at an input's end. The
// cuts are made to fail here: a join that cut would end with a write error.
TEST(XfsTest, JoinNeverCutsTheOutputAtAnInputsEnd) {
  if (readMode() != ReadMode::kAutomatic) GTEST_SKIP() << kOwnChoice;
  const fs::path folder = makeTempFolder();
  struct Cleanup {
    fs::path folder;
    ~Cleanup() { fs::remove_all(folder); }
  } cleanup{folder};
  Mount image = Mount::image("xfs", folder / "xfs.img", folder / "mnt", 320);
  if (!image.reason().empty()) GTEST_SKIP() << image.reason();
  if (!runsNatively() || faultShim().empty()) GTEST_SKIP() << "needs a native binary and the shim";
  constexpr std::size_t kGopLength = 1000;
  // the GOP buffer holds 10 MiB: 55,775 packets
  constexpr std::size_t kBufferPackets = (std::size_t{10} << 20) / kPacketSize;
  struct Input {
    std::size_t lead;          // plain packets in front of the first GOP
    std::size_t gops;          // GOPs of kGopLength
    std::size_t final;         // plain packets behind the last GOP header packet
    std::size_t fragment = 0;  // and the bytes of a packet that end the input
    std::size_t gopLength = kGopLength;
  };
  struct Case {
    const char* name;
    std::vector<Input> inputs;
  };
  // leads a packet off the blocks' boundaries, so that nothing is shared and
  // every byte is written
  const std::size_t lead = leadFor(0) - 1;
  const Case kCases[] = {
      {"a final stretch", {{lead, 80, 500}}},
      {"a final stretch ended by a part of a packet", {{lead, 80, 500, 100}}},
      {"nothing behind the last GOP header packet", {{lead, 80, 0}}},
      {"three inputs, each with a final stretch",
       {{lead, 80, 700}, {3, 70, 10}, {lead, 60, kGopLength + 1}}},
      {"an input shorter than the GOP buffer", {{lead, 3, 20}}},
      {"GOPs inside the buffer's length of the end, then a final stretch",
       {{lead, 2 * kBufferPackets / kGopLength, kBufferPackets / 2}}},
      // GOPs of 11 MB: the final GOPs are held from twice the longest GOP's
      // length before the end, and each is copied by offset once its end is known
      {"GOPs longer than the buffer, a final stretch longer than the buffer",
       {{lead, 4, kBufferPackets * 3 / 2, 0, kBufferPackets * 11 / 10}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path output = image.path("out.m2t");
    std::vector<std::string> arguments{output.string()};
    std::string report;
    Bytes expected;
    std::uint32_t serial = 0;
    for (std::size_t index = 0; index < c.inputs.size(); ++index) {
      const Input& in = c.inputs[index];
      const std::string name = image.path("in" + std::to_string(index) + ".m2t").string();
      Bytes input = packets(plains(in.lead) + regularGops(in.gops, in.gopLength, in.final), serial);
      serial += static_cast<std::uint32_t>(input.size() / kPacketSize);
      input += fragment(plainPacket(serial++), in.fragment);
      ASSERT_TRUE(support::writeWholeFile(name, input));
      arguments.push_back(name);
      std::vector<std::size_t> headers{in.lead};
      for (std::size_t gop = 1; gop <= in.gops; ++gop) {
        headers.push_back(in.lead + gop * in.gopLength);
      }
      report += hits(name, headers);
      expected += packetRange(input, in.lead, in.lead + in.gops * in.gopLength);
    }
    RunOptions options;
    options.environment = {"LD_PRELOAD=" + faultShim(),
                           "GOPJOIN_FAULT_CUT_PATH=" + output.string()};
    RunResult result = runGopjoin(folder, folder, arguments, options);
    EXPECT_EQ(result.ending, "exit 0");
    EXPECT_EQ(result.report, report);
    EXPECT_TRUE(sameBytes(readWholeFile(output), expected));
    fs::remove(output);
    for (std::size_t index = 0; index < c.inputs.size(); ++index) {
      fs::remove(image.path("in" + std::to_string(index) + ".m2t"));
    }
  }
}

// A folder on a disk, for an image whose loop device writes slowly: in
// memory (a tmpfs) it would write more than twice as fast.
fs::path diskFolder() {
  std::error_code error;
  for (const fs::path& folder : {fs::path("/var/tmp"), fs::temp_directory_path(error)}) {
    struct statfs fileSystem;
    if (::statfs(folder.c_str(), &fileSystem) == 0 && fileSystem.f_type != TMPFS_MAGIC &&
        fileSystem.f_type != RAMFS_MAGIC) {
      return folder;
    }
  }
  std::printf("no folder on a disk: the image is in memory, where it writes faster\n");
  return fs::temp_directory_path(error);
}

// An input of GOPs of 1 to 2,000 packets (190 KB on average), in a repeating
// but uneven pattern, of about `bytes` bytes: three plain packets, the GOPs,
// a final stretch of five packets. The packet index of every GOP header
// packet.
std::vector<std::size_t> writeGops(const fs::path& path, std::uint64_t bytes,
                                   std::uint32_t* serial) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!file) return {};
  std::setvbuf(file.get(), nullptr, _IOFBF, 1 << 20);
  std::vector<std::size_t> headers;
  std::size_t packetCount = 0;
  auto put = [&](const Bytes& packet) {
    std::fwrite(packet.data(), 1, packet.size(), file.get());
    ++packetCount;
  };
  for (int n = 0; n < 3; ++n) put(plainPacket((*serial)++));
  for (std::uint64_t gop = 0; packetCount * kPacketSize < bytes; ++gop) {
    headers.push_back(packetCount);
    put(gopHeaderPacket((*serial)++));
    const std::uint64_t length = 1 + ((gop + 7) * 2654435761u) % 2000;
    for (std::uint64_t n = 1; n < length; ++n) put(plainPacket((*serial)++));
  }
  headers.push_back(packetCount);
  put(gopHeaderPacket((*serial)++));
  for (int n = 0; n < 4; ++n) put(plainPacket((*serial)++));
  if (std::fclose(file.release()) != 0) return {};
  return headers;
}

struct JoinedInput {
  fs::path path;
  std::vector<std::size_t> headers;  // every GOP header packet's index
};

// The report is whole lines of the inputs' full report, and the output holds
// exactly the GOPs its hit lines announced, in order: no fewer, no more.
::testing::AssertionResult holdsTheAnnouncedGops(const std::string& report,
                                                 const std::vector<JoinedInput>& inputs,
                                                 const fs::path& output) {
  std::string full;
  for (const JoinedInput& input : inputs) full += hits(input.path.string(), input.headers);
  if (full.compare(0, report.size(), report) != 0 || (!report.empty() && report.back() != '\n')) {
    return ::testing::AssertionFailure()
           << "the report is no prefix of whole lines of the full report: "
           << report.substr(report.size() > 300 ? report.size() - 300 : 0);
  }
  std::unique_ptr<FILE, int (*)(FILE*)> joined(std::fopen(output.c_str(), "rb"), std::fclose);
  if (!joined) return ::testing::AssertionFailure() << "no output";
  std::size_t line = 0;  // of the report, counted through the inputs
  const std::size_t lines =
      static_cast<std::size_t>(std::count(report.begin(), report.end(), '\n'));
  for (const JoinedInput& input : inputs) {
    const std::size_t own = std::min(lines - line, input.headers.size());
    line += own;
    if (own < 2) continue;  // no GOP of this input announced
    std::unique_ptr<FILE, int (*)(FILE*)> source(std::fopen(input.path.c_str(), "rb"), std::fclose);
    std::fseek(source.get(), static_cast<long>(input.headers.front() * kPacketSize), SEEK_SET);
    std::uint64_t left = (input.headers[own - 1] - input.headers.front()) * kPacketSize;
    std::vector<char> expected(1 << 20);
    std::vector<char> actual(1 << 20);
    for (; left > 0;) {
      const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, 1 << 20));
      if (std::fread(expected.data(), 1, piece, source.get()) != piece ||
          std::fread(actual.data(), 1, piece, joined.get()) != piece ||
          std::memcmp(expected.data(), actual.data(), piece) != 0) {
        return ::testing::AssertionFailure()
               << "the output is not the GOPs announced of " << input.path << " ("
               << fs::file_size(output) << " bytes)";
      }
      left -= piece;
    }
  }
  if (std::fgetc(joined.get()) != EOF) {
    return ::testing::AssertionFailure() << "the output (" << fs::file_size(output)
                                         << " bytes) holds more than the GOPs announced";
  }
  return ::testing::AssertionSuccess();
}

// On xfs a cut of the output waits until its dirty part is on the disk, here
// a loop device that writes slowly: a second or more for the 128 MB and more
// written at the moments below. An interrupted join finishes the GOP under
// way instead, and every signal it catches ends it at once (in 2 to 3 ms):
// while a block is written through, while the final GOPs of an input are
// held, and into an output that existed (which xfs would write out at its
// last close, for having been emptied). The output holds exactly the GOPs
// the report announced.
TEST(XfsTest, SignalEndsTheJoinAtOnce) {
  if (readMode() != ReadMode::kAutomatic) GTEST_SKIP() << kOwnChoice;
  if (!runsNatively()) GTEST_SKIP() << "needs POSIX signals";
  const fs::path folder = makeTempFolder();
  const fs::path imageFolder = support::makeTempFolder("gopjoin-xfs-", diskFolder());
  struct Cleanup {
    fs::path folder;
    fs::path imageFolder;
    ~Cleanup() {
      fs::remove_all(folder);
      fs::remove_all(imageFolder);
    }
  } cleanup{folder, imageFolder};
  ASSERT_FALSE(imageFolder.empty());
  Mount image =
      Mount::image("xfs", imageFolder / "xfs.img", imageFolder / "mnt", 768, WriteBack::kSlow);
  if (!image.reason().empty()) GTEST_SKIP() << image.reason();
  // the inputs beside the image, read from the page cache
  std::uint32_t serial = 0;
  std::vector<JoinedInput> inputs;
  for (const char* name : {"in1.m2t", "in2.m2t"}) {
    inputs.push_back({folder / name, writeGops(folder / name, std::uint64_t{160} << 20, &serial)});
    ASSERT_FALSE(inputs.back().headers.empty());
  }
  const std::uint64_t firstJoined =
      (inputs[0].headers.back() - inputs[0].headers.front()) * kPacketSize;
  struct Moment {
    const char* name;
    std::uint64_t outputBytes;  // the signal comes once the output holds this much
    bool outputExisted;
    std::vector<int> signals;
  };
  const Moment kMoments[] = {
      {"the first input written through",
       std::uint64_t{128} << 20,
       false,
       {SIGINT, SIGTERM, SIGHUP, SIGUSR1}},
      {"the first input's final GOPs held",
       firstJoined - (std::uint64_t{4} << 20),
       false,
       {SIGINT, SIGTERM, SIGHUP, SIGUSR1}},
      {"the second input written through",
       firstJoined + (std::uint64_t{96} << 20),
       false,
       {SIGINT, SIGTERM, SIGHUP, SIGUSR1}},
      {"an output that existed", std::uint64_t{128} << 20, true, {SIGINT, SIGTERM}},
  };
  const fs::path output = image.path("out.m2t");
  for (const Moment& moment : kMoments) {
    for (int signalNumber : moment.signals) {
      SCOPED_TRACE(
          format("%s, signal %d (%s)", moment.name, signalNumber, strsignal(signalNumber)));
      if (moment.outputExisted) {
        ASSERT_TRUE(support::writeWholeFile(output, packets("G..")));
      }
      RunOptions options;
      std::chrono::steady_clock::time_point sent;
      bool came = false;
      options.whileRunning = [&](pid_t tool) {
        for (;;) {
          siginfo_t ended{};
          if (::waitid(P_PID, tool, &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
              ended.si_pid != 0) {
            return;
          }
          std::error_code error;
          const std::uintmax_t size = fs::file_size(output, error);
          if (!error && size >= moment.outputBytes) break;
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        sent = std::chrono::steady_clock::now();
        came = true;
        ::kill(tool, signalNumber);
      };
      const RunResult result =
          runGopjoin(folder, folder,
                     {output.string(), inputs[0].path.string(), inputs[1].path.string()}, options);
      const double waited =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
      ASSERT_TRUE(came) << "the join was over before the moment: " << result.ending;
      EXPECT_EQ(result.ending, format("signal %d", signalNumber));
      // about 2 ms; a cut of the output would wait a second or more
      EXPECT_LT(waited, 0.5);
      EXPECT_TRUE(holdsTheAnnouncedGops(result.report, inputs, output));
      std::printf("%s, signal %d: ended %.1f ms after it, %ju bytes joined\n", moment.name,
                  signalNumber, waited * 1000, static_cast<std::uintmax_t>(fs::file_size(output)));
      fs::remove(output);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SharingFileSystems, FileSystemTest, ::testing::Values("xfs", "btrfs"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
}  // namespace e2e
