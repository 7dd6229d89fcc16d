/*
 * Splits H.264 frames into NAL units under either Annex B start codes or 32-bit lengths, detects
 * which framing a frame's first bytes show, and reads the few header fields the engine needs: an
 * SPS's cropped size and frame_num width, a PPS's ids, and the start of a slice header. The SPS,
 * PPS and slice parsers first copy the unit without its header byte and emulation-prevention
 * bytes, then read the copy with BitReader and check Overrun once after the last field.
 * ParseSliceStart needs the SPS the slice refers to, because frame_num's width and the
 * colour-plane field depend on it. ParameterSetsOf collects SPS and PPS units from avcC or Annex B
 * extradata, and AnnexBStretchFits judges whether a run of bytes can lie inside one Annex B frame.
 */
#include "engine/format/h264_frame.h"

#include <algorithm>

#include "engine/format/bit_reader.h"
#include "engine/format/byte_at.h"
#include "engine/format/start_code.h"

namespace frambit {
namespace {

// Inclusive bound on PPS ids, both in a PPS and in a slice header's reference to one.
constexpr unsigned kMaxParameterSetId = 255;
// Inclusive bound on SPS ids, both in an SPS and in a PPS's reference to one.
constexpr unsigned kMaxSpsId = 31;

// A unit header no encoder writes: the forbidden bit, a reserved type, or a
// reference flag that contradicts the type.
bool ValidUnitHeader(unsigned header) {
  // The top bit must be zero.
  if (header & 0x80) return false;
  const unsigned type = header & 0x1F;
  // Bits 5 and 6 are nal_ref_idc, bits 0 to 4 the type.
  const unsigned referenceIdc = header >> 5 & 3;
  if (type == 0 || type > 21) return false;
  // IDR slices and parameter sets must be marked as reference data.
  if ((type == kH264IdrSlice || type == kH264Sps || type == kH264Pps) && referenceIdc == 0) return false;
  // Types 6 and 9 through 12 must carry a zero reference indication.
  if ((type == 6 || (type >= 9 && type <= 12)) && referenceIdc != 0) return false;
  return true;
}

// The unit's payload with emulation-prevention bytes (00 00 03) removed.
std::vector<std::byte> RawPayload(std::span<const std::byte> unit) {
  std::vector<std::byte> raw;
  raw.reserve(unit.size());
  int zeros = 0;
  // Starts at 1 so the header byte is left out; a reader of the result begins at the first payload
  // field.
  for (std::size_t i = 1; i < unit.size(); ++i) {
    const unsigned byte = ByteAt(unit, i);
    // Any 03 after two zeros is dropped, and the zero count restarts, so 00 00 03 00 00 03 01
    // becomes 00 00 00 00 01.
    if (zeros >= 2 && byte == 3) {
      zeros = 0;
      continue;
    }
    zeros = byte == 0 ? zeros + 1 : 0;
    raw.push_back(unit[i]);
  }
  return raw;
}

// Profiles for which ParseSps reads the chroma format, bit depth and scaling-list fields before
// log2_max_frame_num.
bool HighProfile(unsigned profile) {
  switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
    case 134: case 135:
      return true;
    default:
      return false;
  }
}

void SkipScalingList(BitReader& bits, int size) {
  int last = 8;
  int next = 8;
  // Stops early once a scale becomes 0: the remaining entries repeat the last one and take no
  // bits.
  for (int j = 0; j < size && next != 0; ++j) {
    // The +256 keeps a small negative sum in range: last 8 with delta -10 gives 254.
    next = (last + bits.SignedGolomb() + 256) % 256;
    if (next != 0) last = next;
  }
}

// The caller guarantees at + 4 <= bytes.size().
std::uint32_t BigEndian32(std::span<const std::byte> bytes, std::size_t at) {
  return std::uint32_t{ByteAt(bytes, at)} << 24 | ByteAt(bytes, at + 1) << 16 | ByteAt(bytes, at + 2) << 8 | ByteAt(bytes, at + 3);
}

bool EndsWithStartCode(std::span<const std::byte> bytes) {
  const std::size_t n = bytes.size();
  return n >= 3 && ByteAt(bytes, n - 3) == 0 && ByteAt(bytes, n - 2) == 0 && ByteAt(bytes, n - 1) == 1;
}

}  // namespace

std::vector<std::span<const std::byte>> SplitNalUnits(std::span<const std::byte> frame, NalFraming framing) {
  std::vector<std::span<const std::byte>> units;
  if (framing == NalFraming::FourByteLengths) {
    // A zero length, or one that runs past the frame, ends the split and keeps the units before
    // it.
    for (std::size_t at = 0; at + 4 <= frame.size();) {
      const std::uint32_t length = BigEndian32(frame, at);
      if (length == 0 || length > frame.size() - at - 4) break;
      units.push_back(frame.subspan(at + 4, length));
      at += 4 + length;
    }
    return units;
  }
  // Annex B bytes must open with two zeros, or nothing is split.
  if (frame.size() < 3 || ByteAt(frame, 0) != 0 || ByteAt(frame, 1) != 0) return units;
  std::size_t start = AfterNextStartCode(frame, 0);
  while (start < frame.size()) {
    const std::size_t next = AfterNextStartCode(frame, start);
    // The unit ends at the next start code, and before the zeros of a
    // four-byte start code or trailing zeros.
    std::size_t end = next == frame.size() && !EndsWithStartCode(frame) ? next : next - 3;
    while (end > start && ByteAt(frame, end - 1) == 0) --end;
    // Back-to-back start codes give no empty unit.
    if (end > start) units.push_back(frame.subspan(start, end - start));
    start = next;
  }
  return units;
}

std::optional<NalFraming> DetectNalFraming(std::span<const std::byte> start, std::uint32_t frameBytes) {
  // The four-byte start code is tested first, so 00 00 00 01 is not read as a three-byte code at
  // offset 1.
  const std::size_t startCode = start.size() >= 4 && ByteAt(start, 0) == 0 && ByteAt(start, 1) == 0 && ByteAt(start, 2) == 0 &&
                                        ByteAt(start, 3) == 1
                                    ? 4
                                : start.size() >= 3 && ByteAt(start, 0) == 0 && ByteAt(start, 1) == 0 && ByteAt(start, 2) == 1 ? 3
                                                                                                                   : 0;
  // A start code alone is not enough: 00 00 00 01 followed by an invalid header byte falls through
  // and is tried as a length of 1.
  if (startCode != 0 && start.size() > startCode && ValidUnitHeader(ByteAt(start, startCode))) return NalFraming::AnnexB;
  // frameBytes >= 5 keeps frameBytes - 4 from wrapping below zero.
  if (start.size() >= 5 && frameBytes >= 5) {
    const std::uint32_t length = BigEndian32(start, 0);
    if (length != 0 && length <= frameBytes - 4 && ValidUnitHeader(ByteAt(start, 4))) return NalFraming::FourByteLengths;
  }
  return std::nullopt;
}

// 0 for an empty unit, a type every parser rejects.
unsigned NalUnitType(std::span<const std::byte> unit) { return unit.empty() ? 0 : ByteAt(unit, 0) & 0x1F; }

std::optional<H264Sps> ParseSps(std::span<const std::byte> unit) {
  // Testing the type first keeps ByteAt off an empty unit, whose type reads as 0.
  if (NalUnitType(unit) != kH264Sps || !ValidUnitHeader(ByteAt(unit, 0))) return std::nullopt;
  const std::vector<std::byte> raw = RawPayload(unit);
  BitReader bits(raw);
  H264Sps sps;
  // profile_idc, constraint flags and level_idc are the payload's first three bytes, then
  // seq_parameter_set_id.
  sps.profile = bits.Bits(8);
  bits.Skip(8);  // constraint flags
  sps.level = bits.Bits(8);
  sps.id = bits.UnsignedGolomb();
  unsigned chromaFormat = 1;
  if (HighProfile(sps.profile)) {
    chromaFormat = bits.UnsignedGolomb();
    if (chromaFormat > 3) return std::nullopt;
    // The separate-colour-plane flag exists only for chroma format 3.
    if (chromaFormat == 3) sps.separateColourPlanes = bits.Bit() != 0;
    bits.UnsignedGolomb();  // bit depths
    bits.UnsignedGolomb();
    // One flag between the bit depths and the scaling-matrix flag.
    bits.Skip(1);
    if (bits.Bit()) {
      // Eight lists, or twelve for chroma format 3; the first six have 16 entries, the rest 64.
      for (int i = 0; i < (chromaFormat != 3 ? 8 : 12); ++i)
        if (bits.Bit()) SkipScalingList(bits, i < 6 ? 16 : 64);
    }
  }
  const std::uint32_t log2MaxFrameNumMinus4 = bits.UnsignedGolomb();
  // Keeps log2MaxFrameNum in 4..16, a count Bits can read into 32 bits.
  if (log2MaxFrameNumMinus4 > 12) return std::nullopt;
  sps.log2MaxFrameNum = log2MaxFrameNumMinus4 + 4;
  const std::uint32_t pocType = bits.UnsignedGolomb();
  if (pocType == 0) {
    if (bits.UnsignedGolomb() > 12) return std::nullopt;
  } else if (pocType == 1) {
    bits.Skip(1);
    bits.SignedGolomb();
    bits.SignedGolomb();
    // Capping the cycle bounds the loop that reads its offsets.
    const std::uint32_t cycle = bits.UnsignedGolomb();
    if (cycle > 255) return std::nullopt;
    for (std::uint32_t i = 0; i < cycle; ++i) bits.SignedGolomb();
  } else if (pocType != 2) {
    return std::nullopt;
  }
  bits.UnsignedGolomb();  // max_num_ref_frames
  bits.Skip(1);
  // Width and height are coded minus one; an overrun reads 0 here and is caught below.
  const std::uint32_t widthInMacroblocks = bits.UnsignedGolomb() + 1;
  const std::uint32_t heightInMapUnits = bits.UnsignedGolomb() + 1;
  const bool frameMacroblocksOnly = bits.Bit() != 0;
  // The field-coding flag is present only when frames may hold fields.
  if (!frameMacroblocksOnly) bits.Skip(1);
  bits.Skip(1);
  std::uint32_t crop[4] = {0, 0, 0, 0};
  // Left, right, top and bottom offsets, in crop units.
  if (bits.Bit())
    for (std::uint32_t& edge : crop) edge = bits.UnsignedGolomb();
  // BitReader yields zeros past the end, so this one check covers every field read above; the 1024
  // bounds keep width and height below 32768.
  if (bits.Overrun() || sps.id > kMaxSpsId || widthInMacroblocks > 1024 || heightInMapUnits > 1024) return std::nullopt;
  const std::uint32_t fieldFactor = frameMacroblocksOnly ? 1 : 2;
  // Crop units: 2 by 2 for chroma format 1, 2 by 1 for format 2, 1 by 1 otherwise, with the
  // vertical one doubled when fields are coded.
  const std::uint32_t cropX = chromaFormat == 1 || chromaFormat == 2 ? 2 : 1;
  const std::uint32_t cropY = (chromaFormat == 1 ? 2 : 1) * fieldFactor;
  const std::uint32_t width = widthInMacroblocks * 16;
  const std::uint32_t height = heightInMapUnits * 16 * fieldFactor;
  // Offsets must leave at least one crop unit, so the subtractions below cannot wrap. Example: 120
  // by 68 macroblocks, frames only, format 1, bottom offset 4: 1088 - 2 * 4 = 1080 high, 1920
  // wide.
  if (crop[0] + crop[1] >= width / cropX || crop[2] + crop[3] >= height / cropY) return std::nullopt;
  sps.width = width - cropX * (crop[0] + crop[1]);
  sps.height = height - cropY * (crop[2] + crop[3]);
  return sps;
}

std::optional<H264Pps> ParsePps(std::span<const std::byte> unit) {
  if (NalUnitType(unit) != kH264Pps || !ValidUnitHeader(ByteAt(unit, 0))) return std::nullopt;
  const std::vector<std::byte> raw = RawPayload(unit);
  BitReader bits(raw);
  H264Pps pps;
  // Only the two ids are read; the rest of the PPS is ignored.
  pps.id = bits.UnsignedGolomb();
  pps.spsId = bits.UnsignedGolomb();
  if (bits.Overrun() || pps.id > kMaxParameterSetId || pps.spsId > kMaxSpsId) return std::nullopt;
  return pps;
}

std::optional<H264SliceStart> ParseSliceStart(std::span<const std::byte> unit, const H264Sps& sps) {
  const unsigned type = NalUnitType(unit);
  if ((type != kH264NonIdrSlice && type != kH264IdrSlice) || !ValidUnitHeader(ByteAt(unit, 0))) return std::nullopt;
  // The fields needed lie in the first few bytes; unescaping a whole slice
  // would cost its length.
  const std::vector<std::byte> raw = RawPayload(unit.first(std::min<std::size_t>(unit.size(), 32)));
  BitReader bits(raw);
  H264SliceStart slice;
  slice.type = type;
  // first_mb_in_slice, slice_type, pic_parameter_set_id, a two-bit colour_plane_id when planes are
  // separate, then frame_num in log2MaxFrameNum bits.
  slice.firstMacroblock = bits.UnsignedGolomb();
  slice.sliceType = bits.UnsignedGolomb();
  slice.ppsId = bits.UnsignedGolomb();
  if (sps.separateColourPlanes) bits.Skip(2);
  slice.frameNum = bits.Bits(static_cast<int>(sps.log2MaxFrameNum));
  // Fields the 32 bytes could not hold overrun and are rejected here.
  if (bits.Overrun() || slice.sliceType > 9 || slice.ppsId > kMaxParameterSetId) return std::nullopt;
  // An IDR picture has frame_num 0 and is intra coded (I or SI).
  if (type == kH264IdrSlice && (slice.frameNum != 0 || (slice.sliceType % 5 != 2 && slice.sliceType % 5 != 4)))
    return std::nullopt;
  return slice;
}

std::optional<H264SliceStart> FirstSlice(std::span<const std::byte> frame, NalFraming framing, const H264Sps& sps) {
  // Only the first slice unit is parsed: if it fails, no later slice is tried.
  for (std::span<const std::byte> unit : SplitNalUnits(frame, framing)) {
    const unsigned type = NalUnitType(unit);
    if (type == kH264NonIdrSlice || type == kH264IdrSlice) return ParseSliceStart(unit, sps);
  }
  return std::nullopt;
}

std::vector<std::vector<std::byte>> ParameterSetsOf(std::span<const std::byte> extradata) {
  std::vector<std::vector<std::byte>> sets;
  const auto keep = [&sets](std::span<const std::byte> unit) {
    const unsigned type = NalUnitType(unit);
    // Copies the units, so the result outlives extradata.
    if (type == kH264Sps || type == kH264Pps) sets.emplace_back(unit.begin(), unit.end());
  };
  // A first byte of 1 marks avcC; any other extradata is read as Annex B.
  if (extradata.size() >= 7 && ByteAt(extradata, 0) == 1) {
    // avcC: version, profile, compatibility, level, length size, then the
    // SPS count and each SPS, the PPS count and each PPS, lengths 16-bit.
    std::size_t at = 5;
    for (int list = 0; list < 2 && at < extradata.size(); ++list) {
      // The SPS count is the low five bits of its byte, the PPS count a full byte.
      const unsigned count = list == 0 ? ByteAt(extradata, at) & 0x1F : ByteAt(extradata, at);
      ++at;
      // A list cut short by the data's end stops without failing.
      for (unsigned i = 0; i < count && at + 2 <= extradata.size(); ++i) {
        const std::size_t length = ByteAt(extradata, at) << 8 | ByteAt(extradata, at + 1);
        at += 2;
        // A length that overruns the data discards every set kept so far.
        if (length > extradata.size() - at) return {};
        keep(extradata.subspan(at, length));
        at += length;
      }
    }
    return sets;
  }
  // SplitNalUnits gives nothing unless the bytes open with two zeros.
  for (std::span<const std::byte> unit : SplitNalUnits(extradata, NalFraming::AnnexB)) keep(unit);
  return sets;
}

bool AnnexBStretchFits(std::span<const std::byte> bytes, bool fromStart) {
  const std::size_t n = bytes.size();
  // From a frame's start the stretch must open with the zeros of a start code.
  if (fromStart && (n < 3 || ByteAt(bytes, 0) != 0 || ByteAt(bytes, 1) != 0)) return false;
  std::size_t i = 0;
  while (i + 2 < n) {
    // Scans for the next pair of zero bytes.
    if (ByteAt(bytes, i) != 0 || ByteAt(bytes, i + 1) != 0) {
      ++i;
      continue;
    }
    std::size_t j = i + 2;
    while (j < n && ByteAt(bytes, j) == 0) ++j;
    if (j == n) return true;  // trailing zeros, or the stretch stops
    const unsigned next = ByteAt(bytes, j);
    if (next == 1) {
      // A start code at the stretch's very end has no header to check and passes.
      if (j + 1 < n && !ValidUnitHeader(ByteAt(bytes, j + 1))) return false;
      i = j + 1;
    } else if (j > i + 2) {
      return false;  // three zeros and no start code
    } else if (next == 2) {
      return false;
    } else if (next == 3) {
      // An emulation-prevention byte is only ever followed by a byte of 0 to 3.
      if (j + 1 < n && ByteAt(bytes, j + 1) > 3) return false;
      i = j + 1;
    } else {
      // Any other byte after two zeros ends that run, and scanning resumes at it.
      i = j;
    }
  }
  return true;
}

}  // namespace frambit
