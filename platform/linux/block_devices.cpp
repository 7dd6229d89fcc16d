/*
 * Lists Linux block devices and their mounts by reading sysfs and /proc/self/mountinfo. Whole
 * devices come from /sys/block. A name counts as a partition when its /sys/class/block entry has a
 * partition attribute, which NumberAttribute reads. NameOf and MountOf start from a device node
 * and match by its major:minor number. Unreadable directories or attributes give empty lists,
 * empty names or nullopt rather than errors.
 */
#include "platform/linux/block_devices.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace frambit::platform::linux_devices {
namespace {

namespace fs = std::filesystem;

const fs::path kClassBlock = "/sys/class/block";

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// mountinfo writes a space in a path as \040, a tab as \011 and so on.
std::string Unescape(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Only a backslash followed by three octal digits is decoded, e.g. \134 gives a backslash; any
    // other backslash is copied as is.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        out += static_cast<char>(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

}  // namespace

std::vector<std::string> WholeDeviceNames() {
  std::vector<std::string> names;
  std::error_code error;
  // With the error_code overload, a missing or unreadable directory gives an empty list instead of
  // throwing; sorting gives a stable order by name.
  for (const auto& entry : fs::directory_iterator("/sys/block", error)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> PartitionNames(const std::string& wholeName) {
  std::vector<std::pair<long long, std::string>> numbered;
  std::error_code error;
  // Partition subdirectories sit inside the whole device's sysfs directory; other entries have no
  // partition number and are dropped.
  for (const auto& entry : fs::directory_iterator(fs::path("/sys/block") / wholeName, error)) {
    const std::string name = entry.path().filename();
    if (const auto number = NumberAttribute(name, "partition")) numbered.emplace_back(*number, name);
  }
  // Sorting by number puts sda2 before sda10, which a name sort would not.
  std::sort(numbered.begin(), numbered.end());
  std::vector<std::string> names;
  for (const auto& [number, name] : numbered) names.push_back(name);
  return names;
}

std::vector<std::string> DiskNames() {
  std::vector<std::string> names;
  for (const std::string& name : WholeDeviceNames()) {
    // RAM disks, compressed RAM devices and optical drives are not offered as disks.
    if (StartsWith(name, "ram") || StartsWith(name, "zram") || StartsWith(name, "sr")) continue;
    // A loop device counts only while a backing file is attached.
    if (StartsWith(name, "loop") && !fs::exists(fs::path("/sys/block") / name / "loop" / "backing_file")) continue;
    // A missing or unreadable size counts as zero and drops the device.
    if (NumberAttribute(name, "size").value_or(0) <= 0) continue;
    names.push_back(name);
  }
  return names;
}

std::string NameOf(const std::string& devicePath) {
  struct stat info {};
  // Empty when the path is missing or is not a block device.
  if (::stat(devicePath.c_str(), &info) != 0 || !S_ISBLK(info.st_mode)) return "";
  const fs::path link = fs::path("/sys/dev/block") /
                        (std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev)));
  std::error_code error;
  const fs::path target = fs::canonical(link, error);
  return error ? "" : target.filename().string();
}

bool IsPartition(const std::string& name) { return NumberAttribute(name, "partition").has_value(); }

std::string WholeNameOf(const std::string& name) {
  // A whole device is its own whole name.
  if (!IsPartition(name)) return name;
  std::error_code error;
  const fs::path device = fs::canonical(kClassBlock / name, error);
  // A partition's canonical sysfs path lies inside its parent's directory, e.g. .../block/sda/sda1
  // gives sda; if it cannot be resolved, the name is returned unchanged.
  return error ? name : device.parent_path().filename().string();
}

std::string NodeOf(const std::string& name) {
  std::string node = "/dev/" + name;
  // Skips the five characters of "/dev/"; sysfs writes a '/' in a device name as '!', so
  // cciss!c0d0 becomes /dev/cciss/c0d0.
  std::replace(node.begin() + 5, node.end(), '!', '/');
  return node;
}

std::optional<long long> NumberAttribute(const std::string& name, const std::string& attribute) {
  std::ifstream in(kClassBlock / name / attribute);
  long long value = 0;
  // A missing file or a non-numeric first token gives nullopt.
  if (!(in >> value)) return std::nullopt;
  return value;
}

std::vector<MountInfo> MountTable() {
  std::vector<MountInfo> table;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  // id parent major:minor root mount-point options [optional...] - type source super-options
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, root, field;
    MountInfo mount;
    // deviceNumber keeps the major:minor text that MountOf compares.
    fields >> id >> parent >> mount.deviceNumber >> root >> mount.mountPoint;
    // The optional fields vary in number; reading up to the "-" separator lines up the type and
    // source that follow it.
    while (fields >> field && field != "-") {
    }
    fields >> mount.fileSystemType >> mount.source;
    // Decoding comes after splitting on whitespace, so an escaped space stays inside its field.
    mount.mountPoint = Unescape(mount.mountPoint);
    mount.source = Unescape(mount.source);
    table.push_back(std::move(mount));
  }
  return table;
}

std::optional<Mount> MountOf(const std::string& devicePath) {
  struct stat device {};
  if (::stat(devicePath.c_str(), &device) != 0 || !S_ISBLK(device.st_mode)) return std::nullopt;
  const std::string number = std::to_string(major(device.st_rdev)) + ":" + std::to_string(minor(device.st_rdev));
  // The first matching line in table order wins.
  for (const MountInfo& mount : MountTable()) {
    // A btrfs mount shows an anonymous number; its source still names the device.
    struct stat sourceInfo {};
    // Only an absolute source can name a device node; stat then compares its device number with
    // the target's.
    const bool sameSource = StartsWith(mount.source, "/") && ::stat(mount.source.c_str(), &sourceInfo) == 0 &&
                            S_ISBLK(sourceInfo.st_mode) && sourceInfo.st_rdev == device.st_rdev;
    if (mount.deviceNumber == number || sameSource) return Mount{mount.mountPoint, mount.fileSystemType};
  }
  return std::nullopt;
}

}  // namespace frambit::platform::linux_devices
