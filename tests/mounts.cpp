// File systems mounted for one test; see mounts.h.
#include "tests/mounts.h"

#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <utility>

#ifdef __linux__
#include <sys/mount.h>
#endif

namespace e2e {

namespace {

// Whether the shell command succeeded; its standard output in `output`.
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

// A program of the system's, looked for where root's PATH has it too.
bool installed(const std::string& program) {
  for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
    if (::access((folder + program).c_str(), X_OK) == 0) return true;
  }
  return runCommand("command -v " + program);
}

// A path as one word of a shell command.
std::string shellWord(const fs::path& path) {
  return "'" + path.string() + "'";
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

struct ImageTools {
  const char* type;
  const char* make;     // the command that makes the file system in an image
  const char* package;  // Debian's, of the commands
};
constexpr ImageTools kImageTools[] = {
    {"ext4", "mkfs.ext4 -q -F", "e2fsprogs"},
    {"xfs", "mkfs.xfs -q", "xfsprogs"},
    {"btrfs", "mkfs.btrfs -q -f", "btrfs-progs"},
    {"exfat", "mkfs.exfat", "exfatprogs, exfat-fuse"},
};

}  // namespace

Mount::Mount(Mount&& other) noexcept
    : mountPoint_(std::move(other.mountPoint_)),
      device_(std::move(other.device_)),
      mounted_(other.mounted_),
      reason_(std::move(other.reason_)) {
  other.device_.clear();
  other.mounted_ = false;
}

Mount& Mount::operator=(Mount&& other) noexcept {
  if (this != &other) {
    unmount();
    mountPoint_ = std::move(other.mountPoint_);
    device_ = std::move(other.device_);
    mounted_ = other.mounted_;
    reason_ = std::move(other.reason_);
    other.device_.clear();
    other.mounted_ = false;
  }
  return *this;
}

Mount Mount::image(const std::string& type, const fs::path& image, const fs::path& mountPoint,
                   std::uintmax_t megabytes, WriteBack writeBack) {
  Mount mount(mountPoint);
#ifndef __linux__
  mount.reason_ = "not tested: needs Linux loop devices";
  return mount;
#endif
  const ImageTools* tools = nullptr;
  for (const ImageTools& entry : kImageTools) {
    if (type == entry.type) tools = &entry;
  }
  const bool fuse = type == "exfat";
  if (tools == nullptr) {
    mount.reason_ = "not tested: no image of " + type + " is made here";
    return mount;
  }
  if (::geteuid() != 0) {
    mount.reason_ = "not tested: a loop device and a mount of " + type + " need root";
    return mount;
  }
  const std::string make = std::string(tools->make).substr(0, std::strcspn(tools->make, " "));
  for (const std::string& program :
       {make, std::string("losetup"), std::string(fuse ? "mount.exfat-fuse" : "mount")}) {
    if (!installed(program)) {
      mount.reason_ = "not tested: " + program + " is not installed (" + tools->package + ")";
      return mount;
    }
  }
  if (fuse ? ::access("/dev/fuse", R_OK | W_OK) != 0 : !kernelHas(type)) {
    mount.reason_ = fuse ? "not tested: no /dev/fuse here"
                         : "not tested: the kernel has no " + type + " driver";
    return mount;
  }
  std::error_code error;
  fs::create_directories(mountPoint, error);
  std::ofstream(image).close();
  fs::resize_file(image, megabytes << 20, error);
  if (error || !runCommand(std::string(tools->make) + " " + shellWord(image) + " >/dev/null")) {
    mount.reason_ = "not tested: " + make + " failed";
    return mount;
  }
  // losetup -f can lose a race for a free device to another test: try again
  const std::string directIo = writeBack == WriteBack::kSlow ? "--direct-io=on " : "";
  for (int attempt = 0; attempt < 5 && mount.device_.empty(); ++attempt) {
    std::string device;
    if (runCommand("losetup -f --show " + directIo + shellWord(image), &device)) {
      mount.device_ = device.substr(0, device.find('\n'));
    }
  }
  if (mount.device_.empty()) {
    mount.reason_ = "not tested: no loop device could be attached";
    return mount;
  }
  if (writeBack == WriteBack::kSlow) {
    const std::string queue =
        "/sys/block/" + fs::path(mount.device_).filename().string() + "/queue/";
    for (const char* setting : {"max_sectors_kb", "nr_requests"}) {
      std::ofstream(queue + setting) << 4;
      std::ifstream check(queue + setting);
      int value = 0;
      if (!(check >> value) || value != 4) {
        std::printf("%s could not be set to 4: the write-back is as fast as the disk's\n",
                    (queue + setting).c_str());
      }
    }
  }
  const std::string command = fuse ? "mount.exfat-fuse " : "mount -t " + type + " ";
  if (!runCommand(command + shellWord(mount.device_) + " " + shellWord(mountPoint) +
                  " >/dev/null")) {
    mount.reason_ = "not tested: mounting " + type + " on " + mount.device_ + " failed" +
                    (fuse ? " (FUSE unavailable?)" : "");
    return mount;
  }
  mount.mounted_ = true;
  return mount;
}

Mount Mount::tmpfs(const fs::path& mountPoint, std::uintmax_t megabytes) {
  Mount mount(mountPoint);
#ifdef __linux__
  const std::string options = "size=" + std::to_string(megabytes) + "m";
  if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    mount.reason_ = std::string("not tested: cannot mount a tmpfs here (") + std::strerror(errno) +
                    "; needs root)";
    return mount;
  }
  mount.mounted_ = true;
#else
  (void)megabytes;
  mount.reason_ = "not tested: needs Linux mounts";
#endif
  return mount;
}

Mount Mount::overlay(const fs::path& mountPoint, const fs::path& lower, const fs::path& upper,
                     const fs::path& work) {
  Mount mount(mountPoint);
#ifdef __linux__
  if (::geteuid() != 0) {
    mount.reason_ = "not tested: an overlay mount needs root";
    return mount;
  }
  const std::string options =
      "lowerdir=" + lower.string() + ",upperdir=" + upper.string() + ",workdir=" + work.string();
  if (::mount("overlay", mountPoint.c_str(), "overlay", 0, options.c_str()) != 0) {
    mount.reason_ = std::string("not tested: the overlay mount failed: ") + std::strerror(errno);
    return mount;
  }
  mount.mounted_ = true;
#else
  (void)lower;
  (void)upper;
  (void)work;
  mount.reason_ = "not tested: needs Linux mounts";
#endif
  return mount;
}

void Mount::unmount() {
#ifdef __linux__
  if (mounted_ && ::umount(mountPoint_.c_str()) != 0) {
    // busy (a FUSE daemon that has not let go yet): out of the way at once,
    // gone once the last user is
    ::umount2(mountPoint_.c_str(), MNT_DETACH);
  }
#endif
  mounted_ = false;
  if (!device_.empty()) runCommand("losetup -d " + shellWord(device_));
  device_.clear();
}

LoopDevice::LoopDevice(const fs::path& image) {
#ifdef __linux__
  if (::geteuid() != 0) {
    reason_ = "not tested: a loop device needs root";
    return;
  }
  if (!installed("losetup")) {
    reason_ = "not tested: losetup is not installed (mount)";
    return;
  }
  // losetup -f can lose a race for a free device to another test: try again
  for (int attempt = 0; attempt < 5 && device_.empty(); ++attempt) {
    std::string device;
    if (runCommand("losetup -f --show " + shellWord(image), &device)) {
      device_ = device.substr(0, device.find('\n'));
    }
  }
  if (device_.empty()) reason_ = "not tested: no loop device could be attached";
#else
  (void)image;
  reason_ = "not tested: needs Linux loop devices";
#endif
}

LoopDevice::~LoopDevice() {
  if (!device_.empty()) runCommand("losetup -d " + shellWord(device_));
}

}  // namespace e2e
