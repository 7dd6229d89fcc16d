#include "engine/writing/fragment_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "engine/little_endian.h"
#include "engine/sessions/scan_session.h"
#include "platform/user_error.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/memory_stream.h"
#include "tests/support/recording_view.h"
#include "tests/support/temp_dir.h"

namespace frambit {
namespace {

using test::Bytes;
using test::Counting;
using test::MemoryStream;
using test::ReadFile;
using test::TempDir;

constexpr std::int64_t kNoLimit = std::numeric_limits<std::int64_t>::max();

std::vector<std::byte> Concat(std::vector<std::byte> first, const std::vector<std::byte>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

std::vector<std::byte> Slice(const std::vector<std::byte>& bytes, std::size_t from, std::size_t to) {
  return {bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to)};
}

// The writer fed as a scan feeds it: the target's bytes block by block,
// each hit once the bytes it begins in and the seven after it were read.
// The hits are given, so they need not match the bytes.
class FragmentWriterTest : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir.Path() / "out");
    test::WriteFile(headerPath, header);
  }

  FragmentOutput Write(const HitList& hits, std::size_t blockSize = 262144, std::int64_t largestFile = kNoLimit,
                       const std::vector<ByteRange>& skipped = {}) {
    platform::OutputFolder folder(Out());
    SessionOutput output(view, folder, "target.img", largestFile);
    FragmentWriter writer(output, view, headerPath, samplePath, SignatureSet(PatternsFor(ScanCommand::FullDisk)), "target.img",
                          static_cast<std::int64_t>(data.size()), test::OpenerWith("target.img", target));
    HitList found;
    std::size_t next = 0;
    const auto size = static_cast<std::int64_t>(data.size());
    std::int64_t position = 0;
    const auto inSkipped = [&](std::int64_t at) -> const ByteRange* {
      for (const ByteRange& range : skipped)
        if (at >= range.offsetBytes && at < range.EndBytes()) return &range;
      return nullptr;
    };
    while (position < size) {
      if (const ByteRange* gap = inSkipped(position)) {
        position = gap->EndBytes();
        continue;
      }
      std::int64_t end = std::min(position + static_cast<std::int64_t>(blockSize), size);
      for (const ByteRange& range : skipped)
        if (range.offsetBytes > position) end = std::min(end, range.offsetBytes);
      const bool rangeEnds = end == size || inSkipped(end) != nullptr;
      const std::int64_t known = rangeEnds ? end : end - 7;
      while (next < hits.size() && hits[next].offset < known) found.push_back(hits[next++]);
      writer.Scanned(found, {position, std::span(data).subspan(static_cast<std::size_t>(position),
                                                               static_cast<std::size_t>(end - position)),
                             known});
      if (afterBlock) afterBlock(end);
      position = end;
    }
    while (next < hits.size()) found.push_back(hits[next++]);
    writer.Finish(found);
    return output.Output();
  }

  std::string Out() const { return dir / "out"; }
  std::string OutFile(int number) const { return Out() + "/" + std::to_string(number) + ".AVI"; }
  std::vector<std::string> OutNames() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path() / "out"))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir;
  std::string headerPath = dir / "header.bin";
  std::string samplePath = "clip.avi";
  std::vector<std::byte> header = Bytes("RIFF....AVI LIST....hdrlLIST....movi");
  std::vector<std::byte> data = Counting(600'000);
  std::shared_ptr<MemoryStream> target = std::make_shared<MemoryStream>(data);
  test::RecordingView view;
  // Runs after each block, with the offset the scan has reached.
  std::function<void(std::int64_t)> afterBlock;
};

struct RunCase {
  const char* name;
  HitList hits;
  std::vector<std::pair<std::size_t, std::size_t>> files;  // target byte ranges, one per file
};

class FragmentWriterRuns : public FragmentWriterTest, public testing::WithParamInterface<RunCase> {};

// The files do not depend on where the blocks end, and the writer reads
// nothing from the target: every byte comes from the blocks.
TEST_P(FragmentWriterRuns, WritesEachRunBehindTheHeader) {
  const auto& files = GetParam().files;
  for (const std::size_t blockSize : {std::size_t{262144}, std::size_t{4096}, std::size_t{13}}) {
    SCOPED_TRACE(blockSize);
    std::filesystem::remove_all(Out());
    std::filesystem::create_directory(Out());
    const FragmentOutput output = Write(GetParam().hits, blockSize);
    EXPECT_EQ(output.filesWritten, static_cast<std::int32_t>(files.size()));
    ASSERT_EQ(OutNames().size(), files.size());
    ASSERT_EQ(output.files.size(), files.size());
    std::int64_t total = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const auto expected = Concat(header, Slice(data, files[i].first, files[i].second));
      EXPECT_EQ(ReadFile(OutFile(static_cast<int>(i + 1))), expected) << "file " << i + 1;
      // The report tells the user where on the medium each file came from.
      EXPECT_EQ(output.files[i].path, OutFile(static_cast<int>(i + 1)));
      const auto start = static_cast<std::int64_t>(files[i].first);
      EXPECT_EQ(output.files[i].pieces,
                (std::vector<ByteRange>{{start, static_cast<std::int64_t>(files[i].second) - start}}));
      total += static_cast<std::int64_t>(expected.size());
    }
    EXPECT_EQ(output.bytesWritten, total);
    EXPECT_EQ(target->BytesRead(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    FragmentWriter, FragmentWriterRuns,
    testing::Values(
        // 100 = 100, then 52 = 51 + a pad byte; 348 breaks the run, and the
        // lone hit at 500 yields nothing.
        RunCase{"PadByteJoinsAndTheClosingChunkIsLeftOut", {{0, 100}, {100, 51}, {152, 40}, {500, 20}}, {{0, 152}}},
        RunCase{"HitsEndingInsideARun", {{0, 100}, {100, 60}}, {{0, 100}}},
        RunCase{"AFalseHitInsideAChunkBreaksTheRun",
                {{0, 50}, {50, 400}, {120, 9999}, {450, 30}, {480, 30}, {510, 30}},
                {{0, 50}, {450, 510}}},
        RunCase{"AGapOfTwoIsNoPadByte", {{0, 99}, {101, 10}, {111, 10}}, {{101, 111}}},
        RunCase{"RunsLongerThanOnePieceAreCopiedWhole",
                {{3, 262144}, {262147, 262144}, {524291, 100}},
                {{3, 524291}}},
        RunCase{"NegativeLengthsNeverJoin", {{0, -8}, {10, 8}, {18, 8}}, {{10, 18}}},
        // A size field of 0xFFFFFFFF: a successor lies 0xFFFFFFFF bytes on,
        // never at the hit itself.
        RunCase{"TheLargestSizeFieldWrapsToNoPadByte", {{0, 7}, {7, 10}, {17, 10}, {100, -1}, {120, 10}}, {{0, 17}}},
        RunCase{"RunsAtTheTargetsEnd", {{599'000, 500}, {599'500, 492}, {599'992, 8}}, {{599'000, 599'992}}}),
    [](const testing::TestParamInfo<RunCase>& testCase) { return testCase.param.name; });

TEST_F(FragmentWriterTest, NoHitsTouchNothing) {
  headerPath = dir / "missing.bin";
  EXPECT_EQ(Write({}).filesWritten, 0);
  EXPECT_TRUE(OutNames().empty());
}

TEST_F(FragmentWriterTest, ASingleHitWritesNothingButNeedsTheHeader) {
  EXPECT_EQ(Write({{0, 100}}).filesWritten, 0);
  EXPECT_TRUE(OutNames().empty());
  // A lost copy of the header is told by the sample the user chose.
  headerPath = dir / "missing.bin";
  samplePath = "/home/user/clip.avi";
  try {
    Write({{0, 100}});
    FAIL() << "no error";
  } catch (const UserError& error) {
    EXPECT_NE(std::string(error.what()).find("\"/home/user/clip.avi\""), std::string::npos) << error.what();
  }
}

// A file is there as soon as its run has two hits, and complete once the
// run has ended, while the scan is still going.
TEST_F(FragmentWriterTest, FilesAppearWhileTheScanRuns) {
  struct Seen {
    std::vector<std::string> names;
    std::vector<std::byte> first;
  };
  std::vector<Seen> seen;
  afterBlock = [&](std::int64_t) { seen.push_back({OutNames(), ReadFile(OutFile(1))}); };
  Write({{1000, 5000}, {6000, 5000}, {11000, 100}, {300'000, 10}, {300'010, 10}}, 4096);
  ASSERT_GT(seen.size(), 3u);
  EXPECT_TRUE(seen[0].names.empty());  // only the first hit is known
  EXPECT_EQ(seen[1].names, std::vector<std::string>{"1.AVI"});
  // Past the closing chunk's end the run is decided and its file complete.
  EXPECT_EQ(seen[2].first, Concat(header, Slice(data, 1000, 11000)));
  EXPECT_EQ(seen[2].names, std::vector<std::string>{"1.AVI"});
  EXPECT_EQ(OutNames(), (std::vector<std::string>{"1.AVI", "2.AVI"}));
}

TEST_F(FragmentWriterTest, ReplacesEarlierFilesOfTheSameNumbersOnly) {
  for (int i = 1; i <= 5; ++i) test::WriteFile(OutFile(i), Bytes("old " + std::to_string(i)));
  Write({{0, 10}, {10, 10}, {100, 10}, {110, 10}, {200, 10}, {210, 10}});
  EXPECT_EQ(ReadFile(OutFile(3)), Concat(header, Slice(data, 200, 210)));
  EXPECT_EQ(ReadFile(OutFile(4)), Bytes("old 4"));
  EXPECT_EQ(ReadFile(OutFile(5)), Bytes("old 5"));
}

TEST_F(FragmentWriterTest, AnEmptyHeaderGivesTheRunAlone) {
  header.clear();
  test::WriteFile(headerPath, header);
  Write({{7, 10}, {17, 10}});
  EXPECT_EQ(ReadFile(OutFile(1)), Slice(data, 7, 17));
}

TEST_F(FragmentWriterTest, NeverWritesOverTheTarget) {
  // A target that sits in the output folder under an output file's name.
  const std::string targetPath = OutFile(1);
  test::WriteFile(targetPath, data);
  platform::OutputFolder folder(Out());
  SessionOutput output(view, folder, targetPath);
  try {
    output.CreateNumbered();
    FAIL() << "wrote over the target";
  } catch (const UserError& error) {
    EXPECT_NE(std::string(error.what()).find(targetPath), std::string::npos) << error.what();
  }
  EXPECT_EQ(ReadFile(targetPath), data);
}

// A chunk whose data runs over clusters the free-space scan skips takes
// their bytes from the target, read once; the scanned bytes are never read
// again.
TEST_F(FragmentWriterTest, AChunkOverSkippedClustersTakesTheirBytesFromTheTarget) {
  // The skipped clusters hold what a newer file put there; the chunk's
  // successor lies where it claims.
  for (std::size_t i = 20'000; i < 30'000; ++i) data[i] = std::byte{0x5A};
  std::memcpy(data.data() + 36'000, "00dc", 4);
  StoreLittleEndian32(data.data() + 36'004, 92);
  target = std::make_shared<MemoryStream>(data);
  const FragmentOutput output =
      Write({{1000, 15'000}, {16'000, 20'000}, {36'000, 100}, {50'000, 10}}, 4096, kNoLimit, {{20'000, 10'000}});
  EXPECT_EQ(ReadFile(OutFile(1)), Concat(header, Slice(data, 1000, 36'000)));
  EXPECT_EQ(output.filesWritten, 1);
  // The skipped bytes, and a few at the chunk's claimed end to see whether
  // a header lies there.
  std::int64_t skippedRead = 0;
  for (const MemoryStream::Read& read : target->Reads()) {
    const std::int64_t end = read.offset + static_cast<std::int64_t>(read.length);
    skippedRead += std::max<std::int64_t>(0, std::min<std::int64_t>(end, 30'000) - std::max<std::int64_t>(read.offset, 20'000));
  }
  EXPECT_EQ(skippedRead, 10'000);
  EXPECT_LT(target->BytesRead(), 10'000 + 2048);
}

// Without a header at a chunk's claimed end the run cannot go on: skipped
// clusters under it are not read.
TEST_F(FragmentWriterTest, SkippedClustersUnderAChunkWithoutSuccessorAreNotRead) {
  Write({{1000, 15'000}, {16'000, 20'000}, {50'000, 10}}, 4096, kNoLimit, {{20'000, 10'000}});
  EXPECT_EQ(ReadFile(OutFile(1)), Concat(header, Slice(data, 1000, 16'000)));
  EXPECT_LT(target->BytesRead(), 2048);
}

// A run longer than the output's largest file goes into parts: each its own
// file behind the header, cut before a chunk that would not fit; only a
// chunk longer than a whole part is cut inside.
TEST_F(FragmentWriterTest, ARunLongerThanTheLargestFileIsWrittenInParts) {
  const std::int64_t h = static_cast<std::int64_t>(header.size());
  struct Case {
    const char* name;
    HitList hits;
    std::int64_t largest;
    std::vector<std::pair<std::size_t, std::size_t>> parts;
  };
  const Case cases[] = {
      {"cut between chunks", {{0, 400}, {400, 400}, {800, 400}, {1200, 400}, {1600, 10}}, h + 900,
       {{0, 800}, {800, 1600}}},
      {"a chunk that fits exactly", {{0, 300}, {300, 300}, {600, 300}, {900, 10}}, h + 600, {{0, 600}, {600, 900}}},
      {"a chunk longer than a part", {{0, 100}, {100, 2500}, {2600, 100}, {2700, 10}}, h + 1000,
       {{0, 100}, {100, 1100}, {1100, 2100}, {2100, 2700}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Out());
    std::filesystem::create_directory(Out());
    const FragmentOutput output = Write(c.hits, 512, c.largest);
    ASSERT_EQ(output.filesWritten, static_cast<std::int32_t>(c.parts.size()));
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
      const auto bytes = ReadFile(OutFile(static_cast<int>(i + 1)));
      EXPECT_EQ(bytes, Concat(header, Slice(data, c.parts[i].first, c.parts[i].second))) << "part " << i + 1;
      EXPECT_LE(static_cast<std::int64_t>(bytes.size()), c.largest);
    }
  }
}

// A size field may claim up to 4 GiB. The writer holds a bounded amount of
// the chunk, then looks whether a header lies at its claimed end: where
// none does, nothing more is kept; where one does, the bytes go to a
// scratch file and come back into the run when the header is found there.
TEST_F(FragmentWriterTest, AChunkClaimingGigabytesIsHeldOnlyWhereItsEndHoldsAHeader) {
  constexpr std::size_t kBig = 40 << 20;
  data = Counting(kBig + 100'000);
  const std::int64_t end = 1000 + kBig;
  const auto putHeader = [&](std::int64_t at, const char* id, std::uint32_t size) {
    std::memcpy(data.data() + at, id, 4);
    StoreLittleEndian32(data.data() + at + 4, size);
  };
  putHeader(end, "00dc", 100);
  putHeader(end + 108, "00dc", 100);
  const auto after = static_cast<std::size_t>(end + 108);
  struct Case {
    const char* name;
    std::int64_t claimedEnd;
    std::vector<std::pair<std::size_t, std::size_t>> files;
  };
  const Case cases[] = {
      {"a header at the end", end, {{0, after}}},
      // The chunk claims one byte more, so the header at its end lies one
      // byte short: the run ends before the big chunk, and a new one starts.
      {"no header at the end", end + 1, {{0, 1000}, {static_cast<std::size_t>(end), after}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto size = static_cast<std::int32_t>(c.claimedEnd - 1000 - 8);
    putHeader(1000, "00dc", static_cast<std::uint32_t>(size));
    target = std::make_shared<MemoryStream>(data);
    std::filesystem::remove_all(Out());
    std::filesystem::create_directory(Out());
    // A chunk before it, so the big one closes or continues a run.
    const FragmentOutput output = Write({{0, 1000}, {1000, size + 8}, {end, 108}, {end + 108, 108}}, 1 << 20);
    ASSERT_EQ(output.filesWritten, static_cast<std::int32_t>(c.files.size()));
    for (std::size_t i = 0; i < c.files.size(); ++i)
      EXPECT_EQ(ReadFile(OutFile(static_cast<int>(i + 1))), Concat(header, Slice(data, c.files[i].first, c.files[i].second)));
    // One small look at the claimed end, never the chunk's bytes again.
    EXPECT_LE(target->BytesRead(), 1024);
  }
}

// The output folder is removed while the scan runs: the next file cannot be
// made, and the user is asked. Stopping ends the output; going on once the
// folder is back writes the run into it.
TEST_F(FragmentWriterTest, AFolderRemovedDuringTheScanIsAnOutputProblemNamingTheFile) {
  for (const bool goOn : {false, true}) {
    SCOPED_TRACE(goOn ? "go on" : "stop");
    std::filesystem::create_directories(Out());
    view.outputProblems.clear();
    afterBlock = [&](std::int64_t reached) {
      if (reached == 4096) std::filesystem::remove_all(Out());
    };
    view.onOutputProblem = [&](const std::string&) {
      std::filesystem::create_directories(Out());
      return SessionView::OutputAnswer{goOn, {}};
    };
    const HitList hits{{1000, 5000}, {6000, 5000}, {11000, 100}};
    if (goOn) {
      EXPECT_EQ(Write(hits, 4096).filesWritten, 1);
      EXPECT_EQ(ReadFile(OutFile(1)), Concat(header, Slice(data, 1000, 11000)));
    } else {
      EXPECT_THROW(Write(hits, 4096), OutputStopped);
      EXPECT_TRUE(OutNames().empty());
    }
    ASSERT_EQ(view.outputProblems.size(), 1u);
    EXPECT_NE(view.outputProblems[0].find(OutFile(1)), std::string::npos) << view.outputProblems[0];
    EXPECT_NE(view.outputProblems[0].find("保存路径已不存在"), std::string::npos) << view.outputProblems[0];
  }
}

// A write that fails pauses the output and asks. Going on after the limit
// is lifted writes every file whole; stopping removes the unfinished file
// and leaves the finished ones as they are.
TEST_F(FragmentWriterTest, AFailedWriteAsksAndGoesOnOrStops) {
  const HitList hits{{0, 1000}, {1000, 10}, {2000, 300'000}, {302'000, 10}, {400'000, 10}, {400'010, 10}};
  for (const bool goOn : {true, false}) {
    SCOPED_TRACE(goOn ? "go on" : "stop");
    std::filesystem::remove_all(Out());
    std::filesystem::create_directory(Out());
    view.outputProblems.clear();
    std::optional<test::FileSizeLimit> limit(std::in_place, 100'000);
    view.onOutputProblem = [&](const std::string&) {
      limit.reset();
      return SessionView::OutputAnswer{goOn, {}};
    };
    std::optional<FragmentOutput> output;
    if (goOn) {
      output = Write(hits);
    } else {
      EXPECT_THROW(Write(hits), OutputStopped);
    }
    limit.reset();
    ASSERT_EQ(view.outputProblems.size(), 1u);
    EXPECT_NE(view.outputProblems[0].find(OutFile(2)), std::string::npos) << view.outputProblems[0];
    EXPECT_EQ(ReadFile(OutFile(1)), Concat(header, Slice(data, 0, 1000)));
    if (goOn) {
      EXPECT_EQ(ReadFile(OutFile(2)), Concat(header, Slice(data, 2000, 302'000)));
      EXPECT_EQ(ReadFile(OutFile(3)), Concat(header, Slice(data, 400'000, 400'010)));
      EXPECT_EQ(output->filesWritten, 3);
    } else {
      EXPECT_EQ(OutNames(), std::vector<std::string>{"1.AVI"});
    }
  }
}

}  // namespace
}  // namespace frambit
