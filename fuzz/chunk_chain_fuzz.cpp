// smart's chain follower over a list of hits decoded from the input. The
// runs it hands on come in order, each a chain of hits that lie exactly at
// the end of the one before (or one pad byte later), beginning and ending
// with a chunk that plays, the last one inside the target; and it ends in
// time on a hundred thousand hits, however large the sizes they claim.
//
// The input: the sample (a byte of stream count, a byte of stream kinds,
// two bits each: video, sound, text, other; three bytes of the largest
// chunk it names), three bytes of target behind the last hit, then one
// record per hit or row of hits:
//
//   [kind] [size: 1, 2 or 4 bytes] [gap: 2 bytes, unless it follows] [count: 1 byte, for a row]
//
//   kind bits 0-2: which of the sample's identifiers; bit 3: a row of
//   count + 1 such hits; bit 4: it follows the hit before, at the end of
//   its chunk (bit 5: one byte later), else gap + 1 bytes after that hit;
//   bits 6-7: the size field's width (1, 2, 4 bytes), or a size of about
//   2 GiB. A LIST hit is a LIST "rec " when its size field is even.

#include <algorithm>
#include <cstdint>
#include <set>
#include <span>
#include <vector>

#include "engine/finding/chunk_chain.h"
#include "engine/little_endian.h"
#include "fuzz/fuzz_input.h"

namespace {

using namespace frambit;

// Enough for a follower that steps over the hits one by one to take minutes,
// few enough to keep each run short.
constexpr std::size_t kMaxHits = std::size_t{1} << 17;

AviHeader SampleOf(fuzz::InputReader& input) {
  AviHeader header;
  const int streams = 1 + input.Byte() % 4;
  const std::uint8_t kinds = input.Byte();
  header.suggestedBufferBytes = static_cast<std::uint32_t>(input.Number(3));
  const std::uint32_t types[] = {FourCc("vids"), FourCc("auds"), FourCc("txts"), FourCc("mids")};
  for (int s = 0; s < streams; ++s) {
    AviStream stream;
    stream.number = s;
    stream.type = types[kinds >> (2 * s) & 3];
    stream.paletteChanges = s == 0 && (kinds & 0x80) != 0;
    header.streams.push_back(stream);
  }
  return header;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader input({data, size});
  const AviHeader sample = SampleOf(input);
  const MovieChunkIds ids(sample);
  const SignatureSet identifiers(ids.Patterns());
  const auto words = identifiers.Words();
  const auto tail = static_cast<std::int64_t>(input.Number(3));

  HitList hits;
  std::set<std::int64_t> recordLists;
  while (input.Left() > 0 && hits.size() < kMaxHits) {
    const std::uint8_t kind = input.Byte();
    const std::uint32_t identifier = words[(kind & 7u) % words.size()];
    const int width = kind >> 6;
    const auto sizeField = static_cast<std::uint32_t>(width == 3 ? 0x7FFFFFF0u + input.Byte() : input.Number(width == 2 ? 4 : width + 1));
    const bool follows = (kind & 0x10) != 0;
    const std::int64_t gap = follows ? 0 : 1 + static_cast<std::int64_t>(input.Number(2));
    const std::size_t count = (kind & 0x08) != 0 ? 1 + input.Number(1) : 1;
    for (std::size_t k = 0; k < count && hits.size() < kMaxHits; ++k) {
      std::int64_t offset = 0;
      if (!hits.empty()) {
        const FragmentHit& last = hits.back();
        const MovieChunk before{last.offset, last.identifier, static_cast<std::uint32_t>(last.length) - 8u};
        offset = follows ? last.offset + UnpaddedSpan(before) + ((kind & 0x20) != 0) : last.offset + gap;
      }
      hits.push_back({offset, static_cast<std::int32_t>(sizeField + 8u), identifier});
      if (identifier == FourCc("LIST") && sizeField % 2 == 0) recordLists.insert(offset);
    }
  }
  if (hits.empty()) return 0;
  const std::int64_t targetSize = hits.back().offset + 8 + tail;
  const auto isRecordList = [&](std::int64_t offset) { return recordLists.count(offset) != 0; };
  const auto listTypeAt = [&](std::int64_t offset) { return isRecordList(offset) ? FourCc("rec ") : FourCc("movi"); };

  std::vector<ChunkRun> runs;
  FollowChains(hits, ids, {}, targetSize, listTypeAt, [&](const ChunkRun& run) { runs.push_back(run); });
  std::int64_t previousStart = -1;
  for (const ChunkRun& run : runs) {
    FUZZ_CHECK(!run.chunks.empty());
    FUZZ_CHECK(run.start > previousStart);
    FUZZ_CHECK(run.start == run.chunks.front().offset);
    FUZZ_CHECK(run.end == run.chunks.back().offset + ChunkSpan(run.chunks.back()));
    for (std::size_t c = 0; c < run.chunks.size(); ++c) {
      const MovieChunk& chunk = run.chunks[c];
      const auto hit = std::lower_bound(hits.begin(), hits.end(), chunk.offset,
                                        [](const FragmentHit& h, std::int64_t at) { return h.offset < at; });
      FUZZ_CHECK(hit != hits.end() && hit->offset == chunk.offset && hit->identifier == chunk.identifier);
      FUZZ_CHECK(static_cast<std::uint32_t>(hit->length) - 8u == chunk.size);
      if (c > 0) {
        const MovieChunk& before = run.chunks[c - 1];
        const std::int64_t end = before.offset + UnpaddedSpan(before);
        FUZZ_CHECK(chunk.offset == end || chunk.offset == end + 1);
        if (chunk.identifier == FourCc("LIST")) FUZZ_CHECK(isRecordList(chunk.offset));
      }
    }
    for (const MovieChunk* edge : {&run.chunks.front(), &run.chunks.back()}) {
      const ChunkRole role = ids.Find(edge->identifier)->role;
      FUZZ_CHECK(role != ChunkRole::Filler && role != ChunkRole::RecordList);
    }
    const MovieChunk& closing = run.chunks.back();
    FUZZ_CHECK(UnpaddedSpan(closing) <= targetSize - closing.offset);
    previousStart = run.start;
  }
  return 0;
}
