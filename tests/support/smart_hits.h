#pragma once

// What a "智能恢复" scan finds in bytes held in memory: the hits of a
// camera's chunks and of the RIFF and idx1 headers around clips, and the
// list types the chain follower asks for.

#include <cstdint>
#include <vector>

#include "engine/finding/chunk_chain.h"
#include "engine/finding/signature_search.h"
#include "engine/little_endian.h"

namespace frambit::test {

inline HitList SmartHits(const std::vector<std::byte>& bytes, const MovieChunkIds& ids) {
  PatternList patterns = ids.Patterns();
  for (const std::string& pattern : EnvelopePatterns()) patterns.push_back(pattern);
  HitList hits;
  SearchBlock(SignatureSet(patterns, EmptyChunks::Keep), bytes, 0, hits);
  SortHits(hits);
  return hits;
}

// The four bytes behind a RIFF or LIST header; 0 past the bytes' end.
inline ListTypeRead ListTypesOf(const std::vector<std::byte>& bytes) {
  return [&bytes](std::int64_t offset) -> std::uint32_t {
    if (offset < 0 || static_cast<std::size_t>(offset) + 12 > bytes.size()) return 0;
    return LoadLittleEndian32(bytes.data() + offset + 8);
  };
}

}  // namespace frambit::test
