#include "engine/format/stream_fingerprint.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "engine/format/h264_frame.h"
#include "engine/format/hevc_frame.h"
#include "engine/format/jpeg_frame.h"
#include "engine/format/mpeg4_frame.h"
#include "engine/format/start_code.h"
#include "engine/little_endian.h"
#include "engine/texts.h"

namespace frambit {
namespace {

constexpr std::size_t kBitmapInfoBytes = 40;
constexpr std::size_t kBitmapWidth = 4;
constexpr std::size_t kBitmapHeight = 8;
constexpr std::size_t kWaveBlockAlign = 12;
// A sound chunk size is the usual one when this share of the sample's
// chunks have it (the last chunk of a recording is often shorter).
constexpr double kUsualShare = 0.8;
constexpr std::size_t kFewestChunksToLearnFrom = 3;

bool StartsAsJpeg(std::span<const std::byte> start) {
  return start.size() >= 3 && start[0] == std::byte{0xFF} && start[1] == std::byte{0xD8} && start[2] == std::byte{0xFF};
}

void TakeSps(FrameFacts& facts, const H264Sps& sps) {
  facts.width = sps.width;
  facts.height = sps.height;
  facts.profile = sps.profile;
  facts.level = sps.level;
}

void AppendUnit(std::vector<std::byte>& out, std::span<const std::byte> unit, NalFraming framing) {
  if (framing == NalFraming::AnnexB) {
    for (int i = 0; i < 3; ++i) out.push_back(std::byte{0});
    out.push_back(std::byte{1});
  } else {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::byte{static_cast<std::uint8_t>(unit.size() >> shift)});
  }
  out.insert(out.end(), unit.begin(), unit.end());
}

// Whether the frame carries the parameter sets a decoder needs before its
// picture.
bool CarriesParameterSets(FrameCoding coding, std::span<const std::byte> bytes) {
  if (coding == FrameCoding::Mpeg4Part2) return FindMpeg4Vol(bytes).has_value();
  // An MS-MPEG-4 picture header says all its decoder needs.
  if (coding == FrameCoding::MsMpeg4) return true;
  if (coding == FrameCoding::Hevc) {
    bool sps = false;
    bool pps = false;
    for (std::span<const std::byte> unit : SplitNalUnits(bytes, NalFraming::AnnexB)) {
      sps |= HevcUnitType(unit) == kHevcSps;
      pps |= HevcUnitType(unit) == kHevcPps;
    }
    return sps && pps;
  }
  bool sps = false;
  bool pps = false;
  const std::optional<NalFraming> framing = DetectNalFraming(bytes, static_cast<std::uint32_t>(bytes.size()));
  if (!framing) return false;
  for (std::span<const std::byte> unit : SplitNalUnits(bytes, *framing)) {
    sps |= NalUnitType(unit) == kH264Sps;
    pps |= NalUnitType(unit) == kH264Pps;
  }
  return sps && pps;
}

}  // namespace

FrameFacts ReadFrameFacts(std::span<const std::byte> start, std::uint32_t frameBytes,
                          std::optional<FrameCoding> declared) {
  FrameFacts facts;
  const bool any = !declared;
  if ((any || declared == FrameCoding::IntraOnly) && StartsAsJpeg(start)) {
    facts.bitstream = VideoBitstream::Jpeg;
    if (const auto picture = ReadJpegPicture(start)) {
      facts.width = picture->width;
      facts.height = picture->height;
    }
    return facts;
  }
  // A start code before a valid unit header is H.264; before a VOP,
  // MPEG-4 Part 2. A 32-bit length can look like a start code, so H.264
  // with lengths is tried last.
  std::optional<NalFraming> framing;
  if (any || declared == FrameCoding::H264) framing = DetectNalFraming(start, frameBytes);
  if ((any || declared == FrameCoding::Mpeg4Part2) && framing != NalFraming::AnnexB && HoldsMpeg4Vop(start) &&
      AfterNextStartCode(start, 0) <= 4) {
    facts.bitstream = VideoBitstream::Mpeg4Part2;
    if (const auto vol = FindMpeg4Vol(start)) {
      facts.width = vol->width;
      facts.height = vol->height;
    }
    return facts;
  }
  if (!framing) return facts;
  facts.bitstream = *framing == NalFraming::AnnexB ? VideoBitstream::H264AnnexB : VideoBitstream::H264Lengths;
  for (std::span<const std::byte> unit : SplitNalUnits(start, *framing)) {
    if (const auto sps = ParseSps(unit)) {
      TakeSps(facts, *sps);
      break;
    }
  }
  return facts;
}

std::string DescribeFrame(const FrameFacts& facts) {
  std::string name;
  switch (facts.bitstream) {
    case VideoBitstream::Unknown: return texts::kUnknownCodec;
    case VideoBitstream::Jpeg: name = "MJPEG"; break;
    case VideoBitstream::H264AnnexB:
    case VideoBitstream::H264Lengths: name = "H.264"; break;
    case VideoBitstream::Mpeg4Part2: name = "MPEG-4"; break;
  }
  if (facts.width != 0) name += fmt::format(" {}x{}", facts.width, facts.height);
  return name;
}

VideoFingerprint LearnVideo(std::span<const std::byte> header, const AviStream& stream,
                            std::span<const std::byte> firstFrame, std::uint32_t firstFrameBytes) {
  VideoFingerprint sample;
  sample.facts = ReadFrameFacts(firstFrame, firstFrameBytes, CodingOf(stream.handler, stream.compression));
  std::span<const std::byte> format;
  if (stream.formatAt <= header.size() && stream.formatBytes <= header.size() - stream.formatAt)
    format = header.subspan(stream.formatAt, stream.formatBytes);
  if (sample.facts.width == 0 && format.size() >= kBitmapInfoBytes) {
    sample.facts.width = LoadLittleEndian32(format.data() + kBitmapWidth);
    // A negative height marks a top-down bitmap; the size is the same.
    sample.facts.height = static_cast<std::uint32_t>(
        std::abs(static_cast<std::int64_t>(static_cast<std::int32_t>(LoadLittleEndian32(format.data() + kBitmapHeight)))));
  }
  const std::span<const std::byte> extradata =
      format.size() > kBitmapInfoBytes ? format.subspan(kBitmapInfoBytes) : std::span<const std::byte>{};
  const bool h264 = sample.facts.bitstream == VideoBitstream::H264AnnexB ||
                    sample.facts.bitstream == VideoBitstream::H264Lengths;
  if (h264) {
    const NalFraming framing =
        sample.facts.bitstream == VideoBitstream::H264AnnexB ? NalFraming::AnnexB : NalFraming::FourByteLengths;
    for (const std::vector<std::byte>& set : ParameterSetsOf(extradata)) {
      if (const auto sps = ParseSps(set); sps && !sample.sps) sample.sps = sps;
    }
    for (std::span<const std::byte> unit : SplitNalUnits(firstFrame, framing)) {
      if (const auto sps = ParseSps(unit); sps && !sample.sps) sample.sps = sps;
    }
    if (sample.sps && sample.facts.profile == 0) TakeSps(sample.facts, *sample.sps);
    // A decoder given the header's extradata needs no parameter sets in the
    // stream; otherwise they come from the sample's first frame.
    sample.headerHasParameterSets = !ParameterSetsOf(extradata).empty();
    if (!sample.headerHasParameterSets) {
      for (std::span<const std::byte> unit : SplitNalUnits(firstFrame, framing)) {
        const unsigned type = NalUnitType(unit);
        if (type == kH264Sps || type == kH264Pps) AppendUnit(sample.parameterSets, unit, framing);
      }
    }
  } else if (CodingOf(stream.handler, stream.compression) == FrameCoding::Hevc) {
    // A camera's H.265 stream carries its VPS, SPS and PPS before its first
    // picture only: later pictures are begun with the sample's.
    for (std::span<const std::byte> unit : SplitNalUnits(firstFrame, NalFraming::AnnexB)) {
      const unsigned type = HevcUnitType(unit);
      if (type >= kHevcVps && type <= kHevcPps) AppendUnit(sample.parameterSets, unit, NalFraming::AnnexB);
    }
  } else if (sample.facts.bitstream == VideoBitstream::Mpeg4Part2) {
    sample.headerHasParameterSets = FindMpeg4Vol(extradata).has_value();
    // Otherwise the headers before the sample's first VOP: VOS, VO, VOL.
    std::size_t vop = 0;
    for (std::size_t at = AfterNextStartCode(firstFrame, 0); at < firstFrame.size() && vop == 0;
         at = AfterNextStartCode(firstFrame, at))
      if (firstFrame[at] == std::byte{0xB6}) vop = at - 3;
    if (!sample.headerHasParameterSets && FindMpeg4Vol(firstFrame.first(vop)))
      sample.parameterSets.assign(firstFrame.begin(), firstFrame.begin() + static_cast<std::ptrdiff_t>(vop));
  }
  return sample;
}

AudioFingerprint LearnAudio(std::span<const std::byte> header, const AviStream& stream,
                            std::span<const std::uint32_t> chunkSizes) {
  AudioFingerprint sample;
  // Sound stored one frame a chunk (dwSampleSize 0: MP3, AC-3 ...) has
  // chunks of any size; its nBlockAlign counts something else.
  if (stream.sampleSize != 0 && stream.formatAt <= header.size() && stream.formatBytes >= kWaveBlockAlign + 2 &&
      stream.formatBytes <= header.size() - stream.formatAt)
    sample.blockAlign = std::max<std::uint16_t>(1, LoadLittleEndian16(header.data() + stream.formatAt + kWaveBlockAlign));
  if (chunkSizes.size() < kFewestChunksToLearnFrom) return sample;
  std::map<std::uint32_t, std::size_t> counts;
  for (std::uint32_t size : chunkSizes) ++counts[size];
  const auto most = std::max_element(counts.begin(), counts.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; });
  if (static_cast<double>(most->second) >= kUsualShare * static_cast<double>(chunkSizes.size()))
    sample.usualChunkBytes = most->first;
  return sample;
}

bool FitsVideo(const VideoFingerprint& sample, const FrameFacts& frame) {
  const FrameFacts& own = sample.facts;
  if (own.bitstream != frame.bitstream) return false;
  if (own.width != 0 && frame.width != 0 && (own.width != frame.width || own.height != frame.height)) return false;
  if (own.profile != 0 && frame.profile != 0 && (own.profile != frame.profile || own.level != frame.level)) return false;
  return true;
}

bool FitsAudio(const AudioFingerprint& sample, std::span<const std::uint32_t> chunkSizes) {
  if (std::any_of(chunkSizes.begin(), chunkSizes.end(), [&](std::uint32_t size) { return size % sample.blockAlign != 0; }))
    return false;
  if (sample.usualChunkBytes == 0 || chunkSizes.empty()) return true;
  const auto usual = std::count(chunkSizes.begin(), chunkSizes.end(), sample.usualChunkBytes);
  return 2 * static_cast<std::size_t>(usual) >= chunkSizes.size();
}

StreamStart CanStartAt(FrameCoding coding, const VideoFingerprint& sample, std::span<const std::byte> start) {
  // Of a codec nothing here reads, any picture is taken for a start: the
  // file's first is its only seek point.
  if (coding == FrameCoding::IntraOnly || coding == FrameCoding::Opaque)
    return start.empty() ? StreamStart::No : StreamStart::AsItIs;
  if (!IsKeyFrame(coding, start)) return StreamStart::No;
  if (sample.headerHasParameterSets || CarriesParameterSets(coding, start)) return StreamStart::AsItIs;
  return sample.parameterSets.empty() ? StreamStart::No : StreamStart::WithParameterSets;
}

}  // namespace frambit
