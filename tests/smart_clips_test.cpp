// "智能恢复" on a dash-cam card: two cameras' clips, intact, deleted, partly
// overwritten and fragmented on a FAT32 card made by mtools, come back as
// one file per clip that holds every frame that survives on the card, with
// its sound, and plays cleanly.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/camera_clips.h"
#include "tests/support/clip_scoring.h"
#include "tests/support/dashcam_card.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace frambit::test {
namespace {

namespace fs = std::filesystem;

bool ToolsPresent(std::string& missing) {
  for (const char* tool : {"ffmpeg", "mformat", "mcopy", "mdel", "mshowfat"}) {
    if (!HaveTool(tool)) {
      missing = tool;
      return false;
    }
  }
  return true;
}

// The card is what the recovery tests take it for: each clip's bytes lie
// where the builder says, but for what a later file destroyed; deleted
// clips lie in free clusters and kept ones in used clusters; fragmented
// clips lie in as many pieces as asked.
TEST(DashcamCard, HoldsItsClipsWhereItSays) {
  std::string missing;
  if (!ToolsPresent(missing)) GTEST_SKIP() << missing << " is needed to make the card; ./test installs ffmpeg and mtools";
  const TempDir dir;
  const Camera camera = MjpegCamera();
  const std::pair<ClipState, int> states[] = {{ClipState::Intact, 1},           {ClipState::Deleted, 1},
                                              {ClipState::Overwritten, 1},      {ClipState::Fragmented, 3},
                                              {ClipState::FragmentedDeleted, 8}};
  std::vector<CardClip> clips;
  for (const auto& [state, pieces] : states) {
    const std::string path = dir / ("clip" + std::to_string(clips.size()) + ".avi");
    ASSERT_EQ(RecordClip(camera, static_cast<int>(clips.size()), 2, path), "");
    clips.push_back({path, state, pieces, 20000, {}});
  }
  const DashcamCard card = WriteDashcamCard(dir / "card.img", clips);
  EXPECT_EQ(card.clusterBytes, 512);
  const std::vector<std::byte> image = ReadFile(card.image);

  // Free clusters as frambit-cli free-runs lists them: "first - count",
  // counted from the first cluster of the data area.
  const ShellRun runs = RunQuietly(std::string(FRAMBIT_CLI) + " free-runs --target " + card.image);
  ASSERT_EQ(runs.exitCode, 0) << runs.out;
  std::vector<std::pair<std::int64_t, std::int64_t>> free;
  std::istringstream lines(runs.out);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t dash = line.find(" - ");
    if (dash != std::string::npos) free.emplace_back(std::stoll(line.substr(0, dash)), std::stoll(line.substr(dash + 3)));
  }
  const auto isFree = [&](std::int64_t imageOffset) {
    const std::int64_t cluster = (imageOffset - card.firstClusterOffset) / card.clusterBytes;
    return std::any_of(free.begin(), free.end(), [&](const auto& run) {
      return cluster >= run.first && cluster < run.first + run.second;
    });
  };

  for (const PlacedClip& placed : card.clips) {
    SCOPED_TRACE(placed.nameOnCard);
    const std::vector<std::byte> clip = ReadFile(placed.clip.file);
    const bool fragmented =
        placed.clip.state == ClipState::Fragmented || placed.clip.state == ClipState::FragmentedDeleted;
    EXPECT_EQ(placed.extents.size(), static_cast<std::size_t>(fragmented ? placed.clip.pieces : 1));
    EXPECT_EQ(placed.lost.empty(), placed.clip.state != ClipState::Overwritten);
    const bool kept = placed.clip.state == ClipState::Intact || placed.clip.state == ClipState::Fragmented;
    // Bytes that survive but differ, bytes said to be lost that still match,
    // clusters whose allocation is not what the state says.
    std::int64_t changed = 0;
    std::int64_t lostButSame = 0;
    std::int64_t misallocated = 0;
    for (std::int64_t at = 0; at < static_cast<std::int64_t>(clip.size()); ++at) {
      const std::int64_t where = placed.ImageOffset(at);
      const bool same = image[static_cast<std::size_t>(where)] == clip[static_cast<std::size_t>(at)];
      const bool survives = placed.Survives(at, at + 1);
      changed += survives && !same;
      lostButSame += !survives && same;
      // A lost cluster belongs to the later file.
      if ((where - card.firstClusterOffset) % card.clusterBytes == 0) misallocated += isFree(where) != (survives && !kept);
    }
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(misallocated, 0);
    if (!placed.lost.empty()) {
      EXPECT_LT(lostButSame, 1000);  // random bytes match one in 256
    }
  }
}

TEST(SmartClips, EveryClipOfTwoCamerasComesBackWholeFromADashcamCard) {
  std::string missing;
  if (!ToolsPresent(missing)) GTEST_SKIP() << missing << " is needed to make the card; ./test installs ffmpeg and mtools";
  const TempDir dir;
  const Camera front = MjpegCamera();
  const Camera rear = H264Camera();
  struct Recipe {
    const Camera* camera;
    ClipState state;
    int pieces;
    std::int64_t overwrittenBytes;
  };
  const Recipe recipes[] = {
      {&front, ClipState::Intact, 1, 0},
      {&rear, ClipState::Intact, 1, 0},
      {&front, ClipState::Deleted, 1, 0},
      {&rear, ClipState::Deleted, 1, 0},
      {&front, ClipState::Overwritten, 1, 40000},
      {&rear, ClipState::Overwritten, 1, 30000},
      {&front, ClipState::Fragmented, 3, 0},
      {&rear, ClipState::Fragmented, 3, 0},
      {&front, ClipState::FragmentedDeleted, 8, 0},
      {&rear, ClipState::FragmentedDeleted, 5, 0},
  };
  std::vector<CardClip> clips;
  for (std::size_t i = 0; i < std::size(recipes); ++i) {
    const std::string path = dir / ("clip" + std::to_string(i + 1) + "-" + recipes[i].camera->name + ".avi");
    ASSERT_EQ(RecordClip(*recipes[i].camera, static_cast<int>(i) + 1, 3, path), "");
    clips.push_back({path, recipes[i].state, recipes[i].pieces, recipes[i].overwrittenBytes, {}});
  }
  const std::string frontSample = dir / "front.avi";
  const std::string rearSample = dir / "rear.avi";
  ASSERT_EQ(RecordClip(front, 40, 2, frontSample), "");
  ASSERT_EQ(RecordClip(rear, 41, 2, rearSample), "");
  const DashcamCard card = WriteDashcamCard(dir / "card.img", clips);

  const std::string output = dir / "out";
  int exitCode = 0;
  const std::string said = Shell(std::string(FRAMBIT_CLI) + " smart --target " + card.image + " --sample " +
                                     frontSample + " --sample " + rearSample + " --output " + output,
                                 &exitCode);
  ASSERT_EQ(exitCode, 0) << said;
  std::vector<bool> intraOnly;
  for (const Recipe& recipe : recipes) intraOnly.push_back(recipe.camera == &front);
  const CardScore score = ScoreCard(card, intraOnly, RecoveredFiles(output));
  std::printf("clips whole: %d of %d; files written: %d; files that do not play: %d\n", score.whole, score.clips,
              score.files, score.unplayable);
  EXPECT_EQ(score.whole, score.clips);
  EXPECT_EQ(score.files, score.clips);
  EXPECT_EQ(score.unplayable, 0);
  for (const std::string& problem : score.problems) ADD_FAILURE() << problem << "\n" << said;
}

// A deleted clip of each codec cut in two after an odd number of clusters
// inside a picture (or inside a sound chunk), on a FAT32 card: the seam is
// made where the file system put the rest, and the clip comes back whole
// and plays cleanly. Without a file system (the card's boot sector gone,
// its clusters of 4 KiB, the least a search without one assumes), the
// clip's own RIFF header tells where its cluster grid runs, and an MJPEG
// picture tells the one way it fits together even at any sector.
TEST(SmartClips, ASeamInsideAPictureOfEachCodecOrASoundChunkIsMade) {
  std::string missing;
  if (!ToolsPresent(missing)) GTEST_SKIP() << missing << " is needed to make the card; ./test installs ffmpeg and mtools";
  struct Case {
    const char* name;
    Camera camera;
    const char* cutIn;  // the identifier of the chunk the cut falls in
    bool fileSystem;
  };
  const Case cases[] = {{"mjpeg", MjpegCamera(), "00dc", true},
                        {"h264", H264Camera(), "00dc", true},
                        {"mpeg4", Mpeg4Camera(), "00dc", true},
                        {"pcm", MjpegCamera(), "01wb", true},
                        {"mjpeg without a file system", MjpegCamera(), "00dc", false},
                        {"h264 without a file system", H264Camera(), "00dc", false}};
  const TempDir dir;
  int scene = 60;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string clipPath = dir / ("clip" + std::to_string(scene) + ".avi");
    const std::string samplePath = dir / ("sample" + std::to_string(scene) + ".avi");
    ASSERT_EQ(RecordClip(c.camera, ++scene, 3, clipPath), "");
    ASSERT_EQ(RecordClip(c.camera, ++scene, 2, samplePath), "");
    const std::vector<std::byte> clip = ReadFile(clipPath);
    CardOptions options;
    options.sectorsPerCluster = c.fileSystem ? 1 : 8;
    const std::int64_t clusterBytes = 512 * std::int64_t{options.sectorsPerCluster};
    // The cut: after an odd number of clusters, inside a chunk of the kind
    // asked for, a few chunks in.
    std::int64_t holeClusters = 0;
    const std::vector<ChunkInFile> chunks = MovieChunks(clip);
    for (const ChunkInFile& chunk : std::span(chunks).subspan(8)) {
      const std::int64_t inside = (chunk.offset + 8) / clusterBytes + 1;
      const std::int64_t end = chunk.offset + 8 + chunk.size;
      // Without a file system a cut chunk that no other cluster boundary
      // crosses, so the clusters of its file tell the one place of the cut.
      const bool oneBoundary = c.fileSystem || end <= (inside + 1) * clusterBytes;
      if (chunk.id == c.cutIn && inside % 2 == 1 && inside * clusterBytes < end && oneBoundary) {
        holeClusters = inside;
        break;
      }
    }
    ASSERT_GT(holeClusters, 0) << "no chunk to cut";
    CardClip cut{clipPath, ClipState::FragmentedDeleted, 2, 0, {holeClusters}};
    const DashcamCard card = WriteDashcamCard(dir / "card.img", {cut}, options);
    ASSERT_EQ(card.clips[0].extents.size(), 2u);
    ASSERT_EQ(card.clips[0].extents[0].lengthBytes, holeClusters * clusterBytes);
    if (!c.fileSystem) {
      std::fstream image(card.image, std::ios::in | std::ios::out | std::ios::binary);
      const std::string zeros(512, '\0');
      image.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }

    const std::string output = dir / ("out" + std::to_string(scene));
    int exitCode = 0;
    const std::string said = Shell(std::string(FRAMBIT_CLI) + " smart --target " + card.image + " --sample " +
                                       samplePath + " --output " + output,
                                   &exitCode);
    ASSERT_EQ(exitCode, 0) << said;
    const std::vector<Recovered> files = RecoveredFiles(output);
    ASSERT_EQ(files.size(), 1u) << said;
    std::vector<std::string> pictures;
    std::vector<std::string> sound;
    for (const FrameDigest& digest : FrameDigests(clipPath)) (digest.stream == 0 ? pictures : sound).push_back(digest.hash);
    EXPECT_EQ(files[0].pictures, pictures);
    EXPECT_EQ(files[0].sound, sound);
    EXPECT_EQ(files[0].complaints, "");
  }
}

// A clip of a camera no sample was given for is not written behind a wrong
// header: the summary says what it is and where, and --keep-unmatched keeps
// its chunks as they lie in the subfolder "unmatched".
TEST(SmartClips, RunsOfNoSamplesCameraAreDescribedAndKeptOnlyWhenAsked) {
  std::string missing;
  if (!ToolsPresent(missing)) GTEST_SKIP() << missing << " is needed to make the clips; ./test installs ffmpeg";
  const TempDir dir;
  const std::string front = dir / "front.avi";
  const std::string rear = dir / "rear.avi";
  const std::string sample = dir / "sample.avi";
  ASSERT_EQ(RecordClip(MjpegCamera(), 81, 2, front), "");
  ASSERT_EQ(RecordClip(H264Camera(), 82, 2, rear), "");
  ASSERT_EQ(RecordClip(MjpegCamera(), 83, 2, sample), "");
  std::vector<std::byte> image(5000, std::byte{0x11});
  const std::vector<std::byte> frontBytes = ReadFile(front);
  image.insert(image.end(), frontBytes.begin(), frontBytes.end());
  image.resize(image.size() + 3000, std::byte{0x11});
  const std::vector<std::byte> rearBytes = ReadFile(rear);
  const std::vector<ChunkInFile> rearChunks = MovieChunks(rearBytes);
  const auto rearStart = static_cast<std::int64_t>(image.size()) + rearChunks.front().offset;
  image.insert(image.end(), rearBytes.begin(), rearBytes.end());
  image.resize(image.size() + 3000, std::byte{0x11});
  const std::string imagePath = dir / "card.img";
  WriteFile(imagePath, image);

  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "--keep-unmatched" : "without --keep-unmatched");
    const std::string output = dir / (keep ? "kept" : "out");
    int exitCode = 0;
    const std::string said = Shell(std::string(FRAMBIT_CLI) + " smart --target " + imagePath + " --sample " + sample +
                                       " --output " + output + (keep ? " --keep-unmatched" : ""),
                                   &exitCode);
    ASSERT_EQ(exitCode, 0) << said;
    EXPECT_NE(said.find("跳过 1 段不属于任何样本的数据"), std::string::npos) << said;
    EXPECT_NE(said.find("不属于任何样本: H.264 160x120, " + std::to_string(rearChunks.size()) + " 个数据块"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("位于 " + std::to_string(rearStart) + " - "), std::string::npos) << said;
    const std::vector<Recovered> files = RecoveredFiles(output);
    ASSERT_EQ(files.size(), 1u);
    std::vector<std::string> pictures;
    for (const FrameDigest& digest : FrameDigests(front))
      if (digest.stream == 0) pictures.push_back(digest.hash);
    EXPECT_EQ(files[0].pictures, pictures);
    // The rear clip's movie list, as it lies, or nothing.
    const std::string kept = output + "/unmatched/1.bin";
    EXPECT_EQ(fs::exists(kept), keep);
    if (keep) {
      const ChunkInFile& last = rearChunks.back();
      EXPECT_EQ(ReadFile(kept), std::vector<std::byte>(rearBytes.begin() + rearChunks.front().offset,
                                                       rearBytes.begin() + last.offset + 8 + last.size + (last.size & 1)));
    }
  }
}

}  // namespace
}  // namespace frambit::test
