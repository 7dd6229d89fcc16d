// How "智能恢复" puts clips together from the pieces the scan found: each run
// to the camera whose streams it fits, a cut chunk completed where the file
// system (or else the one fitting piece) says the file goes on, and the
// movie data of a clip from its first picture that decodes on its own.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/finding/camera_match.h"
#include "engine/finding/chunk_chain.h"
#include "engine/finding/clip_plan.h"
#include "engine/finding/piece_joiner.h"
#include "engine/finding/signature_search.h"
#include "engine/little_endian.h"
#include "tests/support/real_frames.h"

namespace frambit {
namespace {

constexpr std::int64_t kCluster = 512;

void Append(std::vector<std::byte>& bytes, const std::string& text) {
  for (char c : text) bytes.push_back(std::byte{static_cast<std::uint8_t>(c)});
}

// An MJPEG camera with sound in 1280-byte chunks of 16-bit samples.
Camera MjpegCamera(std::uint32_t width = 128) {
  AviHeader layout;
  for (const char* type : {"vids", "auds"}) {
    AviStream stream;
    stream.number = static_cast<int>(layout.streams.size());
    stream.type = FourCc(type[0] == 'v' ? "vids" : "auds");
    stream.suggestedBufferBytes = 65536;
    layout.streams.push_back(stream);
  }
  Camera camera{"sample.avi", {}, layout, MovieChunkIds(layout), {}, {}, {}, {}};
  VideoFingerprint video;
  video.facts = {VideoBitstream::Jpeg, width, 96, 0, 0};
  camera.video = {video, std::nullopt};
  camera.audio = {std::nullopt, AudioFingerprint{2, 1280}};
  camera.codings = {FrameCoding::IntraOnly, FrameCoding::IntraOnly};
  return camera;
}

// A clip as the camera writes its movie list: pictures (of an odd size,
// with a pad byte) with a sound chunk of its own after each, then its index.
std::vector<std::byte> Clip(int frames, int seed) {
  std::vector<std::byte> clip;
  const auto chunk = [&](const std::string& id, const std::vector<std::byte>& data) {
    Append(clip, id);
    AppendLittleEndian<4>(clip, data.size());
    clip.insert(clip.end(), data.begin(), data.end());
    if (data.size() % 2 == 1) clip.push_back(std::byte{0});
  };
  for (int i = 0; i < frames; ++i) {
    chunk("00dc", test::RealJpegFrame());
    chunk("01wb", std::vector<std::byte>(1280, std::byte{static_cast<std::uint8_t>(seed + i)}));
  }
  chunk("idx1", std::vector<std::byte>(16, std::byte{0}));
  return clip;
}

// What a file system says: which clusters are in use, and FAT chains.
class FakeLayout final : public ClusterLayout {
 public:
  std::set<std::int64_t> used;               // clusters
  std::map<std::int64_t, std::int64_t> chain;  // cluster -> next cluster of its file
  std::int64_t clusters = 0;

  std::int64_t ClusterBytes() const override { return kCluster; }
  std::int64_t FirstClusterOffset() const override { return 0; }
  std::optional<bool> IsFree(std::int64_t offset) const override {
    if (offset / kCluster >= clusters) return std::nullopt;
    return !used.count(offset / kCluster);
  }
  std::optional<std::int64_t> NextFreeCluster(std::int64_t offset) const override {
    for (std::int64_t c = offset / kCluster; c < clusters; ++c)
      if (!used.count(c)) return c * kCluster;
    return std::nullopt;
  }
  std::optional<std::int64_t> NextClusterOfFile(std::int64_t offset) const override {
    const std::int64_t cluster = offset / kCluster;
    if (!used.count(cluster)) return std::nullopt;
    const auto next = chain.find(cluster);
    return next != chain.end() ? next->second * kCluster : cluster + 1 < clusters ? std::optional((cluster + 1) * kCluster) : std::nullopt;
  }
};

// A target of noise with clips laid into clusters; every read is counted.
struct Medium {
  std::vector<std::byte> bytes;
  std::int64_t bytesRead = 0;

  explicit Medium(std::int64_t clusters) : bytes(static_cast<std::size_t>(clusters * kCluster)) {
    std::uint32_t state = 12345;
    for (std::byte& b : bytes) {
      state = state * 1103515245u + 12345u;
      b = std::byte{static_cast<std::uint8_t>(state >> 16)};
      if (b == std::byte{'0'}) b = std::byte{'1'};  // no chunk identifier in the noise
    }
  }
  // Lays data from cluster `first` on; returns the cluster after it.
  std::int64_t Put(const std::vector<std::byte>& data, std::size_t from, std::size_t to, std::int64_t first) {
    EXPECT_LE(static_cast<std::size_t>(first * kCluster) + (to - from), bytes.size()) << "the medium is too small";
    if (static_cast<std::size_t>(first * kCluster) + (to - from) > bytes.size()) return first;
    std::copy(data.begin() + static_cast<std::ptrdiff_t>(from), data.begin() + static_cast<std::ptrdiff_t>(to),
              bytes.begin() + first * kCluster);
    return first + static_cast<std::int64_t>((to - from + kCluster - 1) / kCluster);
  }
  TargetBytes Reader() {
    return [this](std::int64_t offset, std::size_t length) {
      const auto end = std::min<std::int64_t>(offset + static_cast<std::int64_t>(length), static_cast<std::int64_t>(bytes.size()));
      bytesRead += end - offset;
      return std::vector<std::byte>(bytes.begin() + offset, bytes.begin() + end);
    };
  }
};

struct Outcome {
  std::vector<Piece> pieces;
  std::vector<JoinedClip> clips;
};

Outcome JoinOn(Medium& medium, std::span<const Camera> cameras, const ClusterLayout& layout) {
  MovieChunkIds ids = cameras.front().ids;
  for (const Camera& camera : cameras) ids.Add(camera.ids);
  PatternList patterns = ids.Patterns();
  patterns.push_back(PatternOf(FourCc("idx1")));
  HitList hits;
  SearchBlock(SignatureSet(patterns, EmptyChunks::Keep), medium.bytes, 0, hits);
  SortHits(hits);
  const TargetBytes read = medium.Reader();
  Outcome outcome;
  FollowChains(hits, ids, {}, static_cast<std::int64_t>(medium.bytes.size()), [](std::int64_t) { return 0u; },
               [&](const ChunkRun& run) { outcome.pieces.push_back({run, MatchCamera(cameras, run, read)}); });
  outcome.clips = JoinPieces(outcome.pieces, cameras, hits, layout, read, static_cast<std::int64_t>(medium.bytes.size()));
  return outcome;
}

// The movie data a clip plan gives, read back from the medium.
std::vector<std::byte> MovieOf(const ClipPlan& plan, Medium& medium) {
  std::vector<std::byte> movie;
  for (const MovieExtent& extent : plan.extents) {
    if (!extent.literal.empty()) {
      movie.insert(movie.end(), extent.literal.begin(), extent.literal.end());
    } else {
      movie.insert(movie.end(), medium.bytes.begin() + extent.targetOffset,
                   medium.bytes.begin() + extent.targetOffset + extent.lengthBytes);
    }
  }
  return movie;
}

// How far into its chunk the clip's byte at `at` lies.
std::int64_t OffsetInChunk(const std::vector<std::byte>& clip, std::int64_t at) {
  std::int64_t chunk = 0;
  while (true) {
    const std::uint32_t size = LoadLittleEndian32(clip.data() + chunk + 4);
    const std::int64_t next = chunk + 8 + size + (size & 1);
    if (next > at) return at - chunk;
    chunk = next;
  }
}

// The clip's movie data without its index: what its file must hold.
std::vector<std::byte> WithoutIndex(const std::vector<std::byte>& clip) {
  return {clip.begin(), clip.end() - 24};
}

// A clip cut into three pieces at cluster boundaries that fall inside its
// chunks, at an odd offset within them, with other files' clusters between
// the pieces, comes back whole where the file system tells where it goes
// on: its FAT chain for a file in use, the next free clusters for a
// deleted one; and without a file system, where one way alone of fitting
// the cut chunks together holds for JPEG (the pieces then lie on a 4 KiB
// cluster grid).
TEST(ClipJoin, PiecesOfAFragmentedClipComeBackAsOneClip) {
  const std::vector<std::byte> clip = Clip(40, 3);
  const std::vector<Camera> cameras{MjpegCamera()};
  struct Case {
    const char* name;
    bool deleted;
    bool fileSystem;
    std::int64_t gap;  // clusters of other files between the pieces
  };
  const Case cases[] = {{"a file in use", false, true, 5}, {"a deleted file", true, true, 3},
                        {"no file system", true, false, 24}};
  ASSERT_GT(clip.size(), 100000u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Medium medium(600);
    FakeLayout layout;
    layout.clusters = 600;
    // Two cuts after an odd number of clusters (of 512 bytes, or 4 KiB
    // without a file system), each inside a chunk's data: without a file
    // system, inside a picture, whose codec tells where it was cut.
    const std::int64_t grid = c.fileSystem ? kCluster : 4096;
    const auto inPicture = [&](std::int64_t at) {
      return LoadLittleEndian32(clip.data() + at - OffsetInChunk(clip, at)) == FourCc("00dc");
    };
    std::vector<std::size_t> cuts;
    for (const std::int64_t near : {std::int64_t{30000}, std::int64_t{60000}}) {
      std::int64_t clusters = near / grid | 1;
      while (OffsetInChunk(clip, clusters * grid) < 8 || (!c.fileSystem && !inPicture(clusters * grid))) clusters += 2;
      cuts.push_back(static_cast<std::size_t>(clusters * grid));
    }
    cuts.push_back(clip.size());
    std::int64_t cluster = 16;
    std::size_t from = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> pieceClusters;
    for (std::size_t to : cuts) {
      const std::int64_t end = medium.Put(clip, from, to, cluster);
      pieceClusters.emplace_back(cluster, end);
      for (std::int64_t k = end; k < end + c.gap; ++k) layout.used.insert(k);  // another file
      from = to;
      cluster = end + c.gap;
    }
    for (std::size_t p = 0; p < pieceClusters.size(); ++p) {
      for (std::int64_t k = pieceClusters[p].first; k < pieceClusters[p].second && !c.deleted; ++k) {
        layout.used.insert(k);
        if (k + 1 == pieceClusters[p].second && p + 1 < pieceClusters.size()) layout.chain[k] = pieceClusters[p + 1].first;
      }
    }
    const UnknownClusterLayout unknown;
    Outcome outcome = JoinOn(medium, cameras, c.fileSystem ? static_cast<const ClusterLayout&>(layout) : unknown);
    ASSERT_EQ(outcome.clips.size(), 1u);
    EXPECT_EQ(outcome.clips[0].pieces.size(), 3u);
    EXPECT_TRUE(outcome.clips[0].closingWhole);
    const auto plan = PlanClip(outcome.clips[0], outcome.pieces, cameras[0], medium.Reader());
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->seams, 2);
    EXPECT_EQ(MovieOf(*plan, medium), WithoutIndex(clip));
  }
}

// A cut chunk is completed only by a piece of its own camera; a piece it
// cannot be joined to loses its cut chunk, and so does one whose cut no
// file system vouches for.
TEST(ClipJoin, NoSeamWithAnotherCamerasPieceAndNoCutChunkWritten) {
  const std::vector<std::byte> clip = Clip(20, 9);
  // The same pictures with a narrower frame header: another camera.
  std::vector<std::byte> other = clip;
  for (std::size_t at = 0; at + 9 <= other.size(); ++at)
    if (other[at] == std::byte{0xFF} && other[at + 1] == std::byte{0xC0}) other[at + 8] = std::byte{0x40};
  Medium medium(400);
  const std::size_t cut = 13 * kCluster;
  medium.Put(clip, 0, cut, 10);
  medium.Put(other, cut, other.size(), 40);
  const std::vector<Camera> cameras{MjpegCamera(), MjpegCamera(0x40)};
  Outcome outcome = JoinOn(medium, cameras, UnknownClusterLayout{});
  ASSERT_EQ(outcome.clips.size(), 2u);
  for (const JoinedClip& joined : outcome.clips) EXPECT_EQ(joined.pieces.size(), 1u);
  EXPECT_FALSE(outcome.clips[0].closingWhole);
  const auto plan = PlanClip(outcome.clips[0], outcome.pieces, cameras[0], medium.Reader());
  ASSERT_TRUE(plan);
  const std::vector<std::byte> movie = MovieOf(*plan, medium);
  // Every whole chunk before the cut, and nothing of the cut one.
  const MovieChunk& cutChunk = outcome.pieces[outcome.clips[0].pieces[0]].run.chunks.back();
  EXPECT_EQ(movie, std::vector<std::byte>(clip.begin(), clip.begin() + (cutChunk.offset - 10 * kCluster)));
}

// Thousands of pieces of the same camera lie where a cut chunk's rest
// could be, each behind bytes that cannot end a JPEG: the one true
// continuation among them is found, none of them is taken where it is
// missing, and the search reads a bounded share of the target however
// many there are.
TEST(ClipJoin, ManyContinuationsThatFailAreTriedInBoundedReads) {
  const std::vector<std::byte> clip = Clip(12, 1);
  constexpr std::int64_t kClusters = 24000;
  // Without a file system the cut is looked for on a 4 KiB grid; it falls
  // in a picture, which JPEG's structure can vouch for.
  std::size_t cut = 4096;
  while (OffsetInChunk(clip, static_cast<std::int64_t>(cut)) < 8 ||
         LoadLittleEndian32(clip.data() + cut - static_cast<std::size_t>(OffsetInChunk(clip, static_cast<std::int64_t>(cut)))) !=
             FourCc("00dc"))
    cut += 4096;
  // Each decoy: two chained chunks of the camera, placed so that the rest
  // of the cut chunk would end right before them, behind noise.
  std::vector<std::byte> decoy;
  Append(decoy, "00dc");
  const std::vector<std::byte> frame = test::RealJpegFrame();
  AppendLittleEndian<4>(decoy, frame.size());
  decoy.insert(decoy.end(), frame.begin(), frame.end());
  Append(decoy, "01wb");
  AppendLittleEndian<4>(decoy, 1280);
  decoy.resize(decoy.size() + 1280);

  for (const bool continuationThere : {true, false}) {
    SCOPED_TRACE(continuationThere ? "with its continuation" : "without it");
    Medium medium(kClusters);
    medium.Put(clip, 0, cut, 8);
    const std::int64_t restBytes = static_cast<std::int64_t>(OffsetInChunk(clip, cut));
    const std::int64_t chunkSpan = [&] {
      const std::int64_t start = static_cast<std::int64_t>(cut) - restBytes;
      const std::uint32_t size = LoadLittleEndian32(clip.data() + start + 4);
      return std::int64_t{8} + size + (size & 1);
    }();
    // What follows the cut in the clip lies at a 4 KiB boundary behind it,
    // then the decoys, one every 4 KiB.
    const std::int64_t next = 8 + static_cast<std::int64_t>(cut) / kCluster + 8;
    if (continuationThere) medium.Put(clip, cut, clip.size(), next);
    const std::int64_t tail = chunkSpan - restBytes;  // the rest of the cut chunk
    int decoys = 0;
    const std::int64_t decoysFrom = (next + static_cast<std::int64_t>(clip.size() - cut) / kCluster + 16) / 8 * 8;
    for (std::int64_t at = decoysFrom * kCluster; at + 8 * kCluster < kClusters * kCluster; at += 8 * kCluster, ++decoys)
      std::copy(decoy.begin(), decoy.end(), medium.bytes.begin() + at + tail);
    Outcome outcome = JoinOn(medium, std::vector<Camera>{MjpegCamera()}, UnknownClusterLayout{});
    ASSERT_GT(decoys, 1400);
    ASSERT_EQ(outcome.pieces.size(), static_cast<std::size_t>(decoys) + (continuationThere ? 2 : 1));
    ASSERT_FALSE(outcome.clips.empty());
    EXPECT_EQ(outcome.clips[0].pieces.size(), continuationThere ? 2u : 1u);
    if (continuationThere) {
      const auto plan = PlanClip(outcome.clips[0], outcome.pieces, MjpegCamera(), medium.Reader());
      ASSERT_TRUE(plan);
      EXPECT_EQ(MovieOf(*plan, medium), WithoutIndex(clip));
    }
    // Matching reads each piece's first frame; each seam search a few
    // windows for at most a few dozen candidates.
    EXPECT_LT(medium.bytesRead, static_cast<std::int64_t>(decoys) * 4096 + 4 * 1024 * 1024);
  }
}

// A clip whose start was lost begins at its first picture that decodes on
// its own; with H.264 that is an IDR, given the sample's SPS and PPS where
// the stream carries none; the sound begins with it. A clip whose start
// survives keeps the sound the camera put before its first picture.
TEST(ClipPlan, AClipBeginsWithItsFirstPictureThatDecodesOnItsOwn) {
  AviHeader layout;
  for (const char* type : {"vids", "auds"}) {
    AviStream stream;
    stream.number = static_cast<int>(layout.streams.size());
    stream.type = type[0] == 'v' ? FourCc("vids") : FourCc("auds");
    layout.streams.push_back(stream);
  }
  Camera camera{"sample.avi", {}, layout, MovieChunkIds(layout), {}, {}, {}, {}};
  VideoFingerprint video;
  video.facts.bitstream = VideoBitstream::H264AnnexB;
  const std::vector<std::byte> sets{std::byte{0}, std::byte{0}, std::byte{0}, std::byte{1}, std::byte{0x67}, std::byte{0x42},
                                    std::byte{0}, std::byte{0}, std::byte{0}, std::byte{1}, std::byte{0x68}, std::byte{0xCE}};
  video.parameterSets = sets;
  camera.video = {video, std::nullopt};
  camera.audio = {std::nullopt, std::nullopt};
  camera.codings = {FrameCoding::H264, FrameCoding::IntraOnly};

  const std::vector<std::byte> p{std::byte{0}, std::byte{0}, std::byte{0}, std::byte{1}, std::byte{0x41}, std::byte{0x9A}};
  const std::vector<std::byte> idr{std::byte{0}, std::byte{0}, std::byte{1}, std::byte{0x65}, std::byte{0x88}};
  const std::vector<std::byte> sound(6, std::byte{7});
  // A movie list in memory, one piece of it, and the clip of that piece.
  struct Movie {
    std::vector<std::byte> bytes;
    std::vector<Piece> pieces{Piece{}};
    JoinedClip joined;
    explicit Movie(const std::vector<std::vector<std::byte>>& chunks, const std::vector<std::byte>& soundData) {
      for (const std::vector<std::byte>& data : chunks) {
        const bool isSound = data == soundData;
        pieces[0].run.chunks.push_back({static_cast<std::int64_t>(bytes.size()), FourCc(isSound ? "01wb" : "00dc"),
                                        static_cast<std::uint32_t>(data.size())});
        Append(bytes, isSound ? "01wb" : "00dc");
        AppendLittleEndian<4>(bytes, data.size());
        bytes.insert(bytes.end(), data.begin(), data.end());
        if (data.size() % 2 == 1) bytes.push_back(std::byte{0});
      }
      pieces[0].run.end = static_cast<std::int64_t>(bytes.size());
      pieces[0].camera = 0;
      joined.pieces = {0};
      joined.closingWhole = true;
    }
    TargetBytes Reader() const {
      return [this](std::int64_t offset, std::size_t length) {
        const std::int64_t end = std::min<std::int64_t>(offset + static_cast<std::int64_t>(length),
                                                        static_cast<std::int64_t>(bytes.size()));
        return std::vector<std::byte>(bytes.begin() + offset, bytes.begin() + end);
      };
    }
    std::vector<std::byte> Of(const ClipPlan& plan) const {
      std::vector<std::byte> movie;
      for (const MovieExtent& extent : plan.extents) {
        if (!extent.literal.empty()) {
          movie.insert(movie.end(), extent.literal.begin(), extent.literal.end());
        } else {
          movie.insert(movie.end(), bytes.begin() + extent.targetOffset,
                       bytes.begin() + extent.targetOffset + extent.lengthBytes);
        }
      }
      return movie;
    }
  };

  // Its start lost: sound, P, sound, P, sound, then an IDR without SPS
  // (of an odd size), sound, P.
  const Movie lost({sound, p, sound, p, sound, idr, sound, p}, sound);
  const auto plan = PlanClip(lost.joined, lost.pieces, camera, lost.Reader());
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->framesDropped, 2);
  std::vector<std::byte> expected;
  Append(expected, "00dc");
  AppendLittleEndian<4>(expected, idr.size() + sets.size());
  expected.insert(expected.end(), sets.begin(), sets.end());
  expected.insert(expected.end(), idr.begin(), idr.end());
  expected.push_back(std::byte{0});  // 17 bytes: a pad byte
  expected.insert(expected.end(), lost.bytes.begin() + lost.pieces[0].run.chunks[6].offset, lost.bytes.end());
  EXPECT_EQ(lost.Of(*plan), expected);
  ASSERT_EQ(plan->movie.chunks.size(), 3u);
  EXPECT_EQ(plan->movie.chunks[0].size, 17u);
  EXPECT_EQ(plan->movie.chunks[1].offset, 8 + 18);
  EXPECT_EQ(plan->movie.end, static_cast<std::int64_t>(expected.size()));

  // No key frame at all: nothing of the clip can play.
  const Movie noKey({sound, p, sound, p, sound}, sound);
  EXPECT_FALSE(PlanClip(noKey.joined, noKey.pieces, camera, noKey.Reader()));

  // Its start kept: the sound before the first picture stays.
  Movie kept({sound, idr, sound, p}, sound);
  kept.joined.beginsItsFile = true;
  const auto whole = PlanClip(kept.joined, kept.pieces, camera, kept.Reader());
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->framesDropped, 0);
  EXPECT_EQ(whole->movie.chunks.size(), 4u);
  EXPECT_EQ(whole->movie.chunks.front().identifier, FourCc("01wb"));
}

}  // namespace
}  // namespace frambit
