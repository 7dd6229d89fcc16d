#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace frambit {

inline constexpr std::uint32_t kIdx1EntryBytes = 16;
inline constexpr std::uint32_t kIdx1KeyFrame = 0x10;  // AVIIF_KEYFRAME

// One entry of an AVI 1.0 index.
struct Idx1Entry {
  std::uint32_t identifier = 0;
  std::uint32_t flags = 0;
  std::uint32_t offset = 0;  // of the chunk's header: from the "movi" tag, or from the file's start
  std::uint32_t size = 0;    // of the chunk's data; 0 for a dropped frame
};

// The entries of an idx1 chunk's data; a partial entry at the end is left out.
std::vector<Idx1Entry> ParseIdx1(std::span<const std::byte> data);

}  // namespace frambit
