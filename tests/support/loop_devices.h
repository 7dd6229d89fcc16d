#pragma once

// Loop devices and mounts for tests that need real block devices and file
// systems. Both undo themselves however the test ends; both need root and
// report whether the system allowed them.

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/shell.h"

namespace frambit::test {

// A loop device over an image file; empty Device() when none could be set up.
class LoopDevice {
 public:
  // options are losetup's: "--partscan", "--read-only" (a read-only loop
  // device refuses every write), "--offset N --sizelimit N".
  explicit LoopDevice(const std::string& image, const std::string& options = "")
      : device_(RunQuietly("losetup --find --show " + options + " '" + image + "'").out) {
    if (device_.rfind("/dev/loop", 0) != 0) device_.clear();
  }
  ~LoopDevice() {
    if (!device_.empty()) RunQuietly("losetup --detach " + device_);
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  const std::string& Device() const { return device_; }

 private:
  std::string device_;
};

// A mount of a device on a folder, made when missing.
class MountGuard {
 public:
  MountGuard(const std::string& device, std::string mountPoint) : mountPoint_(std::move(mountPoint)) {
    std::filesystem::create_directories(mountPoint_);
    mounted_ = RunQuietly("mount " + device + " '" + mountPoint_ + "'").exitCode == 0;
  }
  // Detached lazily: a folder the test still has open (a window's file list
  // watching it) must not keep the mount, and with it the loop device, past
  // the test.
  ~MountGuard() {
    if (mounted_) RunQuietly("umount --lazy '" + mountPoint_ + "'");
  }
  MountGuard(const MountGuard&) = delete;
  MountGuard& operator=(const MountGuard&) = delete;
  bool Mounted() const { return mounted_; }

 private:
  std::string mountPoint_;
  bool mounted_ = false;
};

// An image file of the given length, zero-filled (sparse).
inline void MakeImage(const std::string& path, std::int64_t bytes) {
  std::ofstream{path};
  std::filesystem::resize_file(path, static_cast<std::uintmax_t>(bytes));
}

// The node of the block device a path's file system lies on; empty when it
// has none (tmpfs, overlay, a network file system) or the node is missing.
inline std::string BlockDeviceUnder(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || major(info.st_dev) == 0) return "";
  std::error_code error;
  const std::filesystem::path device = std::filesystem::canonical(
      "/sys/dev/block/" + std::to_string(major(info.st_dev)) + ":" + std::to_string(minor(info.st_dev)), error);
  const std::string node = "/dev/" + device.filename().string();
  return error || !std::filesystem::exists(node) ? "" : node;
}

// The node of the disk that holds a partition; the device itself for a
// whole disk.
inline std::string DiskOf(const std::string& node) {
  std::error_code error;
  const std::filesystem::path device =
      std::filesystem::canonical("/sys/class/block" / std::filesystem::path(node).filename(), error);
  if (error || !std::filesystem::exists(device / "partition")) return node;
  return "/dev/" + device.parent_path().filename().string();
}

}  // namespace frambit::test
