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

// Bytes a camera may leave behind its idx1 inside its RIFF (a JUNK to the
// cluster's end): copied with a clip kept whole. A RIFF size that says more
// is not believed.
constexpr std::int64_t kMaxTrailerBytes = 1024 * 1024;

// A change of the target's bytes in a file: a chunk's true size over the
// one its header made up, or a JUNK header over bytes between chunks.
struct Patch {
  std::int64_t offset;  // in the target
  std::vector<std::byte> bytes;
};

std::vector<Patch> PatchesOf(const ChunkRun& run) {
  std::vector<Patch> patches;
  for (const MovieChunk& chunk : run.chunks) {
    if (chunk.size == chunk.sizeField) continue;
    std::vector<std::byte> size;
    AppendLittleEndian<4>(size, chunk.size);
    patches.push_back({chunk.offset + 4, size});
  }
  for (const ByteRange& gap : GapsBetweenChunks(run)) {
    std::vector<std::byte> junk;
    AppendLittleEndian<4>(junk, FourCc("JUNK"));
    AppendLittleEndian<4>(junk, static_cast<std::uint64_t>(gap.lengthBytes - 8));
    patches.push_back({gap.offsetBytes, junk});
  }
  std::sort(patches.begin(), patches.end(), [](const Patch& a, const Patch& b) { return a.offset < b.offset; });
  return patches;
}

// Writes the patches that touch the piece of the target at offset into it.
void ApplyPatches(const std::vector<Patch>& patches, std::int64_t offset, std::span<std::byte> piece) {
  const std::int64_t end = offset + static_cast<std::int64_t>(piece.size());
  for (const Patch& patch : patches) {
    for (std::size_t k = 0; k < patch.bytes.size(); ++k) {
      const std::int64_t at = patch.offset + static_cast<std::int64_t>(k);
      if (at >= offset && at < end) piece[static_cast<std::size_t>(at - offset)] = patch.bytes[k];
    }
  }
}

}  // namespace

SmartRunWriter::SmartRunWriter(SessionView& view, std::string sourcePath, std::string outputFolder,
                               std::vector<std::byte> header, AviHeader layout, const MovieChunkIds& ids,
                               platform::InputOpener openInput)
    : view_(view),
      sourcePath_(std::move(sourcePath)),
      outputFolder_(std::move(outputFolder)),
      header_(std::move(header)),
      layout_(std::move(layout)),
      ids_(ids),
      openInput_(std::move(openInput)) {}

void SmartRunWriter::Write(const ChunkRun& run, const ClipEnvelope& clip) {
  const std::optional<FrameTiming> ownTiming =
      clip.HasIndex() ? TimeByOwnIndex(run, ids_, clip.index) : std::optional<FrameTiming>{};
  if (clip.HasHeader()) {
    // Never worse than a carver of whole files: a clip whose header and
    // index (or, over 1 GiB, all of whose parts) survive around its run is
    // given back as the camera wrote it.
    const bool oneRiff = ownTiming && clip.indexAt <= clip.firstRiffEnd;
    const std::int64_t indexEnd = clip.IndexEnd();
    if (oneRiff && clip.fileEnd >= indexEnd && clip.fileEnd - indexEnd <= kMaxTrailerBytes) {
      CopyWhole(clip.riffAt, clip.fileEnd);
      return;
    }
    if (oneRiff) {
      CopyWhole(clip.riffAt, indexEnd);
      return;
    }
    if (clip.fileEnd > clip.firstRiffEnd && clip.fileEnd == run.paddedEnd) {
      CopyWhole(clip.riffAt, clip.fileEnd);
      return;
    }
  }
  const HeaderChoice header = clip.HasHeader() ? HeaderChoice{clip.header, *clip.layout} : HeaderChoice{header_, layout_};
  if (clip.HasHeader()) ++output_.smart.ownHeaders;
  // Only idx1 tells the true sizes of a slot layout's sound chunks.
  const ChunkRun sized = ownTiming ? WithIndexedSizes(run, *ownTiming) : run;
  std::vector<RiffSegment> segments = SplitIntoSegments(sized);
  if (segments.size() == 1 || HasIndexSpace(sized, header.layout, segments.size())) {
    const bool openDml = segments.size() > 1;
    const FrameTiming timing = ownTiming && !openDml ? *ownTiming : TimeBySound(sized, ids_, header.layout);
    WriteFile(sized, std::move(segments), openDml, header, timing);
    return;
  }
  // Without room for a super index in the header, each segment becomes a
  // file of its own that AVI 1.0 can describe.
  for (const RiffSegment& segment : segments) {
    ChunkRun part;
    part.chunks.assign(sized.chunks.begin() + static_cast<std::ptrdiff_t>(segment.first),
                       sized.chunks.begin() + static_cast<std::ptrdiff_t>(segment.last));
    part.start = segment.start;
    part.end = segment.end;
    part.paddedEnd = segment.end;
    WriteFile(part, {{0, part.chunks.size(), part.start, part.end}}, false, header,
              TimeBySound(part, ids_, header.layout));
  }
}

bool SmartRunWriter::HasIndexSpace(const ChunkRun& run, const AviHeader& layout, std::size_t segmentCount) const {
  for (const MovieChunk& chunk : run.chunks) {
    const MovieChunkId* id = ids_.Find(chunk.identifier);
    if (!IsSample(id->role)) continue;
    const AviStream& stream = layout.streams[static_cast<std::size_t>(id->stream)];
    if (!stream.indexSpaceAt || stream.indexSpaceBytes < SuperIndexBytes(segmentCount)) return false;
  }
  return true;
}

void SmartRunWriter::CopyWhole(std::int64_t start, std::int64_t end) {
  const auto source = openInput_(sourcePath_);
  ++output_.filesWritten;
  ++output_.smart.keptWhole;
  platform::OutputFile file = OpenNumberedOutput(outputFolder_, output_.filesWritten, sourcePath_);
  CopyTargetRange(view_, *source, start, end - start, file, scratch_, output_.unreadableBytes);
  file.Close();
  output_.bytesWritten += file.BytesWritten();
  output_.files.push_back({file.Path(), {{start, end - start}}});
}

// Every size is known before the first byte is written; only the key-frame
// flags come from the data, read while it is copied.
void SmartRunWriter::WriteFile(const ChunkRun& run, std::vector<RiffSegment> segments, bool openDml,
                               HeaderChoice header, const FrameTiming& timing) {
  const auto source = openInput_(sourcePath_);
  const std::int64_t targetSize = source->Size();
  ++output_.filesWritten;
  platform::OutputFile file = OpenNumberedOutput(outputFolder_, output_.filesWritten, sourcePath_);
  const RunPlan plan = PlanRun(run, std::move(segments), openDml, header.layout, ids_,
                               static_cast<std::int64_t>(header.bytes.size()), timing);
  file.Write(FitHeader(header.bytes, header.layout, plan));

  std::vector<FrameCoding> codings;
  for (const AviStream& stream : header.layout.streams) codings.push_back(CodingOf(stream.handler, stream.compression));
  // The coding of a chunk's frames when its key-frame flag must be read
  // from its data; nullptr when every chunk of its kind is a key frame.
  const auto codingToRead = [&](std::size_t c) -> const FrameCoding* {
    const MovieChunkId* id = ids_.Find(run.chunks[c].identifier);
    if (id->role != ChunkRole::Video) return nullptr;
    const FrameCoding& coding = codings[static_cast<std::size_t>(id->stream)];
    return coding == FrameCoding::IntraOnly || coding == FrameCoding::Opaque ? nullptr : &coding;
  };
  const auto probeBytes = [&](std::size_t c) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(run.chunks[c].size, kKeyFrameProbeBytes));
  };
  KeyFlags key(run.chunks.size(), 1);
  // Frames whose coding nothing here reads: only a stream's first is a seek
  // point, so a player starts there and decodes forward.
  std::vector<bool> opaqueSeen(header.layout.streams.size());
  for (std::size_t c = 0; c < run.chunks.size(); ++c) {
    const MovieChunkId* id = ids_.Find(run.chunks[c].identifier);
    if (id->role != ChunkRole::Video) continue;
    const auto stream = static_cast<std::size_t>(id->stream);
    if (codings[stream] != FrameCoding::Opaque) continue;
    key[c] = !opaqueSeen[stream];
    opaqueSeen[stream] = true;
  }
  if (std::find(opaqueSeen.begin(), opaqueSeen.end(), true) != opaqueSeen.end()) ++output_.smart.approximateSeeks;
  const auto readAlone = [&](std::size_t c) {
    std::int64_t ignored = 0;  // counted where the bytes are copied
    key[c] = IsKeyFrame(*codingToRead(c), SectorAlignedRead(*source, static_cast<std::int32_t>(probeBytes(c)),
                                                            run.chunks[c].offset + 8, probeScratch_, ignored));
  };
  const std::vector<Patch> patches = PatchesOf(run);

  for (std::size_t s = 0; s < plan.segments.size(); ++s) {
    const RiffSegment& segment = plan.segments[s];
    if (s > 0) file.Write(ExtensionHead(plan, s));
    // The key-frame test reads the first bytes of each frame from the piece
    // being copied; only a frame whose first bytes straddle two pieces is
    // read again on its own.
    std::size_t cursor = segment.first;
    const auto observe = [&](std::int64_t offset, std::span<std::byte> piece) {
      ApplyPatches(patches, offset, piece);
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
    const std::int64_t copyEnd = std::min(segment.end, targetSize);
    CopyTargetRange(view_, *source, segment.start, copyEnd - segment.start, file, scratch_, output_.unreadableBytes,
                    observe);
    // A pad byte the target ends before.
    if (copyEnd < segment.end) file.Write(std::vector<std::byte>(static_cast<std::size_t>(segment.end - copyEnd)));
    for (; cursor < segment.last; ++cursor)
      if (codingToRead(cursor) != nullptr) readAlone(cursor);

    for (std::size_t k = 0; k < header.layout.streams.size() && openDml; ++k)
      if (plan.counts[s][k].samples > 0) file.Write(StandardIndex(run, plan, s, k, ids_, key));
    if (s == 0) file.Write(Idx1(run, plan, key));
  }
  file.Close();
  output_.bytesWritten += file.BytesWritten();
  output_.files.push_back({file.Path(), {{run.start, run.end - run.start}}});
}

}  // namespace frambit
