#include "engine/sessions/scan_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>

#include "engine/texts.h"
#include "platform/user_error.h"
#include "tests/support/chunk_builder.h"
#include "tests/support/memory_stream.h"
#include "tests/support/recording_view.h"
#include "tests/support/temp_dir.h"

namespace frambit {
namespace {

using test::Bytes;
using test::ChunkBuilder;
using test::MemoryStream;
using test::ReadFile;
using test::TempDir;

constexpr std::int64_t kBlock = 262144;

class ScanSession : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir.Path() / "out");
    view.outputFolder = dir / "out";
    CaptureSample();
  }

  // Stands in for a sample capture: the session consumes it every time.
  void CaptureSample() {
    state.SampleHeaderPath = dir / "sample.avi.bin";
    test::WriteFile(state.SampleHeaderPath, header);
  }

  void UseTarget(const std::vector<std::byte>& bytes) {
    target = std::make_shared<MemoryStream>(bytes);
    state.SourcePath = "target.img";
    state.SourceSize = static_cast<std::int64_t>(bytes.size());
  }

  ScanSummary Scan(ScanCommand command = ScanCommand::FullDisk, std::int32_t blockSize = kBlock) {
    ScanOptions options;
    options.blockSize = blockSize;
    options.openInput = test::OpenerWith("target.img", target);
    return RunScanSession(state, view, command, options);
  }

  // Every output file's bytes, in file order.
  std::vector<std::vector<std::byte>> Outputs() const { return test::ReadNumberedFiles(dir.Path() / "out"); }

  TempDir dir;
  std::vector<std::byte> header = Bytes("RIFF....AVI LIST....movi");
  std::shared_ptr<MemoryStream> target;
  SessionState state;
  test::RecordingView view;
};

TEST_F(ScanSession, MissingInputsAreReportedInOrderAndNothingStarts) {
  struct Case {
    std::string source;
    std::string folder;
    bool sample;
    const char* message;
  };
  const Case cases[] = {
      {"", texts::kOutputFolderPlaceholder, false, texts::kNoTarget},
      {"t.img", texts::kOutputFolderPlaceholder, false, texts::kNoOutputFolder},
      {"t.img", "/out", false, texts::kNoSample},
  };
  for (const Case& c : cases) {
    test::RecordingView fresh;
    fresh.source = c.source;
    fresh.outputFolder = c.folder;
    SessionState empty;
    const ScanSummary summary = RunScanSession(empty, fresh, ScanCommand::Recover);
    EXPECT_FALSE(summary.started);
    EXPECT_EQ(fresh.messages, std::vector<std::string>{c.message});
    EXPECT_TRUE(fresh.commandsEnabled.empty()) << "became busy";
  }
}

TEST_F(ScanSession, AnEmptyTargetReadsNothingAndStillConsumesTheSample) {
  UseTarget({});
  const ScanSummary summary = Scan();
  EXPECT_TRUE(summary.started);
  EXPECT_EQ(summary.hitCount, 0);
  EXPECT_TRUE(target->Reads().empty());
  EXPECT_EQ(view.ranges, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0}}));
  EXPECT_TRUE(Outputs().empty());
  EXPECT_TRUE(state.SampleHeaderPath.empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "sample.avi.bin"));

  // The next scan needs a sample again.
  Scan();
  EXPECT_EQ(view.messages.back(), texts::kNoSample);
}

// The medium is asked for large reads; the loop, its progress and its stops
// go in blocks, the last one short.
TEST_F(ScanSession, ReadsLargeAndScansInWholeBlocksAndALastShortOne) {
  UseTarget(std::vector<std::byte>(kBlock + 1));
  Scan();
  const auto reads = target->Reads();
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].offset, 0);
  EXPECT_EQ(reads[0].length, static_cast<std::size_t>(kBlock + 1));
  EXPECT_EQ(view.ranges.front(), std::make_pair(std::int64_t{0}, std::int64_t{256}));
  EXPECT_EQ(view.progress, (std::vector<std::int64_t>{0, 256, 0}));
  EXPECT_EQ(view.fragmentCounts.size(), 2u);
}

// Chunks laid so that headers and size fields straddle block edges of every
// block size tried; the hits and files must not depend on the block size.
TEST_F(ScanSession, HitsAndFilesDoNotDependOnTheBlockSize) {
  ChunkBuilder builder;
  builder.Noise(kBlock - 3);  // identifier across the first block edge
  for (int i = 0; i < 40; ++i) builder.Chunk(i % 2 ? "00db" : "00dc", static_cast<std::uint32_t>(997 + i * 131));
  builder.Noise(kBlock * 2 - builder.Size() - 6);  // size field across the second edge
  for (int i = 0; i < 5; ++i) builder.Chunk("00dc", 4096);
  builder.Noise(5000);
  builder.Header("00dc", 77);  // the last 8 bytes of the target
  const std::vector<std::byte> bytes = builder.Bytes();

  std::vector<HitList> hitsSeen;
  std::vector<std::vector<std::vector<std::byte>>> filesSeen;
  for (const std::int32_t blockSize : {static_cast<std::int32_t>(kBlock), 4096, 13, 7, 3}) {
    SCOPED_TRACE(blockSize);
    CaptureSample();
    std::filesystem::remove_all(dir.Path() / "out");
    std::filesystem::create_directory(dir.Path() / "out");
    UseTarget(bytes);
    // The count is shown after every block: its last look at the hits is
    // the final list.
    HitList lastSeen;
    view.onFragmentCount = [&] { lastSeen = *state.Hits; };
    const ScanSummary summary = Scan(ScanCommand::FullDisk, blockSize);
    EXPECT_EQ(summary.hitCount, 46);
    hitsSeen.push_back(lastSeen);
    filesSeen.push_back(Outputs());
  }
  ASSERT_EQ(hitsSeen.size(), 5u);
  EXPECT_EQ(hitsSeen[0].front().offset, kBlock - 3);
  EXPECT_EQ(hitsSeen[0].back().offset, static_cast<std::int64_t>(bytes.size()) - 8);
  for (std::size_t i = 1; i < hitsSeen.size(); ++i) {
    ASSERT_EQ(hitsSeen[i].size(), hitsSeen[0].size());
    for (std::size_t h = 0; h < hitsSeen[0].size(); ++h) {
      EXPECT_EQ(hitsSeen[i][h].offset, hitsSeen[0][h].offset);
      EXPECT_EQ(hitsSeen[i][h].length, hitsSeen[0][h].length);
    }
    EXPECT_EQ(filesSeen[i], filesSeen[0]);
  }
  ASSERT_EQ(filesSeen[0].size(), 2u);
  EXPECT_EQ(filesSeen[0][0].size(), header.size() + static_cast<std::size_t>(hitsSeen[0][39].offset - (kBlock - 3)));
}

TEST_F(ScanSession, RecoverAlsoFindsUnderscoreChunksAndFullDiskDoesNot) {
  ChunkBuilder builder;
  builder.Noise(101);
  for (int i = 0; i < 4; ++i) builder.Chunk("00__", 301);
  UseTarget(builder.Bytes());
  EXPECT_EQ(Scan(ScanCommand::FullDisk).hitCount, 0);
  CaptureSample();
  EXPECT_EQ(Scan(ScanCommand::Recover).hitCount, 4);
  EXPECT_EQ(Outputs().size(), 1u);
}

TEST_F(ScanSession, StopEndsTheScanAfterTheCurrentBlockAndWritesWhatWasFound) {
  ChunkBuilder builder;
  for (int i = 0; i < 400; ++i) builder.Chunk("00dc", 4000);  // about 6 blocks of chunks
  UseTarget(builder.Bytes());
  int calls = 0;
  view.onProcessMessages = [&] {
    if (++calls == 2) StopBtnClick(state, view);
  };
  const ScanSummary summary = Scan();
  EXPECT_TRUE(summary.stopped);
  EXPECT_EQ(view.fragmentCounts.size(), 2u);  // the block of the stopping pass is still searched
  EXPECT_EQ(summary.bytesScanned, 2 * kBlock);
  EXPECT_EQ(view.clearScanFreeOnlyCalls, 1);
  EXPECT_EQ(summary.output.filesWritten, 1);
}

TEST_F(ScanSession, PauseGoesOnOnlyWhenTheUserSaysSo) {
  for (const bool goOn : {true, false}) {
    CaptureSample();
    UseTarget(std::vector<std::byte>(kBlock * 3));
    view.continueAnswer = goOn;
    int calls = 0;
    view.onProcessMessages = [&] {
      if (++calls == 1) PauseBtnClick(state, view);
    };
    const ScanSummary summary = Scan();
    EXPECT_EQ(summary.stopped, !goOn);
    EXPECT_EQ(view.fragmentCounts.size(), goOn ? 3u : 1u);
    view.fragmentCounts.clear();
  }
}

TEST_F(ScanSession, IsBusyWhileScanningAndIdleAfterwards) {
  UseTarget(std::vector<std::byte>(kBlock * 2));
  std::vector<bool> enabledDuring;
  view.onProcessMessages = [&] { enabledDuring.push_back(view.commandsAreEnabled || !view.timerRunning || !state.Hits); };
  Scan();
  EXPECT_EQ(enabledDuring, (std::vector<bool>{false, false}));
  EXPECT_EQ(view.commandsEnabled, (std::vector<bool>{false, true}));
  EXPECT_FALSE(view.timerRunning);
  EXPECT_FALSE(state.Hits.has_value());
  EXPECT_EQ(view.timeCaptionResets, 1);
  EXPECT_EQ(view.fileListRefreshes, 1);
}

// The output folder is opened before the scan, so an hours-long scan never
// ends in a folder it cannot write; the sample stays for another try.
TEST_F(ScanSession, AnOutputFolderThatCannotBeOpenedIsRefusedBeforeTheScan) {
  UseTarget(Bytes("00dc"));
  test::WriteFile(dir / "a-file", {});
  view.outputFolder = dir / "a-file";
  try {
    Scan();
    ADD_FAILURE() << "no error";
  } catch (const UserError& error) {
    EXPECT_NE(std::string(error.what()).find(dir / "a-file"), std::string::npos) << error.what();
  }
  EXPECT_TRUE(view.ranges.empty()) << "the scan started";
  EXPECT_EQ(state.SampleHeaderPath, dir / "sample.avi.bin");
}

// A failure, or a stop at an output problem, ends the busy period like any
// other end.
TEST_F(ScanSession, FailuresComeAfterTheBusyPeriodHasEnded) {
  ChunkBuilder builder;
  for (int i = 0; i < 3; ++i) builder.Chunk("00dc", 100);
  const auto expectIdle = [&] {
    EXPECT_TRUE(view.commandsAreEnabled);
    EXPECT_FALSE(view.timerRunning);
    EXPECT_FALSE(state.Hits.has_value());
    EXPECT_TRUE(state.SampleHeaderPath.empty());
    EXPECT_EQ(view.progress.back(), 0);
  };

  UseTarget(builder.Bytes());
  state.SourcePath = dir / "gone.img";
  try {
    Scan();
    ADD_FAILURE() << "no error";
  } catch (const UserError& error) {
    EXPECT_NE(std::string(error.what()).find("Cannot open file"), std::string::npos) << error.what();
  }
  expectIdle();

  // An output file cannot be made, and the user stops when asked.
  CaptureSample();
  UseTarget(builder.Bytes());
  std::filesystem::create_directories(dir.Path() / "out/1.AVI");
  const ScanSummary summary = Scan();
  EXPECT_TRUE(summary.stopped);
  ASSERT_EQ(view.outputProblems.size(), 1u);
  EXPECT_NE(view.outputProblems[0].find(dir / "out/1.AVI"), std::string::npos) << view.outputProblems[0];
  EXPECT_EQ(summary.output.stoppedBy, view.outputProblems[0]);
  EXPECT_EQ(summary.output.filesWritten, 0);
  expectIdle();
}

// Unreadable bytes reach the files as the zeros the scan read, and are
// counted once.
TEST_F(ScanSession, BadSectorsDoNotEndTheScanAndAreReported) {
  ChunkBuilder builder;
  builder.Noise(1001);
  for (int i = 0; i < 3; ++i) builder.Chunk("00dc", 999);
  builder.Noise(kBlock);  // the first bad area lies in here
  const std::int64_t second = builder.Size();
  for (int i = 0; i < 3; ++i) builder.Chunk("00db", 2001);
  UseTarget(builder.Bytes());
  target->AddBadRange(kBlock, kBlock + 1000);  // two sectors
  const std::int64_t badInRun = (second + 1024) / 512 * 512;  // one sector inside the second run
  target->AddBadRange(badInRun, badInRun + 1);
  const ScanSummary summary = Scan();
  EXPECT_EQ(summary.hitCount, 6);
  EXPECT_EQ(summary.unreadableBytes, 1024 + 512);
  EXPECT_EQ(summary.unreadableRanges, (std::vector<ByteRange>{{kBlock, 1024}, {badInRun, 512}}));
  EXPECT_EQ(summary.bytesScanned, state.SourceSize);
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_NE(view.messages[0].find("1536"), std::string::npos) << view.messages[0];
  EXPECT_NE(view.messages[0].find("262144 - 263167"), std::string::npos) << view.messages[0];
  const auto files = Outputs();
  ASSERT_EQ(files.size(), 2u);
  std::vector<std::byte> expected = header;
  expected.insert(expected.end(), builder.Bytes().begin() + second, builder.Bytes().begin() + second + 2 * 2010);
  const auto bad = header.size() + static_cast<std::size_t>(badInRun - second);
  std::fill(expected.begin() + static_cast<std::ptrdiff_t>(bad), expected.begin() + static_cast<std::ptrdiff_t>(bad + 512),
            std::byte{0});
  EXPECT_EQ(files[1], expected);
}

// The scan's reads are the only ones: runs, lone chunks and a size field
// that claims gigabytes cost no second read of any stretch, only a look of
// a sector or two at the claimed end.
TEST_F(ScanSession, EveryTargetByteIsReadOnce) {
  ChunkBuilder builder;
  builder.Noise(kBlock - 5);
  for (int i = 0; i < 30; ++i) builder.Chunk("00dc", 4001);
  builder.Noise(777);
  builder.Chunk("00db", 3000);  // alone
  builder.Noise(kBlock);
  builder.Header("00dc", 0xC0000000u);  // claims 3 GiB
  builder.Noise(3 * kBlock);
  for (int i = 0; i < 10; ++i) builder.Chunk("00db", 20'000);
  builder.Noise(100);
  for (const ScanCommand command : {ScanCommand::Recover, ScanCommand::FullDisk}) {
    CaptureSample();
    std::filesystem::remove_all(dir.Path() / "out");
    std::filesystem::create_directory(dir.Path() / "out");
    UseTarget(builder.Bytes());
    const ScanSummary summary = Scan(command);
    EXPECT_EQ(summary.output.filesWritten, 2);
    std::vector<std::int32_t> timesRead(static_cast<std::size_t>(builder.Size() / 512 + 1));
    for (const MemoryStream::Read& read : target->Reads())
      for (std::int64_t at = read.offset; at < read.offset + static_cast<std::int64_t>(read.length); at += 512)
        ++timesRead[static_cast<std::size_t>(at / 512)];
    const auto twice = std::count_if(timesRead.begin(), timesRead.end(), [](std::int32_t n) { return n > 1; });
    EXPECT_LE(twice, 2) << "sectors read more than once";
    EXPECT_EQ(std::count(timesRead.begin(), timesRead.end() - 1, 0), 0) << "sectors never read";
  }
}

// A sparse image: the holes are not read, yet the hits and the files are
// those of the same bytes read in full, also for a header whose size field
// runs into a hole.
TEST_F(ScanSession, HolesAreNotReadAndFindTheSameAsZeros) {
  constexpr std::int64_t kHole = 3 << 20;
  ChunkBuilder builder;
  builder.Noise(kBlock + 1001);
  for (int i = 0; i < 3; ++i) builder.Chunk("00dc", 999);
  builder.Raw(Bytes("00dc"));
  builder.Raw({std::byte{0x34}, std::byte{0x12}});  // the size's high bytes lie in the hole
  const std::int64_t holeStart = builder.Size();
  builder.Raw(std::vector<std::byte>(static_cast<std::size_t>(kHole)));
  for (int i = 0; i < 3; ++i) builder.Chunk("00db", 2001);
  builder.Noise(kBlock);
  const std::vector<std::byte> bytes = builder.Bytes();

  UseTarget(bytes);
  const ScanSummary full = Scan();
  const auto fullFiles = Outputs();
  CaptureSample();
  std::filesystem::remove_all(dir.Path() / "out");
  std::filesystem::create_directory(dir.Path() / "out");
  UseTarget(bytes);
  target->AddHole(holeStart, holeStart + kHole);
  const ScanSummary sparse = Scan();

  EXPECT_EQ(full.hitCount, 7);
  EXPECT_EQ(sparse.hitCount, full.hitCount);
  EXPECT_EQ(Outputs(), fullFiles);
  EXPECT_EQ(sparse.bytesScanned, state.SourceSize);
  EXPECT_EQ(sparse.unreadableBytes, 0);
  // Only the writers, which copy the runs, may read there yet; the scan does not.
  for (const MemoryStream::Read& read : target->Reads()) {
    if (read.length < static_cast<std::size_t>(kBlock) / 2) continue;
    EXPECT_FALSE(read.offset < holeStart + kHole && read.offset + static_cast<std::int64_t>(read.length) > holeStart)
        << "read at " << read.offset;
  }
}

TEST_F(ScanSession, ATargetThatShrinksWhileReadIsScannedToItsEnd) {
  ChunkBuilder builder;
  for (int i = 0; i < 3; ++i) builder.Chunk("00dc", 100);
  builder.Noise(kBlock * 2);
  UseTarget(builder.Bytes());
  target->Truncate(kBlock + 10);
  const ScanSummary summary = Scan();
  EXPECT_EQ(summary.hitCount, 3);
  EXPECT_EQ(summary.unreadableBytes, state.SourceSize - (kBlock + 10));
  EXPECT_EQ(Outputs().size(), 1u);
}

// Makes a file immutable for its lifetime: every open for writing then
// fails, even for root.
class ImmutableFile {
 public:
  explicit ImmutableFile(const std::string& path) : descriptor_(::open(path.c_str(), O_RDONLY)) {
    made_ = ::ioctl(descriptor_, FS_IOC_GETFLAGS, &flags_) == 0 && SetFlags(flags_ | FS_IMMUTABLE_FL);
  }
  ~ImmutableFile() {
    if (made_) SetFlags(flags_);
    ::close(descriptor_);
  }
  ImmutableFile(const ImmutableFile&) = delete;
  ImmutableFile& operator=(const ImmutableFile&) = delete;
  bool Made() const { return made_; }

 private:
  bool SetFlags(int flags) { return ::ioctl(descriptor_, FS_IOC_SETFLAGS, &flags) == 0; }
  int descriptor_;
  int flags_ = 0;
  bool made_ = false;
};

// The target is opened read-only all the way through, scan and output.
TEST_F(ScanSession, AnImmutableImageRecovers) {
  ChunkBuilder builder;
  builder.Noise(333);
  for (int i = 0; i < 3; ++i) builder.Chunk("00dc", 501);
  const std::string image = dir / "card.img";
  test::WriteFile(image, builder.Bytes());
  const ImmutableFile immutable(image);
  if (!immutable.Made()) GTEST_SKIP() << "this file system or user cannot make a file immutable";
  state.SourcePath = image;
  state.SourceSize = builder.Size();
  view.source = image;
  EXPECT_EQ(RunScanSession(state, view, ScanCommand::FullDisk).output.filesWritten, 1);
  EXPECT_EQ(ReadFile(image), builder.Bytes());
}

}  // namespace
}  // namespace frambit
