// File systems mounted for one test (Linux, as root), so that a test meets
// a file system's behaviour for real whatever the host's own are: a fresh
// image on a loop device (ext4, xfs, btrfs, or exFAT mounted through FUSE as
// many systems mount a camcorder's card), a tmpfs of a given size (a real
// full disk) and an overlay of two folders (as containers use). Each is
// unmounted, and its loop device detached, when the object goes. Without
// root, the file system's tools or the kernel's driver there is none, and
// reason() says why, for the test to skip with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace e2e {

namespace fs = std::filesystem;

// How an image's loop device writes to the image file.
enum class WriteBack {
  kAsTheSystemDoes,
  // Slowly, as a card or a USB stick writes: past the image file's page
  // cache (direct I/O), 4 KiB at a time and four at once; about 120 MB/s
  // onto this machine's disk, 300 MB/s with the image in memory.
  kSlow,
};

class Mount {
 public:
  // A fresh file system of `type` ("ext4", "xfs", "btrfs", "exfat") in an
  // image of `megabytes` at `image`, on a loop device, mounted at
  // `mountPoint` (made when missing).
  static Mount image(const std::string& type, const fs::path& image, const fs::path& mountPoint,
                     std::uintmax_t megabytes, WriteBack writeBack = WriteBack::kAsTheSystemDoes);
  // A tmpfs of `megabytes` at `mountPoint`, which must exist.
  static Mount tmpfs(const fs::path& mountPoint, std::uintmax_t megabytes);
  // An overlay of the folders `lower` and `upper` at `mountPoint` (`work`:
  // the overlay's own folder, empty, on the file system of `upper`). The
  // layers are not to change while it is mounted.
  static Mount overlay(const fs::path& mountPoint, const fs::path& lower, const fs::path& upper,
                       const fs::path& work);

  Mount(Mount&& other) noexcept;
  Mount& operator=(Mount&& other) noexcept;
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  ~Mount() { unmount(); }

  // Empty when mounted; else why it is not, for GTEST_SKIP.
  const std::string& reason() const { return reason_; }
  fs::path path(const std::string& name) const { return mountPoint_ / name; }
  // Unmounts (lazily when the file system is busy) and detaches the loop
  // device; nothing when nothing is mounted.
  void unmount();

 private:
  explicit Mount(const fs::path& mountPoint) : mountPoint_(mountPoint) {}

  fs::path mountPoint_;
  std::string device_;  // the loop device, when attached
  bool mounted_ = false;
  std::string reason_;
};

// A loop device over an image file (Linux, as root), detached when the
// object goes: a block device that keeps what is written to it, and whose
// backing file is the same bytes under another name.
class LoopDevice {
 public:
  explicit LoopDevice(const fs::path& image);
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  ~LoopDevice();

  // Empty when attached; else why it is not, for GTEST_SKIP.
  const std::string& reason() const { return reason_; }
  const std::string& device() const { return device_; }

 private:
  std::string device_;
  std::string reason_;
};

}  // namespace e2e
