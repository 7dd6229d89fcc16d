/*
 * Reads byte ranges of a stream window, copies a file system's stored allocation bitmap into a
 * caller's bit buffer, and picks a map for a region. CopyStoredBitmap asks a locator where each
 * stretch of the bitmap lies and reads it through Region::ReadBytes. A file system whose
 * structures cannot be used is represented by Damaged, whose requests fail.
 */
#include "platform/allocation_maps/allocation_map.h"

#include <algorithm>

namespace frambit::platform::maps {

bool Region::Read(std::int64_t at, std::span<std::byte> out) const {
  if (!Contains(at, static_cast<std::int64_t>(out.size()))) return false;
  const ReadOutcome outcome = stream_->ReadAt(offset_ + at, out);
  // A short read, whether from end of stream or an error, counts as failure.
  return outcome.bytesRead == out.size();
}

std::vector<std::byte> Region::ReadBytes(std::int64_t at, std::size_t bytes, bool& ok) const {
  std::vector<std::byte> out;
  ok = Contains(at, static_cast<std::int64_t>(bytes));
  // Out of range: ok is false, the vector stays empty and nothing is read.
  if (!ok) return out;
  out.resize(bytes);
  ok = Read(at, out);
  return out;
}

bool CopyStoredBitmap(const Region& region, std::int64_t first, std::int64_t count, std::span<std::uint8_t> used,
                      const BitmapLocator& locate) {
  // With count 0 no step runs and the result is true, so a zero-length call works as a probe.
  for (std::int64_t i = 0; i < count;) {
    const std::int64_t byteIndex = (first + i) / 8;
    BitmapPiece piece;
    if (!locate(byteIndex, piece) || piece.bytes <= 0) return false;
    // Only the bytes still needed are read. For first 10 and count 20, byteIndex is 1 and at most
    // (30+7)/8 - 1 = 3 bytes are read; end is min(20, 4*8 - 10) = 20.
    const std::int64_t bytes = std::min(piece.bytes, (first + count + 7) / 8 - byteIndex);
    const std::int64_t end = std::min(count, (byteIndex + bytes) * 8 - first);
    if (piece.offsetBytes < 0) {
      // A sparse piece leaves its bits unmarked, so they read as free.
      i = end;
      continue;
    }
    bool ok = false;
    const std::vector<std::byte> stored = region.ReadBytes(piece.offsetBytes, static_cast<std::size_t>(bytes), ok);
    if (!ok) return false;
    for (; i < end; ++i) {
      const std::int64_t bit = first + i - byteIndex * 8;
      if ((std::to_integer<unsigned>(stored[static_cast<std::size_t>(bit / 8)]) >> (bit % 8) & 1u) != 0) MarkUsed(used, i);
    }
  }
  return true;
}

namespace {

class Damaged final : public AllocationMap {
 public:
  Damaged(std::uint32_t bytesPerSector, std::uint32_t sectorsPerCluster)
      : bytesPerSector_(bytesPerSector), sectorsPerCluster_(sectorsPerCluster) {}
  ClusterGeometry Layout() const override { return {sectorsPerCluster_, bytesPerSector_, 0, 0}; }
  // This fails even a zero-length probe, so callers can tell a damaged map from a readable one.
  bool ReadUsage(std::int64_t, std::int64_t, std::span<std::uint8_t>) override { return false; }

 private:
  std::uint32_t bytesPerSector_;
  std::uint32_t sectorsPerCluster_;
};

}  // namespace

std::unique_ptr<AllocationMap> DamagedMap(std::uint32_t bytesPerSector, std::uint32_t sectorsPerCluster) {
  return std::make_unique<Damaged>(bytesPerSector, sectorsPerCluster);
}

std::unique_ptr<AllocationMap> OpenFileSystemMap(const Region& region) {
  // The first opener to return any map, even a damaged one, ends the search.
  for (auto open : {OpenNtfsMap, OpenExfatMap, OpenFatMap, OpenExtMap}) {
    if (auto map = open(region)) return map;
  }
  return nullptr;
}

}  // namespace frambit::platform::maps
