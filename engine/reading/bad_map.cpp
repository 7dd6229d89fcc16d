/*
 * Turns scan results into text: a capped list of unreadable ranges for a person, and a GNU
 * ddrescue mapfile. The mapfile comes from painting the scanned, unreadable and skipped ranges, in
 * that order, onto a map of stretch starts, so each later layer overrides the earlier ones, then
 * joining alike neighbours into blocks.
 */
#include "engine/reading/bad_map.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <map>

#include "engine/texts.h"

namespace frambit {

std::string UnreadableRangesText(std::span<const ByteRange> unreadable, std::size_t most, std::string_view lineBreak) {
  std::string text;
  const std::size_t shown = std::min(most, unreadable.size());
  for (std::size_t i = 0; i < shown; ++i) {
    const ByteRange& range = unreadable[i];
    // The second number is the last byte, inclusive: offset 512 with length 512 shows 512, 1023,
    // 512.
    text += fmt::format(texts::kUnreadableRange, range.offsetBytes, range.EndBytes() - 1, range.lengthBytes);
    text += lineBreak;
  }
  if (shown < unreadable.size()) {
    text += fmt::format(texts::kMoreUnreadableRanges, unreadable.size() - shown);
    text += lineBreak;
  }
  return text;
}

namespace {

// The status of every byte of [0, size): each key starts a stretch that
// lasts to the next key.
class StatusPainter {
 public:
  // Key 0 always holds a status, so At finds a stretch at or before any offset.
  StatusPainter(std::int64_t size, char status) : size_(size) { stretches_[0] = status; }

  void Paint(const ByteRange& range, char status) {
    const std::int64_t from = std::clamp<std::int64_t>(range.offsetBytes, 0, size_);
    const std::int64_t to = std::clamp<std::int64_t>(range.EndBytes(), 0, size_);
    if (to <= from) return;
    // Read before the erase, so the stretch that ran on past the range resumes at `to`: painting
    // [10, 20) '+' over {0:'?'} with size 100 gives {0:'?', 10:'+', 20:'?'}.
    const char after = At(to);
    stretches_.erase(stretches_.lower_bound(from), stretches_.lower_bound(to));
    stretches_[from] = status;
    // No key is needed at size_: ForEach ends the last stretch there.
    if (to < size_ && !stretches_.contains(to)) stretches_[to] = after;
  }

  // Calls emit(offset, length, status) for each stretch, alike neighbours joined.
  template <typename Emit>
  void ForEach(Emit emit) const {
    auto it = stretches_.begin();
    while (it != stretches_.end()) {
      auto next = std::next(it);
      while (next != stretches_.end() && next->second == it->second) ++next;
      const std::int64_t end = next == stretches_.end() ? size_ : next->first;
      if (end > it->first) emit(it->first, end - it->first, it->second);
      it = next;
    }
  }

 private:
  // upper_bound then prev finds the last key at or before offset.
  char At(std::int64_t offset) const { return std::prev(stretches_.upper_bound(offset))->second; }

  std::int64_t size_;
  std::map<std::int64_t, char> stretches_;
};

}  // namespace

std::string DdrescueMapfile(std::int64_t targetBytes, std::span<const ByteRange> scanned,
                            std::span<const ByteRange> unreadable, std::span<const ByteRange> skipped) {
  constexpr char kNotTried = '?';
  constexpr char kFinished = '+';
  constexpr char kBadSector = '-';
  StatusPainter map(targetBytes, kNotTried);
  for (const ByteRange& range : scanned) map.Paint(range, kFinished);
  for (const ByteRange& range : unreadable) map.Paint(range, kBadSector);
  for (const ByteRange& range : skipped) map.Paint(range, kNotTried);
  bool finished = true;
  std::string blocks;
  map.ForEach([&](std::int64_t offset, std::int64_t length, char status) {
    // The whole map counts as finished only when no '?' stretch is left.
    finished = finished && status != kNotTried;
    blocks += fmt::format("0x{:08X}  0x{:08X}  {}\n", offset, length, status);
  });
  // The current position is where the last scanned range ends, or 0 when nothing was scanned.
  const std::int64_t position = scanned.empty() ? 0 : scanned.back().EndBytes();
  return fmt::format(
      "# Mapfile. Written by frambit-cli: what its scan of the target could read.\n"
      "# current_pos  current_status  current_pass\n"
      "0x{:08X}     {}               1\n"
      "#      pos        size  status\n",
      position, finished ? kFinished : kNotTried) + blocks;
}

}  // namespace frambit
