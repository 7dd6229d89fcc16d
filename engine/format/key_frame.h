#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace frambit {

// How a video stream's frames tell whether a player can start decoding at
// them.
enum class FrameCoding {
  IntraOnly,   // MJPEG, raw, DV and other intra-only codecs: every frame
  Mpeg4Part2,  // the first VOP's vop_coding_type
  MsMpeg4,     // MS-MPEG-4 v2 and v3 (DIV3, MP43): the picture type in the frame header's first bits
  H264,        // an IDR slice
  Hevc,        // an IRAP picture: NAL unit types 16 to 23
  Opaque,      // a codec we cannot read: no frame tells
};

// From the strh fccHandler and the strf biCompression.
FrameCoding CodingOf(std::uint32_t handler, std::uint32_t compression);

// False for a codec whose key frames we cannot find: a file of it marks
// only its first frame, and a seek in it lands on a frame that may show
// damage until the codec's next key frame.
bool SeeksExactly(FrameCoding coding);

// How many bytes from a frame's start IsKeyFrame wants to see; fewer do
// when the frame is shorter.
inline constexpr std::size_t kKeyFrameProbeBytes = 4096;

// Whether the frame that begins with start is a key frame. An empty frame
// (a dropped one) never is, except for intra-only coding. Opaque frames
// never are: the writer marks the first one itself.
bool IsKeyFrame(FrameCoding coding, std::span<const std::byte> start);

}  // namespace frambit
