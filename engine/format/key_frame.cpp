/*
 * Maps a stream's fourccs to a FrameCoding, then reads the first bytes of a frame to tell whether
 * decoding can begin there. CodingOf tries the compression fourcc, then the handler, then the two
 * uncompressed biCompression values, and falls back to Opaque. IsKeyFrame switches on that coding
 * to one probe per codec. A probe that finds no deciding header within the bytes it is given
 * answers false.
 */
#include "engine/format/key_frame.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include "engine/format/h264_frame.h"
#include "engine/format/hevc_frame.h"
#include "engine/format/start_code.h"
#include "engine/little_endian.h"

namespace frambit {
namespace {

// A fourcc in upper case, for the comparisons below: writers disagree on case.
std::uint32_t UpperFourCc(std::uint32_t code) {
  // Each byte is upper-cased on its own, so "xvid" matches FourCc("XVID"). Digits and spaces stay
  // as they are.
  std::uint32_t upper = 0;
  for (int shift = 0; shift < 32; shift += 8)
    upper |= std::uint32_t{static_cast<std::uint8_t>(std::toupper(static_cast<int>((code >> shift) & 0xFF)))} << shift;
  return upper;
}

constexpr std::array kMpeg4Part2 = {FourCc("FMP4"), FourCc("XVID"), FourCc("DIVX"), FourCc("DX50"), FourCc("MP4V"),
                                    FourCc("M4S2"), FourCc("3IV2"), FourCc("XVIX"), FourCc("BLZ0"), FourCc("DXGM")};
constexpr std::array kMsMpeg4 = {FourCc("DIV3"), FourCc("DIV4"), FourCc("DIV5"), FourCc("DIV6"), FourCc("MP43"),
                                 FourCc("MPG3"), FourCc("AP41"), FourCc("COL1"), FourCc("MP42"), FourCc("DIV2")};
constexpr std::array kH264 = {FourCc("H264"), FourCc("X264"), FourCc("AVC1"), FourCc("DAVC"), FourCc("VSSH")};
constexpr std::array kHevc = {FourCc("HEVC"), FourCc("H265"), FourCc("HVC1"), FourCc("HEV1"), FourCc("X265")};
// Codecs that code every frame on its own: Motion JPEG, DV, lossless and
// uncompressed pictures.
constexpr std::array kIntraOnly = {
    FourCc("MJPG"), FourCc("AVRN"), FourCc("AVDJ"), FourCc("DMB1"), FourCc("JPEG"), FourCc("JPGL"), FourCc("LJPG"),
    FourCc("MJLS"), FourCc("IJPG"), FourCc("CJPG"), FourCc("MJ2C"), FourCc("DVSD"), FourCc("DV25"), FourCc("DV50"),
    FourCc("DVHD"), FourCc("DVSL"), FourCc("CDVC"), FourCc("CDVH"), FourCc("DVCP"), FourCc("DVPP"), FourCc("HFYU"),
    FourCc("FFVH"), FourCc("MPNG"), FourCc("PNG1"), FourCc("ULRG"), FourCc("ULRA"), FourCc("ULY0"), FourCc("ULY2"),
    FourCc("ULH0"), FourCc("ULH2"), FourCc("MAGY"), FourCc("YUY2"), FourCc("YUYV"), FourCc("UYVY"), FourCc("YVYU"),
    FourCc("YV12"), FourCc("I420"), FourCc("IYUV"), FourCc("Y800"), FourCc("GREY"), FourCc("NV12"), FourCc("NV21"),
    FourCc("YV16"), FourCc("Y41P"), FourCc("V210"), FourCc("2VUY"), FourCc("HDYC"), FourCc("DIB "), FourCc("RGB "),
    FourCc("RAW ")};
// biCompression values that are no fourcc: BI_RGB and BI_BITFIELDS.
constexpr std::uint32_t kUncompressed = 0;
constexpr std::uint32_t kBitFields = 3;

template <std::size_t N>
bool In(const std::array<std::uint32_t, N>& codes, std::uint32_t upper) {
  return std::find(codes.begin(), codes.end(), upper) != codes.end();
}

// No fourcc appears in two tables, so the order of checks cannot change the answer. nullopt lets
// CodingOf try the other field.
std::optional<FrameCoding> CodingOfFourCc(std::uint32_t code) {
  const std::uint32_t upper = UpperFourCc(code);
  if (In(kMpeg4Part2, upper)) return FrameCoding::Mpeg4Part2;
  if (In(kMsMpeg4, upper)) return FrameCoding::MsMpeg4;
  if (In(kH264, upper)) return FrameCoding::H264;
  if (In(kHevc, upper)) return FrameCoding::Hevc;
  if (In(kIntraOnly, upper)) return FrameCoding::IntraOnly;
  return std::nullopt;
}

// There is no bounds check: callers keep at below bytes.size().
unsigned ByteAt(std::span<const std::byte> bytes, std::size_t at) { return std::to_integer<unsigned>(bytes[at]); }

// Start codes before the first VOP (VOS, VOL, user data) are passed over, and the first VOP
// decides. For 00 00 01 B6 1F, 0x1F >> 6 is 0, so the frame is I. For 00 00 01 B6 50, 0x50 >> 6 is
// 1, so it is P. A VOP start code with no byte after it, or no VOP at all, answers false.
bool Mpeg4KeyFrame(std::span<const std::byte> bytes) {
  constexpr unsigned kVopStart = 0xB6;
  for (std::size_t at = AfterNextStartCode(bytes, 0); at < bytes.size(); at = AfterNextStartCode(bytes, at)) {
    if (ByteAt(bytes, at) != kVopStart) continue;
    // vop_coding_type, the first two bits after the start code: 0 is I.
    return at + 1 < bytes.size() && (ByteAt(bytes, at + 1) >> 6) == 0;
  }
  return false;
}

// The frame header opens with the picture type in two bits: 0 is I, 1 is P.
bool MsMpeg4KeyFrame(std::span<const std::byte> bytes) { return !bytes.empty() && (ByteAt(bytes, 0) >> 6) == 0; }

// Framing is detected from the probe bytes alone, with their count standing in for the frame size.
// An undetectable framing yields no units, so H264KeyFrame answers false.
std::vector<std::span<const std::byte>> H264Units(std::span<const std::byte> bytes) {
  const std::optional<NalFraming> framing = DetectNalFraming(bytes, static_cast<std::uint32_t>(bytes.size()));
  return framing ? SplitNalUnits(bytes, *framing) : std::vector<std::span<const std::byte>>{};
}

bool H264KeyFrame(std::span<const std::byte> bytes) {
  for (std::span<const std::byte> unit : H264Units(bytes)) {
    const unsigned type = NalUnitType(unit);
    if (type == kH264IdrSlice) return true;
    if (type == kH264NonIdrSlice) return false;  // the picture's first slice decides
  }
  return false;
}

// The picture's first slice decides.
bool HevcKeyFrame(std::span<const std::byte> bytes) {
  // Only Annex B framing is read. Parameter sets and other non-picture units are skipped, and the
  // first picture unit answers true only when its type lies in the IRAP range.
  for (std::span<const std::byte> unit : SplitNalUnits(bytes, NalFraming::AnnexB)) {
    const unsigned type = HevcUnitType(unit);
    if (type < kHevcFirstNonPicture) return type >= kHevcFirstIrap && type <= kHevcLastIrap;
  }
  return false;
}

}  // namespace

// Compression wins when it is known. Handler "DIVX" with compression "H264" gives H264. Handler
// "abcd" with compression 0 gives IntraOnly. An unknown nonzero compression with an unknown
// handler gives Opaque.
FrameCoding CodingOf(std::uint32_t handler, std::uint32_t compression) {
  if (const auto coding = CodingOfFourCc(compression)) return *coding;
  // Some writers leave biCompression 0 for compressed streams too, so the
  // handler is asked before 0 is taken for uncompressed pictures.
  if (const auto coding = CodingOfFourCc(handler)) return *coding;
  if (compression == kUncompressed || compression == kBitFields) return FrameCoding::IntraOnly;
  return FrameCoding::Opaque;
}

bool SeeksExactly(FrameCoding coding) { return coding != FrameCoding::Opaque; }

// IntraOnly answers true even for an empty span. The final return only covers values outside the
// enumerators.
bool IsKeyFrame(FrameCoding coding, std::span<const std::byte> start) {
  switch (coding) {
    case FrameCoding::IntraOnly: return true;
    case FrameCoding::Mpeg4Part2: return Mpeg4KeyFrame(start);
    case FrameCoding::MsMpeg4: return MsMpeg4KeyFrame(start);
    case FrameCoding::H264: return H264KeyFrame(start);
    case FrameCoding::Hevc: return HevcKeyFrame(start);
    case FrameCoding::Opaque: return false;
  }
  return false;
}

}  // namespace frambit
