#pragma once

#include <cstddef>
#include <span>

namespace frambit {

// The byte at i as a number: what bitstream parsers compare with marker and
// header values. The caller guarantees i < bytes.size().
inline unsigned ByteAt(std::span<const std::byte> bytes, std::size_t i) { return std::to_integer<unsigned>(bytes[i]); }

}  // namespace frambit
