#include "engine/finding/seam_check.h"

#include <algorithm>

#include "engine/format/h264_frame.h"
#include "engine/format/jpeg_frame.h"
#include "engine/format/jpeg_scan.h"
#include "engine/format/mpeg4_frame.h"

namespace frambit {
namespace {

// Bytes looked at on each side of a seam.
constexpr std::int64_t kWindowBytes = 4096;
// A frame's headers (JPEG tables, parameter sets) lie in its first bytes;
// a window that begins among them is read from the frame's start instead.
constexpr std::int64_t kHeaderSlackBytes = 2048;
constexpr std::int64_t kEndBytes = 16;
// H.264 units delimited by lengths: how many a frame may hold.
constexpr int kMostUnits = 64;

// The chunk's bytes [from, to), counted from its header, gathered from the
// stretches.
std::vector<std::byte> ChunkBytes(const std::vector<ByteRange>& stretches, std::int64_t from, std::int64_t to,
                                  const TargetBytes& read) {
  std::vector<std::byte> bytes;
  std::int64_t at = 0;
  for (const ByteRange& stretch : stretches) {
    const std::int64_t begin = std::max(from, at);
    const std::int64_t end = std::min(to, at + stretch.lengthBytes);
    if (begin < end) {
      const std::vector<std::byte> got =
          read(stretch.offsetBytes + (begin - at), static_cast<std::size_t>(end - begin));
      bytes.insert(bytes.end(), got.begin(), got.end());
    }
    at += stretch.lengthBytes;
  }
  return bytes;
}

std::uint32_t BigEndian32(std::span<const std::byte> bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4 && i < bytes.size(); ++i) value = value << 8 | std::to_integer<std::uint32_t>(bytes[i]);
  return value;
}

// Units delimited by 32-bit lengths must tile the frame's data exactly;
// lengthAt(at) gives the four bytes at data offset `at`.
template <typename LengthAt>
bool LengthsTile(std::int64_t dataBytes, LengthAt lengthAt) {
  std::int64_t at = 0;
  for (int unit = 0; unit < kMostUnits && at < dataBytes; ++unit) {
    if (dataBytes - at < 5) return false;
    at += 4 + std::int64_t{BigEndian32(lengthAt(at))};
  }
  return at == dataBytes;
}

// The video bitstream a chunk's frame is checked as; nullopt where the
// chunk is no picture of a stream whose bitstream is known.
std::optional<VideoBitstream> BitstreamOf(const Camera& camera, const MovieChunkId& id) {
  if (id.role != ChunkRole::Video) return std::nullopt;
  const auto& video = camera.video[static_cast<std::size_t>(id.stream)];
  if (!video || video->facts.bitstream == VideoBitstream::Unknown) return std::nullopt;
  return video->facts.bitstream;
}

// Whether sound of the camera can be this many bytes.
bool SoundFits(const Camera& camera, const MovieChunkId& id, std::uint32_t size) {
  const auto& audio = camera.audio[static_cast<std::size_t>(id.stream)];
  return !audio || size % audio->blockAlign == 0;
}

// Whether a stretch of a frame's data fits its bitstream (lengths-framed
// H.264 is checked by its lengths instead).
bool StretchFits(VideoBitstream bitstream, std::span<const std::byte> bytes, bool fromStart, bool toEnd) {
  switch (bitstream) {
    case VideoBitstream::Jpeg: return JpegStretchFits(bytes, fromStart, toEnd);
    case VideoBitstream::H264AnnexB: return AnnexBStretchFits(bytes, fromStart);
    case VideoBitstream::Mpeg4Part2: return Mpeg4StretchFits(bytes, fromStart);
    default: return true;
  }
}

}  // namespace

bool RebuiltChunkFits(const Camera& camera, const MovieChunk& chunk, const std::vector<ByteRange>& stretches,
                      const TargetBytes& read) {
  const MovieChunkId* id = camera.ids.Find(chunk.identifier);
  if (id == nullptr) return false;
  if (id->role == ChunkRole::Audio) return SoundFits(camera, *id, chunk.size);
  const std::optional<VideoBitstream> bitstream = BitstreamOf(camera, *id);
  if (!bitstream) return true;
  const std::int64_t dataStart = 8;
  const std::int64_t dataEnd = 8 + std::int64_t{chunk.size};
  // A camera that puts each picture into a slot leaves stale bytes behind
  // its EOI, which hold no JPEG structure: the picture is read whole from
  // its start to its EOI instead, which must lie inside the slot.
  if (*bitstream == VideoBitstream::Jpeg && !camera.movie.sizeFieldsTruthful)
    return JpegFitsSlot(ChunkBytes(stretches, dataStart, dataEnd, read));
  if (*bitstream == VideoBitstream::H264Lengths)
    return LengthsTile(chunk.size, [&](std::int64_t at) { return ChunkBytes(stretches, 8 + at, 12 + at, read); });

  const auto fits = [&](std::int64_t from, std::int64_t to) {
    const bool fromStart = from - dataStart < kHeaderSlackBytes;
    if (fromStart) from = dataStart;
    return StretchFits(*bitstream, ChunkBytes(stretches, from, to, read), fromStart, to == dataEnd);
  };
  // Around each seam; then the frame's start and end where no window
  // reached them.
  bool sawStart = false;
  bool sawEnd = false;
  std::int64_t seam = 0;
  for (std::size_t k = 0; k + 1 < stretches.size(); ++k) {
    seam += stretches[k].lengthBytes;
    if (seam <= dataStart || seam >= dataEnd) continue;
    const std::int64_t from = std::max(dataStart, seam - kWindowBytes);
    const std::int64_t to = std::min(dataEnd, seam + kWindowBytes);
    if (!fits(from, to)) return false;
    sawStart |= from - dataStart < kHeaderSlackBytes;
    sawEnd |= to == dataEnd;
  }
  if (!sawStart) {
    const std::int64_t to = std::min(dataEnd, dataStart + kWindowBytes);
    if (!fits(dataStart, to)) return false;
    sawEnd |= to == dataEnd;
  }
  return sawEnd || fits(std::max(dataStart, dataEnd - kEndBytes), dataEnd);
}

bool ChunkDataFits(const Camera& camera, const MovieChunk& chunk, std::span<const std::byte> data) {
  const MovieChunkId* id = camera.ids.Find(chunk.identifier);
  if (id == nullptr) return false;
  if (id->role == ChunkRole::Audio) return SoundFits(camera, *id, chunk.size);
  const std::optional<VideoBitstream> bitstream = BitstreamOf(camera, *id);
  if (!bitstream) return true;
  if (*bitstream == VideoBitstream::H264Lengths)
    return LengthsTile(static_cast<std::int64_t>(data.size()),
                       [&](std::int64_t at) { return data.subspan(static_cast<std::size_t>(at), 4); });
  // Slot pictures: stale bytes follow the EOI (see above).
  const bool slotPicture = *bitstream == VideoBitstream::Jpeg && !camera.movie.sizeFieldsTruthful;
  if (slotPicture ? !JpegFitsSlot(data) : !StretchFits(*bitstream, data, true, true)) return false;
  return *bitstream != VideoBitstream::Jpeg || JpegDecodesExactly(data) != false;
}

}  // namespace frambit
