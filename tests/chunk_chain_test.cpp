/*
 * Tests FollowChains, which links the AVI chunk headers found in a byte image into runs of
 * back-to-back chunks. Follow searches a target for the chunk ids of a two-stream sample plus idx1
 * and sorts the hits. It then collects each run's start, end and chunk count, checking along the
 * way that every chunk starts where the previous one ended, allowing for a pad byte or its
 * absence. The parameterised cases each build a target with ChunkBuilder and return the runs that
 * must come out. FollowAll instead uses the helper hit search and a learnt layout, and keeps whole
 * runs and the tally, for the camera-slot and AVIX tests.
 */
#include "engine/finding/chunk_chain.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/little_endian.h"
#include "engine/sessions/sample_chunks.h"
#include "tests/support/camera_avi.h"
#include "tests/support/chunk_builder.h"
#include "tests/support/smart_hits.h"
#include "tests/support/temp_dir.h"

namespace frambit {
namespace {

using test::ChunkBuilder;

// The facts of a run that the cases compare: the byte range [start, end) and how many chunks it
// holds.
struct FoundRun {
  std::int64_t start;
  std::int64_t end;
  std::size_t chunks;
  bool operator==(const FoundRun&) const = default;
};

// Lets gtest print a mismatched run readably instead of as raw bytes.
void PrintTo(const FoundRun& run, std::ostream* out) {
  *out << "[" << run.start << ", " << run.end << ") with " << run.chunks << " chunks";
}

// A sample with a video stream 0 and a sound stream 1 whose largest chunks
// are small, so a closing chunk above 1 MiB is implausible.
AviHeader VideoAndSound() {
  AviHeader header;
  for (const std::uint32_t type : {FourCc("vids"), FourCc("auds")}) {
    AviStream stream;
    // The stream number is its index, so the video stream is 0 and the sound stream 1, matching
    // the 00dc and 01wb ids used by the cases.
    stream.number = static_cast<int>(header.streams.size());
    stream.type = type;
    // Each stream declares 1000 bytes as its largest chunk, which is what makes a closing chunk
    // above 1 MiB implausible.
    stream.suggestedBufferBytes = 1000;
    header.streams.push_back(stream);
  }
  return header;
}

std::vector<FoundRun> Follow(const std::vector<std::byte>& bytes) {
  const MovieChunkIds ids(VideoAndSound());
  HitList hits;
  PatternList patterns = ids.Patterns();
  // idx1 is searched too, because a lone chunk counts as a run only when a file index follows it.
  patterns.push_back(PatternOf(FourCc("idx1")));
  SearchBlock(SignatureSet(patterns, EmptyChunks::Keep), bytes, 0, hits);
  // Hits are sorted before FollowChains walks them.
  SortHits(hits);
  std::vector<FoundRun> runs;
  const auto listTypeAt = [&](std::int64_t offset) -> std::uint32_t {
    // Reads the four bytes after an 8-byte header, which for LIST and RIFF are the form type. It
    // returns 0 when fewer than 12 bytes remain from the offset.
    if (static_cast<std::size_t>(offset) + 12 > bytes.size()) return 0;
    return LoadLittleEndian32(bytes.data() + offset + 8);
  };
  // No learnt layouts are given here, so only the header sizes decide the chain.
  FollowChains(hits, ids, {}, static_cast<std::int64_t>(bytes.size()), listTypeAt, [&](const ChunkRun& run) {
    std::int64_t previousEnd = run.start;
    for (const MovieChunk& chunk : run.chunks) {
      // A chunk must start at the previous chunk's unpadded end or one byte later, so runs with
      // and without pad bytes both pass.
      EXPECT_TRUE(chunk.offset == previousEnd || chunk.offset == previousEnd + 1) << "at " << chunk.offset;
      previousEnd = chunk.offset + UnpaddedSpan(chunk);
    }
    runs.push_back({run.start, run.end, run.chunks.size()});
  });
  return runs;
}

// A chunk whose data is given: the header, the data and a pad byte after odd data.
std::int64_t ChunkWithData(ChunkBuilder& b, const std::string& id, const std::string& data) {
  const std::int64_t at = b.Header(id, static_cast<std::uint32_t>(data.size()));
  b.Raw(test::Bytes(data));
  // RIFF pads odd-sized data to an even length.
  if (data.size() % 2 == 1) b.Raw({std::byte{0}});
  return at;
}

struct ChainCase {
  const char* name;
  // Builds the target and returns the runs FollowChains must find.
  std::function<std::vector<FoundRun>(ChunkBuilder&)> build;
};

// Names a failing case by its name in gtest output.
void PrintTo(const ChainCase& c, std::ostream* out) { *out << c.name; }

class ChunkChainCases : public testing::TestWithParam<ChainCase> {};

TEST_P(ChunkChainCases, FindsExactlyTheExpectedRuns) {
  ChunkBuilder builder;
  const std::vector<FoundRun> expected = GetParam().build(builder);
  EXPECT_EQ(Follow(builder.Bytes()), expected);
}

// Each case's name also becomes its test name, through the generator at the end.
INSTANTIATE_TEST_SUITE_P(
    ChunkChain, ChunkChainCases,
    testing::Values(
        ChainCase{"InterleavedStreamsWithPadBytesAndAnEmptyFrame",
                  [](ChunkBuilder& b) -> std::vector<FoundRun> {
                    b.Noise(100);
                    // 501 bytes of data are odd, so a pad byte follows. The zero-sized 00dc
                    // further on must still link.
                    b.Chunk("00dc", 501);
                    b.Chunk("01wb", 200);
                    b.Chunk("00dc", 0);  // a dropped frame
                    b.Chunk("01wb", 33);
                    b.Chunk("00dc", 1000);
                    const std::int64_t end = b.Size();
                    b.Noise(100);
                    // The run starts after the 100 bytes of noise and holds all five chunks.
                    return {{100, end, 5}};
                  }},
        ChainCase{"PadBytesMissingFromTheMediumStillChain",
                  [](ChunkBuilder& b) -> std::vector<FoundRun> {
                    // The third argument false writes no pad byte, so the next header starts
                    // directly after the odd data.
                    b.Chunk("00dc", 301, false);
                    b.Chunk("01wb", 11, false);
                    b.Chunk("00dc", 20);
                    const std::int64_t end = b.Size();
                    b.Noise(50);
                    return {{0, end, 3}};
                  }},
        ChainCase{"HeadersInsideChunkDataNeitherBreakNorExtend",
                  [](ChunkBuilder& b) -> std::vector<FoundRun> {
                    b.Noise(10);
                    // A frame that holds a sound header, and a stream index that names 00dc.
                    ChunkWithData(b, "00dc", std::string("01wb\x04\0\0\0abcd", 12) + "xyz");
                    // The index's data names 00dc. Expected is a run of four chunks, so the ix00
                    // itself is part of the run.
                    ChunkWithData(b, "ix00", std::string("\x02\0\0\x01\x01\0\0\0", 8) + "00dc" + std::string(16, 'i'));
                    b.Chunk("01wb", 64);
                    b.Chunk("00dc", 64);
                    const std::int64_t end = b.Size();
                    b.Noise(10);
                    return {{10, end, 4}};
                  }},
        ChainCase{"ARecordListCountsAsItsHeader",
                  [](ChunkBuilder& b) -> std::vector<FoundRun> {
                    b.Noise(10);
                    for (int i = 0; i < 2; ++i) {
                      // The size of 100 covers the "rec " form type plus the two 48-byte chunks
                      // inside.
                      b.Header("LIST", 4 + 8 + 40 + 8 + 40);
                      b.Raw(test::Bytes("rec "));
                      b.Chunk("00dc", 40);
                      b.Chunk("01wb", 40);
                    }
                    const std::int64_t end = b.Size();
                    b.Noise(10);
                    // The run starts with the first chunk of a stream.
                    return {{22, end, 5}};
                  }},
        ChainCase{"AnotherListEndsTheRun",
                  [](ChunkBuilder& b) -> std::vector<FoundRun> {
                    b.Chunk("00dc", 40);
                    b.Chunk("01wb", 40);
                    const std::int64_t end = b.Size();
                    // A LIST of any other form type ends the run at its header, and the chunk
                    // inside it is not taken.
                    b.Header("LIST", 100);
                    b.Raw(test::Bytes("INFO"));
                    b.Chunk("00dc", 40);
                    b.Noise(10);
                    return {{0, end, 2}};
                  }},
        ChainCase{"ChunksOfAnotherStreamEndTheRun",
                  [](ChunkBuilder& b) -> std::vector<FoundRun> {
                    b.Chunk("00dc", 40);
                    b.Chunk("01wb", 40);
                    const std::int64_t firstEnd = b.Size();
                    // The sample has no stream 2, so this chunk breaks the chain. A new run starts
                    // at the next 00dc.
                    b.Chunk("02wb", 40);
                    const std::int64_t second = b.Chunk("00dc", 40);
                    b.Chunk("01wb", 40);
                    const std::int64_t secondEnd = b.Size();
                    b.Noise(10);
                    return {{0, firstEnd, 2}, {second, secondEnd, 2}};
                  }},
        ChainCase{"AnImplausibleClosingChunkIsLeftOut",
                  [](ChunkBuilder& b) -> std::vector<FoundRun> {
                    b.Chunk("00dc", 40);
                    b.Chunk("01wb", 40);
                    // The header claims one byte over 1 MiB, far above the declared 1000, so the
                    // run ends at this header's offset.
                    const std::int64_t end = b.Header("00dc", (1u << 20) + 1);
                    b.Noise(2000);
                    return {{0, end, 2}};
                  }},
        ChainCase{"AClosingChunkPastTheTargetEndIsLeftOut",
                  [](ChunkBuilder& b) -> std::vector<FoundRun> {
                    b.Chunk("00dc", 40);
                    b.Chunk("01wb", 40);
                    // Only 100 bytes follow a header that claims 5000, so the claimed end lies
                    // past the target.
                    const std::int64_t end = b.Header("00dc", 5000);
                    b.Noise(100);
                    return {{0, end, 2}};
                  }},
        ChainCase{"FillersAtTheTailAreLeftOut",
                  [](ChunkBuilder& b) -> std::vector<FoundRun> {
                    b.Chunk("00dc", 40);
                    b.Chunk("01wb", 40);
                    // JUNK and a trailing index chunk after the stream chunks are left out, so the
                    // run ends where the JUNK starts.
                    const std::int64_t end = b.Chunk("JUNK", 30);
                    b.Chunk("ix01", 30);
                    b.Noise(10);
                    return {{0, end, 2}};
                  }},
        ChainCase{"ALoneChunkBeforeItsFilesIndexIsARun",
                  [](ChunkBuilder& b) -> std::vector<FoundRun> {
                    b.Noise(10);
                    // 41 bytes are odd, so the run's end includes the pad byte before the idx1.
                    const std::int64_t lone = b.Chunk("01wb", 41);
                    const std::int64_t end = b.Size();
                    b.Chunk("idx1", 32);
                    b.Noise(10);
                    return {{lone, end, 1}};
                  }},
        ChainCase{"NoRunWithoutALinkOrWithoutAStreamChunk",
                  [](ChunkBuilder& b) -> std::vector<FoundRun> {
                    b.Chunk("JUNK", 40);
                    b.Chunk("JUNK", 40);
                    b.Chunk("ix00", 40);
                    b.Noise(10);
                    // A single stream chunk with noise on both sides has no link to any other
                    // chunk.
                    b.Chunk("00dc", 40);  // alone
                    b.Noise(10);
                    return {};
                  }},
        ChainCase{"ARunInsideTheClosingChunkOfAnotherIsFound",
                  [](ChunkBuilder& b) -> std::vector<FoundRun> {
                    b.Chunk("00dc", 40);
                    b.Chunk("01wb", 40);
                    // A cut frame: another file's chunks follow 100 bytes into it.
                    const std::int64_t cut = b.Header("00dc", 600);
                    b.Noise(100);
                    const std::int64_t start = b.Chunk("00dc", 30);
                    b.Chunk("01wb", 30);
                    b.Chunk("00dc", 30);
                    const std::int64_t end = b.Size();
                    b.Noise(1000);
                    // The first run keeps the cut chunk at its claimed size, so the two runs
                    // overlap.
                    return {{0, cut + 8 + 600, 3}, {start, end, 3}};
                  }},
        ChainCase{"BackToBackHeadersThatClaimGigabytesAreNoChain",
                  [](ChunkBuilder& b) -> std::vector<FoundRun> {
                    // 2000 headers, each claiming nearly 2 GiB, lie 8 bytes apart, so no header
                    // ends where another begins.
                    for (int i = 0; i < 2000; ++i) b.Header(i % 2 ? "00dc" : "01wb", 0x7FFFFFF0u + static_cast<std::uint32_t>(i));
                    return {};
                  }},
        ChainCase{"AFalseStartDoesNotHideTheRunInsideIt",
                  [](ChunkBuilder& b) -> std::vector<FoundRun> {
                    // The header is at 0 and its claimed data ends at 68. The run starts at 20, so
                    // 68 falls inside the 01wb chunk spanning 58 to 96.
                    b.Header("01wb", 60);  // its end falls inside the run's second chunk
                    b.Noise(12);
                    const std::int64_t start = b.Chunk("00dc", 30);
                    b.Chunk("01wb", 30);
                    b.Chunk("00dc", 30);
                    const std::int64_t end = b.Size();
                    b.Noise(10);
                    return {{start, end, 3}};
                  }}),
    [](const testing::TestParamInfo<ChainCase>& param) { return std::string(param.param.name); });

// Every run and the tally of a walk over the target, with the RIFF and idx1
// headers between a long recording's parts searched too.
struct Walk {
  // Every run that FollowChains reported, with their chunks.
  std::vector<ChunkRun> runs;
  ChainTally tally;
};

Walk FollowAll(const std::vector<std::byte>& bytes, const MovieLayout& layout) {
  const MovieChunkIds ids(VideoAndSound());
  const HitList hits = test::SmartHits(bytes, ids);
  Walk walk;
  // The single layout goes in as a one-element span, and the target length bounds every chunk's
  // claimed size.
  walk.tally = FollowChains(hits, ids, {&layout, 1}, static_cast<std::int64_t>(bytes.size()), test::ListTypesOf(bytes),
                            [&](const ChunkRun& run) { walk.runs.push_back(run); });
  return walk;
}

MovieLayout LearntFrom(const test::CameraFile& sample) {
  test::TempDir dir;
  // The sample is read from a file, up to 4 bytes past its movi position.
  test::WriteFile(dir / "sample.avi", sample.bytes);
  return LearnMovieLayout(ReadSampleChunks(dir / "sample.avi", static_cast<std::int64_t>(sample.moviAt + 4)), 2);
}

// A camera that declares 153600 bytes for every picture and 64000 for every
// sound chunk: the chain follows the 512-byte grid its sample shows, steps
// over the stale bytes behind each picture, and ends before the JUNK that
// pads its last cluster, whose old chunk headers are stale.
TEST(ChunkChain, SlotsWithMadeUpSizesChainOnTheSamplesGrid) {
  // The layout is learnt from one slot style and then tested on a clip written in another, so the
  // grid comes from the sample and not from the clip itself.
  const MovieLayout layout = LearntFrom(test::WriteAsCamera(test::HandmadeRecording(), test::SlotStyle(7)));
  // The sample must show size fields that do not match the data, or the test would not exercise
  // slots at all.
  ASSERT_FALSE(layout.sizeFieldsTruthful);
  const test::CameraFile clip = test::WriteAsCamera(test::HandmadeRecording(), test::SlotStyle(8));
  ChunkBuilder target;
  target.Noise(1000);
  // The clip sits 1000 bytes into the target, so every expected offset is shifted by at.
  const auto at = static_cast<std::size_t>(target.Size());
  target.Raw(clip.bytes);
  target.Noise(3000);
  const Walk walk = FollowAll(target.Bytes(), layout);
  ASSERT_EQ(walk.runs.size(), 1u);
  const ChunkRun& run = walk.runs[0];
  ASSERT_EQ(run.chunks.size(), clip.chunks.size());
  for (std::size_t k = 0; k < clip.chunks.size(); ++k) {
    SCOPED_TRACE(k);
    const test::PlacedChunk& placed = clip.chunks[k];
    EXPECT_EQ(run.chunks[k].offset, static_cast<std::int64_t>(at + placed.offset));
    // The declared size is kept as sizeField even where size differs from it.
    EXPECT_EQ(run.chunks[k].sizeField, placed.id == "00dc" ? 153600u : 64000u);
    if (placed.id == "00dc") {
      EXPECT_EQ(run.chunks[k].size, placed.slotBytes - 8) << "a picture keeps its slot";
    } else if (placed.dataBytes == 1600) {
      EXPECT_EQ(run.chunks[k].size, placed.dataBytes) << "sound of the usual size is trimmed to it";
    } else {
      EXPECT_EQ(run.chunks[k].size, placed.slotBytes - 8) << "other sound keeps its padding";
    }
  }
  // The last picture closes the run at the largest size its stream had in the sample.
  EXPECT_EQ(run.chunks.back().size, 32768u - 8);
  // Every gap the run steps over is the padding behind a trimmed sound chunk.
  for (const ByteRange& gap : GapsBetweenChunks(run)) EXPECT_LT(gap.lengthBytes, 512);
  // The padded end reaches the clip's movie list end, covering the slot padding after the last
  // picture.
  EXPECT_EQ(run.paddedEnd, static_cast<std::int64_t>(at + clip.moviEnd));
  // Every header of the streams in the clip's movie list that is none of
  // its chunks is stale: in the pictures' slots and in the JUNK.
  HitList inClip;
  const SignatureSet media({"30306463", "30317762"}, EmptyChunks::Keep);
  // The search covers only the clip's movie list, so the headers counted are those inside it.
  SearchBlock(media, std::span(clip.bytes).first(clip.moviEnd), 0, inClip);
  // Every header found beyond the clip's real chunks must be counted as stale.
  EXPECT_EQ(walk.tally.staleHeaders, static_cast<std::int64_t>(inClip.size() - clip.chunks.size()));
  EXPECT_GE(walk.tally.staleHeaders, 3) << "the old chunks in the JUNK at least";
}

// A recording over 1 GiB goes on in RIFF AVIX parts: the chain steps over
// the idx1 and the RIFF and LIST headers between them.
TEST(ChunkChain, ARecordingGoesOnThroughItsAvixParts) {
  ChunkBuilder b;
  b.Noise(100);
  const std::int64_t start = b.Chunk("00dc", 301);
  b.Chunk("01wb", 40);
  const std::int64_t standardIndex = b.Chunk("ix00", 32);
  // The run's gap starts at this idx1 and runs up to the first chunk of the AVIX part.
  const std::int64_t index = b.Chunk("idx1", 32);
  b.Header("RIFF", 1000);
  b.Raw(test::Bytes("AVIX"));
  b.Header("LIST", 900);
  b.Raw(test::Bytes("movi"));
  const std::int64_t part = b.Chunk("00dc", 50);
  b.Chunk("01wb", 40);
  const std::int64_t end = b.Size();
  b.Noise(100);
  // A RIFF of another form ends the chain.
  std::vector<std::byte> bytes = b.Bytes();
  // index + 40 skips the idx1 (8-byte header plus 32 bytes), and + 8 skips the RIFF header. This
  // rewrites the copy's form type, and b stays unchanged.
  std::memcpy(bytes.data() + index + 40 + 8, "AVI ", 4);

  // The intact bytes come from b, not from the rewritten copy.
  const Walk walk = FollowAll(b.Bytes(), {});
  ASSERT_EQ(walk.runs.size(), 1u);
  EXPECT_EQ(walk.runs[0].start, start);
  EXPECT_EQ(walk.runs[0].end, end);
  // The five chunks are the two stream chunks, the ix00, and the part's two stream chunks. The
  // idx1, RIFF and LIST headers are left to the gap.
  EXPECT_EQ(walk.runs[0].chunks.size(), 5u);
  EXPECT_EQ(GapsBetweenChunks(walk.runs[0]), (std::vector<ByteRange>{{index, part - index}}));
  const Walk broken = FollowAll(bytes, {});
  ASSERT_EQ(broken.runs.size(), 2u);
  // With the chain broken, the trailing ix00 is dropped as a tail filler, so the first run ends
  // where it starts.
  EXPECT_EQ(broken.runs[0].end, standardIndex);
  // The part's chunks still form their own run, starting after the movi list header.
  EXPECT_EQ(broken.runs[1].start, part);
}

}  // namespace
}  // namespace frambit
