#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace frambit {

// How an H.264 frame's NAL units are delimited in its chunk.
enum class NalFraming {
  AnnexB,      // 00 00 01 or 00 00 00 01 before each unit
  FourByteLengths,  // a 32-bit big-endian length before each unit (avc1)
};

inline constexpr unsigned kH264NonIdrSlice = 1;
inline constexpr unsigned kH264IdrSlice = 5;
inline constexpr unsigned kH264Sps = 7;
inline constexpr unsigned kH264Pps = 8;

// What a sequence parameter set says about the camera that wrote it, and
// what reading a slice header needs of it.
struct H264Sps {
  unsigned profile = 0;
  unsigned level = 0;
  unsigned id = 0;
  std::uint32_t width = 0;   // in pixels, after cropping
  std::uint32_t height = 0;
  unsigned log2MaxFrameNum = 4;
  bool separateColourPlanes = false;
  bool operator==(const H264Sps&) const = default;
};

struct H264Pps {
  unsigned id = 0;
  unsigned spsId = 0;
};

// The first fields of a slice header.
struct H264SliceStart {
  unsigned type = 0;  // nal_unit_type: 1 or 5
  std::uint32_t firstMacroblock = 0;
  unsigned sliceType = 0;  // 0..9
  unsigned ppsId = 0;
  std::uint32_t frameNum = 0;
};

// The NAL units of a frame (each from its header byte on), in order, as
// far as the bytes go. Empty when the bytes do not begin with the framing.
std::vector<std::span<const std::byte>> SplitNalUnits(std::span<const std::byte> frame, NalFraming framing);

// The framing a frame's first bytes show: a start code, or a length that
// fits the frame followed by a valid unit header. nullopt for neither.
std::optional<NalFraming> DetectNalFraming(std::span<const std::byte> start, std::uint32_t frameBytes);

unsigned NalUnitType(std::span<const std::byte> unit);

// Each parses a unit from its header byte on; nullopt when it is not one or
// its fields are out of range.
std::optional<H264Sps> ParseSps(std::span<const std::byte> unit);
std::optional<H264Pps> ParsePps(std::span<const std::byte> unit);
std::optional<H264SliceStart> ParseSliceStart(std::span<const std::byte> unit, const H264Sps& sps);

// The first slice of a frame given by its first bytes; nullopt when they
// hold none that parses.
std::optional<H264SliceStart> FirstSlice(std::span<const std::byte> frame, NalFraming framing, const H264Sps& sps);

// The SPS and PPS units of an avcC record (the extradata of avc1 streams)
// or of Annex B bytes; empty when there are none.
std::vector<std::vector<std::byte>> ParameterSetsOf(std::span<const std::byte> extradata);

// Whether bytes can be a stretch of one Annex B frame: no three bytes that
// no encoder writes inside a unit (00 00 00 before anything but a start
// code, 00 00 02, an emulation-prevention byte before a byte above 3), and
// every start code followed by a valid unit header. fromStart: the stretch
// begins at the frame's first byte, a start code. A frame's end tells
// nothing more: any last byte but zero holds a stop bit, and zeros may
// trail.
bool AnnexBStretchFits(std::span<const std::byte> bytes, bool fromStart);

}  // namespace frambit
