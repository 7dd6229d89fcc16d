#include "engine/finding/chunk_chain.h"

#include <algorithm>

#include "engine/little_endian.h"

namespace frambit {
namespace {

constexpr std::uint32_t kMinPlausibleBytes = 1 << 20;
// A recovered video may hold busier pictures than the sample did.
constexpr std::uint32_t kPlausibleFactor = 8;
// No camera writes a frame or a stretch of sound this large; the bound
// keeps the distance a chain is decided over (and the bytes held for it)
// within reason whatever the sample declares.
constexpr std::uint32_t kMaxPlausibleBytes = 256 << 20;
constexpr std::int64_t kRecordListBytes = 12;

std::uint32_t StreamChunkId(int stream, char first, char second) {
  const char text[5] = {static_cast<char>('0' + stream / 10), static_cast<char>('0' + stream % 10), first, second, 0};
  return FourCc(text);
}

bool CarriesMedia(ChunkRole role) { return role != ChunkRole::Filler && role != ChunkRole::RecordList; }

// The first hit from `from` on whose offset is at least `offset`. A binary
// search: a damaged medium can hold millions of headers inside one chunk's
// claimed size, and stepping over them one by one for every chunk made the
// chains cost the square of the hits.
std::size_t FirstHitAtOrAfter(const HitList& hits, std::size_t from, std::int64_t offset) {
  const auto found = std::lower_bound(hits.begin() + static_cast<std::ptrdiff_t>(from), hits.end(), offset,
                                      [](const FragmentHit& hit, std::int64_t at) { return hit.offset < at; });
  return static_cast<std::size_t>(found - hits.begin());
}

MovieChunk ChunkOf(const FragmentHit& hit) {
  return {hit.offset, hit.identifier, static_cast<std::uint32_t>(hit.length) - 8u};
}

}  // namespace

MovieChunkIds::MovieChunkIds(const AviHeader& header) {
  std::uint32_t largest = header.suggestedBufferBytes;
  for (const AviStream& stream : header.streams) largest = std::max(largest, stream.suggestedBufferBytes);
  const std::uint32_t maxBytes =
      largest > kMaxPlausibleBytes / kPlausibleFactor ? kMaxPlausibleBytes
                                                      : std::max(kMinPlausibleBytes, largest * kPlausibleFactor);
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
  return chunk.identifier == FourCc("LIST") ? kRecordListBytes : 8 + std::int64_t{chunk.size};
}

std::int64_t ChunkSpan(const MovieChunk& chunk) {
  return UnpaddedSpan(chunk) + (chunk.identifier != FourCc("LIST") && chunk.size % 2 == 1);
}

bool ChainFollower::CanStart(const FragmentHit& hit) const {
  const MovieChunkId* id = ids_.Find(hit.identifier);
  return id != nullptr && CarriesMedia(id->role) && ChunkOf(hit).size <= id->maxBytes && hit.offset >= passedBelow_;
}

void ChainFollower::Advance(const HitList& hits, std::int64_t knownBelow, const RecordListTest& isRecordList,
                            ChainListener& listener) {
  for (;;) {
    if (!open_) {
      while (candidate_ < hits.size() && !CanStart(hits[candidate_])) ++candidate_;
      if (candidate_ == hits.size()) return;
      first_ = last_ = ChunkOf(hits[candidate_]);
      chunks_ = 1;
      next_ = candidate_ + 1;
      runEnd_ = first_.offset + ChunkSpan(first_);
      open_ = true;
    }
    const std::int64_t end = last_.offset + UnpaddedSpan(last_);
    next_ = FirstHitAtOrAfter(hits, next_, end);
    // The next header lies at the end, or one pad byte later.
    std::optional<std::size_t> found;
    for (std::size_t k = next_; k < hits.size() && hits[k].offset <= end + 1; ++k) {
      const MovieChunkId* id = ids_.Find(hits[k].identifier);
      if (id == nullptr || ChunkOf(hits[k]).size > id->maxBytes) continue;
      if (id->role == ChunkRole::RecordList) {
        const std::optional<bool> record = isRecordList(hits[k].offset);
        if (!record) return;  // the list type has not been read yet
        if (!*record) continue;
      }
      found = k;
      break;
    }
    if (!found) {
      if (end + 1 >= knownBelow) return;  // a header there may still be found
      EndChain(hits, listener);
      continue;
    }
    const MovieChunk chunk = ChunkOf(hits[*found]);
    if (chunks_++ == 1) listener.RunBegins(first_);
    // A chunk past the target's end can have no successor: it closes the
    // chain and is left out.
    if (UnpaddedSpan(chunk) > targetSize_ - chunk.offset) {
      EndChain(hits, listener);
      continue;
    }
    listener.ChunkFollows(chunk);
    last_ = chunk;
    next_ = *found + 1;
    if (CarriesMedia(ids_.Find(chunk.identifier)->role)) runEnd_ = chunk.offset + ChunkSpan(chunk);
  }
}

void ChainFollower::EndChain(const HitList& hits, ChainListener& listener) {
  open_ = false;
  if (chunks_ >= 2) {
    listener.RunEnds();
    passedBelow_ = runEnd_;
  } else {
    ++candidate_;
  }
  candidate_ = FirstHitAtOrAfter(hits, candidate_, passedBelow_);
}

std::int64_t ChainFollower::NeededFrom(const HitList& hits, std::int64_t knownBelow) const {
  // A chain that has its first link needs only what comes after its last
  // chunk (a list type); one that has none yet, its first chunk.
  if (open_) return chunks_ == 1 ? first_.offset : last_.offset + UnpaddedSpan(last_);
  return candidate_ < hits.size() ? hits[candidate_].offset : knownBelow;
}

}  // namespace frambit
