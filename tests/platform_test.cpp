#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "platform/console.h"
#include "platform/input_stream.h"
#include "platform/output_file.h"
#include "platform/user_error.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace frambit {
namespace {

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
      {"/dev/null", "Cannot open file \"/dev/null\". Block device required"},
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

TEST(Platform, AWriteToAFullDiskIsAnErrorNamingTheFile) {
  try {
    platform::OutputFile full("/dev/full");
    full.Write(std::vector<std::byte>(100));
    FAIL() << "the write went unnoticed";
  } catch (const UserError& error) {
    EXPECT_NE(std::string(error.what()).find("/dev/full"), std::string::npos) << error.what();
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

}  // namespace
}  // namespace frambit
