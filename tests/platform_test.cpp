#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>

#include "platform/console.h"
#include "platform/input_stream.h"
#include "platform/output_file.h"
#include "platform/user_error.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace frambit {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::string OpenFailure(const std::string& path) {
  try {
    platform::OpenInput(path);
  } catch (const UserError& error) {
    return error.what();
  }
  return "";
}

TEST(Platform, RefusesTargetsThatAreNoFileOrBlockDevice) {
  TempDir dir;
  const std::pair<std::string, std::string> cases[] = {
      {dir / "missing.img", "Cannot open file \"" + dir / "missing.img" + "\". No such file or directory"},
      {dir.Path().string(), "Cannot open file \"" + dir.Path().string() + "\". Is a directory"},
      {"/dev/null", "Cannot open file \"/dev/null\". 既不是普通文件也不是块设备（只能读取文件、卷或整个磁盘）"},
  };
  for (const auto& [path, message] : cases) EXPECT_EQ(OpenFailure(path), message);
}

// A device is as long as the device says, to its last sector: not a
// geometry product, not what a file system on it uses.
TEST(Platform, ABlockDeviceIsReadToItsExactLength) {
  TempDir dir;
  const std::string image = dir / "disk.img";
  constexpr std::int64_t kLength = (1 << 20) + 3 * 512;
  std::vector<std::byte> bytes(kLength, std::byte{0x11});
  bytes.back() = std::byte{0x77};
  test::WriteFile(image, bytes);
  const std::string device = test::RunQuietly("losetup --find --show --read-only " + image).out;
  if (device.rfind("/dev/loop", 0) != 0) GTEST_SKIP() << "no loop device could be set up here (needs root)";
  auto stream = platform::OpenInput(device);
  const std::int64_t size = stream->Size();
  std::byte last{};
  const platform::ReadOutcome got = stream->ReadAt(kLength - 1, {&last, 1});
  stream.reset();
  test::RunQuietly("losetup --detach " + device);
  EXPECT_EQ(size, kLength);
  EXPECT_EQ(got.bytesRead, 1u);
  EXPECT_EQ(last, std::byte{0x77});
}

TEST(Platform, AWriteTheFileSystemRefusesIsAnErrorNamingTheFile) {
  TempDir dir;
  platform::OutputFolder folder(dir.Path().string());
  try {
    const test::FileSizeLimit limit(50);
    platform::OutputFile file(folder, "1.AVI");
    file.Write(std::vector<std::byte>(100));
    FAIL() << "the short write went unnoticed";
  } catch (const UserError& error) {
    EXPECT_NE(std::string(error.what()).find(dir / "1.AVI"), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("只写入了 50 字节"), std::string::npos) << error.what();
  }
}

// Standard error on a pseudo-terminal of the test's own, for as long as
// this lives.
class ErrorStreamOnATerminal {
 public:
  ErrorStreamOnATerminal() {
    terminal_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal_ < 0 || ::grantpt(terminal_) != 0 || ::unlockpt(terminal_) != 0) return;
    screen_ = ::open(::ptsname(terminal_), O_RDWR | O_NOCTTY);
    savedError_ = ::dup(STDERR_FILENO);
    if (screen_ >= 0 && savedError_ >= 0) ready_ = ::dup2(screen_, STDERR_FILENO) == STDERR_FILENO;
  }
  ~ErrorStreamOnATerminal() {
    if (ready_) ::dup2(savedError_, STDERR_FILENO);
    for (const int descriptor : {savedError_, screen_, terminal_})
      if (descriptor >= 0) ::close(descriptor);
  }
  bool Ready() const { return ready_; }
  // The size a terminal window takes when the user drags it.
  void Resize(unsigned short columns) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    ::ioctl(terminal_, TIOCSWINSZ, &size);
  }

 private:
  int terminal_ = -1;
  int screen_ = -1;
  int savedError_ = -1;
  bool ready_ = false;
};

// The kernel tells the terminal's foreground process of a resize with
// SIGWINCH; the width follows.
TEST(Platform, TheTerminalWidthFollowsItsResizes) {
  ErrorStreamOnATerminal terminal;
  if (!terminal.Ready()) GTEST_SKIP() << "no pseudo-terminal could be opened here";
  platform::ErrorStreamColumns();
  for (const unsigned short columns : {40, 132, 30}) {
    terminal.Resize(columns);
    std::raise(SIGWINCH);
    EXPECT_EQ(platform::ErrorStreamColumns(), columns);
  }
}

// Whatever bears an output file's name is replaced by the new file; nothing
// it leads to is opened, cut or written. Run as root, as users of a recovery
// tool often are, a followed link would let anyone who can write the folder
// choose a file for us to destroy.
TEST(Platform, AnOutputFileNeverWritesThroughWhatBearsItsName) {
  const auto kNew = test::Bytes("recovered");
  const auto kOther = test::Bytes("somebody else's file");
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> plant;  // makes "1.AVI" in dir/out
  };
  const Case cases[] = {
      {"a link to a file", [](const TempDir& dir) { fs::create_symlink(dir / "other", dir / "out/1.AVI"); }},
      {"a link to a missing file", [](const TempDir& dir) { fs::create_symlink(dir / "made", dir / "out/1.AVI"); }},
      {"a link to a folder", [](const TempDir& dir) { fs::create_directory_symlink(dir.Path(), dir / "out/1.AVI"); }},
      {"another name of a file", [](const TempDir& dir) { fs::create_hard_link(dir / "other", dir / "out/1.AVI"); }},
      {"a FIFO nobody reads", [](const TempDir& dir) { ASSERT_EQ(::mkfifo((dir / "out/1.AVI").c_str(), 0666), 0); }},
      {"an earlier file", [](const TempDir& dir) { test::WriteFile(dir / "out/1.AVI", test::Bytes("old and longer")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::create_directory(dir / "out");
    test::WriteFile(dir / "other", kOther);
    c.plant(dir);
    platform::OutputFolder folder(dir / "out");
    platform::OutputFile file(folder, "1.AVI");
    file.Write(kNew);
    file.Close();
    EXPECT_EQ(file.Path(), dir / "out/1.AVI");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "out/1.AVI")));
    EXPECT_EQ(test::ReadFile(dir / "out/1.AVI"), kNew);
    EXPECT_EQ(test::ReadFile(dir / "other"), kOther);
    EXPECT_FALSE(fs::exists(dir / "made"));
    EXPECT_EQ(fs::hard_link_count(dir / "other"), 1u);
  }
}

TEST(Platform, AFolderOfAnOutputFilesNameIsAnError) {
  TempDir dir;
  fs::create_directories(dir / "1.AVI/inside");
  platform::OutputFolder folder(dir.Path().string());
  EXPECT_THROW(platform::OutputFile(folder, "1.AVI"), UserError);
  EXPECT_TRUE(fs::exists(dir / "1.AVI/inside"));
}

// The folder is the one opened: renaming it, or putting a link in its
// place, does not send the files elsewhere.
TEST(Platform, AnOutputFolderIsTheFolderFirstOpened) {
  TempDir dir;
  fs::create_directory(dir / "out");
  fs::create_directory(dir / "elsewhere");
  platform::OutputFolder folder(dir / "out");
  fs::rename(dir / "out", dir / "moved");
  fs::create_directory_symlink(dir / "elsewhere", dir / "out");
  platform::OutputFile(folder, "1.AVI").Close();
  folder.Sync();
  EXPECT_TRUE(fs::exists(dir / "moved/1.AVI"));
  EXPECT_FALSE(fs::exists(dir / "elsewhere/1.AVI"));
}

// Files written in place: positional writes and reads, truncating back, a
// scratch file that leaves no name behind, and a discarded file gone.
TEST(Platform, OutputFilesAreWrittenInPlace) {
  TempDir dir;
  platform::OutputFolder folder(dir.Path().string());
  {
    platform::OutputFile scratch = platform::OutputFile::Unnamed(folder);
    ASSERT_EQ(scratch.WriteAt(10, test::Bytes("later")), 0);
    ASSERT_EQ(scratch.WriteAt(0, test::Bytes("first")), 0);
    std::vector<std::byte> back(15);
    ASSERT_EQ(scratch.ReadAt(0, back), 0);
    EXPECT_EQ(back, test::Bytes(std::string("first\0\0\0\0\0later", 15)));
    ASSERT_EQ(scratch.Truncate(5), 0);
    EXPECT_NE(scratch.ReadAt(0, back), 0) << "read past the end";
    EXPECT_TRUE(fs::is_empty(dir.Path())) << "the scratch file has a name";
  }
  platform::OutputFile file(folder, "1.AVI");
  ASSERT_EQ(file.WriteAt(0, test::Bytes("header")), 0);
  EXPECT_TRUE(file.Linked());
  file.Discard();
  EXPECT_FALSE(fs::exists(dir / "1.AVI"));
}

// The largest file comes from the output's file system: FAT keeps sizes in
// 32 bits; other file systems have no limit that matters here.
TEST(Platform, TheLargestOutputFileIsWhatTheFileSystemHolds) {
  TempDir dir;
  EXPECT_EQ(platform::OutputFolder(dir.Path().string()).LargestFileBytes(), std::numeric_limits<std::int64_t>::max());
  if (!test::HaveTool("mkfs.vfat")) GTEST_SKIP() << "mkfs.vfat is missing (./test installs dosfstools)";
  const std::string image = dir / "fat.img";
  fs::create_directory(dir / "mnt");
  test::RunQuietly("mkfs.vfat -C " + image + " 4096");
  if (test::RunQuietly("mount -o loop " + image + " " + dir / "mnt").exitCode != 0)
    GTEST_SKIP() << "this machine does not mount a FAT image (needs root and vfat)";
  struct Unmount {
    std::string path;
    ~Unmount() { test::RunQuietly("umount " + path); }
  } unmount{dir / "mnt"};
  EXPECT_EQ(platform::OutputFolder(dir / "mnt").LargestFileBytes(), (std::int64_t{1} << 32) - 1);
}

}  // namespace
}  // namespace frambit
