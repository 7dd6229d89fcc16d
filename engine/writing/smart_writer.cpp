#include "engine/writing/smart_writer.h"

#include <algorithm>
#include <utility>

#include "engine/format/key_frame.h"
#include "engine/little_endian.h"
#include "engine/reading/sector_reader.h"
#include "engine/writing/avi_index.h"

namespace frambit {
namespace {

// Bytes a camera may leave behind its idx1 inside its RIFF (a JUNK to the
// cluster's end): copied with a clip kept whole. A RIFF size that says more
// is not believed.
constexpr std::int64_t kMaxTrailerBytes = 1024 * 1024;
// The target is copied in pieces of this size.
constexpr std::int64_t kCopyPieceBytes = 262144;

// Whether each stream of the clip's chunks has room for a super index of
// segmentCount entries in the camera's header.
bool HasIndexSpace(const Camera& camera, const ChunkRun& run, std::size_t segmentCount) {
  for (const MovieChunk& chunk : run.chunks) {
    const MovieChunkId* id = camera.ids.Find(chunk.identifier);
    if (!IsSample(id->role)) continue;
    const AviStream& stream = camera.layout.streams[static_cast<std::size_t>(id->stream)];
    if (!stream.indexSpaceAt || stream.indexSpaceBytes < SuperIndexBytes(segmentCount)) return false;
  }
  return true;
}

// The camera with the clip's own surviving header in place of its sample's:
// the clip's own stream formats, frame rate and sound format.
Camera WithOwnHeader(const Camera& camera, const ClipEnvelope& envelope) {
  Camera own = camera;
  own.header = envelope.header;
  own.layout = *envelope.layout;
  own.codings.clear();
  for (const AviStream& stream : own.layout.streams) own.codings.push_back(CodingOf(stream.handler, stream.compression));
  return own;
}

// Writes bytes over the movie data at movie offset `at`, splitting the
// extents they fall in.
void Overwrite(std::vector<MovieExtent>& extents, std::int64_t at, const std::vector<std::byte>& bytes) {
  const std::int64_t end = at + static_cast<std::int64_t>(bytes.size());
  std::vector<MovieExtent> out;
  std::int64_t position = 0;
  for (MovieExtent& extent : extents) {
    const std::int64_t from = std::max(at, position);
    const std::int64_t to = std::min(end, position + extent.lengthBytes);
    if (from >= to) {
      position += extent.lengthBytes;
      out.push_back(std::move(extent));
      continue;
    }
    const std::int64_t head = from - position;
    const std::int64_t tail = position + extent.lengthBytes - to;
    std::vector<std::byte> middle(bytes.begin() + (from - at), bytes.begin() + (to - at));
    if (!extent.literal.empty()) {
      std::copy(middle.begin(), middle.end(), extent.literal.begin() + head);
      out.push_back(std::move(extent));
    } else {
      if (head > 0) out.push_back({extent.targetOffset, head, {}});
      out.push_back({0, to - from, std::move(middle)});
      if (tail > 0) out.push_back({extent.targetOffset + (to - position), tail, {}});
    }
    position += extent.lengthBytes;
  }
  extents = std::move(out);
}

// The clip with its chunks' true sizes written over the sizes their
// headers made up, and a JUNK header over the bytes its movie data steps
// over between chunks (the padding behind a sound chunk of a slot layout,
// the idx1 and RIFF AVIX headers between the parts of a long recording).
ClipPlan WithTrueSizes(ClipPlan clip) {
  for (const MovieChunk& chunk : clip.movie.chunks) {
    if (chunk.size == chunk.sizeField) continue;
    std::vector<std::byte> size;
    AppendLittleEndian<4>(size, chunk.size);
    Overwrite(clip.extents, chunk.offset + 4, size);
  }
  for (const ByteRange& gap : GapsBetweenChunks(clip.movie)) {
    std::vector<std::byte> junk;
    AppendLittleEndian<4>(junk, FourCc("JUNK"));
    AppendLittleEndian<4>(junk, static_cast<std::uint64_t>(gap.lengthBytes - 8));
    Overwrite(clip.extents, gap.offsetBytes, junk);
  }
  return clip;
}

bool AllFromTheTarget(const ClipPlan& clip) {
  return std::all_of(clip.extents.begin(), clip.extents.end(),
                     [](const MovieExtent& extent) { return extent.literal.empty(); });
}

}  // namespace

SmartRunWriter::SmartRunWriter(SessionView& view, SessionOutput& output, platform::InputStream& target)
    : view_(view), output_(output), target_(target) {}

void SmartRunWriter::Write(const ClipPlan& clip, const Camera& sampleCamera, const ClipEnvelope& envelope) {
  const std::optional<FrameTiming> ownTiming =
      envelope.HasIndex() ? TimeByOwnIndex(clip.movie, sampleCamera.ids, envelope.index) : std::optional<FrameTiming>{};
  const std::int64_t limit = output_.LargestFileBytes();
  ClipCounts& counts = output_.Output().clips;
  if (envelope.HasHeader() && clip.framesDropped == 0 && AllFromTheTarget(clip)) {
    // Never worse than a carver of whole files: a clip whose header and
    // index (or, over 1 GiB, all of whose parts) survive around its movie
    // data is given back as the camera wrote it. The file goes on behind
    // its movie data, in the movie data's last fragment, for as many bytes
    // as its RIFF size leaves: its idx1, and perhaps some padding.
    //
    //   [riffAt .. header][movie data, in pieces][moviEnd .. idx1 .. end]
    const MovieExtent& last = clip.extents.back();
    const std::int64_t moviEnd = last.targetOffset + last.lengthBytes;
    const std::int64_t headerBytes = clip.extents.front().targetOffset - envelope.riffAt;
    const std::int64_t tailBytes = envelope.firstRiffEnd - envelope.riffAt - headerBytes - clip.movie.end;
    const std::int64_t indexTail = envelope.indexEnd - moviEnd;
    if (ownTiming) {
      const bool sized = tailBytes >= indexTail && tailBytes - indexTail <= kMaxTrailerBytes;
      const std::int64_t end = moviEnd + (sized ? tailBytes : indexTail);
      if (headerBytes + clip.movie.end + (end - moviEnd) <= limit) {
        CopyWhole(clip, envelope, end);
        return;
      }
    }
    if (envelope.fileEnd > envelope.firstRiffEnd && envelope.fileEnd == envelope.paddedEnd &&
        headerBytes + clip.movie.end + (envelope.fileEnd - moviEnd) <= limit) {
      CopyWhole(clip, envelope, envelope.fileEnd);
      return;
    }
  }
  const Camera camera = envelope.HasHeader() ? WithOwnHeader(sampleCamera, envelope) : sampleCamera;
  if (envelope.HasHeader()) ++counts.ownHeaders;
  // Only idx1 tells the true sizes of a slot layout's sound chunks.
  ClipPlan sized = clip;
  if (ownTiming) sized.movie = WithIndexedSizes(clip.movie, *ownTiming);
  sized = WithTrueSizes(std::move(sized));
  const ChunkRun& run = sized.movie;
  const auto headerBytes = static_cast<std::int64_t>(camera.header.size());
  std::vector<RiffSegment> segments = SplitIntoSegments(run);
  if (segments.size() == 1 || HasIndexSpace(camera, run, segments.size())) {
    const bool openDml = segments.size() > 1;
    const FrameTiming timing = ownTiming && !openDml ? *ownTiming : TimeBySound(run, camera.ids, camera.layout);
    if (PlanRun(run, segments, openDml, camera.layout, camera.ids, headerBytes, timing).placed.back().end <= limit) {
      WriteFile(sized, camera, run, std::move(segments), openDml, timing);
      return;
    }
  }
  // Without room for a super index in the sample's header, or where the
  // output's file system holds no file that large, the clip goes into parts
  // that AVI 1.0 can describe, each a file of its own.
  for (const RiffSegment& segment : SplitIntoSegments(run, headerBytes, limit)) {
    ChunkRun part;
    part.chunks.assign(run.chunks.begin() + static_cast<std::ptrdiff_t>(segment.first),
                       run.chunks.begin() + static_cast<std::ptrdiff_t>(segment.last));
    part.start = segment.start;
    part.end = segment.end;
    WriteFile(sized, camera, part, {{0, part.chunks.size(), part.start, part.end}}, false,
              TimeBySound(part, camera.ids, camera.layout));
  }
}

void SmartRunWriter::CopyWhole(const ClipPlan& clip, const ClipEnvelope& envelope, std::int64_t end) {
  const std::unique_ptr<RunFile> file = output_.CreateNumbered();
  const std::int64_t moviStart = clip.extents.front().targetOffset;
  const MovieExtent& last = clip.extents.back();
  const std::int64_t moviEnd = last.targetOffset + last.lengthBytes;
  CopyTargetRange(envelope.riffAt, moviStart - envelope.riffAt, *file);
  CopyMovie(clip, 0, clip.movie.end, *file, [](std::int64_t, std::span<const std::byte>) {});
  CopyTargetRange(moviEnd, end - moviEnd, *file);
  std::vector<ByteRange> pieces{{envelope.riffAt, moviStart - envelope.riffAt}};
  pieces.insert(pieces.end(), clip.sources.begin(), clip.sources.end());
  pieces.push_back({moviEnd, end - moviEnd});
  file->Finish(std::move(pieces));
  ++output_.Output().clips.keptWhole;
}

void SmartRunWriter::CopyTargetRange(std::int64_t start, std::int64_t length, RunFile& file,
                                     const PieceObserver& observe) {
  for (std::int64_t written = 0; written < length;) {
    view_.ProcessMessages();
    const auto piece = static_cast<std::int32_t>(std::min(kCopyPieceBytes, length - written));
    const auto bytes = SectorAlignedRead(target_, piece, start + written, scratch_, output_.Output().unreadableBytes);
    file.Append(bytes);
    if (observe) observe(start + written, bytes);
    written += piece;
  }
}

void SmartRunWriter::CopyMovie(const ClipPlan& clip, std::int64_t from, std::int64_t to, RunFile& file,
                               const PieceObserver& observe) {
  const std::int64_t targetSize = target_.Size();
  std::int64_t at = 0;  // the movie offset of the extent
  for (const MovieExtent& extent : clip.extents) {
    const std::int64_t begin = std::max(from, at);
    const std::int64_t end = std::min(to, at + extent.lengthBytes);
    if (begin < end) {
      const std::int64_t into = begin - at;
      if (!extent.literal.empty()) {
        const std::span<const std::byte> bytes(extent.literal.data() + into, static_cast<std::size_t>(end - begin));
        file.Append(bytes);
        observe(begin, bytes);
      } else {
        // The target may end before a last pad byte: it is written as zero.
        const std::int64_t start = extent.targetOffset + into;
        const std::int64_t readable = std::clamp<std::int64_t>(targetSize - start, 0, end - begin);
        CopyTargetRange(start, readable, file, [&](std::int64_t offset, std::span<const std::byte> piece) {
          observe(offset - start + begin, piece);
        });
        if (readable < end - begin) file.Append(std::vector<std::byte>(static_cast<std::size_t>(end - begin - readable)));
      }
    }
    at += extent.lengthBytes;
  }
}

std::vector<std::byte> SmartRunWriter::ReadMovie(const ClipPlan& clip, std::int64_t from, std::int64_t length) {
  std::vector<std::byte> bytes;
  std::int64_t at = 0;
  std::vector<std::byte> scratch;
  for (const MovieExtent& extent : clip.extents) {
    const std::int64_t begin = std::max(from, at);
    const std::int64_t end = std::min(from + length, at + extent.lengthBytes);
    if (begin < end) {
      if (!extent.literal.empty()) {
        bytes.insert(bytes.end(), extent.literal.begin() + (begin - at), extent.literal.begin() + (end - at));
      } else {
        std::int64_t ignored = 0;  // counted where the bytes are copied
        const auto got = SectorAlignedRead(target_, static_cast<std::int32_t>(end - begin),
                                           extent.targetOffset + (begin - at), scratch, ignored);
        bytes.insert(bytes.end(), got.begin(), got.end());
      }
    }
    at += extent.lengthBytes;
  }
  return bytes;
}

// Every size is known before the first byte is written; only the key-frame
// flags come from the data, read while it is copied.
void SmartRunWriter::WriteFile(const ClipPlan& clip, const Camera& camera, const ChunkRun& run,
                               std::vector<RiffSegment> segments, bool openDml, const FrameTiming& timing) {
  const std::unique_ptr<RunFile> file = output_.CreateNumbered();
  const RunPlan plan = PlanRun(run, std::move(segments), openDml, camera.layout, camera.ids,
                               static_cast<std::int64_t>(camera.header.size()), timing);
  file->Append(FitHeader(camera.header, camera.layout, plan));

  // The coding of a chunk's frames when its key-frame flag must be read
  // from its data; nullptr when every chunk of its kind is a key frame.
  const auto codingToRead = [&](std::size_t c) -> const FrameCoding* {
    const MovieChunkId* id = camera.ids.Find(run.chunks[c].identifier);
    if (id->role != ChunkRole::Video) return nullptr;
    const FrameCoding& coding = camera.codings[static_cast<std::size_t>(id->stream)];
    return coding == FrameCoding::IntraOnly || coding == FrameCoding::Opaque ? nullptr : &coding;
  };
  const auto probeBytes = [&](std::size_t c) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(run.chunks[c].size, kKeyFrameProbeBytes));
  };
  KeyFlags key(run.chunks.size(), 1);
  // Frames whose coding nothing here reads: only a stream's first is a seek
  // point, so a player starts there and decodes forward.
  std::vector<bool> opaqueSeen(camera.layout.streams.size());
  for (std::size_t c = 0; c < run.chunks.size(); ++c) {
    const MovieChunkId* id = camera.ids.Find(run.chunks[c].identifier);
    if (id->role != ChunkRole::Video) continue;
    const auto stream = static_cast<std::size_t>(id->stream);
    if (camera.codings[stream] != FrameCoding::Opaque) continue;
    key[c] = !opaqueSeen[stream];
    opaqueSeen[stream] = true;
  }
  if (std::find(opaqueSeen.begin(), opaqueSeen.end(), true) != opaqueSeen.end()) ++output_.Output().clips.approximateSeeks;
  const auto readAlone = [&](std::size_t c) {
    key[c] = IsKeyFrame(*codingToRead(c), ReadMovie(clip, run.chunks[c].offset + 8, probeBytes(c)));
  };

  for (std::size_t s = 0; s < plan.segments.size(); ++s) {
    const RiffSegment& segment = plan.segments[s];
    if (s > 0) file->Append(ExtensionHead(plan, s));
    // The key-frame test reads the first bytes of each frame from the piece
    // being copied; only a frame whose first bytes straddle two pieces is
    // read again on its own.
    std::size_t cursor = segment.first;
    const auto observe = [&](std::int64_t offset, std::span<const std::byte> piece) {
      const std::int64_t pieceEnd = offset + static_cast<std::int64_t>(piece.size());
      for (; cursor < segment.last; ++cursor) {
        const FrameCoding* coding = codingToRead(cursor);
        if (coding == nullptr) continue;
        const std::int64_t dataAt = run.chunks[cursor].offset + 8;
        if (dataAt + probeBytes(cursor) > pieceEnd) break;
        if (dataAt < offset) {
          readAlone(cursor);
          continue;
        }
        key[cursor] = IsKeyFrame(*coding, piece.subspan(static_cast<std::size_t>(dataAt - offset),
                                                        static_cast<std::size_t>(probeBytes(cursor))));
      }
    };
    CopyMovie(clip, segment.start, segment.end, *file, observe);
    for (; cursor < segment.last; ++cursor)
      if (codingToRead(cursor) != nullptr) readAlone(cursor);

    for (std::size_t k = 0; k < camera.layout.streams.size() && openDml; ++k)
      if (plan.counts[s][k].samples > 0) file->Append(StandardIndex(run, plan, s, k, camera.ids, key));
    if (s == 0) file->Append(Idx1(run, plan, key));
  }
  file->Finish(clip.sources);
}

}  // namespace frambit
