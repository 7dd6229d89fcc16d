#include "platform/storage_overlap.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <vector>

#include "platform/linux/block_devices.h"
#include "platform/program_paths.h"

namespace frambit::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kToTheEnd = std::numeric_limits<std::int64_t>::max();
// sysfs gives a partition's start and size in units of 512 bytes, whatever
// the disk's sector size.
constexpr std::int64_t kSysfsSectorBytes = 512;
// A stack deeper than this is a loop of loop devices, not storage.
constexpr int kMaxDepth = 16;

// Bytes [start, end) at the bottom of a storage stack: of a whole disk, or
// of a regular file that a loop device reads from.
struct Extent {
  bool isFile = false;
  dev_t device = 0;  // the disk; for a file, the st_dev of its file system
  ino_t inode = 0;   // a file's; 0 for a disk
  std::int64_t start = 0;
  std::int64_t end = kToTheEnd;

  bool Meets(const Extent& other) const {
    return isFile == other.isFile && device == other.device && inode == other.inode && start < other.end &&
           other.start < end;
  }
};

// [start, end) of a device that begins at `offset` of what lies below it
// and is at most `limit` bytes long (0: no limit), in the numbers below.
std::pair<std::int64_t, std::int64_t> Below(std::int64_t start, std::int64_t end, std::int64_t offset,
                                            std::int64_t limit) {
  const std::int64_t shownEnd = limit > 0 ? std::min(end, limit) : end;
  const auto shift = [offset](std::int64_t at) { return at > kToTheEnd - offset ? kToTheEnd : at + offset; };
  return {shift(start), shift(shownEnd)};
}

std::optional<fs::path> SysfsOf(dev_t device) {
  std::error_code error;
  const fs::path path = fs::canonical(
      fs::path("/sys/dev/block") / (std::to_string(major(device)) + ":" + std::to_string(minor(device))), error);
  if (error) return std::nullopt;
  return path;
}

std::int64_t NumberIn(const fs::path& file) {
  std::ifstream in(file);
  long long value = 0;
  return in >> value ? value : 0;
}

// The "major:minor" in a sysfs device folder's file "dev".
std::optional<dev_t> DeviceNumberOf(const fs::path& sysfsDevice) {
  std::ifstream in(sysfsDevice / "dev");
  unsigned majorNumber = 0, minorNumber = 0;
  char colon = 0;
  if (!(in >> majorNumber >> colon >> minorNumber) || colon != ':') return std::nullopt;
  return makedev(majorNumber, minorNumber);
}

// The devices a btrfs file system spans, when `member` is one of them.
std::vector<dev_t> BtrfsDevicesWith(dev_t member) {
  std::error_code error;
  for (const auto& fileSystem : fs::directory_iterator("/sys/fs/btrfs", error)) {
    std::vector<dev_t> devices;
    std::error_code listError;
    for (const auto& device : fs::directory_iterator(fileSystem.path() / "devices", listError)) {
      std::error_code linkError;
      if (const auto number = DeviceNumberOf(fs::canonical(device.path(), linkError)); number && !linkError)
        devices.push_back(*number);
    }
    if (std::find(devices.begin(), devices.end(), member) != devices.end()) return devices;
  }
  return {member};
}

// Gathers the extents that hold the bytes of a device or a file system.
class StorageWalk {
 public:
  // throughFiles: a file that a loop device reads from adds the device of
  // its own file system too, for writing into the loop device writes there.
  // The bytes a target consists of stop at the file.
  explicit StorageWalk(bool throughFiles) : throughFiles_(throughFiles) {}

  void Device(dev_t device, std::int64_t start, std::int64_t end, int depth) {
    const auto sysfs = SysfsOf(device);
    if (!sysfs || depth > kMaxDepth) {
      extents_.push_back({false, device, 0, start, end});
      return;
    }
    if (fs::exists(*sysfs / "partition")) {
      // A partition's bytes are its disk's, from its start on.
      if (const auto disk = DeviceNumberOf(sysfs->parent_path())) {
        const auto [from, to] = Below(start, end, NumberIn(*sysfs / "start") * kSysfsSectorBytes,
                                      NumberIn(*sysfs / "size") * kSysfsSectorBytes);
        Device(*disk, from, to, depth + 1);
        return;
      }
    }
    if (std::ifstream backing(*sysfs / "loop" / "backing_file"); backing) {
      std::string path;
      std::getline(backing, path);
      struct stat file {};
      // A backing file deleted since it was attached can no longer be named;
      // nothing else can be written into it either.
      if (::stat(path.c_str(), &file) != 0) return;
      const auto [from, to] =
          Below(start, end, NumberIn(*sysfs / "loop" / "offset"), NumberIn(*sysfs / "loop" / "sizelimit"));
      extents_.push_back({true, file.st_dev, file.st_ino, from, to});
      if (throughFiles_) FileSystem(file.st_dev, depth + 1);
      return;
    }
    std::error_code error;
    bool stacked = false;
    // device-mapper and md: the whole of every device below, as the
    // mapping itself is not read.
    for (const auto& slave : fs::directory_iterator(*sysfs / "slaves", error)) {
      std::error_code linkError;
      if (const auto below = DeviceNumberOf(fs::canonical(slave.path(), linkError)); below && !linkError) {
        Device(*below, 0, kToTheEnd, depth + 1);
        stacked = true;
      }
    }
    if (!stacked) extents_.push_back({false, device, 0, start, end});
  }

  // The devices under a file system with this st_dev. Disk file systems
  // that show an anonymous number (btrfs, FUSE ones like ntfs-3g) still name
  // their device as the mount's source; memory and network file systems
  // have none.
  void FileSystem(dev_t fileSystem, int depth) {
    if (major(fileSystem) != 0) {
      Device(fileSystem, 0, kToTheEnd, depth);
      return;
    }
    const std::string number = "0:" + std::to_string(minor(fileSystem));
    for (const linux_devices::MountInfo& mount : linux_devices::MountTable()) {
      struct stat source {};
      if (mount.deviceNumber != number || ::stat(mount.source.c_str(), &source) != 0 || !S_ISBLK(source.st_mode))
        continue;
      const std::vector<dev_t> devices =
          mount.fileSystemType == "btrfs" ? BtrfsDevicesWith(source.st_rdev) : std::vector<dev_t>{source.st_rdev};
      for (dev_t device : devices) Device(device, 0, kToTheEnd, depth);
      return;
    }
  }

  void Add(const Extent& extent) { extents_.push_back(extent); }
  const std::vector<Extent>& Extents() const { return extents_; }

 private:
  bool throughFiles_;
  std::vector<Extent> extents_;
};

}  // namespace

bool WritesIntoTarget(const std::string& folder, const std::string& target) {
  struct stat targetInfo {};
  if (::stat(target.c_str(), &targetInfo) != 0) return false;
  StorageWalk targetBytes(false);
  if (S_ISBLK(targetInfo.st_mode)) {
    targetBytes.Device(targetInfo.st_rdev, 0, kToTheEnd, 0);
  } else if (S_ISREG(targetInfo.st_mode)) {
    targetBytes.Add({true, targetInfo.st_dev, targetInfo.st_ino, 0, kToTheEnd});
  } else {
    return false;
  }
  // A folder not made yet will be made on the file system of the nearest
  // folder above it.
  struct stat folderInfo {};
  const std::string existing = NearestExistingFolder(folder);
  if (existing.empty() || ::stat(existing.c_str(), &folderInfo) != 0) return false;
  StorageWalk written(true);
  written.FileSystem(folderInfo.st_dev, 0);
  for (const Extent& write : written.Extents())
    for (const Extent& byte : targetBytes.Extents())
      if (write.Meets(byte)) return true;
  return false;
}

}  // namespace frambit::platform
