/*
 * Holds the target bytes [Start(), End()): the newest in a vector read from head_ on, and the
 * older ones, after Spill, in a scratch file whose offsets are counted from scratchBase_. Append
 * grows the window at End() and DropBefore shrinks it from the front. Visit and Read serve a held
 * range by reading its spilled part in pieces of at most kReadBackPieceBytes and its memory part
 * as one span.
 */
#include "engine/writing/tentative_bytes.h"

#include <algorithm>
#include <cstring>

namespace frambit {
namespace {
// The size of the buffer Visit reads spilled bytes through, and the longest spilled rest
// DropBefore brings back into memory.
constexpr std::int64_t kReadBackPieceBytes = 1 << 20;
}

void TentativeBytes::Restart(std::int64_t offset) {
  start_ = offset;
  spilledEnd_ = offset;
  memory_.clear();
  head_ = 0;
  if (scratch_ && scratch_->Size() > 0) scratch_->Truncate(0);
}

void TentativeBytes::Append(std::span<const std::byte> bytes) {
  // The bytes before head_ are gone; moving the rest to the front once they
  // outweigh it keeps appending amortized linear.
  if (head_ > 0 && head_ >= memory_.size() - head_) {
    memory_.erase(memory_.begin(), memory_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  memory_.insert(memory_.end(), bytes.begin(), bytes.end());
}

void TentativeBytes::Append(std::int64_t offset, std::span<const std::byte> bytes, std::int64_t keepFrom) {
  const std::int64_t end = offset + static_cast<std::int64_t>(bytes.size());
  keepFrom = std::min(keepFrom, end);
  // Starts over when nothing held before offset is kept, or when the bytes leave a gap after
  // End(). With [100,200) held, Append(300, 50 bytes, 320) restarts at 320 and keeps the last 30
  // bytes, while Append(200, 50 bytes, 150) drops [100,150) and then holds [150,250).
  if (keepFrom >= offset || offset != End()) {
    Restart(std::max(keepFrom, offset));
    Append(bytes.subspan(static_cast<std::size_t>(Start() - offset)));
    return;
  }
  DropBefore(keepFrom);
  Append(bytes);
}

void TentativeBytes::DropBefore(std::int64_t offset) {
  offset = std::min(std::max(offset, start_), End());
  if (offset < spilledEnd_ && spilledEnd_ - offset <= kReadBackPieceBytes) {
    // A short spilled rest comes back into memory, so the scratch file can
    // start over instead of growing behind a dead front.
    std::vector<std::byte> rest(static_cast<std::size_t>(spilledEnd_ - offset));
    scratch_->ReadAt(offset - scratchBase_, rest);
    memory_.erase(memory_.begin(), memory_.begin() + static_cast<std::ptrdiff_t>(head_));
    memory_.insert(memory_.begin(), rest.begin(), rest.end());
    head_ = 0;
    spilledEnd_ = offset;
  }
  start_ = offset;
  // Also reached right after a read-back, since offset then equals spilledEnd_, so the scratch
  // file is emptied. A spilled rest longer than a piece only moves start_, and the scratch file
  // keeps its dead front.
  if (offset >= spilledEnd_) {
    head_ += static_cast<std::size_t>(offset - spilledEnd_);
    spilledEnd_ = offset;
    if (scratch_ && scratch_->Size() > 0) scratch_->Truncate(0);
  }
  if (head_ == memory_.size()) {
    memory_.clear();
    head_ = 0;
  }
}

void TentativeBytes::Visit(std::int64_t from, std::int64_t to, const Visitor& visit) {
  from = std::max(from, start_);
  to = std::min(to, End());
  if (from < spilledEnd_ && from < to) {
    std::vector<std::byte> piece(static_cast<std::size_t>(std::min(kReadBackPieceBytes, spilledEnd_ - from)));
    for (std::int64_t at = from; at < std::min(to, spilledEnd_);) {
      const auto length = static_cast<std::size_t>(std::min<std::int64_t>(
          static_cast<std::int64_t>(piece.size()), std::min(to, spilledEnd_) - at));
      scratch_->ReadAt(at - scratchBase_, {piece.data(), length});
      visit(at, {piece.data(), length});
      at += static_cast<std::int64_t>(length);
    }
    from = spilledEnd_;
  }
  if (from < to) {
    const std::size_t index = head_ + static_cast<std::size_t>(from - spilledEnd_);
    visit(from, {memory_.data() + index, static_cast<std::size_t>(to - from)});
  }
}

bool TentativeBytes::Read(std::int64_t offset, std::span<std::byte> out) {
  const auto length = static_cast<std::int64_t>(out.size());
  if (offset < start_ || offset > End() - length) return false;
  Visit(offset, offset + length, [&](std::int64_t at, std::span<const std::byte> bytes) {
    std::memcpy(out.data() + (at - offset), bytes.data(), bytes.size());
  });
  return true;
}

void TentativeBytes::Spill() {
  if (MemoryBytes() == 0) return;
  if (!scratch_) scratch_ = output_.CreateScratch();
  // An empty scratch file takes the first byte spilled into it as its base, so offsets in it begin
  // at zero again after each truncation.
  if (scratch_->Size() == 0) scratchBase_ = spilledEnd_;
  scratch_->WriteAt(spilledEnd_ - scratchBase_, {memory_.data() + head_, MemoryBytes()});
  spilledEnd_ = End();
  memory_.clear();
  head_ = 0;
}

}  // namespace frambit
