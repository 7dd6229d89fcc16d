#pragma once

#include <cstddef>
#include <span>

namespace frambit {

// MPEG video (H.264 Annex B, MPEG-4 Part 2) marks its units with the start
// code 00 00 01. Returns the index just past the first start code at or
// after from; bytes.size() when there is none.
inline std::size_t AfterNextStartCode(std::span<const std::byte> bytes, std::size_t from) {
  for (std::size_t i = from; i + 3 <= bytes.size(); ++i)
    if (bytes[i] == std::byte{0} && bytes[i + 1] == std::byte{0} && bytes[i + 2] == std::byte{1}) return i + 3;
  return bytes.size();
}

}  // namespace frambit
