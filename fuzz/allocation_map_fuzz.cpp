// One reader of allocation maps (FRAMBIT_FUZZ_MAP names it: OpenFatMap,
// OpenExfatMap, OpenNtfsMap, OpenExtMap or OpenPartitionedDiskMap) over a
// medium described by the input, walked as a free-space session walks it:
// it answers with a map, none, or a damaged one, its clusters lie on the
// medium and it marks none past them, and the walk ends.

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "fuzz/fuzz_input.h"
#include "platform/allocation_maps/allocation_map.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace platform = frambit::platform;
  frambit::fuzz::SparseImage medium({data, size});
  const platform::maps::Region region(medium, 0, medium.Size());
  const auto map = platform::maps::FRAMBIT_FUZZ_MAP(region);
  if (!map) return 0;
  const platform::ClusterGeometry layout = map->Layout();
  FUZZ_CHECK(layout.clusterCount >= 0);
  if (layout.clusterCount > 0) {
    const std::int64_t clusterBytes = layout.ClusterBytes();
    FUZZ_CHECK(clusterBytes > 0 && layout.clusterZeroOffsetBytes >= 0);
    FUZZ_CHECK(layout.clusterZeroOffsetBytes <= region.Length());
    FUZZ_CHECK(layout.clusterCount <= (region.Length() - layout.clusterZeroOffsetBytes) / clusterBytes);
  }
  std::array<std::uint8_t, platform::kBitmapPieceClusters / 8> used{};
  for (std::int64_t first = 0; first < layout.clusterCount; first += platform::kBitmapPieceClusters) {
    used.fill(0);
    const std::int64_t count = std::min(platform::kBitmapPieceClusters, layout.clusterCount - first);
    if (!map->ReadUsage(first, count, used)) break;
    // Nothing past the volume's last cluster is marked.
    for (std::int64_t i = count; i < platform::kBitmapPieceClusters; ++i)
      FUZZ_CHECK(!platform::maps::IsMarked(used, i));
  }
  return 0;
}
