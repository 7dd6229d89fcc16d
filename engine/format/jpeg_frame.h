#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace frambit {

// What a JPEG frame's header says about the camera that wrote it.
struct JpegPicture {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint8_t components = 0;
  bool operator==(const JpegPicture&) const = default;
};

// The picture of a frame that begins with SOI, read from its frame header
// (SOFn); nullopt when the bytes do not begin a JPEG frame whose marker
// segments lead to a frame header within them.
std::optional<JpegPicture> ReadJpegPicture(std::span<const std::byte> start);

// Whether bytes can be a stretch of one JPEG frame: its marker segments
// well formed, its entropy-coded data holding no marker but restart markers
// in their cycle, and nothing a frame cannot hold in its middle (SOI, a
// second frame header, reserved markers). fromStart: the stretch begins at
// the frame's first byte (SOI); otherwise inside entropy-coded data.
// toEnd: the stretch reaches the frame's end, which is EOI followed by
// nothing but zero padding.
bool JpegStretchFits(std::span<const std::byte> bytes, bool fromStart, bool toEnd);

// Whether a slot holds a whole JPEG frame from its first byte: well formed
// up to an EOI inside the slot, whatever stale bytes follow it.
bool JpegFitsSlot(std::span<const std::byte> slot);

}  // namespace frambit
