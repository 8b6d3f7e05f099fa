// Joins on the file systems that share blocks between files (xfs, btrfs),
// each on an image of its own attached to a loop device and mounted for the
// test: where an input's GOPs lie as far into a block as their place in the
// output, the output shares the input's blocks instead of holding a copy,
// and the join is exact either way. They need root, the kernel's driver and
// the file system's mkfs (xfsprogs, btrfs-progs); without them they skip.
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace e2e {
namespace {

constexpr std::size_t kBlockSize = 4096;

// The output of a shell command, or nothing when it failed.
bool runCommand(const std::string& command, std::string* output = nullptr) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>/dev/null").c_str(), "r"),
                                             ::pclose);
  if (!pipe) return false;
  std::string text;
  char chunk[256];
  for (std::size_t count; (count = std::fread(chunk, 1, sizeof chunk, pipe.get())) > 0;) {
    text.append(chunk, count);
  }
  const int status = ::pclose(pipe.release());
  if (output != nullptr) *output = text;
  return status == 0;
}

bool listedByKernel(const std::string& fileSystem) {
  std::ifstream list("/proc/filesystems");
  for (std::string line; std::getline(list, line);) {
    if (line.size() > fileSystem.size() &&
        line.compare(line.size() - fileSystem.size() - 1, std::string::npos, "\t" + fileSystem) ==
            0) {
      return true;
    }
  }
  return false;
}

// a driver built as a module is listed once it is loaded
bool kernelHas(const std::string& fileSystem) {
  return listedByKernel(fileSystem) ||
         (runCommand("modprobe " + fileSystem) && listedByKernel(fileSystem));
}

// An image with a fresh file system, on a loop device, mounted at `mount`;
// unmounted and detached again at the end of the test.
class MountedImage {
 public:
  // Empty `reason` when mounted; else why not.
  MountedImage(const std::string& type, const fs::path& folder) : mount_(folder / "mnt") {
    if (::geteuid() != 0) {
      reason_ = "mounting a file system needs root";
      return;
    }
    std::string found;
    if (!runCommand("command -v mkfs." + type, &found)) {
      reason_ = "mkfs." + type + " is missing (Debian package " +
                (type == "xfs" ? "xfsprogs" : "btrfs-progs") + ")";
      return;
    }
    if (!runCommand("command -v losetup") || !kernelHas(type)) {
      reason_ = "the kernel has no " + type + " driver, or losetup is missing";
      return;
    }
    const fs::path image = folder / (type + ".img");
    fs::create_directory(mount_);
    std::ofstream(image).close();
    fs::resize_file(image, std::uintmax_t{320} << 20);
    if (!runCommand("mkfs." + type + " -q " + (type == "btrfs" ? "-f " : "") + image.string())) {
      reason_ = "mkfs." + type + " failed";
      return;
    }
    // losetup -f can lose a race for a free device to another test: try again
    for (int attempt = 0; attempt < 5 && device_.empty(); ++attempt) {
      std::string device;
      if (runCommand("losetup -f --show " + image.string(), &device)) {
        device_ = device.substr(0, device.find('\n'));
      }
    }
    if (device_.empty()) {
      reason_ = "no loop device could be attached";
      return;
    }
    if (!runCommand("mount -t " + type + " " + device_ + " " + mount_.string())) {
      reason_ = "mounting " + type + " on " + device_ + " failed";
      return;
    }
    mounted_ = true;
  }
  ~MountedImage() {
    if (mounted_) runCommand("umount " + mount_.string());
    if (!device_.empty()) runCommand("losetup -d " + device_);
  }
  MountedImage(const MountedImage&) = delete;
  MountedImage& operator=(const MountedImage&) = delete;

  const std::string& reason() const { return reason_; }
  fs::path path(const std::string& name) const { return mount_ / name; }

 private:
  fs::path mount_;
  std::string device_;
  bool mounted_ = false;
  std::string reason_;
};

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
  MountedImage image(GetParam(), root_);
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
  const fs::path folder = makeTempFolder();
  struct Cleanup {
    fs::path folder;
    ~Cleanup() { fs::remove_all(folder); }
  } cleanup{folder};
  MountedImage image("xfs", folder);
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

INSTANTIATE_TEST_SUITE_P(SharingFileSystems, FileSystemTest, ::testing::Values("xfs", "btrfs"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
}  // namespace e2e
