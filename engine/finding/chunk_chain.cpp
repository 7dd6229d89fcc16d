#include "engine/finding/chunk_chain.h"

#include <algorithm>

#include "engine/little_endian.h"

namespace frambit {
namespace {

constexpr std::uint32_t kMinPlausibleBytes = 1 << 20;
// A recovered video may hold busier pictures than the sample did.
constexpr std::uint32_t kPlausibleFactor = 8;
constexpr std::int64_t kRecordListBytes = 12;
constexpr std::int64_t kChunkHeaderBytes = 8;
// RIFF size AVIX, then LIST size movi: 12 bytes each.
constexpr std::int64_t kListHeaderBytes = 12;

std::uint32_t StreamChunkId(int stream, char first, char second) {
  const char text[5] = {static_cast<char>('0' + stream / 10), static_cast<char>('0' + stream % 10), first, second, 0};
  return FourCc(text);
}

bool CarriesMedia(ChunkRole role) { return role != ChunkRole::Filler && role != ChunkRole::RecordList; }

std::uint32_t SizeOf(const FragmentHit& hit) { return static_cast<std::uint32_t>(hit.length) - 8u; }

// Walks the sorted hits once, run after run.
class ChainFollower {
 public:
  ChainFollower(const HitList& hits, const MovieChunkIds& ids, std::span<const MovieLayout> layouts,
                std::int64_t targetSize, const ListTypeRead& listTypeAt)
      : hits_(hits), ids_(ids), layouts_(layouts), targetSize_(targetSize), listTypeAt_(listTypeAt) {}

  ChainTally Walk(const std::function<void(const ChunkRun&)>& onRun) {
    ChainTally tally;
    ChunkRun run;
    std::size_t i = 0;
    while (i < hits_.size()) {
      const MovieChunkId* first = ids_.Find(hits_[i].identifier);
      if (first == nullptr || !CarriesMedia(first->role)) {
        ++i;
        continue;
      }
      layout_ = &LayoutOf(hits_[i]);
      Follow(i, run);
      const bool linked = run.chunks.size() >= 2 || indexBehind_;
      CloseRun(run);
      if (!linked || run.chunks.empty()) {
        ++i;
        continue;
      }
      run.start = run.chunks.front().offset;
      run.end = run.chunks.back().offset + ChunkSpan(run.chunks.back());
      onRun(run);
      // Headers the run passed over in its padding (the slots' stale tails,
      // the JUNK behind it) are stale. Only where a header stands behind the
      // last chunk followed does anything vouch for where it ends: a file
      // cut at a cluster boundary goes on with another file's data, whose
      // chains begin inside what the last chunk's size claims.
      std::size_t chunk = 0;
      for (; i < hits_.size() && hits_[i].offset < vouchedEnd_; ++i) {
        while (chunk < run.chunks.size() && run.chunks[chunk].offset < hits_[i].offset) ++chunk;
        const bool inRun = chunk < run.chunks.size() && run.chunks[chunk].offset == hits_[i].offset;
        const MovieChunkId* id = ids_.Find(hits_[i].identifier);
        const bool padding = SizeFieldsMadeUp() || InTrailingJunk(hits_[i].offset);
        tally.staleHeaders += !inRun && padding && id != nullptr && CarriesMedia(id->role);
      }
    }
    return tally;
  }

 private:
  bool SizeFieldsMadeUp() const { return !layout_->sizeFieldsTruthful; }

  // In a layout of made-up sizes, a chunk of a stream declares what every
  // chunk of its stream in the sample declared.
  static bool DeclaresLike(const MovieLayout& layout, const FragmentHit& hit) {
    const StreamLayout* stream = layout.Stream(hit.identifier);
    return stream == nullptr || stream->fixedSizeField == 0 || SizeOf(hit) == stream->fixedSizeField;
  }

  // The layout a chain that begins with hit follows: that of a camera of
  // made-up sizes whose chunks of the stream declare what it declares, or
  // that of a plain writer.
  const MovieLayout& LayoutOf(const FragmentHit& hit) const {
    for (const MovieLayout& layout : layouts_) {
      const StreamLayout* stream = layout.Stream(hit.identifier);
      if (!layout.sizeFieldsTruthful && stream != nullptr && stream->fixedSizeField == SizeOf(hit)) return layout;
    }
    return plain_;
  }

  bool IsChainable(std::size_t k) const {
    const MovieChunkId* id = ids_.Find(hits_[k].identifier);
    if (id == nullptr) return false;
    return id->role != ChunkRole::RecordList || listTypeAt_(hits_[k].offset) == FourCc("rec ");
  }

  // The first hit from `from` on whose offset is at least `offset`. A binary
  // search: a damaged medium can hold millions of headers inside one chunk's
  // claimed size, and stepping over them one by one for every chunk made the
  // chains cost the square of the hits.
  std::size_t FirstAt(std::size_t from, std::int64_t offset) const {
    if (from >= hits_.size()) return hits_.size();
    const auto found = std::lower_bound(hits_.begin() + static_cast<std::ptrdiff_t>(from), hits_.end(), offset,
                                        [](const FragmentHit& hit, std::int64_t at) { return hit.offset < at; });
    return static_cast<std::size_t>(found - hits_.begin());
  }

  // The hit with this identifier at `offset` or one pad byte later; size when none.
  std::size_t HitAt(std::size_t from, std::int64_t offset, std::uint32_t identifier) const {
    for (std::size_t k = FirstAt(from, offset); k < hits_.size() && hits_[k].offset <= offset + 1; ++k)
      if (hits_[k].identifier == identifier) return k;
    return hits_.size();
  }

  // The chunk behind `last` when its size field says where it ends.
  std::size_t NextBySize(const MovieChunk& last, std::size_t next) const {
    const std::int64_t end = last.offset + UnpaddedSpan(last);
    for (std::size_t k = FirstAt(next, end); k < hits_.size() && hits_[k].offset <= end + 1; ++k)
      if (IsChainable(k)) return k;
    return hits_.size();
  }

  // The chunk behind `last` in a layout of made-up sizes: the first header
  // on the grid behind its own that looks like the sample's.
  std::size_t NextOnGrid(const MovieChunk& last, std::size_t next, std::int64_t origin) const {
    const std::int64_t limit = last.offset + kChunkHeaderBytes + std::int64_t{last.sizeField};
    for (std::size_t k = FirstAt(next, last.offset + kChunkHeaderBytes); k < hits_.size() && hits_[k].offset <= limit;
         ++k) {
      if ((hits_[k].offset - origin) % layout_->gridBytes != 0 || !IsChainable(k)) continue;
      if (DeclaresLike(*layout_, hits_[k])) return k;
    }
    return hits_.size();
  }

  // Where the next part of a recording over 1 GiB goes on behind the chunk
  // that ends at `end`:  [idx1] RIFF size AVIX LIST size movi <chunk>.
  std::size_t NextPart(std::int64_t end, std::size_t next) const {
    std::int64_t at = end;
    const std::size_t index = HitAt(next, at, FourCc("idx1"));
    if (index < hits_.size()) at = hits_[index].offset + kChunkHeaderBytes + SizeOf(hits_[index]);
    const std::size_t riff = HitAt(next, at, FourCc("RIFF"));
    if (riff == hits_.size() || listTypeAt_(hits_[riff].offset) != FourCc("AVIX")) return hits_.size();
    const std::int64_t listAt = hits_[riff].offset + kListHeaderBytes;
    const std::size_t list = HitAt(riff, listAt, FourCc("LIST"));
    if (list == hits_.size() || hits_[list].offset != listAt || listTypeAt_(listAt) != FourCc("movi"))
      return hits_.size();
    const std::size_t chunk = FirstAt(list, listAt + kListHeaderBytes);
    if (chunk == hits_.size() || hits_[chunk].offset != listAt + kListHeaderBytes || !IsChainable(chunk))
      return hits_.size();
    return chunk;
  }

  void Follow(std::size_t first, ChunkRun& run) {
    run.chunks.assign(1, {hits_[first].offset, hits_[first].identifier, SizeOf(hits_[first])});
    std::int64_t origin = hits_[first].offset;
    std::size_t next = first + 1;
    while (true) {
      MovieChunk& last = run.chunks.back();
      const bool onGrid = SizeFieldsMadeUp() && layout_->Stream(last.identifier) != nullptr;
      std::size_t found = onGrid ? NextOnGrid(last, next, origin) : NextBySize(last, next);
      if (onGrid && found < hits_.size()) {
        last.size = static_cast<std::uint32_t>(hits_[found].offset - last.offset - kChunkHeaderBytes);
        TrimToUsualSize(last);
      }
      if (found == hits_.size()) {
        const std::int64_t end = last.offset + ChunkSpan(last);
        found = NextPart(end, next);
        if (found == hits_.size()) {
          indexBehind_ = HitAt(next, end, FourCc("idx1")) < hits_.size();
          vouchedEnd_ = indexBehind_ ? end : last.offset + kChunkHeaderBytes;
          return;
        }
        origin = hits_[found].offset;
      }
      run.chunks.push_back({hits_[found].offset, hits_[found].identifier, SizeOf(hits_[found])});
      next = found + 1;
    }
  }

  // A sound chunk padded to the grid holds its stream's usual size when the
  // padding is shorter than a step of the grid, and room for a JUNK header
  // is left behind it. Pictures keep their slot: their decoder ignores what
  // follows the picture.
  void TrimToUsualSize(MovieChunk& chunk) const {
    const MovieChunkId* id = ids_.Find(chunk.identifier);
    const StreamLayout* stream = layout_->Stream(chunk.identifier);
    if (id->role != ChunkRole::Audio || stream == nullptr || stream->usualBytes == 0) return;
    const std::int64_t padding = std::int64_t{chunk.size} - stream->usualBytes;
    const std::int64_t pad = stream->usualBytes % 2;
    if (padding - pad >= kChunkHeaderBytes && padding < layout_->gridBytes) chunk.size = stream->usualBytes;
  }

  // The closing chunk has no header behind it to vouch for its size: in a
  // layout of made-up sizes it takes the slot its stream's chunks took most
  // often in the sample, otherwise what it declares, when
  // that is plausible and inside the target. The run's padding ends with
  // the last chunk kept, JUNK and index chunks included.
  void CloseRun(ChunkRun& run) {
    MovieChunk& closing = run.chunks.back();
    const MovieChunkId* closingId = ids_.Find(closing.identifier);
    const StreamLayout* stream = layout_->Stream(closing.identifier);
    if (SizeFieldsMadeUp() && stream != nullptr && CarriesMedia(closingId->role)) {
      const std::uint32_t learnt = stream->spans.empty() ? 0 : stream->spans.front() - kChunkHeaderBytes;
      closing.size = std::min(closing.sizeField, learnt);
    }
    if (closing.size == 0 && closing.sizeField != 0) {
      run.chunks.pop_back();
    } else if (closing.size > closingId->maxBytes || UnpaddedSpan(closing) > targetSize_ - closing.offset) {
      run.chunks.pop_back();
    }
    run.paddedEnd = run.chunks.empty() ? 0 : run.chunks.back().offset + ChunkSpan(run.chunks.back());
    trailingJunk_.clear();
    while (!run.chunks.empty() && !CarriesMedia(ids_.Find(run.chunks.back().identifier)->role)) {
      if (run.chunks.back().identifier == FourCc("JUNK")) trailingJunk_.push_back(run.chunks.back());
      run.chunks.pop_back();
    }
  }

  bool InTrailingJunk(std::int64_t offset) const {
    return std::any_of(trailingJunk_.begin(), trailingJunk_.end(), [&](const MovieChunk& junk) {
      return offset >= junk.offset + kChunkHeaderBytes && offset < junk.offset + ChunkSpan(junk);
    });
  }

  const HitList& hits_;
  const MovieChunkIds& ids_;
  std::span<const MovieLayout> layouts_;
  const MovieLayout plain_;
  const MovieLayout* layout_ = &plain_;  // the chain's
  std::int64_t targetSize_;
  const ListTypeRead& listTypeAt_;
  // Where the chain just followed is vouched for: through its last chunk
  // when an idx1 stands behind it, otherwise through that chunk's header.
  std::int64_t vouchedEnd_ = 0;
  // An idx1 stands right behind that chunk: it ended its file, and a lone
  // chunk there is the last piece of a fragmented clip.
  bool indexBehind_ = false;
  std::vector<MovieChunk> trailingJunk_;  // the JUNK the run's padding ends with
};

}  // namespace

MovieChunkIds::MovieChunkIds(const AviHeader& header) {
  std::uint32_t largest = header.suggestedBufferBytes;
  for (const AviStream& stream : header.streams) largest = std::max(largest, stream.suggestedBufferBytes);
  const std::uint32_t maxBytes =
      largest > UINT32_MAX / kPlausibleFactor ? UINT32_MAX : std::max(kMinPlausibleBytes, largest * kPlausibleFactor);
  for (const AviStream& stream : header.streams) {
    const int n = stream.number;
    if (stream.type == FourCc("vids")) {
      ids_.push_back({StreamChunkId(n, 'd', 'c'), ChunkRole::Video, n, maxBytes});
      ids_.push_back({StreamChunkId(n, 'd', 'b'), ChunkRole::Video, n, maxBytes});
      if (stream.paletteChanges) ids_.push_back({StreamChunkId(n, 'p', 'c'), ChunkRole::PaletteChange, n, maxBytes});
    } else if (stream.type == FourCc("auds")) {
      ids_.push_back({StreamChunkId(n, 'w', 'b'), ChunkRole::Audio, n, maxBytes});
    } else if (stream.type == FourCc("txts")) {
      ids_.push_back({StreamChunkId(n, 't', 'x'), ChunkRole::Text, n, maxBytes});
    } else {
      continue;
    }
    const char index[5] = {'i', 'x', static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10), 0};
    ids_.push_back({FourCc(index), ChunkRole::Filler, n, maxBytes});
  }
  ids_.push_back({FourCc("JUNK"), ChunkRole::Filler, -1, maxBytes});
  ids_.push_back({FourCc("LIST"), ChunkRole::RecordList, -1, UINT32_MAX});
}

void MovieChunkIds::Add(const MovieChunkIds& other) {
  for (const MovieChunkId& id : other.ids_) {
    const auto known = std::find_if(ids_.begin(), ids_.end(),
                                    [&](const MovieChunkId& own) { return own.identifier == id.identifier; });
    if (known == ids_.end()) {
      ids_.push_back(id);
    } else {
      known->maxBytes = std::max(known->maxBytes, id.maxBytes);
    }
  }
}

PatternList MovieChunkIds::Patterns() const {
  PatternList patterns;
  for (const MovieChunkId& id : ids_) patterns.push_back(PatternOf(id.identifier));
  return patterns;
}

const MovieChunkId* MovieChunkIds::Find(std::uint32_t identifier) const {
  for (const MovieChunkId& id : ids_)
    if (id.identifier == identifier) return &id;
  return nullptr;
}

std::int64_t UnpaddedSpan(const MovieChunk& chunk) {
  return chunk.identifier == FourCc("LIST") ? kRecordListBytes : kChunkHeaderBytes + std::int64_t{chunk.size};
}

std::int64_t ChunkSpan(const MovieChunk& chunk) {
  return UnpaddedSpan(chunk) + (chunk.identifier != FourCc("LIST") && chunk.size % 2 == 1);
}

std::vector<ByteRange> GapsBetweenChunks(const ChunkRun& run) {
  std::vector<ByteRange> gaps;
  for (std::size_t k = 0; k + 1 < run.chunks.size(); ++k) {
    const std::int64_t end = run.chunks[k].offset + ChunkSpan(run.chunks[k]);
    const std::int64_t next = run.chunks[k + 1].offset;
    if (next - end >= kChunkHeaderBytes) gaps.push_back({end, next - end});
  }
  return gaps;
}

PatternList EnvelopePatterns() { return {PatternOf(FourCc("RIFF")), PatternOf(FourCc("idx1"))}; }

ChainTally FollowChains(const HitList& hits, const MovieChunkIds& ids, std::span<const MovieLayout> layouts,
                        std::int64_t targetSize, const ListTypeRead& listTypeAt,
                        const std::function<void(const ChunkRun&)>& onRun) {
  return ChainFollower(hits, ids, layouts, targetSize, listTypeAt).Walk(onRun);
}

}  // namespace frambit
