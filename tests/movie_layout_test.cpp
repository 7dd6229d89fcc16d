// A camera's chunk layout, learnt from a sample: the sample's chunks read
// from its idx1 (or by their size fields), kept in the cache beside its
// header, and the grid, size fields and chunk sizes taken from them.

#include "engine/format/movie_layout.h"

#include <gtest/gtest.h>

#include "engine/little_endian.h"
#include "engine/sessions/sample_chunks.h"
#include "tests/support/camera_avi.h"
#include "tests/support/temp_dir.h"

namespace frambit {
namespace {

using test::AviParts;
using test::CameraFile;
using test::CameraStyle;
using test::TempDir;

// Sound chunks of two lengths, so that only the 512-byte steps they are
// padded to align them.
constexpr std::uint32_t kSoundBytes = 1600;
constexpr std::uint32_t kLongerSoundBytes = 2100;

// RIFF AVI with an empty hdrl and a movie list: all a sample's chunks need
// around them. Ten pictures of odd and even sizes, each behind a sound chunk.
AviParts HandmadeRecording() {
  AviParts parts;
  test::AppendText(parts.header, "RIFF");
  AppendLittleEndian<4>(parts.header, 0);
  test::AppendText(parts.header, "AVI LIST");
  AppendLittleEndian<4>(parts.header, 4);
  test::AppendText(parts.header, "hdrlLIST");
  AppendLittleEndian<4>(parts.header, 4);
  test::AppendText(parts.header, "movi");
  for (std::uint32_t i = 0; i < 10; ++i) {
    parts.chunks.push_back({"01wb", test::ByteVector(i % 2 ? kLongerSoundBytes : kSoundBytes, std::byte{0x11}), 0x10});
    parts.chunks.push_back({"00dc", test::ByteVector(20000 + 37 * i, std::byte{0x22}), 0x10});
  }
  return parts;
}

std::int64_t HeaderEnd(const CameraFile& file) { return static_cast<std::int64_t>(file.moviAt + 4); }

MovieLayout LearnFrom(const CameraFile& file, std::size_t cut = 0) {
  TempDir dir;
  test::ByteVector bytes = file.bytes;
  if (cut != 0) bytes.resize(cut);
  test::WriteFile(dir / "sample.avi", bytes);
  return LearnMovieLayout(ReadSampleChunks(dir / "sample.avi", HeaderEnd(file)), 2);
}

CameraStyle SlotStyle() {
  CameraStyle style;
  style.videoSizeField = 153600;
  style.audioSizeField = 64000;
  style.videoSlotBytes = 32768;
  style.audioAlignBytes = 512;
  style.firstChunkAlign = 512;
  style.clusterBytes = 32768;
  return style;
}

TEST(MovieLayout, APlainWriterChainsByItsSizeFields) {
  const CameraFile file = test::WriteAsCamera(HandmadeRecording(), {});
  // With idx1, and without it (the walk follows the size fields instead).
  for (const std::size_t cut : {std::size_t{0}, file.moviEnd}) {
    SCOPED_TRACE(cut);
    const MovieLayout layout = LearnFrom(file, cut);
    EXPECT_EQ(layout.gridBytes, 2);
    EXPECT_TRUE(layout.sizeFieldsTruthful);
    ASSERT_EQ(layout.streams.size(), 2u);
    EXPECT_EQ(layout.streams[0].fixedSizeField, 0u);
    EXPECT_EQ(layout.streams[0].largestBytes, 20000u + 37 * 9);
    EXPECT_EQ(layout.streams[0].chunkCount, 10u);
    EXPECT_EQ(layout.streams[1].fixedSizeField, 0u);
    EXPECT_EQ(layout.streams[1].usualBytes, kSoundBytes);
  }
}

TEST(MovieLayout, SlotsWithMadeUpSizeFieldsAreLearntFromIdx1) {
  const MovieLayout layout = LearnFrom(test::WriteAsCamera(HandmadeRecording(), SlotStyle()));
  // Sound pads to 512 bytes; pictures fill 32 KiB slots.
  EXPECT_EQ(layout.gridBytes, 512);
  EXPECT_FALSE(layout.sizeFieldsTruthful);
  EXPECT_EQ(layout.streams[0].fixedSizeField, 153600u);
  EXPECT_EQ(layout.streams[0].largestBytes, 32768u - 8);
  EXPECT_EQ(layout.streams[1].fixedSizeField, 64000u);
  EXPECT_EQ(layout.streams[1].usualBytes, kSoundBytes);
  EXPECT_EQ(layout.Stream(FourCc("01wb")), &layout.streams[1]);
  EXPECT_EQ(layout.Stream(FourCc("07wb")), nullptr);
  EXPECT_EQ(layout.Stream(FourCc("JUNK")), nullptr);
}

TEST(MovieLayout, DroppedFramesInIdx1AreNoChunks) {
  for (const auto mark : {CameraStyle::DropMark::RepeatedEntry, CameraStyle::DropMark::EmptyEntry,
                          CameraStyle::DropMark::EmptyChunk}) {
    CameraStyle style = SlotStyle();
    style.dropped = [](int frame) { return frame % 3 == 1; };
    style.dropMark = mark;
    const MovieLayout layout = LearnFrom(test::WriteAsCamera(HandmadeRecording(), style));
    EXPECT_EQ(layout.streams[0].chunkCount, 7u) << static_cast<int>(mark);
    EXPECT_EQ(layout.gridBytes, 512) << static_cast<int>(mark);
  }
}

TEST(MovieLayout, ASampleWithoutMovieDataLooksLikeAPlainWriter) {
  AviParts empty = HandmadeRecording();
  empty.chunks.clear();
  const MovieLayout layout = LearnFrom(test::WriteAsCamera(empty, {}));
  EXPECT_EQ(layout.gridBytes, 2);
  EXPECT_TRUE(layout.sizeFieldsTruthful);
  EXPECT_EQ(layout.streams[0].chunkCount, 0u);
}

TEST(MovieLayout, TheChunksKeptInTheCacheReadBackAsTheyWere) {
  TempDir dir;
  const CameraFile file = test::WriteAsCamera(HandmadeRecording(), SlotStyle());
  test::WriteFile(dir / "sample.avi", file.bytes);
  const std::vector<SampleChunk> chunks = ReadSampleChunks(dir / "sample.avi", HeaderEnd(file));
  ASSERT_EQ(chunks.size(), 20u);
  EXPECT_EQ(chunks[1].offset, static_cast<std::int64_t>(file.chunks[1].offset - file.chunks[0].offset));
  SaveSampleChunks(dir / "sample.chunks", chunks);
  const std::vector<SampleChunk> loaded = LoadSampleChunks(dir / "sample.chunks");
  ASSERT_EQ(loaded.size(), chunks.size());
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    EXPECT_EQ(loaded[k].offset, chunks[k].offset);
    EXPECT_EQ(loaded[k].identifier, chunks[k].identifier);
    EXPECT_EQ(loaded[k].sizeField, chunks[k].sizeField);
    EXPECT_EQ(loaded[k].indexedBytes, chunks[k].indexedBytes);
  }
  // A missing, foreign or cut-short file is no chunks, never a failure.
  test::ByteVector cut = test::ReadFile(dir / "sample.chunks");
  cut.resize(cut.size() - 1);
  test::WriteFile(dir / "cut.chunks", cut);
  test::WriteFile(dir / "foreign.chunks", test::Bytes("RIFF0000AVI "));
  for (const char* name : {"missing.chunks", "cut.chunks", "foreign.chunks"})
    EXPECT_TRUE(LoadSampleChunks(dir / name).empty()) << name;
}

}  // namespace
}  // namespace frambit
