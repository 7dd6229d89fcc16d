/*
 * Reads MPEG-4 Part 2 headers by walking byte-aligned 00 00 01 start codes and looking at the byte
 * after each one. FindMpeg4Vol passes the bytes after the first video object layer start code to
 * ParseVol. ParseVol reads that header's fields in order, through width and height, and checks
 * each marker bit. The other two functions only classify the start code values they meet.
 */
#include "engine/format/mpeg4_frame.h"

#include "engine/format/bit_reader.h"
#include "engine/format/byte_at.h"
#include "engine/format/start_code.h"

namespace frambit {
namespace {

constexpr unsigned kFirstVolStart = 0x20;
constexpr unsigned kLastVolStart = 0x2F;
constexpr unsigned kVopStart = 0xB6;
constexpr unsigned kRectangular = 0;

// Accepts 0x00 to 0x2F, 0xB0 to 0xB3, 0xB5 and 0xB6. A value such as 0x65 or 0xB7 means the bytes
// cannot be one frame.
bool FrameMayHoldStartCode(unsigned value) {
  return value <= kLastVolStart || (value >= 0xB0 && value <= 0xB3) || value == 0xB5 || value == kVopStart;
}

// A marker bit reading 0, a zero time resolution, a non-rectangular shape or a zero size rejects
// the header. Overrun catches a header cut off before its height.
std::optional<Mpeg4Vol> ParseVol(std::span<const std::byte> layer) {
  BitReader bits(layer);
  bits.Skip(1 + 8);  // random_accessible_vol, video_object_type_indication
  unsigned version = 1;
  if (bits.Bit()) {
    version = bits.Bits(4);
    bits.Skip(3);
  }
  if (bits.Bits(4) == 15) bits.Skip(16);  // extended pixel aspect ratio
  if (bits.Bit()) {
    bits.Skip(3);  // chroma_format, low_delay
    if (bits.Bit()) bits.Skip(15 + 1 + 15 + 1 + 15 + 1 + 3 + 11 + 1 + 15 + 1);
  }
  const unsigned shape = bits.Bits(2);
  if (shape == 3 && version != 1) bits.Skip(4);
  if (bits.Bit() != 1) return std::nullopt;
  Mpeg4Vol vol;
  vol.timeIncrementResolution = bits.Bits(16);
  if (bits.Bit() != 1 || vol.timeIncrementResolution == 0) return std::nullopt;
  if (bits.Bit()) {
    int incrementBits = 1;
    while ((std::uint32_t{1} << incrementBits) < vol.timeIncrementResolution) ++incrementBits;
    bits.Skip(incrementBits);
  }
  if (shape != kRectangular || bits.Bit() != 1) return std::nullopt;
  vol.width = bits.Bits(13);
  if (bits.Bit() != 1) return std::nullopt;
  vol.height = bits.Bits(13);
  if (bits.Bit() != 1 || bits.Overrun() || vol.width == 0 || vol.height == 0) return std::nullopt;
  return vol;
}

}  // namespace

std::optional<Mpeg4Vol> FindMpeg4Vol(std::span<const std::byte> bytes) {
  for (std::size_t at = AfterNextStartCode(bytes, 0); at < bytes.size(); at = AfterNextStartCode(bytes, at)) {
    const unsigned value = ByteAt(bytes, at);
    if (value >= kFirstVolStart && value <= kLastVolStart) return ParseVol(bytes.subspan(at + 1));
  }
  return std::nullopt;
}

bool Mpeg4StretchFits(std::span<const std::byte> bytes, bool fromStart) {
  // With fromStart, the first start code must end at index 3, so 00 00 01 B6 ... passes and 00 00
  // 00 01 B6 ... does not.
  if (fromStart && (bytes.size() < 4 || AfterNextStartCode(bytes, 0) != 3)) return false;
  for (std::size_t at = AfterNextStartCode(bytes, 0); at < bytes.size(); at = AfterNextStartCode(bytes, at))
    if (!FrameMayHoldStartCode(ByteAt(bytes, at))) return false;
  return true;
}

bool HoldsMpeg4Vop(std::span<const std::byte> start) {
  for (std::size_t at = AfterNextStartCode(start, 0); at < start.size(); at = AfterNextStartCode(start, at))
    if (ByteAt(start, at) == kVopStart) return true;
  return false;
}

}  // namespace frambit
