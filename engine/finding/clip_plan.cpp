#include "engine/finding/clip_plan.h"

#include <algorithm>

#include "engine/format/key_frame.h"
#include "engine/little_endian.h"

namespace frambit {
namespace {

// One chunk of the clip and the stretches of the target from its header
// up to where the next chunk begins (its pad byte included).
struct ClipChunk {
  MovieChunk chunk;
  std::vector<ByteRange> stretches;
};

std::vector<ClipChunk> ChunksOf(const JoinedClip& clip, std::span<const Piece> pieces) {
  std::vector<ClipChunk> chunks;
  for (std::size_t k = 0; k < clip.pieces.size(); ++k) {
    const ChunkRun& run = pieces[clip.pieces[k]].run;
    const bool last = k + 1 == clip.pieces.size();
    for (std::size_t c = 0; c < run.chunks.size(); ++c) {
      const MovieChunk& chunk = run.chunks[c];
      if (c + 1 < run.chunks.size()) {
        chunks.push_back({chunk, {{chunk.offset, run.chunks[c + 1].offset - chunk.offset}}});
      } else if (!last) {
        // A chunk whose header made its size up is as long as the seam
        // that completed it.
        MovieChunk cut = chunk;
        if (cut.size != cut.sizeField) {
          std::int64_t span = 0;
          for (const ByteRange& stretch : clip.seams[k]) span += stretch.lengthBytes;
          cut.size = static_cast<std::uint32_t>(span - 8);
        }
        chunks.push_back({cut, clip.seams[k]});
      } else if (clip.closingWhole) {
        chunks.push_back({chunk, {{chunk.offset, run.end - chunk.offset}}});
      }
    }
  }
  return chunks;
}

// The stretches' bytes [from, to), counted from their start, as stretches.
std::vector<ByteRange> Part(const std::vector<ByteRange>& stretches, std::int64_t from, std::int64_t to) {
  std::vector<ByteRange> part;
  std::int64_t at = 0;
  for (const ByteRange& stretch : stretches) {
    const std::int64_t begin = std::max(from, at);
    const std::int64_t end = std::min(to, at + stretch.lengthBytes);
    if (begin < end) part.push_back({stretch.offsetBytes + (begin - at), end - begin});
    at += stretch.lengthBytes;
  }
  return part;
}

std::vector<std::byte> Read(const std::vector<ByteRange>& stretches, const TargetBytes& read) {
  std::vector<std::byte> bytes;
  for (const ByteRange& stretch : stretches) {
    const std::vector<std::byte> got = read(stretch.offsetBytes, static_cast<std::size_t>(stretch.lengthBytes));
    bytes.insert(bytes.end(), got.begin(), got.end());
  }
  return bytes;
}

class PlanBuilder {
 public:
  explicit PlanBuilder(ClipPlan& plan) : plan_(plan) {}

  void Target(const std::vector<ByteRange>& stretches) {
    for (const ByteRange& stretch : stretches) {
      if (stretch.lengthBytes <= 0) continue;
      if (!plan_.extents.empty() && plan_.extents.back().literal.empty() &&
          plan_.extents.back().targetOffset + plan_.extents.back().lengthBytes == stretch.offsetBytes) {
        plan_.extents.back().lengthBytes += stretch.lengthBytes;
      } else {
        plan_.extents.push_back({stretch.offsetBytes, stretch.lengthBytes, {}});
      }
      if (!plan_.sources.empty() && plan_.sources.back().EndBytes() == stretch.offsetBytes) {
        plan_.sources.back().lengthBytes += stretch.lengthBytes;
      } else {
        plan_.sources.push_back(stretch);
      }
      position_ += stretch.lengthBytes;
    }
  }

  void Literal(std::vector<std::byte> bytes) {
    const auto length = static_cast<std::int64_t>(bytes.size());
    plan_.extents.push_back({0, length, std::move(bytes)});
    position_ += length;
  }

  std::int64_t Position() const { return position_; }

 private:
  ClipPlan& plan_;
  std::int64_t position_ = 0;
};

}  // namespace

std::optional<ClipPlan> PlanClip(const JoinedClip& clip, std::span<const Piece> pieces, const Camera& camera,
                                 const TargetBytes& read) {
  const std::vector<ClipChunk> chunks = ChunksOf(clip, pieces);
  ClipPlan plan;
  plan.camera = *pieces[clip.pieces.front()].camera;
  plan.seams = static_cast<std::int32_t>(clip.seams.size());

  // The first picture a decoder can begin with.
  std::size_t first = chunks.size();
  StreamStart start = StreamStart::AsItIs;
  bool hasVideo = false;
  for (std::size_t c = 0; c < chunks.size() && first == chunks.size(); ++c) {
    const MovieChunkId* id = camera.ids.Find(chunks[c].chunk.identifier);
    if (id == nullptr || id->role != ChunkRole::Video) continue;
    hasVideo = true;
    const auto stream = static_cast<std::size_t>(id->stream);
    const std::int64_t probe = std::min<std::int64_t>(chunks[c].chunk.size, kKeyFrameProbeBytes);
    const std::vector<std::byte> bytes = Read(Part(chunks[c].stretches, 8, 8 + probe), read);
    start = camera.video[stream] ? CanStartAt(camera.codings[stream], *camera.video[stream], bytes)
                                 : (bytes.empty() ? StreamStart::No : StreamStart::AsItIs);
    if (start == StreamStart::No) {
      ++plan.framesDropped;
    } else {
      first = c;
    }
  }
  if (!hasVideo) first = 0;
  if (first >= chunks.size()) return std::nullopt;
  // The parameter sets go before the first picture, which need not be the
  // first chunk written.
  const std::size_t firstPicture = first;
  // The sound starts with the first picture, but in a clip whose start
  // survives: there the camera put it where it belongs in time.
  if (clip.beginsItsFile && plan.framesDropped == 0) first = 0;

  PlanBuilder builder(plan);
  for (std::size_t c = first; c < chunks.size(); ++c) {
    MovieChunk chunk = chunks[c].chunk;
    chunk.offset = builder.Position();
    const std::vector<ByteRange>& stretches = chunks[c].stretches;
    if (c == firstPicture && start == StreamStart::WithParameterSets) {
      // Header with the new size, the sample's parameter sets, the frame,
      // and a pad byte where the new size is odd.
      const MovieChunkId* id = camera.ids.Find(chunk.identifier);
      const std::vector<std::byte>& sets = camera.video[static_cast<std::size_t>(id->stream)]->parameterSets;
      const std::uint32_t original = chunk.size;
      chunk.size = original + static_cast<std::uint32_t>(sets.size());
      std::vector<std::byte> head;
      AppendLittleEndian<4>(head, chunk.identifier);
      AppendLittleEndian<4>(head, chunk.size);
      head.insert(head.end(), sets.begin(), sets.end());
      builder.Literal(std::move(head));
      builder.Target(Part(stretches, 8, 8 + std::int64_t{original}));
      if (chunk.size % 2 == 1) builder.Literal({std::byte{0}});
    } else {
      builder.Target(stretches);
    }
    plan.movie.chunks.push_back(chunk);
  }
  plan.movie.start = 0;
  plan.movie.end = builder.Position();
  return plan;
}

}  // namespace frambit
