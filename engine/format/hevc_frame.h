#pragma once

#include <cstddef>
#include <span>

namespace frambit {

// H.265 (HEVC) NAL unit types: below 32 a picture's slices, 16 to 23 of a
// picture a decoder can begin with (IRAP); 32 to 34 the parameter sets a
// decoder needs before it.
inline constexpr unsigned kHevcFirstIrap = 16;
inline constexpr unsigned kHevcLastIrap = 23;
inline constexpr unsigned kHevcFirstNonPicture = 32;
inline constexpr unsigned kHevcVps = 32;
inline constexpr unsigned kHevcSps = 33;
inline constexpr unsigned kHevcPps = 34;

// nal_unit_type: the six bits behind the forbidden bit of the two-byte
// unit header. The unit is not empty.
inline unsigned HevcUnitType(std::span<const std::byte> unit) { return (std::to_integer<unsigned>(unit[0]) >> 1) & 0x3F; }

}  // namespace frambit
