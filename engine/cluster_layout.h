#pragma once

#include <cstdint>
#include <optional>

namespace frambit {

// What the medium's file system tells about where files lie, as far as its
// allocation map can be read: the cluster grid, which clusters are free,
// and where the file system keeps chains (FAT), the cluster that follows
// one in its file. A camera writes a file cluster by cluster, so a file
// cut into pieces is cut at cluster boundaries, and its next piece is the
// next cluster of its chain; a deleted file's chain is gone, and the
// allocator put its next piece in the next free cluster.
class ClusterLayout {
 public:
  virtual ~ClusterLayout() = default;

  // Clusters of ClusterBytes() begin at FirstClusterOffset() and every
  // ClusterBytes() after it; 0 bytes when no file system could be read.
  virtual std::int64_t ClusterBytes() const = 0;
  virtual std::int64_t FirstClusterOffset() const = 0;
  // Whether the cluster that holds offset is free; nullopt outside the
  // file system's clusters or without a map.
  virtual std::optional<bool> IsFree(std::int64_t offset) const = 0;
  // The offset of the first free cluster at or after the one that holds
  // offset; nullopt when there is none or no map.
  virtual std::optional<std::int64_t> NextFreeCluster(std::int64_t offset) const = 0;
  // The offset of the cluster that follows the one holding offset in its
  // file; nullopt where the file system does not say (no chains, a free
  // cluster, the file's last cluster).
  virtual std::optional<std::int64_t> NextClusterOfFile(std::int64_t offset) const = 0;
};

// A medium whose file system could not be read.
class UnknownClusterLayout final : public ClusterLayout {
 public:
  std::int64_t ClusterBytes() const override { return 0; }
  std::int64_t FirstClusterOffset() const override { return 0; }
  std::optional<bool> IsFree(std::int64_t) const override { return std::nullopt; }
  std::optional<std::int64_t> NextFreeCluster(std::int64_t) const override { return std::nullopt; }
  std::optional<std::int64_t> NextClusterOfFile(std::int64_t) const override { return std::nullopt; }
};

}  // namespace frambit
