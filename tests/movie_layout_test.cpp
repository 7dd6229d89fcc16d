// A camera's chunk layout, learnt from a sample: the sample's chunks read
// from its idx1 (or by their size fields), and the grid, size fields and
// chunk sizes taken from them.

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

// This is the size of each sound chunk, which the usualBytes checks expect.
constexpr std::uint32_t kSoundBytes = 1600;

// The chunk walk begins just past the "movi" FourCC, at moviAt + 4.
std::int64_t HeaderEnd(const CameraFile& file) { return static_cast<std::int64_t>(file.moviAt + 4); }

// A cut of 0 keeps the whole file. Any other value truncates the copy to that many bytes before
// the chunks are read and the layout learnt.
MovieLayout LearnFrom(const CameraFile& file, std::size_t cut = 0) {
  TempDir dir;
  test::ByteVector bytes = file.bytes;
  // Cutting at moviEnd drops everything after the movie list, idx1 included, so the reader must
  // follow the size fields instead.
  if (cut != 0) bytes.resize(cut);
  test::WriteFile(dir / "sample.avi", bytes);
  return LearnMovieLayout(ReadSampleChunks(dir / "sample.avi", HeaderEnd(file)), 2);
}

TEST(MovieLayout, APlainWriterChainsByItsSizeFields) {
  const CameraFile file = test::WriteAsCamera(test::HandmadeRecording(), {});
  // With idx1, and without it (the walk follows the size fields instead).
  for (const std::size_t cut : {std::size_t{0}, file.moviEnd}) {
    SCOPED_TRACE(cut);
    const MovieLayout layout = LearnFrom(file, cut);
    // A plain writer shows up as a 2-byte grid with truthful size fields and no fixed size field
    // (0).
    EXPECT_EQ(layout.gridBytes, 2);
    EXPECT_TRUE(layout.sizeFieldsTruthful);
    ASSERT_EQ(layout.streams.size(), 2u);
    EXPECT_EQ(layout.streams[0].fixedSizeField, 0u);
    // The largest picture is 20000 + 37 * 9 = 20333 bytes.
    EXPECT_EQ(layout.streams[0].largestBytes, 20000u + 37 * 9);
    EXPECT_EQ(layout.streams[0].chunkCount, 10u);
    EXPECT_EQ(layout.streams[1].fixedSizeField, 0u);
    EXPECT_EQ(layout.streams[1].usualBytes, kSoundBytes);
  }
}

TEST(MovieLayout, SlotsWithMadeUpSizeFieldsAreLearntFromIdx1) {
  // In slot style every size field is fixed, 153600 for pictures and 64000 for sound, whatever the
  // chunk holds. Real sizes therefore come only from idx1.
  const MovieLayout layout = LearnFrom(test::WriteAsCamera(test::HandmadeRecording(), test::SlotStyle()));
  // Sound pads to 512 bytes; pictures fill 32 KiB slots.
  EXPECT_EQ(layout.gridBytes, 512);
  EXPECT_FALSE(layout.sizeFieldsTruthful);
  EXPECT_EQ(layout.streams[0].fixedSizeField, 153600u);
  // The largest picture is a whole slot less the 8-byte chunk header: 32768 - 8 = 32760.
  EXPECT_EQ(layout.streams[0].largestBytes, 32768u - 8);
  EXPECT_EQ(layout.streams[1].fixedSizeField, 64000u);
  EXPECT_EQ(layout.streams[1].usualBytes, kSoundBytes);
  // Pictures in one slot each; sound of 1600 bytes in 2048, of 2100 in 2560.
  EXPECT_EQ(layout.streams[0].spans, std::vector<std::uint32_t>{32768});
  // Spans round up to the 512-byte grid: 1600 bytes need four units (2048), and 2100 bytes need
  // five (2560).
  EXPECT_EQ(layout.streams[1].spans, (std::vector<std::uint32_t>{2048, 2560}));
  // Lookup goes by chunk FourCC. An unknown stream number or a tag that names no stream gives
  // nullptr.
  EXPECT_EQ(layout.Stream(FourCc("01wb")), &layout.streams[1]);
  EXPECT_EQ(layout.Stream(FourCc("07wb")), nullptr);
  EXPECT_EQ(layout.Stream(FourCc("JUNK")), nullptr);
}

TEST(MovieLayout, DroppedFramesInIdx1AreNoChunks) {
  for (const auto mark : {CameraStyle::DropMark::RepeatedEntry, CameraStyle::DropMark::EmptyEntry,
                          CameraStyle::DropMark::EmptyChunk}) {
    CameraStyle style = test::SlotStyle();
    // Of frames 0 to 9, frames 1, 4 and 7 are dropped, leaving 7 chunks however the drop is
    // marked.
    style.dropped = [](int frame) { return frame % 3 == 1; };
    style.dropMark = mark;
    const MovieLayout layout = LearnFrom(test::WriteAsCamera(test::HandmadeRecording(), style));
    EXPECT_EQ(layout.streams[0].chunkCount, 7u) << static_cast<int>(mark);
    // Dropped frames do not change the learnt grid.
    EXPECT_EQ(layout.gridBytes, 512) << static_cast<int>(mark);
  }
}

TEST(MovieLayout, ASampleWithoutMovieDataLooksLikeAPlainWriter) {
  AviParts empty = test::HandmadeRecording();
  // With no chunks to learn from, the layout falls back to the plain writer's 2-byte grid and
  // truthful size fields.
  empty.chunks.clear();
  const MovieLayout layout = LearnFrom(test::WriteAsCamera(empty, {}));
  EXPECT_EQ(layout.gridBytes, 2);
  EXPECT_TRUE(layout.sizeFieldsTruthful);
  EXPECT_EQ(layout.streams[0].chunkCount, 0u);
}

TEST(MovieLayout, SampleChunksStandWhereIdx1PutsThem) {
  TempDir dir;
  const CameraFile file = test::WriteAsCamera(test::HandmadeRecording(), test::SlotStyle());
  test::WriteFile(dir / "sample.avi", file.bytes);
  const std::vector<SampleChunk> chunks = ReadSampleChunks(dir / "sample.avi", HeaderEnd(file));
  ASSERT_EQ(chunks.size(), file.chunks.size());
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    // Offsets are relative to the first chunk, and the size fields alternate: even indices read
    // 64000 and odd ones 153600.
    EXPECT_EQ(chunks[k].offset, static_cast<std::int64_t>(file.chunks[k].offset - file.chunks[0].offset)) << k;
    EXPECT_EQ(chunks[k].sizeField, k % 2 ? 153600u : 64000u) << k;
  }
  // Starting at offset 100 finds no movie list, so no chunks come back.
  EXPECT_TRUE(ReadSampleChunks(dir / "sample.avi", 100).empty()) << "no LIST movi there";
}

}  // namespace
}  // namespace frambit
