#include "engine/finding/clip_envelope.h"

#include <algorithm>

#include "engine/little_endian.h"
#include "platform/user_error.h"

namespace frambit {
namespace {

HitList::const_iterator FirstHitAt(const HitList& hits, std::int64_t offset) {
  return std::lower_bound(hits.begin(), hits.end(), offset,
                          [](const FragmentHit& hit, std::int64_t at) { return hit.offset < at; });
}

// Every chunk of the run belongs to a stream of the header, in the same role.
bool HeaderFitsRun(const AviHeader& layout, const ChunkRun& run, const MovieChunkIds& ids) {
  const MovieChunkIds own(layout);
  return std::all_of(run.chunks.begin(), run.chunks.end(), [&](const MovieChunk& chunk) {
    const MovieChunkId* theirs = own.Find(chunk.identifier);
    const MovieChunkId* ours = ids.Find(chunk.identifier);
    return theirs != nullptr && theirs->role == ours->role && theirs->stream == ours->stream;
  });
}

void FindHeader(const HitList& hits, const ChunkRun& run, const MovieChunkIds& ids, const TargetBytes& read,
                ClipEnvelope& clip) {
  const std::int64_t lowest = std::max<std::int64_t>(0, run.start - kMaxClipHeaderBytes);
  for (auto hit = FirstHitAt(hits, run.start); hit != hits.begin();) {
    --hit;
    if (hit->offset < lowest) break;
    if (hit->identifier != FourCc("RIFF")) continue;
    std::vector<std::byte> header = read(hit->offset, static_cast<std::size_t>(run.start - hit->offset));
    if (static_cast<std::int64_t>(header.size()) != run.start - hit->offset) continue;
    try {
      AviHeader layout = ParseAviHeader(header);
      if (!HeaderFitsRun(layout, run, ids)) continue;
      clip.riffAt = hit->offset;
      clip.firstRiffEnd = hit->offset + 8 + std::int64_t{LoadLittleEndian32(header.data() + 4)};
      clip.layout = std::move(layout);
      clip.header = std::move(header);
      return;
    } catch (const UserError&) {
      // Not this clip's header: an older file's, or a RIFF of another kind.
    }
  }
}

bool FindIndex(const HitList& hits, std::int64_t at, std::int64_t targetSize, const TargetBytes& read,
               ClipEnvelope& clip) {
  for (auto hit = FirstHitAt(hits, at); hit != hits.end() && hit->offset <= at + 1; ++hit) {
    if (hit->identifier != FourCc("idx1")) continue;
    const std::int64_t size = static_cast<std::uint32_t>(hit->length) - 8u;
    if (size > kMaxClipIndexBytes || size > targetSize - hit->offset - 8) return false;
    const std::vector<std::byte> data = read(hit->offset + 8, static_cast<std::size_t>(size));
    if (static_cast<std::int64_t>(data.size()) != size) return false;
    clip.indexAt = hit->offset;
    clip.indexEnd = hit->offset + 8 + size + (size & 1);
    clip.index = ParseIdx1(data);
    return true;
  }
  return false;
}

}  // namespace

ClipEnvelope FindClipEnvelope(const HitList& hits, const ChunkRun& first, const ChunkRun& last,
                              const MovieChunkIds& ids, std::int64_t targetSize, const TargetBytes& read) {
  ClipEnvelope clip;
  clip.paddedEnd = last.paddedEnd;
  FindHeader(hits, first, ids, read, clip);
  std::int64_t indexAt = last.paddedEnd;
  if (clip.HasHeader() && &first == &last) {
    //   LIST size movi [chunks ...] idx1
    //             ^ first.start - 4: the list's size counts from here
    const std::uint32_t listSize = LoadLittleEndian32(clip.header.data() + clip.header.size() - 8);
    indexAt = first.start - 4 + std::int64_t{listSize} + (listSize & 1);
  }
  // A header whose movie list size was never finished points nowhere; the
  // index may still stand where the run's padding ends.
  if (!FindIndex(hits, indexAt, targetSize, read, clip) && indexAt != last.paddedEnd)
    FindIndex(hits, last.paddedEnd, targetSize, read, clip);
  // The parts of a recording over 1 GiB: RIFF size AVIX, one behind the other.
  clip.fileEnd = clip.firstRiffEnd;
  while (clip.HasHeader() && clip.fileEnd < last.paddedEnd) {
    const std::vector<std::byte> part = read(clip.fileEnd, 12);
    if (part.size() != 12 || LoadLittleEndian32(part.data()) != FourCc("RIFF") ||
        LoadLittleEndian32(part.data() + 8) != FourCc("AVIX"))
      break;
    clip.fileEnd += 8 + std::int64_t{LoadLittleEndian32(part.data() + 4)};
  }
  return clip;
}

}  // namespace frambit
