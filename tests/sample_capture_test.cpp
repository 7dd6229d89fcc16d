#include "engine/sessions/sample_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "engine/little_endian.h"
#include "engine/texts.h"
#include "platform/storage_overlap.h"
#include "platform/user_error.h"
#include "tests/support/loop_devices.h"
#include "tests/support/recording_view.h"
#include "tests/support/temp_dir.h"

namespace frambit {
namespace {

using test::Bytes;
using test::ReadFile;
using test::TempDir;

// An AVI-looking file of `size` bytes with "movi" at `moviAt` (none if negative).
std::vector<std::byte> SampleBytes(std::size_t size, std::int64_t moviAt) {
  std::vector<std::byte> bytes(size, std::byte{'x'});
  const auto start = Bytes(std::string("RIFF\x10\x00\x00\x00" "AVI LIST", 16));
  std::copy(start.begin(), start.end(), bytes.begin());
  if (moviAt >= 0) {
    const auto movi = Bytes("movi");
    std::copy(movi.begin(), movi.end(), bytes.begin() + moviAt);
  }
  return bytes;
}

// Each test captures under its own file name: the cache folder is shared.
std::string UniqueName(const char* suffix = ".avi") {
  return std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + suffix;
}

TEST(SampleCapture, FindsTheEndOfTheFirstMoviWhereverItLies) {
  struct Case {
    std::size_t size;
    std::int64_t moviAt;
    std::int64_t expected;
  };
  const Case cases[] = {
      {4000, 2040, 2044},
      {600'000, 262142, 262146},  // "mo" ends the first block, "vi" begins the second
      {600'000, 262144, 262148},
      {600'000, 524290, 524294},
      {100, 96, 100},  // the tag ends the file
  };
  for (const Case& c : cases) {
    TempDir dir;
    test::WriteFile(dir / "s.avi", SampleBytes(c.size, c.moviAt));
    EXPECT_EQ(FindMoviEnd(dir / "s.avi"), c.expected) << "movi at " << c.moviAt;
  }
}

// A RIFF chunk: identifier, size field (the data's size unless given), data
// and the pad byte after odd data.
std::vector<std::byte> Chunk(const std::string& id, const std::vector<std::byte>& data,
                             std::optional<std::uint32_t> sizeField = std::nullopt) {
  std::vector<std::byte> chunk = Bytes(id);
  AppendLittleEndian<4>(chunk, sizeField.value_or(static_cast<std::uint32_t>(data.size())));
  chunk.insert(chunk.end(), data.begin(), data.end());
  if (data.size() % 2 == 1) chunk.push_back(std::byte{0});
  return chunk;
}

std::vector<std::byte> Joined(const std::vector<std::vector<std::byte>>& parts) {
  std::vector<std::byte> joined;
  for (const auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

std::vector<std::byte> List(const std::string& type, const std::vector<std::vector<std::byte>>& contents) {
  return Chunk("LIST", Joined({Bytes(type), Joined(contents)}));
}

// The header ends where the movie list's "movi" ends, found by walking the
// chunks; text before it that happens to hold "movi" (a title "my movie",
// a JUNK chunk) does not cut it short. Only a sample whose chunks cannot be
// walked to a movie list is cut after its first "movi" anywhere.
TEST(SampleCapture, TheHeaderEndsAtTheMovieList) {
  const auto hdrl = List("hdrl", {Chunk("avih", std::vector<std::byte>(56))});
  const auto movieList = List("movi", {Chunk("00dc", Bytes("frame")), Chunk("00dc", Bytes("frame"))});
  const auto title = List("INFO", {Chunk("INAM", Bytes("my movie"))});
  // RIFF size AVI  <chunks before the movie list>
  const auto riff = [&](const std::vector<std::vector<std::byte>>& chunks) {
    const auto body = Joined(chunks);
    auto head = Bytes("RIFF");
    AppendLittleEndian<4>(head, 4 + body.size() + movieList.size());
    return Joined({head, Bytes("AVI "), body});
  };
  struct Case {
    const char* what;
    std::vector<std::vector<std::byte>> before;  // the chunks before the movie list
    bool walked;
  };
  const Case cases[] = {
      {"a title holding movi", {hdrl, title}, true},
      {"movi in a JUNK chunk, odd-sized", {hdrl, Chunk("JUNK", Bytes("movi, movie"))}, true},
      {"a list typed movie, not movi", {hdrl, List("movX", {Chunk("movi", Bytes("movi"))})}, true},
      {"nothing else", {hdrl}, true},
      {"a chunk claiming more than the file", {hdrl, Chunk("JUNK", Bytes("my movie"), 1 << 30)}, false},
      {"a list size far past the end", {Chunk("LIST", Bytes("hdrl"), 0xFFFFFFF0u), title}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto head = riff(c.before);
    const auto sample = Joined({head, movieList});
    TempDir dir;
    test::WriteFile(dir / "s.avi", sample);
    const char* movi = "movi";
    const auto firstMovi = std::search(sample.begin(), sample.end(), reinterpret_cast<const std::byte*>(movi),
                                       reinterpret_cast<const std::byte*>(movi) + 4);
    const std::int64_t expected =
        c.walked ? static_cast<std::int64_t>(head.size()) + 12 : (firstMovi - sample.begin()) + 4;
    EXPECT_EQ(FindMoviEnd(dir / "s.avi"), expected);
  }
}

TEST(SampleCapture, RefusesWhatIsNoUsableSample) {
  struct Case {
    const char* what;
    std::vector<std::byte> bytes;
  };
  auto notAvi = SampleBytes(4000, 100);
  notAvi[8] = std::byte{'W'};  // RIFF WAVE
  const Case cases[] = {
      {"no movi", SampleBytes(600'000, -1)},
      {"not AVI", notAvi},
      {"empty", {}},
      {"shorter than a RIFF header", Bytes("RIFF")},
  };
  for (const Case& c : cases) {
    TempDir dir;
    test::WriteFile(dir / "s.avi", c.bytes);
    EXPECT_THROW(FindMoviEnd(dir / "s.avi"), UserError) << c.what;
  }
  EXPECT_THROW(FindMoviEnd("/nonexistent/s.avi"), UserError);
}

class SampleCaptureClick : public testing::Test {
 protected:
  void TearDown() override { ReleaseSampleHeader(state); }

  void Choose(const std::string& path) {
    BtnSelectAllClick(state, view, [&] { return std::optional<std::string>(path); });
  }

  TempDir dir;
  SessionState state;
  test::RecordingView view;
};

TEST_F(SampleCaptureClick, CopiesTheHeaderInsideABusyPeriod) {
  const auto sample = SampleBytes(5000, 2040);
  test::WriteFile(dir / UniqueName(), sample);
  bool busyWhileChoosing = false;
  BtnSelectAllClick(state, view, [&] {
    busyWhileChoosing = !view.commandsAreEnabled && state.Hits.has_value();
    return std::optional<std::string>(dir / UniqueName());
  });
  EXPECT_TRUE(busyWhileChoosing);
  EXPECT_TRUE(view.commandsAreEnabled);
  EXPECT_FALSE(state.Hits.has_value());
  EXPECT_TRUE(view.messages.empty());
  EXPECT_EQ(state.SamplePath, dir / UniqueName());
  EXPECT_EQ(ReadFile(state.SampleHeaderPath), std::vector<std::byte>(sample.begin(), sample.begin() + 2044));
}

// A file name may be as long as the file system allows (255 bytes on most):
// the cached copy's name does not grow with it.
TEST_F(SampleCaptureClick, ASampleWithALongNameIsCaptured) {
  std::string chinese;
  for (int i = 0; i < 82; ++i) chinese += "样";
  const std::string names[] = {std::string(246, 'a') + ".avi", chinese + ".avi"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ASSERT_EQ(name.size(), 250u);
    const auto sample = SampleBytes(3000, 100);
    test::WriteFile(dir / name, sample);
    Choose(dir / name);
    EXPECT_TRUE(view.messages.empty()) << view.messages.front();
    EXPECT_EQ(state.SamplePath, dir / name);
    EXPECT_EQ(ReadFile(state.SampleHeaderPath), std::vector<std::byte>(sample.begin(), sample.begin() + 104));
    ReleaseSampleHeader(state);
    view.messages.clear();
  }
}

TEST_F(SampleCaptureClick, ANewSampleReleasesTheEarlierCapture) {
  test::WriteFile(dir / UniqueName(".first.avi"), SampleBytes(3000, 100));
  test::WriteFile(dir / UniqueName(".second.avi"), SampleBytes(3000, 200));
  Choose(dir / UniqueName(".first.avi"));
  const std::string first = state.SampleHeaderPath;
  Choose(dir / UniqueName(".second.avi"));
  EXPECT_NE(state.SampleHeaderPath, first);
  EXPECT_FALSE(std::filesystem::exists(first));
  EXPECT_EQ(state.SamplePath, dir / UniqueName(".second.avi"));
}

// The header is cached where writing it does not write into the target:
// here the target is the device under the program's folder, the user's
// cache and the temporary folder alike.
TEST_F(SampleCaptureClick, TheHeaderIsNeverCachedOnTheTarget) {
  const std::string device = test::BlockDeviceUnder(std::filesystem::read_symlink("/proc/self/exe").parent_path());
  if (device.empty()) GTEST_SKIP() << "the program's folder lies on no block device with a node";
  test::WriteFile(dir / UniqueName(), SampleBytes(3000, 100));
  state.SourcePath = device;
  Choose(dir / UniqueName());
  ASSERT_TRUE(view.messages.empty()) << view.messages.front();
  const std::string folder = std::filesystem::path(state.SampleHeaderPath).parent_path().string();
  EXPECT_FALSE(platform::WritesIntoTarget(folder, device)) << folder;
}

TEST_F(SampleCaptureClick, ASecondSampleOfTheSameNameReplacesTheFirst) {
  std::filesystem::create_directories(dir.Path() / "a");
  std::filesystem::create_directories(dir.Path() / "b");
  test::WriteFile(dir / ("a/" + UniqueName()), SampleBytes(3000, 100));
  test::WriteFile(dir / ("b/" + UniqueName()), SampleBytes(3000, 200));
  Choose(dir / ("a/" + UniqueName()));
  const std::string first = state.SampleHeaderPath;
  Choose(dir / ("b/" + UniqueName()));
  EXPECT_EQ(state.SampleHeaderPath, first);
  EXPECT_EQ(ReadFile(first).size(), 204u);
}

TEST_F(SampleCaptureClick, CancelAndFailureKeepTheEarlierCapture) {
  const auto sample = SampleBytes(3000, 100);
  test::WriteFile(dir / UniqueName(), sample);
  Choose(dir / UniqueName());
  const std::string captured = state.SampleHeaderPath;
  ASSERT_FALSE(captured.empty());

  BtnSelectAllClick(state, view, [] { return std::nullopt; });
  EXPECT_EQ(state.SampleHeaderPath, captured);
  EXPECT_TRUE(view.messages.empty());

  // A broken sample of the same name must not spoil the captured header.
  test::WriteFile(dir / UniqueName(), Bytes("not a video"));
  Choose(dir / UniqueName());
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(view.messages[0].rfind(texts::kSampleUnreadable, 0), 0u) << view.messages[0];
  EXPECT_EQ(state.SampleHeaderPath, captured);
  EXPECT_EQ(ReadFile(captured), std::vector<std::byte>(sample.begin(), sample.begin() + 104));
  EXPECT_TRUE(view.commandsAreEnabled);
  EXPECT_FALSE(state.Hits.has_value());
}

TEST_F(SampleCaptureClick, AMissingSampleIsReportedWithItsPath) {
  Choose(dir / "gone.avi");
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_NE(view.messages[0].find(dir / "gone.avi"), std::string::npos) << view.messages[0];
  EXPECT_TRUE(state.SampleHeaderPath.empty());
}

}  // namespace
}  // namespace frambit
