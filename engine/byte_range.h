#pragma once

#include <cstdint>
#include <vector>

namespace frambit {

// A stretch of the target: what a scan reads, what a recovered file came
// from, what could not be read.
struct ByteRange {
  std::int64_t offsetBytes = 0;
  std::int64_t lengthBytes = 0;
  std::int64_t EndBytes() const { return offsetBytes + lengthBytes; }
  bool operator==(const ByteRange&) const = default;
};

// Appends range to ranges kept in ascending order, joined with the last
// one where they touch, so a long bad area stays one entry.
inline void AppendJoined(std::vector<ByteRange>& ranges, ByteRange range) {
  if (range.lengthBytes <= 0) return;
  if (!ranges.empty() && ranges.back().EndBytes() == range.offsetBytes) {
    ranges.back().lengthBytes += range.lengthBytes;
  } else {
    ranges.push_back(range);
  }
}

}  // namespace frambit
