/*
 * Loads a volume's whole allocation map into memory as a bit vector and answers cluster questions
 * in target byte offsets. It tells whether an offset lies in a free cluster, where the next free
 * cluster starts, and where a file's next cluster lies; the last goes through the bitmap, which
 * stays open. Any failure to open the volume, get a cluster size or read the map yields an unknown
 * layout instead.
 */
#include "engine/reading/volume_layout.h"

#include <algorithm>
#include <vector>

#include "engine/reading/u_defrag.h"

namespace frambit {
namespace {

// The whole map in memory: one bit a cluster, an eighth of a megabyte for a
// 32 GB card of 32 KiB clusters. Chains are asked of the file system only
// where a file may leave its cluster order.
class VolumeLayout final : public ClusterLayout {
 public:
  VolumeLayout(std::unique_ptr<platform::VolumeBitmap> bitmap, const platform::ClusterGeometry& geometry,
               std::vector<std::uint8_t> used, std::int64_t clusters)
      : bitmap_(std::move(bitmap)),
        clusterBytes_(geometry.ClusterBytes()),
        first_(geometry.clusterZeroOffsetBytes),
        used_(std::move(used)),
        clusters_(clusters) {}

  std::int64_t ClusterBytes() const override { return clusterBytes_; }
  std::int64_t FirstClusterOffset() const override { return first_; }

  // Returns nullopt for offsets outside the mapped clusters, which callers can tell apart from
  // false for a used cluster.
  std::optional<bool> IsFree(std::int64_t offset) const override {
    const std::optional<std::int64_t> cluster = ClusterAt(offset);
    if (!cluster) return std::nullopt;
    return !Used(*cluster);
  }

  // Returns the start of the first free cluster at or after the one holding offset, so a free
  // offset inside cluster c gives c's start, which lies below offset itself.
  std::optional<std::int64_t> NextFreeCluster(std::int64_t offset) const override {
    std::optional<std::int64_t> cluster = ClusterAt(offset);
    if (!cluster) return std::nullopt;
    for (std::int64_t c = *cluster; c < clusters_; ++c) {
      // Whole bytes of used clusters at a time.
      if (c % 8 == 0 && used_[static_cast<std::size_t>(c / 8)] == 0xFF) {
        // Together with the loop's ++c, this moves on to the first cluster of the next byte.
        c += 7;
        continue;
      }
      if (!Used(c)) return first_ + c * clusterBytes_;
    }
    return std::nullopt;
  }

  std::optional<std::int64_t> NextClusterOfFile(std::int64_t offset) const override {
    const std::optional<std::int64_t> cluster = ClusterAt(offset);
    if (!cluster || !Used(*cluster)) return std::nullopt;
    const std::optional<std::int64_t> next = bitmap_->NextClusterInChain(*cluster);
    // The chain's answer is dropped when it points outside the map.
    if (!next || *next < 0 || *next >= clusters_) return std::nullopt;
    return first_ + *next * clusterBytes_;
  }

 private:
  std::optional<std::int64_t> ClusterAt(std::int64_t offset) const {
    if (offset < first_) return std::nullopt;
    // For example, with first_ 4096, clusterBytes_ 32768 and offset 74096, (74096-4096)/32768
    // gives cluster 2.
    const std::int64_t cluster = (offset - first_) / clusterBytes_;
    if (cluster >= clusters_) return std::nullopt;
    return cluster;
  }
  bool Used(std::int64_t cluster) const { return (used_[static_cast<std::size_t>(cluster / 8)] >> (cluster % 8) & 1u) != 0; }

  std::unique_ptr<platform::VolumeBitmap> bitmap_;
  std::int64_t clusterBytes_;
  std::int64_t first_;
  std::vector<std::uint8_t> used_;
  std::int64_t clusters_;
};

}  // namespace

std::unique_ptr<ClusterLayout> ReadClusterLayout(const std::string& path, const platform::InputOpener& openInput) {
  OpenedVolume volume;
  if (OpenVolume(path, volume, openInput) != 0 || !volume.bitmap) return std::make_unique<UnknownClusterLayout>();
  const platform::ClusterGeometry geometry = volume.bitmap->Geometry();
  if (geometry.ClusterBytes() <= 0) return std::make_unique<UnknownClusterLayout>();
  std::vector<std::uint8_t> used;
  platform::VolumeBitmapReply reply;
  for (std::int64_t start = 0;;) {
    const std::int32_t status = volume.bitmap->GetVolumeBitmap(start, reply);
    if (status != platform::kStatusSuccess && status != platform::kStatusBufferOverflow)
      return std::make_unique<UnknownClusterLayout>();
    const std::int64_t covered = std::clamp<std::int64_t>(reply.clustersToEnd, 0, platform::kBitmapPieceClusters);
    // Grown to hold every cluster seen so far, rounded up to whole bytes; each reply's bytes land
    // at byte startingCluster/8.
    used.resize(static_cast<std::size_t>((reply.startingCluster + covered + 7) / 8));
    std::copy_n(reply.bitmap.begin(), (covered + 7) / 8, used.begin() + reply.startingCluster / 8);
    // A success or an empty reply ends the map. The cluster count is where the last reply stopped,
    // and bits past it in the last byte never decide an answer.
    if (status == platform::kStatusSuccess || covered == 0) {
      const std::int64_t clusters = reply.startingCluster + covered;
      return std::make_unique<VolumeLayout>(std::move(volume.bitmap), geometry, std::move(used), clusters);
    }
    start = reply.startingCluster + covered;
  }
}

}  // namespace frambit
