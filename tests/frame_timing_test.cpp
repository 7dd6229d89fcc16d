// When a recovered file shows each picture: from the clip's own idx1 where
// it survives, otherwise with the sound as the clock, so that pictures of a
// camera that dropped frames stay in step with the sound.

#include "engine/writing/frame_timing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "engine/little_endian.h"

namespace frambit {
namespace {

constexpr std::uint32_t kVideo = FourCc("00dc");
constexpr std::uint32_t kSound = FourCc("01wb");
// 8000 samples a second of 16-bit mono: 16000 bytes a second.
constexpr std::uint32_t kSoundBytesPerSecond = 16000;

AviHeader ThirtyFramesAndPcm(bool withSound = true) {
  AviHeader header;
  AviStream video;
  video.type = FourCc("vids");
  video.scale = 1;
  video.rate = 30;
  header.streams.push_back(video);
  if (withSound) {
    AviStream sound;
    sound.number = 1;
    sound.type = FourCc("auds");
    sound.sampleSize = 2;
    sound.scale = 2;
    sound.rate = kSoundBytesPerSecond;
    header.streams.push_back(sound);
  }
  return header;
}

// A run of chunks laid one behind the other from offset 1000.
class RunBuilder {
 public:
  RunBuilder& Add(std::uint32_t identifier, std::uint32_t size, int count = 1) {
    for (int i = 0; i < count; ++i) {
      run_.chunks.push_back({next_, identifier, size});
      next_ += 8 + size + (size & 1);
    }
    run_.end = next_;
    return *this;
  }
  // Seconds of sound in one chunk, then `pictures` pictures.
  RunBuilder& Stretch(double seconds, int pictures) {
    Add(kSound, static_cast<std::uint32_t>(seconds * kSoundBytesPerSecond));
    return Add(kVideo, 3000, pictures);
  }
  const ChunkRun& Run() {
    run_.start = run_.chunks.empty() ? 0 : run_.chunks.front().offset;
    return run_;
  }

 private:
  ChunkRun run_;
  std::int64_t next_ = 1000;
};

struct Counted {
  int pictures = 0;
  int dropped = 0;
  double soundSeconds = 0;
};

Counted Count(const FrameTiming& timing, const ChunkRun& run) {
  Counted counted;
  for (const TimedEntry& entry : timing.entries) {
    if (entry.identifier == kVideo) (entry.empty ? counted.dropped : counted.pictures) += 1;
    if (entry.identifier == kSound && !entry.empty)
      counted.soundSeconds += static_cast<double>(run.chunks[entry.chunk].size) / kSoundBytesPerSecond;
  }
  return counted;
}

TEST(FrameTiming, PicturesThatKeepUpWithTheSoundAreListedOneByOne) {
  const AviHeader header = ThirtyFramesAndPcm();
  const MovieChunkIds ids(header);
  // Twenty seconds at 30 frames a second, with sound chunks of uneven
  // length written where they begin (as muxers interleave), or only once
  // all of their sound is recorded (as cameras buffer it).
  for (const bool soundWhenDone : {false, true}) {
    SCOPED_TRACE(soundWhenDone ? "sound when done" : "sound where it begins");
    RunBuilder builder;
    double soundStart = 0;
    int k = 0;
    for (int frame = 0; frame < 600; ++frame) {
      const double seconds = k % 2 ? 0.4 : 0.6;
      const double due = soundWhenDone ? soundStart + seconds : soundStart;
      if (due <= frame / 30.0 + 1e-9) {
        builder.Add(kSound, static_cast<std::uint32_t>(seconds * kSoundBytesPerSecond));
        soundStart += seconds;
        ++k;
      }
      builder.Add(kVideo, 3000);
    }
    const ChunkRun& run = builder.Run();
    const FrameTiming timing = TimeBySound(run, ids, header);
    EXPECT_FALSE(timing.indexGivesTiming);
    ASSERT_EQ(timing.entries.size(), run.chunks.size());
    for (std::size_t e = 0; e < timing.entries.size(); ++e) EXPECT_EQ(timing.entries[e].chunk, e);
  }
}

TEST(FrameTiming, DroppedPicturesAreFilledSoThatPicturesEndWithTheSound) {
  const AviHeader header = ThirtyFramesAndPcm();
  const MovieChunkIds ids(header);
  RunBuilder builder;
  // Half a second of sound a chunk; a camera that cannot keep up writes 5
  // pictures instead of 15 for four seconds, and 0 for one second.
  for (int k = 0; k < 4; ++k) builder.Stretch(0.5, 15);
  for (int k = 0; k < 8; ++k) builder.Stretch(0.5, 5);
  for (int k = 0; k < 2; ++k) builder.Stretch(0.5, 0);
  for (int k = 0; k < 4; ++k) builder.Stretch(0.5, 15);
  const ChunkRun& run = builder.Run();
  const FrameTiming timing = TimeBySound(run, ids, header);
  EXPECT_TRUE(timing.indexGivesTiming);
  const Counted counted = Count(timing, run);
  EXPECT_EQ(counted.pictures, 60 + 40 + 60);
  EXPECT_DOUBLE_EQ(counted.soundSeconds, 9.0);
  const double picturesEnd = (counted.pictures + counted.dropped) / 30.0;
  EXPECT_LE(std::abs(picturesEnd - counted.soundSeconds), 0.5) << "one sound chunk";
  // Every picture is shown at or after the start of the sound chunk before it.
  double soundStart = 0;
  double soundEnd = 0;
  int frame = 0;
  for (const TimedEntry& entry : timing.entries) {
    if (entry.identifier == kSound) {
      soundStart = soundEnd;
      soundEnd += run.chunks[entry.chunk].size / double{kSoundBytesPerSecond};
    } else {
      if (!entry.empty) {
        EXPECT_GE(frame / 30.0 + 1e-9, soundStart) << "frame " << frame;
      }
      ++frame;
    }
  }
  EXPECT_EQ(EntriesPerStream(timing, ids, 2)[0], static_cast<std::uint32_t>(frame));
}

TEST(FrameTiming, WithoutSoundOrFrameRateEveryPictureFollowsTheOneBefore) {
  AviHeader silent = ThirtyFramesAndPcm(false);
  AviHeader unrated = ThirtyFramesAndPcm();
  unrated.streams[0].rate = 0;
  for (const AviHeader* header : {&silent, &unrated}) {
    const MovieChunkIds ids(*header);
    RunBuilder builder;
    builder.Add(kVideo, 3000, 3).Add(kVideo, 0).Add(kVideo, 3000, 3);  // an empty chunk counts as a frame
    if (header == &unrated) builder.Stretch(10, 2);
    const ChunkRun& run = builder.Run();
    const FrameTiming timing = TimeBySound(run, ids, *header);
    EXPECT_FALSE(timing.indexGivesTiming);
    EXPECT_EQ(timing.entries.size(), run.chunks.size());
  }
}

TEST(FrameTiming, EmptyChunksInTheMovieListAreFramesOfTheirOwn) {
  const AviHeader header = ThirtyFramesAndPcm();
  const MovieChunkIds ids(header);
  RunBuilder builder;
  for (int k = 0; k < 6; ++k) {
    builder.Add(kSound, kSoundBytesPerSecond / 2);
    for (int p = 0; p < 15; ++p) builder.Add(kVideo, p % 3 == 0 ? 3000 : 0);
  }
  const FrameTiming timing = TimeBySound(builder.Run(), ids, header);
  EXPECT_FALSE(timing.indexGivesTiming);
  EXPECT_EQ(timing.entries.size(), 6u * 16);
}

// Entries as a camera's idx1 holds them for a run: offsets from a "movi"
// tag at moviAt.
std::vector<Idx1Entry> IndexOf(const ChunkRun& run, std::int64_t moviAt, const std::vector<std::string>& plan) {
  // plan: "c3" lists chunk 3, "r" repeats the last picture listed, "0" is an
  // empty picture entry, "x9999" an entry at offset 9999 from the tag.
  std::vector<Idx1Entry> entries;
  std::optional<Idx1Entry> lastPicture;
  for (const std::string& step : plan) {
    if (step[0] == 'c') {
      const MovieChunk& chunk = run.chunks[std::stoul(step.substr(1))];
      entries.push_back({chunk.identifier, 0x10, static_cast<std::uint32_t>(chunk.offset - moviAt), chunk.size});
    } else if (step == "r") {
      entries.push_back(*lastPicture);
    } else if (step == "0") {
      entries.push_back({kVideo, 0, lastPicture->offset, 0});
    } else {
      entries.push_back({kVideo, 0x10, static_cast<std::uint32_t>(std::stoul(step.substr(1))), 3000});
    }
    if (entries.back().identifier == kVideo && entries.back().size != 0) lastPicture = entries.back();
  }
  return entries;
}

// A clip's movie list, found whole by a run, and what its own idx1 may say of it.
class OwnIndex : public testing::Test {
 protected:
  static RunBuilder MovieList() {
    RunBuilder builder;
    builder.Add(kSound, 8000).Add(kVideo, 3001, 2).Add(kSound, 8000).Add(kVideo, 3000, 2);
    return builder;
  }

  const AviHeader header = ThirtyFramesAndPcm();
  const MovieChunkIds ids{header};
  RunBuilder builder_ = MovieList();
  const ChunkRun& run = builder_.Run();
  static constexpr std::int64_t kMoviAt = 996;  // the "movi" tag right before the run
};

TEST_F(OwnIndex, GivesTheTimingWithItsDroppedFrames) {
  const std::int64_t moviAt = kMoviAt;
  struct Case {
    const char* name;
    std::vector<std::string> plan;
    std::int64_t moviAt;
    std::vector<std::size_t> chunks;  // of the entries, in order
    std::vector<bool> empty;
    bool timingInIndex;
  };
  const Case cases[] = {
      {"plain", {"c0", "c1", "c2", "c3", "c4", "c5"}, moviAt, {0, 1, 2, 3, 4, 5}, {0, 0, 0, 0, 0, 0}, false},
      {"repeated and empty entries",
       {"c0", "c1", "r", "c2", "0", "c3", "c4", "c5"},
       moviAt,
       {0, 1, 1, 2, 2, 3, 4, 5},
       {0, 0, 0, 0, 1, 0, 0, 0},
       true},
      // The clip's start was overwritten: its entries before the run go.
      {"start lost", {"x4", "x3020", "0", "c0", "c1", "c2", "c3", "c4", "c5"}, moviAt, {0, 1, 2, 3, 4, 5},
       {0, 0, 0, 0, 0, 0}, false},
      // Offsets from the file's start: the file began 4000 bytes before the run.
      {"offsets from the file's start", {"c0", "c1", "c2", "c3", "c4", "c5"}, 1000 - 4000, {0, 1, 2, 3, 4, 5},
       {0, 0, 0, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Idx1Entry> own = IndexOf(run, c.moviAt, c.plan);
    const std::optional<FrameTiming> timing = TimeByOwnIndex(run, ids, own);
    ASSERT_TRUE(timing.has_value());
    EXPECT_EQ(timing->indexGivesTiming, c.timingInIndex);
    ASSERT_EQ(timing->entries.size(), c.chunks.size());
    for (std::size_t e = 0; e < c.chunks.size(); ++e) {
      EXPECT_EQ(timing->entries[e].chunk, c.chunks[e]) << e;
      EXPECT_EQ(timing->entries[e].empty, c.empty[e]) << e;
      EXPECT_EQ(timing->entries[e].flags, own[e + (own.size() - c.chunks.size())].flags) << e;
    }
  }
}

TEST_F(OwnIndex, IsNotTakenWhereItDoesNotDescribeTheRun) {
  const std::vector<std::vector<std::string>> plans = {
      {"c0", "c1", "c3", "c4", "c5"},                 // a chunk of the run missing
      {"c1", "c2", "c3", "c4", "c5"},                 // the run starts before the index
      {"c0", "c1", "c2", "c3", "x1500", "c4", "c5"},  // a chunk the run does not hold
      {"c0", "c1", "c2", "c3", "c4"},                 // the last chunk missing
      {},
  };
  for (const auto& plan : plans) EXPECT_FALSE(TimeByOwnIndex(run, ids, IndexOf(run, kMoviAt, plan)).has_value());
}

// A slot layout's grid gives sound chunks their padding; the clip's own
// index gives their true sizes, where a JUNK header fits behind them.
TEST(FrameTiming, TheClipsOwnIndexGivesTheTrueSizes) {
  const AviHeader header = ThirtyFramesAndPcm();
  const MovieChunkIds ids(header);
  RunBuilder builder;
  builder.Add(kSound, 2552).Add(kVideo, 32760).Add(kSound, 2040).Add(kVideo, 32760).Add(kSound, 2552);
  const ChunkRun& run = builder.Run();
  const std::int64_t moviAt = run.start - 4;
  std::vector<Idx1Entry> own;
  for (const std::uint32_t size : {2100u, 32760u, 2036u, 32760u, 2101u}) {
    const MovieChunk& chunk = run.chunks[own.size()];
    own.push_back({chunk.identifier, 0x10, static_cast<std::uint32_t>(chunk.offset - moviAt), size});
  }
  const std::optional<FrameTiming> timing = TimeByOwnIndex(run, ids, own);
  ASSERT_TRUE(timing.has_value());
  const ChunkRun sized = WithIndexedSizes(run, *timing);
  std::vector<std::uint32_t> sizes;
  for (const MovieChunk& chunk : sized.chunks) sizes.push_back(chunk.size);
  // 4 bytes behind the third chunk are no room for a JUNK header.
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{2100, 32760, 2040, 32760, 2101}));
  EXPECT_EQ(sized.end, run.chunks.back().offset + 8 + 2102);
  EXPECT_EQ(GapsBetweenChunks(sized), (std::vector<ByteRange>{{run.chunks[0].offset + 8 + 2100, 452}}));
}

}  // namespace
}  // namespace frambit
