#include "engine/reading/free_space_session.h"

#include <algorithm>
#include <limits>

#include "engine/texts.h"

namespace frambit {
namespace {

// The session's counts are 32-bit: larger ones saturate.
std::uint32_t Saturated(std::int64_t count) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(count, 0, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

bool LoadFreeRuns(SessionState& state, SessionView& view, FreeRunList& runs, const platform::InputOpener& openInput) {
  OpenedVolume volume;
  if (const int code = OpenVolume(state.SourcePath, volume, openInput); code != 0) {
    ShowSystemError(view, state.SourcePath, static_cast<std::uint32_t>(code));
    view.ClearScanFreeOnly();
    return false;
  }
  if (!volume.bitmap) {
    view.ShowMessage(texts::kLoadFailed);
    view.ClearScanFreeOnly();
    return false;
  }
  const platform::ClusterGeometry geometry = volume.bitmap->Geometry();
  state.SectorsPerCluster = geometry.SectorsPerCluster;
  state.BytesPerSector = geometry.BytesPerSector;
  state.TotalClusters = Saturated(geometry.clusterCount);
  runs.firstClusterOffsetBytes = geometry.clusterZeroOffsetBytes;
  runs.mapClusters = geometry.clusterCount;
  // The free count comes from the one walk over the map; 0 when the walk
  // could not read it through.
  BuildFreeRuns(volume, runs, view);
  std::int64_t freeClusters = 0;
  for (const FreeRun& run : runs.runs) freeClusters += run.clusterCount;
  state.FreeClusters = runs.complete ? Saturated(freeClusters) : 0;
  return true;
}

void bScanFreeClick(SessionView& view) { view.ClearScanFreeOnly(); }

std::vector<ByteRange> FreeByteRanges(const FreeRunList& runs, std::int64_t clusterBytes, std::int64_t sourceSize) {
  std::vector<ByteRange> ranges;
  const std::int64_t firstClusterOffsetBytes = runs.firstClusterOffsetBytes;
  if (clusterBytes <= 0 || firstClusterOffsetBytes < 0 || firstClusterOffsetBytes >= sourceSize) return ranges;
  const std::int64_t clustersOnTarget = (sourceSize - firstClusterOffsetBytes) / clusterBytes +
                                        ((sourceSize - firstClusterOffsetBytes) % clusterBytes != 0 ? 1 : 0);
  for (const FreeRun& run : runs.runs) {
    if (run.firstCluster < 0 || run.clusterCount <= 0 || run.firstCluster >= clustersOnTarget) continue;
    const std::int64_t offset = firstClusterOffsetBytes + run.firstCluster * clusterBytes;
    const std::int64_t count = std::min(run.clusterCount, clustersOnTarget - run.firstCluster);
    AppendJoined(ranges, {offset, std::min(count * clusterBytes, sourceSize - offset)});
  }
  // The slack behind the map's last cluster: behind a file system that is
  // smaller than its volume, or the part of a disk's last sector that a map
  // in whole sectors leaves out. Nothing uses it, so it is free.
  if (runs.mapClusters >= 0 && runs.mapClusters < clustersOnTarget) {
    const std::int64_t slack = std::max(firstClusterOffsetBytes + runs.mapClusters * clusterBytes,
                                        ranges.empty() ? 0 : ranges.back().EndBytes());
    if (slack < sourceSize) AppendJoined(ranges, {slack, sourceSize - slack});
  }
  return ranges;
}

}  // namespace frambit
