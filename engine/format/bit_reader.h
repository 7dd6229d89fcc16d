#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace frambit {

// Reads a bitstream most significant bit first, as H.264 and MPEG-4 Part 2
// headers are written. Reading past the end gives zeros and sets Overrun(),
// so a parser checks once at the end instead of before every field.
class BitReader {
 public:
  explicit BitReader(std::span<const std::byte> bytes) : bytes_(bytes) {}

  std::uint32_t Bits(int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 1 | Bit();
    return value;
  }

  std::uint32_t Bit() {
    if (position_ >= bytes_.size() * 8) {
      overrun_ = true;
      return 0;
    }
    const auto byte = std::to_integer<std::uint32_t>(bytes_[position_ / 8]);
    const std::uint32_t bit = byte >> (7 - position_ % 8) & 1u;
    ++position_;
    return bit;
  }

  // An unsigned Exp-Golomb code, ue(v). Codes longer than 32 bits are
  // garbage in every header we read: they overrun.
  std::uint32_t UnsignedGolomb() {
    int zeros = 0;
    while (Bit() == 0) {
      if (++zeros > 31 || overrun_) {
        overrun_ = true;
        return 0;
      }
    }
    return (std::uint32_t{1} << zeros) - 1 + Bits(zeros);
  }

  std::int32_t SignedGolomb() {
    const std::uint32_t code = UnsignedGolomb();
    return code % 2 == 1 ? static_cast<std::int32_t>(code / 2 + 1) : -static_cast<std::int32_t>(code / 2);
  }

  void Skip(int count) {
    for (int i = 0; i < count; ++i) Bit();
  }

  bool Overrun() const { return overrun_; }

 private:
  std::span<const std::byte> bytes_;
  std::size_t position_ = 0;
  bool overrun_ = false;
};

}  // namespace frambit
