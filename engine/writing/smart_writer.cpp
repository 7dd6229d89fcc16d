#include "engine/writing/smart_writer.h"

#include <algorithm>
#include <utility>

#include "engine/format/key_frame.h"
#include "engine/little_endian.h"
#include "engine/reading/sector_reader.h"
#include "engine/writing/avi_index.h"
#include "engine/writing/run_output.h"

namespace frambit {
namespace {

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

}  // namespace

SmartRunWriter::SmartRunWriter(SessionView& view, std::string sourcePath, platform::OutputFolder& outputFolder,
                               platform::InputOpener openInput)
    : view_(view),
      sourcePath_(std::move(sourcePath)),
      outputFolder_(outputFolder),
      openInput_(std::move(openInput)) {}

void SmartRunWriter::Write(const ClipPlan& clip, const Camera& camera) {
  const ChunkRun& run = clip.movie;
  std::vector<RiffSegment> segments = SplitIntoSegments(run);
  if (segments.size() == 1 || HasIndexSpace(camera, run, segments.size())) {
    const bool openDml = segments.size() > 1;
    WriteFile(clip, camera, run, std::move(segments), openDml);
    return;
  }
  // Without room for a super index in the sample's header, each segment
  // becomes a file of its own that AVI 1.0 can describe.
  for (const RiffSegment& segment : segments) {
    ChunkRun part;
    part.chunks.assign(run.chunks.begin() + static_cast<std::ptrdiff_t>(segment.first),
                       run.chunks.begin() + static_cast<std::ptrdiff_t>(segment.last));
    part.start = segment.start;
    part.end = segment.end;
    WriteFile(clip, camera, part, {{0, part.chunks.size(), part.start, part.end}}, false);
  }
}

void SmartRunWriter::CopyMovie(const ClipPlan& clip, std::int64_t from, std::int64_t to,
                               platform::InputStream& source, platform::OutputFile& file,
                               const PieceObserver& observe) {
  const std::int64_t targetSize = source.Size();
  std::int64_t at = 0;  // the movie offset of the extent
  for (const MovieExtent& extent : clip.extents) {
    const std::int64_t begin = std::max(from, at);
    const std::int64_t end = std::min(to, at + extent.lengthBytes);
    if (begin < end) {
      const std::int64_t into = begin - at;
      if (!extent.literal.empty()) {
        const std::span<const std::byte> bytes(extent.literal.data() + into, static_cast<std::size_t>(end - begin));
        file.Write(bytes);
        observe(begin, bytes);
      } else {
        // The target may end before a last pad byte: it is written as zero.
        const std::int64_t start = extent.targetOffset + into;
        const std::int64_t readable = std::clamp<std::int64_t>(targetSize - start, 0, end - begin);
        CopyTargetRange(view_, source, start, readable, file, scratch_, output_.unreadableBytes,
                        [&](std::int64_t offset, std::span<const std::byte> piece) {
                          observe(offset - start + begin, piece);
                        });
        if (readable < end - begin) file.Write(std::vector<std::byte>(static_cast<std::size_t>(end - begin - readable)));
      }
    }
    at += extent.lengthBytes;
  }
}

std::vector<std::byte> SmartRunWriter::ReadMovie(const ClipPlan& clip, std::int64_t from, std::int64_t length,
                                                 platform::InputStream& source) {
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
        const auto got = SectorAlignedRead(source, static_cast<std::int32_t>(end - begin),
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
                               std::vector<RiffSegment> segments, bool openDml) {
  const auto source = openInput_(sourcePath_);
  ++output_.filesWritten;
  platform::OutputFile file = OpenNumberedOutput(outputFolder_, output_.filesWritten, sourcePath_);
  const RunPlan plan = PlanRun(run, std::move(segments), openDml, camera.layout, camera.ids,
                               static_cast<std::int64_t>(camera.header.size()));
  file.Write(FitHeader(camera.header, camera.layout, plan));

  // The coding of a chunk's frames when its key-frame flag must be read
  // from its data; nullptr when every chunk of its kind is a key frame.
  const auto codingToRead = [&](std::size_t c) -> const FrameCoding* {
    const MovieChunkId* id = camera.ids.Find(run.chunks[c].identifier);
    if (id->role != ChunkRole::Video) return nullptr;
    const FrameCoding& coding = camera.codings[static_cast<std::size_t>(id->stream)];
    return coding == FrameCoding::IntraOnly ? nullptr : &coding;
  };
  const auto probeBytes = [&](std::size_t c) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(run.chunks[c].size, kKeyFrameProbeBytes));
  };
  KeyFlags key(run.chunks.size(), 1);
  const auto readAlone = [&](std::size_t c) {
    key[c] = IsKeyFrame(*codingToRead(c), ReadMovie(clip, run.chunks[c].offset + 8, probeBytes(c), *source));
  };

  for (std::size_t s = 0; s < plan.segments.size(); ++s) {
    const RiffSegment& segment = plan.segments[s];
    if (s > 0) file.Write(ExtensionHead(plan, s));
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
    CopyMovie(clip, segment.start, segment.end, *source, file, observe);
    for (; cursor < segment.last; ++cursor)
      if (codingToRead(cursor) != nullptr) readAlone(cursor);

    for (std::size_t k = 0; k < camera.layout.streams.size() && openDml; ++k)
      if (plan.counts[s][k].samples > 0) file.Write(StandardIndex(run, plan, s, k, camera.ids, key));
    if (s == 0) file.Write(Idx1(run, plan, camera.ids, key));
  }
  file.Close();
  output_.bytesWritten += file.BytesWritten();
  output_.files.push_back({file.Path(), clip.sources});
}

}  // namespace frambit
