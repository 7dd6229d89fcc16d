#include "engine/sessions/smart_session.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "engine/little_endian.h"
#include "tests/support/chunk_builder.h"
#include "tests/support/memory_stream.h"
#include "tests/support/real_frames.h"
#include "tests/support/riff_builder.h"
#include "tests/support/recording_view.h"
#include "tests/support/temp_dir.h"

namespace frambit {
namespace {

using test::ChunkBuilder;
using test::MemoryStream;
using test::ReadFile;
using test::TempDir;

using test::AviHeaderBytes;
using test::RiffChunk;
using test::RiffList;

// A camera's header list: MJPEG video as stream 0 and sound as stream 1,
// each with room for a super index, ending with "LIST ... movi".
std::vector<std::byte> SampleHeader() {
  const auto strl = [](const std::string& type, const std::string& handler) {
    std::vector<std::byte> strh(56);
    std::memcpy(strh.data(), (type + handler).data(), 8);  // fccType, fccHandler
    StoreLittleEndian32(strh.data() + 36, 1000);  // dwSuggestedBufferSize
    std::vector<std::byte> strf(40);
    if (type == "vids") std::memcpy(strf.data() + 16, "MJPG", 4);  // biCompression
    return RiffList("strl", {RiffChunk("strh", strh), RiffChunk("strf", strf),
                             RiffChunk("JUNK", std::vector<std::byte>(4120))});  // room for a super index
  };
  std::vector<std::byte> hdrl = RiffChunk("avih", std::vector<std::byte>(56));
  for (const auto& list : {strl("vids", "MJPG"), strl("auds", std::string(4, '\0'))})
    hdrl.insert(hdrl.end(), list.begin(), list.end());
  return AviHeaderBytes(hdrl);
}

class SmartSession : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir.Path() / "out");
    view.outputFolder = dir / "out";
    state.SampleHeaderPath = dir / "sample.avi.bin";
    test::WriteFile(state.SampleHeaderPath, header);
  }

  // Reads of one block, one of them ahead of the scan.
  static constexpr std::int32_t kBlockBytes = 4096;
  static constexpr int kReadsAhead = 1;

  ScanSummary Scan(const std::vector<std::byte>& bytes, std::int64_t largestFile = 0) {
    target = std::make_shared<MemoryStream>(bytes);
    state.SourcePath = "target.img";
    state.SourceSize = static_cast<std::int64_t>(bytes.size());
    ScanOptions options;
    options.blockSize = kBlockBytes;
    options.readBytes = kBlockBytes;
    options.readsInFlight = kReadsAhead;
    options.openInput = test::OpenerWith("target.img", target);
    options.largestOutputFile = largestFile;
    return RunSmartSession(state, view, options);
  }

  std::vector<std::vector<std::byte>> Outputs() const { return test::ReadNumberedFiles(dir.Path() / "out"); }

  TempDir dir;
  std::vector<std::byte> header = SampleHeader();
  std::shared_ptr<MemoryStream> target;
  SessionState state;
  test::RecordingView view;
};

// What a recovered file holds: its fitted RIFF size, the movie data behind
// the header, and the number of idx1 entries after it.
struct Fitted {
  std::uint32_t riffSize;
  std::vector<std::byte> movie;
  std::uint32_t idx1Entries;
};

Fitted Read(const std::vector<std::byte>& file, std::size_t headerBytes) {
  Fitted fitted{};
  fitted.riffSize = LoadLittleEndian32(file.data() + 4);
  const std::uint32_t moviSize = LoadLittleEndian32(file.data() + headerBytes - 8);
  const std::size_t moviEnd = headerBytes - 4 + moviSize;
  fitted.movie.assign(file.begin() + static_cast<std::ptrdiff_t>(headerBytes),
                      file.begin() + static_cast<std::ptrdiff_t>(moviEnd));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data() + moviEnd), 4), "idx1");
  fitted.idx1Entries = LoadLittleEndian32(file.data() + moviEnd + 4) / 16;
  return fitted;
}

std::vector<std::byte> Slice(const std::vector<std::byte>& bytes, std::int64_t from, std::int64_t to) {
  return {bytes.begin() + from, bytes.begin() + to};
}

// Video and sound interleaved in noise, with false starts around them: the
// run comes out as one file whose header is fitted to it, without its
// closing chunk, which nothing behind it vouches for; and every target byte
// was read exactly once, by the scan.
TEST_F(SmartSession, WritesEachRunWhileReadingTheTargetOnce) {
  ChunkBuilder builder;
  builder.Noise(4093);
  builder.Header("00dc", 0x7FFFFFF0);  // claims 2 GiB
  builder.Noise(5000);
  const std::int64_t start = builder.Size();
  std::int64_t closing = 0;
  for (int i = 0; i < 60; ++i) {
    builder.Chunk("00dc", static_cast<std::uint32_t>(900 + i * 37));
    closing = builder.Chunk("01wb", 441);
  }
  builder.Noise(3000);
  const ScanSummary summary = Scan(builder.Bytes());
  ASSERT_EQ(summary.output.filesWritten, 1);
  const auto files = Outputs();
  ASSERT_EQ(files.size(), 1u);
  const Fitted fitted = Read(files[0], header.size());
  EXPECT_EQ(fitted.riffSize, files[0].size() - 8);
  EXPECT_EQ(fitted.movie, Slice(builder.Bytes(), start, closing));
  EXPECT_EQ(fitted.idx1Entries, 119u);
  EXPECT_EQ(target->BytesRead(), builder.Size());
}

// After a stop the files written are complete: the run ends before the last
// chunk found, which the stop may have cut.
TEST_F(SmartSession, AStopEndsTheRunBeforeTheLastChunkFound) {
  ChunkBuilder builder;
  builder.Noise(100);
  for (int i = 0; i < 40; ++i) {
    builder.Chunk("00dc", 3001);
    builder.Chunk("01wb", 441);
  }
  int passes = 0;
  view.onProcessMessages = [&] {
    if (++passes == 2) StopBtnClick(state, view);
  };
  const ScanSummary summary = Scan(builder.Bytes());
  EXPECT_TRUE(summary.stopped);
  EXPECT_EQ(summary.bytesScanned, 2 * 4096);
  const auto files = Outputs();
  ASSERT_EQ(files.size(), 1u);
  const Fitted fitted = Read(files[0], header.size());
  EXPECT_EQ(fitted.riffSize, files[0].size() - 8);
  // Chunks at 100, 3110, 3560, 6570 and 7020, the last one left out.
  EXPECT_EQ(fitted.movie, Slice(builder.Bytes(), 100, 7020));
  EXPECT_EQ(fitted.idx1Entries, 4u);
  // Nothing is read again for the file: only the scanned blocks and the
  // reads that were on their way when the stop came.
  EXPECT_LE(target->BytesRead(), summary.bytesScanned + (kReadsAhead + 1) * kBlockBytes);
}

// A run longer than the output's largest file goes on in new files, cut
// between chunks; each file is whole, with its own fitted header and index,
// and no larger than allowed.
TEST_F(SmartSession, ARunLongerThanTheLargestFileGoesOnInNewFiles) {
  ChunkBuilder builder;
  builder.Noise(100);
  std::vector<std::int64_t> offsets;
  for (int i = 0; i < 40; ++i) {
    offsets.push_back(builder.Chunk("00dc", 3001));
    offsets.push_back(builder.Chunk("01wb", 441));
  }
  builder.Noise(100);
  constexpr std::int64_t kLargest = 40'000;
  Scan(builder.Bytes(), kLargest);
  const auto files = Outputs();
  ASSERT_GT(files.size(), 3u);
  std::vector<std::byte> movie;
  std::uint32_t entries = 0;
  for (const auto& file : files) {
    EXPECT_LE(static_cast<std::int64_t>(file.size()), kLargest);
    const Fitted fitted = Read(file, header.size());
    EXPECT_EQ(fitted.riffSize, file.size() - 8);
    // Every file begins with a chunk.
    const auto at = static_cast<std::int64_t>(movie.size()) + offsets.front();
    EXPECT_NE(std::find(offsets.begin(), offsets.end(), at), offsets.end()) << at;
    movie.insert(movie.end(), fitted.movie.begin(), fitted.movie.end());
    entries += fitted.idx1Entries;
  }
  EXPECT_EQ(movie, Slice(builder.Bytes(), offsets.front(), offsets.back()));
  EXPECT_EQ(entries, offsets.size() - 1);
}

// A camera's movie list: a JPEG picture (odd sized, with its pad byte) and a
// sound chunk after each, then an index.
std::vector<std::byte> MovieList(int frames) {
  ChunkBuilder builder;
  const auto chunk = [&](const std::string& id, const std::vector<std::byte>& data) {
    builder.Header(id, static_cast<std::uint32_t>(data.size()));
    builder.Raw(data);
    if (data.size() % 2 == 1) builder.Raw({std::byte{0}});
  };
  const std::vector<std::byte> picture = test::RealJpegFrame();
  for (int i = 0; i < frames; ++i) {
    chunk("00dc", picture);
    chunk("01wb", std::vector<std::byte>(1280, std::byte{static_cast<std::uint8_t>(i)}));
  }
  chunk("idx1", std::vector<std::byte>(16));
  return builder.Bytes();
}

// A clip cut into three pieces inside its pictures, at boundaries of 4 KiB
// clusters, with noise between the pieces and no file system to tell where
// they lie: the clip comes back as one file, its pieces joined where the
// rebuilt pictures decode, and the target is read once, with a few KiB more
// at most (the seams' checks read the bytes in front of each piece).
TEST_F(SmartSession, AFragmentedClipIsJoinedWhileTheTargetIsReadOnce) {
  const std::string samplePath = dir / "sample.avi";
  std::vector<std::byte> sample = header;
  const std::vector<std::byte> sampleMovie = MovieList(3);
  sample.insert(sample.end(), sampleMovie.begin(), sampleMovie.end());
  test::WriteFile(samplePath, sample);
  state.SamplePath = samplePath;
  state.SamplePaths = {samplePath};

  constexpr std::int64_t kCluster = 4096;
  const std::vector<std::byte> clip = MovieList(40);
  ChunkBuilder noise;
  noise.Noise(static_cast<std::size_t>(200 * kCluster));
  std::vector<std::byte> medium = noise.Bytes();
  // Cuts at an odd number of clusters into the clip, each inside a picture.
  const auto inPicture = [&](std::int64_t at) {
    std::int64_t chunk = 0;
    while (true) {
      const std::uint32_t size = LoadLittleEndian32(clip.data() + chunk + 4);
      const std::int64_t next = chunk + 8 + size + (size & 1);
      if (next > at) return at - chunk >= 8 && LoadLittleEndian32(clip.data() + chunk) == FourCc("00dc");
      chunk = next;
    }
  };
  std::vector<std::int64_t> cuts;
  for (std::int64_t clusters : {7, 15}) {
    while (!inPicture(clusters * kCluster)) clusters += 2;
    cuts.push_back(clusters * kCluster);
  }
  cuts.push_back(static_cast<std::int64_t>(clip.size()));
  std::int64_t at = 16 * kCluster;
  std::int64_t from = 0;
  for (const std::int64_t to : cuts) {
    std::copy(clip.begin() + from, clip.begin() + to, medium.begin() + at);
    at += (to - from + kCluster - 1) / kCluster * kCluster + 24 * kCluster;  // another file's clusters between
    from = to;
  }
  ASSERT_LE(at, static_cast<std::int64_t>(medium.size()));

  const ScanSummary summary = Scan(medium);
  EXPECT_EQ(summary.output.clips.piecesJoined, 2);
  const auto files = Outputs();
  ASSERT_EQ(files.size(), 1u);
  const Fitted fitted = Read(files[0], header.size());
  EXPECT_EQ(fitted.movie, Slice(clip, 0, static_cast<std::int64_t>(clip.size()) - 24));
  EXPECT_LE(target->BytesRead(), static_cast<std::int64_t>(medium.size()) + 4096);
}

}  // namespace
}  // namespace frambit
