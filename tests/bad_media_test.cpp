// frambit-cli on media that fail or hold holes, served by the kernel: a FUSE
// medium of our own (bench/fuse_medium.cpp) with a bad range and replies
// that end mid-sector, a device-mapper disk with a bad sector, and a sparse
// 100 GiB image. Each skips with the reason where the machine refuses.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/chunk_builder.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace frambit::test {
namespace {

namespace fs = std::filesystem;

const std::string kSample = FRAMBIT_DEMO_DIR "/sample.avi";

std::string Quote(const std::string& text) { return "'" + text + "'"; }

struct CliRun {
  int exitCode = -1;
  std::string out;
};

CliRun Cli(const std::string& arguments) {
  CliRun run;
  run.out = Shell(std::string(FRAMBIT_CLI) + " " + arguments + " 2>/dev/null", &run.exitCode);
  return run;
}

std::string ReadText(const std::string& path) {
  const std::vector<std::byte> bytes = ReadFile(path);
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Every output file's bytes, in file order.
std::vector<std::vector<std::byte>> Outputs(const std::string& folder) {
  std::vector<std::vector<std::byte>> files;
  for (int i = 1; fs::exists(folder + "/" + std::to_string(i) + ".AVI"); ++i)
    files.push_back(ReadFile(folder + "/" + std::to_string(i) + ".AVI"));
  return files;
}

// Four megabytes of noise with runs of chunks in it, one across `inside`.
std::vector<std::byte> ImageWithRuns(std::int64_t inside) {
  ChunkBuilder builder;
  builder.Noise(1000);
  for (int i = 0; i < 20; ++i) builder.Chunk("00dc", 9001);
  builder.Noise(static_cast<std::size_t>(inside - builder.Size() - 50'000));
  for (int i = 0; i < 30; ++i) builder.Chunk("00db", 7000);
  builder.Noise(static_cast<std::size_t>((4 << 20) - builder.Size()));
  return builder.Bytes();
}

// frambit-fuse-medium serving an image at mountPoint, unmounted at the end.
class FuseMedium {
 public:
  FuseMedium(const std::string& image, const std::string& mountPoint, const std::string& options)
      : mountPoint_(mountPoint) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0 || !HaveTool("fusermount3")) {
      why_ = "/dev/fuse or fusermount3 is missing (fuse3)";
      return;
    }
    fs::create_directories(mountPoint);
    Shell(std::string(FRAMBIT_FUSE_MEDIUM) + " " + Quote(image) + " " + Quote(mountPoint) + " " + options +
          " >/dev/null 2>&1 &");
    const std::string file = mountPoint + "/" + fs::path(image).filename().string();
    for (int i = 0; i < 100 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    mounted_ = fs::exists(file);
    if (!mounted_) why_ = "the kernel refused the FUSE mount (needs root or a user_allow_other setup)";
  }
  ~FuseMedium() {
    if (mounted_) Shell("fusermount3 -u " + Quote(mountPoint_));
  }
  FuseMedium(const FuseMedium&) = delete;
  FuseMedium& operator=(const FuseMedium&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& Why() const { return why_; }
  // How many bytes the medium has delivered.
  std::int64_t ServedBytes() const {
    const std::string stats = ReadText(mountPoint_ + "/.stats");
    return std::stoll(stats.substr(stats.find("served_bytes ") + 13));
  }

 private:
  std::string mountPoint_;
  bool mounted_ = false;
  std::string why_;
};

// A medium that fails whole commands and answers in replies of 65000 bytes:
// reads end mid-sector before the bad range. Only the 4096 bytes it refuses
// are lost, the summary and --bad-map name them, and the files are those of
// the same image with zeros there.
TEST(BadMedia, AFuseMediumWithABadRangeLosesExactlyThatRange) {
  constexpr std::int64_t kBadStart = 2 * 1024 * 1024 + 65536;
  TempDir dir;
  std::vector<std::byte> bytes = ImageWithRuns(kBadStart);
  WriteFile(dir / "card.img", bytes);
  std::fill(bytes.begin() + kBadStart, bytes.begin() + kBadStart + 4096, std::byte{0});
  WriteFile(dir / "zeroed.img", bytes);
  FuseMedium medium(dir / "card.img", dir / "mnt", "--bad " + std::to_string(kBadStart) + ":4096 --reply-max 65000");
  if (!medium.Mounted()) GTEST_SKIP() << medium.Why();

  const CliRun run = Cli("full-disk --target " + Quote(dir / "mnt/card.img") + " --sample " + Quote(kSample) +
                         " --output " + Quote(dir / "out") + " --bad-map " + Quote(dir / "card.map"));
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_NE(run.out.find("无法读取: 4096 字节\n2162688 - 2166783（4096 字节）\n"), std::string::npos) << run.out;
  const std::string map = ReadText(dir / "card.map");
  EXPECT_NE(map.find("\n0x00000000  0x00210000  +\n0x00210000  0x00001000  -\n0x00211000  0x001EF000  +\n"),
            std::string::npos)
      << map;
  const CliRun reference = Cli("full-disk --target " + Quote(dir / "zeroed.img") + " --sample " + Quote(kSample) +
                               " --output " + Quote(dir / "reference"));
  ASSERT_EQ(reference.exitCode, 0) << reference.out;
  const auto files = Outputs(dir / "out");
  EXPECT_EQ(files.size(), 2u);
  EXPECT_EQ(files, Outputs(dir / "reference"));
}

// A sparse 100 GiB image with a few megabytes of data: only the data is
// asked of the medium, and the runs come out as from any image.
TEST(BadMedia, ASparseImageIsReadAtTheSpeedOfItsData) {
  constexpr std::int64_t kImageBytes = std::int64_t{100} << 30;
  TempDir dir;
  const std::vector<std::byte> data = ImageWithRuns(3 << 20);
  WriteFile(dir / "data.img", data);
  const std::string image = dir / "sparse.img";
  const std::string dataPath = dir / "data.img";
  // The data at the start, in the middle and at the end, holes between.
  const ShellRun made = RunQuietly("truncate -s " + std::to_string(kImageBytes) + " " + Quote(image) +
                                   " && for at in 0 51200 102396; do dd if=" + Quote(dataPath) + " of=" + Quote(image) +
                                   " bs=1M seek=$at conv=notrunc,sparse status=none || exit 1; done && stat -c %b " +
                                   Quote(image));
  if (made.exitCode != 0 || std::stoll(made.out) * 512 > 64 << 20)
    GTEST_SKIP() << "this file system cannot hold a sparse 100 GiB file";
  FuseMedium medium(image, dir / "mnt", "");
  if (!medium.Mounted()) GTEST_SKIP() << medium.Why();

  const CliRun run = Cli("full-disk --target " + Quote(dir / "mnt/sparse.img") + " --sample " + Quote(kSample) +
                         " --output " + Quote(dir / "out"));
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_NE(run.out.find("扫描: 107374182400 字节"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("碎片: 150\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("无法读取: 0 字节"), std::string::npos) << run.out;
  // The scan reads the three copies of the data once; the output reads the runs again.
  EXPECT_LT(medium.ServedBytes(), 6 * static_cast<std::int64_t>(data.size()));
  const CliRun reference = Cli("full-disk --target " + Quote(dataPath) + " --sample " + Quote(kSample) +
                               " --output " + Quote(dir / "reference"));
  const auto once = Outputs(dir / "reference");
  ASSERT_EQ(once.size(), 2u);
  const auto files = Outputs(dir / "out");
  ASSERT_EQ(files.size(), 6u);
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(files[i], once[i % 2]) << i + 1 << ".AVI";
}

// A disk whose sector 4100 the device refuses: the page cache fails the whole
// page around it, yet only that sector is lost.
TEST(BadMedia, ADeviceWithOneBadSectorLosesOnlyThatSector) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for loop and device-mapper devices";
  if (!HaveTool("dmsetup") || !HaveTool("losetup")) GTEST_SKIP() << "dmsetup or losetup is missing";
  TempDir dir;
  const std::vector<std::byte> bytes = ImageWithRuns(4100 * 512);
  WriteFile(dir / "disk.img", bytes);
  const std::string loop = RunQuietly("losetup --find --show --read-only " + Quote(dir / "disk.img")).out;
  if (loop.rfind("/dev/loop", 0) != 0) GTEST_SKIP() << "no loop device could be attached here";
  const std::string name = "frambit-test-" + std::to_string(::getpid());
  const std::int64_t sectors = static_cast<std::int64_t>(bytes.size()) / 512;
  const std::string table = "0 4100 linear " + loop + " 0\n4100 1 error\n4101 " + std::to_string(sectors - 4101) +
                            " linear " + loop + " 4101";
  const ShellRun created = RunQuietly("printf '" + table + "\\n' | dmsetup create --readonly " + name);
  struct Cleanup {
    std::string name, loop;
    bool mapped;
    ~Cleanup() {
      if (mapped) RunQuietly("dmsetup remove " + name);
      RunQuietly("losetup --detach " + loop);
    }
  } cleanup{name, loop, created.exitCode == 0};
  if (created.exitCode != 0) GTEST_SKIP() << "device-mapper refused the table (this kernel may have no device-mapper driver)";

  const CliRun run = Cli("full-disk --target /dev/mapper/" + name + " --sample " + Quote(kSample) + " --output " +
                         Quote(dir / "out"));
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_NE(run.out.find("无法读取: 512 字节\n2099200 - 2099711（512 字节）\n"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace frambit::test
