// exFAT: the allocation bitmap is a file named by an entry of the root
// directory; bit i describes cluster i + 2, the first of the cluster heap.
#include <algorithm>
#include <array>

#include "platform/allocation_maps/allocation_map.h"

namespace frambit::platform::maps {
namespace {

constexpr std::uint32_t kEndOfChain = 0xFFFFFFFF;

struct HeapLayout {
  std::int64_t fatOffset = 0;
  std::int64_t heapOffset = 0;
  std::int64_t clusterBytes = 0;
  std::uint32_t clusters = 0;
};

// A directory holds at most 256 MiB of entries.
constexpr std::int64_t kMaxDirectoryBytes = std::int64_t{256} << 20;
// Directory entries are read in pieces of at most this many bytes.
constexpr std::int64_t kDirectoryPieceBytes = 4096;
constexpr std::int64_t kEntryBytes = 32;

// Follows a cluster chain through the table, one cluster at a time. A chain
// that leaves the heap, whose table entry cannot be read, that runs past its
// budget or that comes back to a cluster it passed is damaged: a table that
// loops would otherwise keep a walk going for ever. A loop is caught within
// a few times its length (Brent's method: the cluster at steps 1, 2, 4, 8,
// ... is kept, and each cluster after it compared with it).
class ChainWalk {
 public:
  ChainWalk(const Region& region, const HeapLayout& layout, std::uint32_t first, std::int64_t budget)
      : region_(region), layout_(layout), next_(first), budget_(budget) {}

  // The chain's next cluster; false at its end, or when it is damaged.
  bool Next(std::uint32_t& cluster) {
    if (next_ == kEndOfChain || damaged_) return false;
    if (next_ < 2 || next_ - 2 >= layout_.clusters || next_ == kept_ || budget_-- <= 0) {
      damaged_ = true;
      return false;
    }
    if (++sinceKept_ == keepEvery_) {
      kept_ = next_;
      keepEvery_ *= 2;
      sinceKept_ = 0;
    }
    cluster = next_;
    std::array<std::byte, 4> entry{};
    if (!region_.Read(layout_.fatOffset + std::int64_t{cluster} * 4, entry)) {
      damaged_ = true;
      return false;
    }
    next_ = Le32(entry, 0);
    return true;
  }
  bool Damaged() const { return damaged_; }

 private:
  const Region& region_;
  const HeapLayout& layout_;
  std::uint32_t next_;
  std::int64_t budget_;
  bool damaged_ = false;
  std::uint32_t kept_ = kEndOfChain;
  std::int64_t keepEvery_ = 1;
  std::int64_t sinceKept_ = 0;
};

class ExfatMap final : public AllocationMap {
 public:
  ExfatMap(const Region& region, HeapLayout layout, std::vector<std::uint32_t> bitmapChain, std::uint32_t bytesPerSector)
      : region_(region), layout_(layout), bitmapChain_(std::move(bitmapChain)), bytesPerSector_(bytesPerSector) {}

  ClusterGeometry Layout() const override {
    return {static_cast<std::uint32_t>(layout_.clusterBytes / bytesPerSector_), bytesPerSector_, layout_.clusters,
            layout_.heapOffset};
  }

  bool ReadUsage(std::int64_t first, std::int64_t count, std::span<std::uint8_t> used) override {
    return CopyStoredBitmap(region_, first, count, used, [this](std::int64_t byteIndex, BitmapPiece& piece) {
      const auto chainIndex = static_cast<std::size_t>(byteIndex / layout_.clusterBytes);
      if (chainIndex >= bitmapChain_.size()) return false;
      const std::int64_t inCluster = byteIndex % layout_.clusterBytes;
      piece = {layout_.heapOffset + std::int64_t{bitmapChain_[chainIndex] - 2} * layout_.clusterBytes + inCluster,
               layout_.clusterBytes - inCluster};
      return true;
    });
  }

 private:
  Region region_;
  HeapLayout layout_;
  std::vector<std::uint32_t> bitmapChain_;
  std::uint32_t bytesPerSector_;
};

}  // namespace

std::unique_ptr<AllocationMap> OpenExfatMap(const Region& region) {
  std::array<std::byte, 512> boot{};
  if (!region.Read(0, boot)) return nullptr;
  if (!HasSignature(boot, 3, "EXFAT   ")) return nullptr;
  const unsigned sectorShift = std::to_integer<unsigned>(boot[108]);
  const unsigned clusterShift = std::to_integer<unsigned>(boot[109]);
  if (sectorShift < 9 || sectorShift > 12 || clusterShift > 25 - sectorShift) return nullptr;
  const std::uint32_t bytesPerSector = 1u << sectorShift;
  const std::uint32_t sectorsPerCluster = 1u << clusterShift;
  HeapLayout layout;
  layout.fatOffset = std::int64_t{Le32(boot, 80)} << sectorShift;
  layout.heapOffset = std::int64_t{Le32(boot, 88)} << sectorShift;
  layout.clusterBytes = std::int64_t{1} << (sectorShift + clusterShift);
  layout.clusters = Le32(boot, 92);
  const std::uint32_t rootCluster = Le32(boot, 96);
  const std::int64_t fatBytes = std::int64_t{Le32(boot, 84)} << sectorShift;
  if (layout.clusters > 0xFFFFFFF5u || fatBytes < (std::int64_t{layout.clusters} + 2) * 4 ||
      !region.Contains(layout.fatOffset, fatBytes) ||
      !region.Contains(layout.heapOffset, std::int64_t{layout.clusters} * layout.clusterBytes))
    return DamagedMap(bytesPerSector, sectorsPerCluster);

  // The root directory holds the bitmap's entry (type 0x81); an entry of
  // type 0 ends the directory.
  const std::int64_t needBytes = (std::int64_t{layout.clusters} + 7) / 8;
  const std::int64_t needClusters = (needBytes + layout.clusterBytes - 1) / layout.clusterBytes;
  const std::int64_t pieceBytes = std::min(layout.clusterBytes, kDirectoryPieceBytes);
  std::vector<std::byte> piece(static_cast<std::size_t>(pieceBytes));
  ChainWalk directory(region, layout, rootCluster, std::max<std::int64_t>(1, kMaxDirectoryBytes / layout.clusterBytes));
  for (std::uint32_t cluster = 0; directory.Next(cluster);) {
    const std::int64_t clusterAt = layout.heapOffset + std::int64_t{cluster - 2} * layout.clusterBytes;
    for (std::int64_t pieceAt = 0; pieceAt < layout.clusterBytes; pieceAt += pieceBytes) {
      if (!region.Read(clusterAt + pieceAt, piece)) return DamagedMap(bytesPerSector, sectorsPerCluster);
      for (std::size_t at = 0; at < piece.size(); at += kEntryBytes) {
        const std::span<const std::byte> entry = std::span<const std::byte>(piece).subspan(at, kEntryBytes);
        const auto type = std::to_integer<std::uint8_t>(entry[0]);
        if (type == 0x00) return DamagedMap(bytesPerSector, sectorsPerCluster);  // the end, and no bitmap
        if (type != 0x81) continue;
        std::vector<std::uint32_t> bitmapChain;
        ChainWalk bitmap(region, layout, Le32(entry, 20), needClusters);
        // The chain may run on past what the bitmap needs.
        for (std::uint32_t bitmapCluster = 0;
             static_cast<std::int64_t>(bitmapChain.size()) < needClusters && bitmap.Next(bitmapCluster);)
          bitmapChain.push_back(bitmapCluster);
        if (Le64(entry, 24) < static_cast<std::uint64_t>(needBytes) || bitmap.Damaged() ||
            static_cast<std::int64_t>(bitmapChain.size()) < needClusters)
          return DamagedMap(bytesPerSector, sectorsPerCluster);
        return std::make_unique<ExfatMap>(region, layout, std::move(bitmapChain), bytesPerSector);
      }
    }
  }
  return DamagedMap(bytesPerSector, sectorsPerCluster);
}

}  // namespace frambit::platform::maps
