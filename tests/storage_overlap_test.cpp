// Whether writing into a folder writes into a target's bytes, asked of real
// block devices: loop devices over image files holding ext4, mounted. They
// need root and loop devices and skip where either is refused.

#include "platform/storage_overlap.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/loop_devices.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace frambit {
namespace {

namespace fs = std::filesystem;
using test::LoopDevice;
using test::MountGuard;
using test::TempDir;

constexpr std::int64_t kMiB = 1 << 20;
constexpr char kNeedsRoot[] = "needs root, loop devices, mkfs.ext4 and mount";

// The path of an image file, made (32 MiB, sparse) when missing.
std::string Image(const std::string& path) {
  if (!fs::exists(path)) test::MakeImage(path, 32 * kMiB);
  return path;
}

// An ext4 file system on a loop device over an image, mounted on
// `mountPoint`: a card reader's volume, or a partition of an image when
// losetup's options give an offset.
struct MountedLoop {
  MountedLoop(const std::string& image, const std::string& mountPoint, const std::string& options = "")
      : loop(Image(image), options),
        made(!loop.Device().empty() && test::RunQuietly("mkfs.ext4 -q -F " + loop.Device()).exitCode == 0),
        mount(made ? loop.Device() : "/nonexistent", mountPoint) {}
  bool Ready() const { return mount.Mounted(); }

  LoopDevice loop;
  bool made;
  MountGuard mount;
};

// Needs no root: the device under the temporary folder is asked about,
// never opened.
TEST(StorageOverlap, AFolderOnTheTargetDeviceOrItsDisk) {
  TempDir dir;
  const std::string device = test::BlockDeviceUnder(dir.Path().string());
  const std::string disk = test::DiskOf(device);
  if (device.empty()) GTEST_SKIP() << "the temporary folder lies on no block device with a node";
  EXPECT_TRUE(platform::WritesIntoTarget(dir.Path().string(), device));
  EXPECT_TRUE(platform::WritesIntoTarget(dir / "not/made/yet", device));
  EXPECT_TRUE(platform::WritesIntoTarget(dir.Path().string(), disk));
  // An image is only the bytes of its own file: the rest of its file
  // system is where output usually goes.
  test::WriteFile(dir / "card.img", test::Bytes("an image"));
  EXPECT_FALSE(platform::WritesIntoTarget(dir / "out", dir / "card.img"));
  EXPECT_FALSE(platform::WritesIntoTarget(dir / "out", dir / "missing.img"));
}

// A card image mounted through a loop device: the folder in the mount
// writes into the loop device and into the image itself.
TEST(StorageOverlap, AFolderInsideAMountedTarget) {
  TempDir dir;
  const MountedLoop card(dir / "card.img", dir / "card");
  if (!card.Ready()) GTEST_SKIP() << kNeedsRoot;
  const std::string out = dir / "card/out";
  EXPECT_TRUE(platform::WritesIntoTarget(out, card.loop.Device()));
  EXPECT_TRUE(platform::WritesIntoTarget(out, dir / "card.img"));
  EXPECT_TRUE(platform::WritesIntoTarget(dir / "card", dir / "card.img"));
  // Beside the mount, on the file system that holds the image.
  EXPECT_FALSE(platform::WritesIntoTarget(dir / "elsewhere", card.loop.Device()));
  EXPECT_FALSE(platform::WritesIntoTarget(dir / "elsewhere", dir / "card.img"));
}

// A partition of a card image, attached on its own with an offset as users
// do (losetup -o): the folder on it lies in the image whatever the offset,
// and in every other device over those bytes, but not in one over other
// bytes of the same image.
TEST(StorageOverlap, AFolderOnAPartitionOfTheTargetImage) {
  TempDir dir;
  const std::string image = dir / "card.img";
  test::MakeImage(image, 40 * kMiB);
  const MountedLoop partition(image, dir / "part",
                              "--offset " + std::to_string(4 * kMiB) + " --sizelimit " + std::to_string(32 * kMiB));
  if (!partition.Ready()) GTEST_SKIP() << kNeedsRoot;
  const LoopDevice wholeImage(image);
  const LoopDevice partitionTable(image, "--sizelimit " + std::to_string(kMiB));
  const LoopDevice tail(image, "--offset " + std::to_string(37 * kMiB));
  ASSERT_FALSE(wholeImage.Device().empty() || partitionTable.Device().empty() || tail.Device().empty());
  const std::string out = dir / "part/recovered";
  EXPECT_TRUE(platform::WritesIntoTarget(out, image));
  EXPECT_TRUE(platform::WritesIntoTarget(out, partition.loop.Device()));
  EXPECT_TRUE(platform::WritesIntoTarget(out, wholeImage.Device()));
  EXPECT_FALSE(platform::WritesIntoTarget(out, partitionTable.Device()));
  EXPECT_FALSE(platform::WritesIntoTarget(out, tail.Device()));
}

// A device stacked on the target: an image stored inside the mounted
// target, attached and mounted in turn. Writing into its mount writes into
// the target's file system, so into the target device and its image.
TEST(StorageOverlap, AFolderOnADeviceStackedOnTheTarget) {
  TempDir dir;
  const MountedLoop card(dir / "card.img", dir / "card");
  if (!card.Ready()) GTEST_SKIP() << kNeedsRoot;
  const MountedLoop inner(dir / "card/inner.img", dir / "inner");
  ASSERT_TRUE(inner.Ready());
  const std::string out = dir / "inner/out";
  EXPECT_TRUE(platform::WritesIntoTarget(out, card.loop.Device()));
  EXPECT_TRUE(platform::WritesIntoTarget(out, dir / "card.img"));
  EXPECT_TRUE(platform::WritesIntoTarget(out, dir / "card/inner.img"));
  // The stacked device as the target: the card below it is not written
  // through a folder on the card, beside the image.
  EXPECT_FALSE(platform::WritesIntoTarget(dir / "card/out", inner.loop.Device()));
}

}  // namespace
}  // namespace frambit
