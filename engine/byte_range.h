#pragma once

#include <cstdint>

namespace frambit {

// A stretch of the target: what a scan reads, what a recovered file came
// from, what could not be read.
struct ByteRange {
  std::int64_t offsetBytes = 0;
  std::int64_t lengthBytes = 0;
  std::int64_t EndBytes() const { return offsetBytes + lengthBytes; }
  bool operator==(const ByteRange&) const = default;
};

}  // namespace frambit
