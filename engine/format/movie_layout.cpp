/*
 * Learns how a writer places chunks from a sample of its recordings: the power-of-two grid the
 * chunk headers sit on, whether header size fields overrun, and per-stream sizes and spans.
 * StreamNumberOf turns a chunk identifier into the index used by both LearnMovieLayout and
 * MovieLayout::Stream. A chunk naming no stream in range still counts toward the grid and the
 * size-field check, but toward no stream's figures.
 */
#include "engine/format/movie_layout.h"

#include <algorithm>
#include <bit>
#include <map>

namespace frambit {
namespace {

// Grids beyond this are coincidences of a short sample, not a layout.
constexpr std::int64_t kLargestGrid = 64 * 1024;

}  // namespace

// The identifier's low byte is its first character. In "01wb", '0' and '1' give 0 and 1, so the
// number is 1. "ix00" gives -1, since 'i' - '0' is 57.
int StreamNumberOf(std::uint32_t identifier) {
  const auto tens = static_cast<int>(identifier & 0xFF) - '0';
  const auto ones = static_cast<int>((identifier >> 8) & 0xFF) - '0';
  if (tens < 0 || tens > 9 || ones < 0 || ones > 9) return -1;
  return tens * 10 + ones;
}

const StreamLayout* MovieLayout::Stream(std::uint32_t identifier) const {
  const int number = StreamNumberOf(identifier);
  if (number < 0 || static_cast<std::size_t>(number) >= streams.size()) return nullptr;
  return &streams[static_cast<std::size_t>(number)];
}

MovieLayout LearnMovieLayout(std::span<const SampleChunk> chunks, std::size_t streamCount) {
  MovieLayout layout;
  layout.streams.resize(streamCount);
  if (chunks.empty()) return layout;
  std::vector<SampleChunk> sorted(chunks.begin(), chunks.end());
  std::sort(sorted.begin(), sorted.end(), [](const SampleChunk& a, const SampleChunk& b) { return a.offset < b.offset; });

  // The grid: the largest power of two that divides every distance from the first chunk.
  std::uint64_t distances = 0;
  // OR-ing the distances keeps every set bit, so the lowest bit of the OR is the lowest bit found
  // in any distance. Distances 0, 16384 and 49152 OR to 0xC000, giving a grid of 16384. When every
  // offset is equal the OR is 0, and the default grid of 2 stands.
  for (const SampleChunk& chunk : sorted) distances |= static_cast<std::uint64_t>(chunk.offset - sorted.front().offset);
  if (distances != 0) layout.gridBytes = std::min<std::int64_t>(kLargestGrid, std::int64_t{1} << std::countr_zero(distances));

  for (std::size_t k = 0; k + 1 < sorted.size(); ++k) {
    const SampleChunk& chunk = sorted[k];
    // A chunk takes its 8-byte header plus its declared size. A header at 0 declaring 153600,
    // followed by a chunk at 16384, overruns it, and that clears the flag for the whole layout.
    if (chunk.offset + 8 + std::int64_t{chunk.sizeField} > sorted[k + 1].offset) layout.sizeFieldsTruthful = false;
  }

  std::vector<std::map<std::uint32_t, std::uint32_t>> sizeCounts(streamCount);
  std::vector<std::map<std::uint32_t, std::uint32_t>> spanCounts(streamCount);
  std::vector<bool> sizeFieldsDiffer(streamCount);
  for (std::size_t k = 0; k < sorted.size(); ++k) {
    const SampleChunk& chunk = sorted[k];
    const int number = StreamNumberOf(chunk.identifier);
    if (number < 0 || static_cast<std::size_t>(number) >= streamCount) continue;
    const auto n = static_cast<std::size_t>(number);
    StreamLayout& stream = layout.streams[n];
    if (stream.chunkCount == 0) stream.fixedSizeField = chunk.sizeField;
    if (chunk.sizeField != stream.fixedSizeField) sizeFieldsDiffer[n] = true;
    stream.largestBytes = std::max(stream.largestBytes, chunk.indexedBytes);
    ++stream.chunkCount;
    ++sizeCounts[n][chunk.indexedBytes];
    // The span runs to the next chunk in file order, whichever stream that chunk belongs to. The
    // last chunk has no span.
    if (k + 1 < sorted.size()) ++spanCounts[n][static_cast<std::uint32_t>(sorted[k + 1].offset - chunk.offset)];
  }
  for (std::size_t n = 0; n < streamCount; ++n) {
    StreamLayout& stream = layout.streams[n];
    // A size field every chunk shares by chance (sound of one fixed chunk
    // length) is no made-up size: it is the true one.
    if (sizeFieldsDiffer[n] || stream.chunkCount < 2 || layout.sizeFieldsTruthful) stream.fixedSizeField = 0;
    // Strict > over the map's ascending keys keeps the smaller size on a tie. Sizes 3000 ×3 and
    // 4000 ×3 give usualBytes 3000.
    std::uint32_t most = 0;
    for (const auto& [bytes, count] : sizeCounts[n]) {
      if (count > most) {
        most = count;
        stream.usualBytes = bytes;
      }
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> spans(spanCounts[n].begin(), spanCounts[n].end());
    // A stable sort keeps the map's ascending order among equal counts, so ties go to the shorter
    // span.
    std::stable_sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (std::size_t k = 0; k < spans.size() && k < kMostSpans; ++k) stream.spans.push_back(spans[k].first);
  }
  return layout;
}

}  // namespace frambit
