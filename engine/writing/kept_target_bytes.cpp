/*
 * Keeps the target bytes around each chunk header while the scan passes, and serves later reads
 * from them. Scanned holds the newest scanned bytes in recent_, and TakeHits turns each hit into a
 * wanted range ending at keepTo_. KeepRecentTo then moves what recent_ still holds of that range
 * through pending_ into the scratch file, advancing decidedTo_. decidedTo_ only grows, so extents
 * are appended in target order and ReadAt can binary-search them.
 */
#include "engine/writing/kept_target_bytes.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace frambit {
namespace {
// Kept bytes go to the scratch file in pieces of about this size.
constexpr std::size_t kFlushBytes = std::size_t{8} << 20;
constexpr std::int64_t kChunkHeaderBytes = 8;
}  // namespace

// target_ is declared before targetSize_, so it already holds the stream when Size() is called
// here.
KeptTargetBytes::KeptTargetBytes(SessionOutput& output, KeepAround keep, std::unique_ptr<platform::InputStream> target)
    : output_(output), keep_(std::move(keep)), target_(std::move(target)), targetSize_(target_->Size()) {}

void KeptTargetBytes::Scanned(const HitList& hits, const ScannedBlock& block) {
  const std::int64_t recentEnd = recentStart_ + static_cast<std::int64_t>(recent_.size() - recentHead_);
  if (block.offsetBytes != recentEnd) {
    // The scan skipped bytes: nothing before them is at hand any more.
    KeepRecentTo(recentEnd);
    recent_.clear();
    recentHead_ = 0;
    recentStart_ = block.offsetBytes;
    decidedTo_ = std::max(decidedTo_, block.offsetBytes);
  }
  recent_.insert(recent_.end(), block.bytes.begin(), block.bytes.end());
  const std::int64_t readEnd = block.offsetBytes + static_cast<std::int64_t>(block.bytes.size());
  TakeHits(hits, block.hitsKnownBelow, readEnd);

  // Headers still to be found begin at knownBelow or later: their margins
  // reach back no further than this.
  const std::int64_t needed = std::max(decidedTo_, block.hitsKnownBelow - keep_.beforeBytes);
  if (needed > recentStart_) {
    recentHead_ += static_cast<std::size_t>(std::min(needed, readEnd) - recentStart_);
    recentStart_ = std::min(needed, readEnd);
    // The front is erased only once the dropped part is at least as large as what remains, which
    // keeps the erase cost amortized per byte.
    if (recentHead_ >= recent_.size() - recentHead_) {
      recent_.erase(recent_.begin(), recent_.begin() + static_cast<std::ptrdiff_t>(recentHead_));
      recentHead_ = 0;
    }
  }
}

void KeptTargetBytes::Finish(const HitList& hits) {
  const std::int64_t readEnd = recentStart_ + static_cast<std::int64_t>(recent_.size() - recentHead_);
  TakeHits(hits, readEnd, readEnd);
  recent_.clear();
  recentHead_ = 0;
  Flush();
}

void KeptTargetBytes::TakeHits(const HitList& hits, std::int64_t knownBelow, std::int64_t readEnd) {
  for (; hitsTaken_ < hits.size() && hits[hitsTaken_].offset < knownBelow; ++hitsTaken_) {
    const FragmentHit& hit = hits[hitsTaken_];
    // The claimed size is the hit's length less the 8 header bytes, in 32-bit arithmetic. A hit at
    // 1000 with length 108 claims 100; if believedBytes allows 100 or more and afterBytes is 16,
    // the wanted range reaches 1000 + 8 + 100 + 16 = 1124.
    const std::int64_t claimed = static_cast<std::uint32_t>(hit.length) - std::uint32_t{8};
    const std::int64_t to = hit.offset + kChunkHeaderBytes +
                            std::min(claimed, keep_.believedBytes(hit.identifier)) + keep_.afterBytes;
    if (hit.offset > keepTo_) {
      // Nothing kept reaches this header: the bytes before it may be the
      // rest of a frame cut apart, and those between are given up.
      KeepRecentTo(std::min(keepTo_, readEnd));
      // Bytes from decidedTo_ up to beforeBytes before the header are given up. The margin in
      // front of the header is kept by the KeepRecentTo below, as far as recent_ still holds it.
      decidedTo_ = std::max(decidedTo_, hit.offset - keep_.beforeBytes);
    }
    keepTo_ = std::max(keepTo_, to);
    KeepRecentTo(std::min(keepTo_, readEnd));
  }
  KeepRecentTo(std::min(keepTo_, readEnd));
}

void KeptTargetBytes::KeepRecentTo(std::int64_t to) {
  const std::int64_t recentEnd = recentStart_ + static_cast<std::int64_t>(recent_.size() - recentHead_);
  const std::int64_t from = std::max(decidedTo_, recentStart_);
  to = std::min(to, recentEnd);
  if (from >= to) return;
  Keep(from, std::span(recent_).subspan(recentHead_ + static_cast<std::size_t>(from - recentStart_),
                                        static_cast<std::size_t>(to - from)));
  decidedTo_ = to;
}

void KeptTargetBytes::Keep(std::int64_t offset, std::span<const std::byte> bytes) {
  if (bytes.empty()) return;
  const auto length = static_cast<std::int64_t>(bytes.size());
  // A range that continues the last extent in the target grows that extent, so blocks read one
  // after another form one extent.
  if (!extents_.empty() && extents_.back().targetOffset + extents_.back().length == offset) {
    extents_.back().length += length;
  } else {
    // keptBytes_ counts every byte already in pending_ and the scratch file, so it is this
    // extent's offset in that file.
    extents_.push_back({offset, length, keptBytes_});
  }
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  keptBytes_ += length;
  if (pending_.size() >= kFlushBytes) Flush();
}

void KeptTargetBytes::Flush() {
  if (pending_.empty()) return;
  // The scratch file is made on the first flush, so a scan that keeps nothing creates none.
  if (!scratch_) scratch_ = output_.CreateScratch();
  scratch_->Append(pending_);
  pending_.clear();
}

platform::ReadOutcome KeptTargetBytes::ReadAt(std::int64_t offsetBytes, std::span<std::byte> out) {
  Flush();
  const std::int64_t end = std::min(offsetBytes + static_cast<std::int64_t>(out.size()), targetSize_);
  std::int64_t at = offsetBytes;
  while (at < end) {
    // The first extent that ends past `at`.
    auto extent = std::upper_bound(extents_.begin(), extents_.end(), at,
                                   [](std::int64_t offset, const Extent& e) { return offset < e.targetOffset + e.length; });
    std::span<std::byte> into = out.subspan(static_cast<std::size_t>(at - offsetBytes));
    if (extent != extents_.end() && extent->targetOffset <= at) {
      const std::int64_t length = std::min(end, extent->targetOffset + extent->length) - at;
      scratch_->ReadAt(extent->fileOffset + (at - extent->targetOffset), into.first(static_cast<std::size_t>(length)));
      at += length;
      continue;
    }
    // Bytes that no extent covers are read from the target up to the next extent. A short read
    // ends the call with the count so far and its error code.
    const std::int64_t gapEnd = extent == extents_.end() ? end : std::min(end, extent->targetOffset);
    const platform::ReadOutcome got = target_->ReadAt(at, into.first(static_cast<std::size_t>(gapEnd - at)));
    targetBytesRead_ += static_cast<std::int64_t>(got.bytesRead);
    at += static_cast<std::int64_t>(got.bytesRead);
    if (at < gapEnd) return {static_cast<std::size_t>(at - offsetBytes), got.errorCode};
  }
  // A read that starts at or past the target's end returns 0 bytes.
  return {static_cast<std::size_t>(std::max<std::int64_t>(0, end - offsetBytes)), 0};
}

}  // namespace frambit
