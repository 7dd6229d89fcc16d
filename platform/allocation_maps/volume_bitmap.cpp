#include "platform/volume_bitmap.h"

#include <algorithm>

#include "platform/allocation_maps/allocation_map.h"

namespace frambit::platform {
namespace {

class MapVolumeBitmap final : public VolumeBitmap {
 public:
  MapVolumeBitmap(std::unique_ptr<InputStream> target, std::unique_ptr<maps::AllocationMap> map)
      : target_(std::move(target)), map_(std::move(map)) {}

  ClusterGeometry Geometry() override { return map_->Layout(); }

  std::int32_t GetVolumeBitmap(std::int64_t startingCluster, VolumeBitmapReply& reply) override {
    const std::int64_t total = map_->Layout().clusterCount;
    // Replies begin on a whole bitmap byte.
    const std::int64_t start = startingCluster - startingCluster % 8;
    if (startingCluster < 0 || start > total || (start == total && total > 0)) return kStatusInvalidParameter;
    const std::int64_t count = std::min(total - start, kBitmapPieceClusters);
    reply.bitmap.fill(0);
    if (!map_->ReadUsage(start, count, reply.bitmap)) return kStatusDiskCorruptError;
    reply.startingCluster = start;
    reply.clustersToEnd = total - start;
    return total - start > kBitmapPieceClusters ? kStatusBufferOverflow : kStatusSuccess;
  }

  std::optional<std::int64_t> NextClusterInChain(std::int64_t cluster) override {
    if (cluster < 0 || cluster >= map_->Layout().clusterCount) return std::nullopt;
    return map_->NextClusterInChain(cluster);
  }

 private:
  std::unique_ptr<InputStream> target_;
  std::unique_ptr<maps::AllocationMap> map_;
};

}  // namespace

std::unique_ptr<VolumeBitmap> ReadVolumeBitmap(std::unique_ptr<InputStream> target) {
  const maps::Region whole(*target, 0, target->Size());
  // A boot sector can look like a partition table and the other way round:
  // a readable file system wins, then a partition table, then a damaged
  // file system, whose requests fail.
  auto map = maps::OpenFileSystemMap(whole);
  if (!map || !map->ReadUsage(0, 0, {})) {
    if (auto disk = maps::OpenPartitionedDiskMap(whole)) map = std::move(disk);
  }
  if (!map) return nullptr;
  return std::make_unique<MapVolumeBitmap>(std::move(target), std::move(map));
}

}  // namespace frambit::platform
