#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/format/avi_header.h"
#include "engine/format/h264_frame.h"
#include "engine/format/key_frame.h"

namespace frambit {

// The video bitstreams whose frames can be told apart by their first bytes.
enum class VideoBitstream {
  Unknown,      // raw, or a codec we cannot read
  Jpeg,         // MJPEG: each frame a JPEG image
  H264AnnexB,   // H.264 with start codes
  H264Lengths,  // H.264 with 32-bit unit lengths (avc1)
  Mpeg4Part2,   // MPEG-4 Part 2 (DivX, Xvid, FMP4 ...)
};

// What a video frame's first bytes show of the camera that wrote it.
struct FrameFacts {
  VideoBitstream bitstream = VideoBitstream::Unknown;
  std::uint32_t width = 0;  // 0 when the frame does not say
  std::uint32_t height = 0;
  unsigned profile = 0;     // H.264, from an SPS in the frame; 0 when none
  unsigned level = 0;
  bool operator==(const FrameFacts&) const = default;
};

// Reads start, the first bytes of a frame of frameBytes bytes, as the
// bitstream of the coding its stream declares (H.264 in either framing,
// MPEG-4 Part 2, JPEG for intra-only coding); with no coding declared, as
// each in turn. A frame of another bitstream says Unknown.
FrameFacts ReadFrameFacts(std::span<const std::byte> start, std::uint32_t frameBytes,
                          std::optional<FrameCoding> declared = std::nullopt);

// "MJPEG 640x480", "H.264 1920x1080", ...: what a user or an expert can
// tell a camera by.
std::string DescribeFrame(const FrameFacts& facts);

// A sample's video stream as a run's frames must show it.
struct VideoFingerprint {
  FrameFacts facts;
  // H.264: the sample's sequence parameter set, which slice headers are
  // read with.
  std::optional<H264Sps> sps;
  // The sample's header gives a decoder the stream's parameter sets (in
  // its extradata): any key frame decodes.
  bool headerHasParameterSets = false;
  // Otherwise what a decoder needs before a key frame in a stream that does
  // not repeat it there, taken from the sample's first frame in the
  // stream's own framing: H.264 SPS and PPS, or the MPEG-4 headers before
  // the first VOP. Empty when the sample has none.
  std::vector<std::byte> parameterSets;
};

// A sample's sound stream as a run's sound chunks must show it.
struct AudioFingerprint {
  // WAVEFORMATEX nBlockAlign for sound stored in fixed-size samples (PCM):
  // every chunk is a whole number of blocks. 1 for sound stored a frame a
  // chunk.
  std::uint16_t blockAlign = 1;
  std::uint32_t usualChunkBytes = 0;  // the size nearly all of the sample's chunks have; 0 when they vary
};

// Learns a sample's video stream from its header (the strf size and
// extradata) and the first bytes of its first frame.
VideoFingerprint LearnVideo(std::span<const std::byte> header, const AviStream& stream,
                            std::span<const std::byte> firstFrame, std::uint32_t firstFrameBytes);

// Learns a sample's sound stream from its header and the sizes of its
// first chunks.
AudioFingerprint LearnAudio(std::span<const std::byte> header, const AviStream& stream,
                            std::span<const std::uint32_t> chunkSizes);

// Whether a frame can come from the sample's camera: the same bitstream,
// and the same size, profile and level where both say.
bool FitsVideo(const VideoFingerprint& sample, const FrameFacts& frame);

// Whether sound chunks of these sizes can come from the sample's camera:
// whole blocks, and most of them of the sample's usual size where it has
// one.
bool FitsAudio(const AudioFingerprint& sample, std::span<const std::uint32_t> chunkSizes);

// Whether a file can begin with a frame, so that it decodes from its first
// picture on.
enum class StreamStart {
  No,                 // not a key frame, or one whose parameter sets are nowhere
  AsItIs,             // a key frame with its parameter sets, or the header gives them
  WithParameterSets,  // a key frame, once the sample's parameter sets stand before it
};

// start: the frame's first bytes (kKeyFrameProbeBytes of them, or all of a
// shorter frame). Intra-only frames start a file as they are, but for
// empty ones; H.264 wants an IDR with its SPS and PPS, MPEG-4 Part 2 an
// I-VOP with its VOL.
StreamStart CanStartAt(FrameCoding coding, const VideoFingerprint& sample, std::span<const std::byte> start);

}  // namespace frambit
