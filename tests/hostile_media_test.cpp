// Media built to keep a recovery busy for ever: millions of chunk headers
// that each claim gigabytes, and an exFAT card whose root directory loops
// onto itself. frambit-cli must end on each of them with a sound result.
// These cases run under a short ctest TIMEOUT, which turns a hang into a
// failure; nothing here measures time.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/little_endian.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace frambit::test {
namespace {

namespace fs = std::filesystem;

struct CliRun {
  int exitCode = -1;
  std::string out;  // standard output and standard error
};

CliRun Cli(const std::string& arguments) {
  CliRun run;
  run.out = Shell(std::string(FRAMBIT_CLI) + " " + arguments, &run.exitCode);
  return run;
}

// The number after "扫描: ": the bytes the session scanned.
std::int64_t ScannedBytes(const std::string& out) {
  const std::string label = "扫描: ";
  const std::size_t at = out.find(label);
  return at == std::string::npos ? -1 : std::stoll(out.substr(at + label.size()));
}

// The recovered files (1.AVI, 2.AVI, ...) in folder.
std::size_t AviFilesIn(const std::string& folder) {
  std::size_t count = 0;
  std::error_code missing;
  for (const auto& entry : fs::directory_iterator(folder, missing)) count += entry.path().extension() == ".AVI";
  return count;
}

// 8 MiB of chunk headers back to back, of every identifier the commands look
// for, each claiming 2 or 4 GiB: a million hits, and every one of them
// inside the claimed size of each before it.
TEST(HostileMedia, BackToBackHeadersThatClaimGigabytesEndEveryCommand) {
  const TempDir dir;
  const std::string sample = dir / "sample.avi";
  const std::string made = Shell("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i "
                                 "sine=sample_rate=8000 -t 1 -c:v mjpeg -c:a pcm_u8 " + sample + " && echo made");
  if (made != "made\n") GTEST_SKIP() << "ffmpeg makes the sample (./test installs it): " << made;
  std::vector<std::byte> target;
  const char* const ids[] = {"00dc", "01wb", "00db", "ix00", "JUNK", "LIST", "00__", "ix01"};
  for (std::uint32_t i = 0; target.size() < (8u << 20); ++i) {
    for (const char c : std::string(ids[i % std::size(ids)])) target.push_back(std::byte{static_cast<std::uint8_t>(c)});
    AppendLittleEndian<4>(target, i % 3 == 0 ? 0xFFFFFFF0u - i % 16 : 0x7FFFFFF0u + i % 16);
  }
  const std::string image = dir / "hostile.img";
  WriteFile(image, target);
  for (const std::string command : {"recover", "full-disk", "free-space", "smart"}) {
    SCOPED_TRACE(command);
    const std::string output = dir / command;
    const CliRun run = Cli(command + " --target " + image + " --sample " + sample + " --output " + output);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(ScannedBytes(run.out), static_cast<std::int64_t>(target.size())) << run.out;
    // No two headers follow each other: there is no run to write.
    EXPECT_EQ(AviFilesIn(output), 0u);
  }
}

// An exFAT card of `size` (truncate's units) whose root directory is a chain
// of `loop` clusters that comes back to its start, every entry of it in use
// by nothing (no end-of-directory mark, no bitmap entry).
void MakeLoopedExfatCard(const std::string& image, const std::string& size, std::uint32_t loop) {
  if (!HaveTool("mkfs.exfat")) FAIL() << "mkfs.exfat is missing; ./test installs exfatprogs";
  ASSERT_EQ(Shell("truncate -s " + size + " " + image + " && mkfs.exfat " + image + " >/dev/null && echo made"), "made\n");
  std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
  std::vector<std::byte> boot(512);
  file.read(reinterpret_cast<char*>(boot.data()), 512);
  const unsigned sectorShift = std::to_integer<unsigned>(boot[108]);
  const std::int64_t clusterBytes = std::int64_t{1} << (sectorShift + std::to_integer<unsigned>(boot[109]));
  const std::int64_t fatAt = std::int64_t{LoadLittleEndian32(boot.data() + 80)} << sectorShift;
  const std::int64_t heapAt = std::int64_t{LoadLittleEndian32(boot.data() + 88)} << sectorShift;
  const std::uint32_t root = LoadLittleEndian32(boot.data() + 96);
  // The root, then clusters far behind what the tools used.
  std::vector<std::uint32_t> chain{root};
  for (std::uint32_t k = 1; k < loop; ++k) chain.push_back(root + 100 + k);
  const std::string unused(static_cast<std::size_t>(clusterBytes), '\x01');
  for (std::size_t k = 0; k < chain.size(); ++k) {
    std::vector<std::byte> next;
    AppendLittleEndian<4>(next, chain[(k + 1) % chain.size()]);
    file.seekp(fatAt + std::int64_t{chain[k]} * 4);
    file.write(reinterpret_cast<const char*>(next.data()), 4);
    file.seekp(heapAt + std::int64_t{chain[k] - 2} * clusterBytes);
    file.write(unused.data(), static_cast<std::streamsize>(unused.size()));
  }
  ASSERT_TRUE(file.good()) << image;
}

// A 128 GiB card (a sparse image) whose root directory is one cluster that
// names itself as the next: the map is damaged, said so, and free-runs ends.
TEST(HostileMedia, ALoopedExfatRootEndsFreeRuns) {
  const TempDir dir;
  const std::string image = dir / "card.img";
  ASSERT_NO_FATAL_FAILURE(MakeLoopedExfatCard(image, "128G", 1));
  const CliRun run = Cli("free-runs --target " + image);
  EXPECT_EQ(run.exitCode, 1) << run.out;
  EXPECT_TRUE(Contains(run.out, "C0000032")) << run.out;
}

// A small card whose root directory loops through six clusters: free-space
// says the map is damaged and scans the whole card.
TEST(HostileMedia, ALoopedExfatRootGetsTheWholeCardScanned) {
  const TempDir dir;
  const std::string image = dir / "card.img";
  ASSERT_NO_FATAL_FAILURE(MakeLoopedExfatCard(image, "8M", 6));
  const std::string sample = dir / "sample.avi";
  WriteFile(sample, Bytes("RIFF....AVI LIST....movi"));
  const CliRun run = Cli("free-space --target " + image + " --sample " + sample + " --output " + (dir / "out"));
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_TRUE(Contains(run.out, "C0000032")) << run.out;
  EXPECT_EQ(ScannedBytes(run.out), static_cast<std::int64_t>(fs::file_size(image))) << run.out;
}

}  // namespace
}  // namespace frambit::test
