// The dash-cam card that the "智能恢复" tests recover from: two cameras'
// clips, intact, deleted, partly overwritten and fragmented on a FAT32 card
// made by mtools.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/little_endian.h"
#include "tests/support/camera_clips.h"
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
    clips.push_back({path, state, pieces, 20000});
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

}  // namespace
}  // namespace frambit::test
