#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace frambit {

// What an MPEG-4 Part 2 video object layer header says about the camera.
struct Mpeg4Vol {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t timeIncrementResolution = 0;
  bool operator==(const Mpeg4Vol&) const = default;
};

// The first video object layer header in bytes (a frame that begins a
// stream, or a sample's extradata); nullopt when there is none that parses
// or its layer is not rectangular.
std::optional<Mpeg4Vol> FindMpeg4Vol(std::span<const std::byte> bytes);

// Whether bytes can be a stretch of one MPEG-4 Part 2 frame: every
// byte-aligned start code names a header a frame may hold (visual object
// sequence, object, layer, group of VOPs, VOP, user data). fromStart: the
// stretch begins at the frame's first byte, a start code.
bool Mpeg4StretchFits(std::span<const std::byte> bytes, bool fromStart);

// Whether a frame beginning with these bytes holds a VOP start code: the
// mark of MPEG-4 Part 2 video.
bool HoldsMpeg4Vop(std::span<const std::byte> start);

}  // namespace frambit
