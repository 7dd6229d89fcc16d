/*
 * Plans how a run of movie chunks is laid out in its output file. SplitIntoSegments cuts the run
 * where a RIFF segment or the whole file would grow too large. PlanRun then counts each stream's
 * samples and bytes from the timing's entries and places every segment in turn: the header or AVIX
 * head, the chunks' bytes as they lie in the target, then the OpenDML indexes, with the idx1 in
 * the first segment.
 */
#include "engine/writing/run_plan.h"

#include <algorithm>

#include "engine/little_endian.h"

namespace frambit {
namespace {

constexpr std::int64_t kStandardIndexHeaderBytes = 8 + 24;
constexpr std::int64_t kStandardIndexEntryBytes = 8;
constexpr std::int64_t kAvixHeadBytes = 24;  // RIFF size AVIX LIST size movi

// What an idx1 may need a chunk: its own entry and those of dropped frames.
constexpr std::int64_t kIndexBytesPerChunk = 64;

}  // namespace

std::vector<RiffSegment> SplitIntoSegments(const ChunkRun& run, std::int64_t headerBytes, std::int64_t largestFile) {
  std::vector<RiffSegment> segments;
  std::size_t first = 0;
  // Each step asks whether the segment from first still fits with chunk k in it, counting the
  // header, 8 idx1 head bytes and kIndexBytesPerChunk per chunk; if it does not, the segment ends
  // where chunk k begins. With header 1000, largestFile 10000 and chunks of span 4000 at 0, 4000
  // and 8000, k = 1 gives 9136 and fits, while k = 2 gives 13200, so the segments are chunks 0 to
  // 1 and chunk 2. A segment always gets at least one chunk, and no chunks give no segments.
  for (std::size_t k = 1; k <= run.chunks.size(); ++k) {
    const std::int64_t next = k < run.chunks.size() ? run.chunks[k].offset : run.end;
    bool full = false;
    if (k < run.chunks.size()) {
      const std::int64_t movie = run.chunks[k].offset + ChunkSpan(run.chunks[k]) - run.chunks[first].offset;
      const std::int64_t file = headerBytes + movie + 8 + kIndexBytesPerChunk * static_cast<std::int64_t>(k + 1 - first);
      full = movie > kRiffSegmentBytes || file > largestFile;
    }
    if (k == run.chunks.size() || full) {
      segments.push_back({first, k, run.chunks[first].offset, next});
      first = k;
    }
  }
  return segments;
}

bool IsSample(ChunkRole role) { return role == ChunkRole::Video || role == ChunkRole::Audio || role == ChunkRole::Text; }

bool InIdx1(ChunkRole role) { return IsSample(role) || role == ChunkRole::PaletteChange; }

std::uint32_t StreamDuration(const AviStream& stream, const StreamCount& count) {
  // Sound with a fixed sample size lasts its bytes over that size, so 176400 bytes of 4-byte
  // samples give 44100. Any other stream lasts its sample count, capped at UINT32_MAX.
  const std::uint64_t units =
      stream.type == FourCc("auds") && stream.sampleSize != 0 ? count.bytes / stream.sampleSize : count.samples;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(units, UINT32_MAX));
}

std::int64_t StandardIndexBytes(const StreamCount& count) {
  // A 32-byte head plus 8 bytes per sample: 100 samples take 832 bytes.
  return kStandardIndexHeaderBytes + kStandardIndexEntryBytes * count.samples;
}

std::int64_t OutputOffset(const RunPlan& plan, std::size_t segment, const MovieChunk& chunk) {
  return plan.placed[segment].dataAt + (chunk.offset - plan.segments[segment].start);
}

std::size_t SegmentOf(const RunPlan& plan, std::size_t chunk) {
  // Finds the last segment whose first chunk is at or before chunk, which needs the first segment
  // to begin at chunk 0.
  const auto after = std::upper_bound(plan.segments.begin(), plan.segments.end(), chunk,
                                      [](std::size_t c, const RiffSegment& segment) { return c < segment.first; });
  return static_cast<std::size_t>(after - plan.segments.begin()) - 1;
}

RunPlan PlanRun(const ChunkRun& run, std::vector<RiffSegment> segments, bool openDml, const AviHeader& layout,
                const MovieChunkIds& ids, std::int64_t headerBytes, const FrameTiming& timing) {
  RunPlan plan;
  plan.segments = std::move(segments);
  plan.openDml = openDml;
  plan.headerBytes = headerBytes;
  plan.timing = timing;
  const std::size_t streamCount = layout.streams.size();
  const std::size_t segmentCount = plan.segments.size();
  plan.counts.assign(segmentCount, std::vector<StreamCount>(streamCount));
  plan.totals.assign(streamCount, {});
  // A chunk listed twice (a dropped frame) counts its bytes once.
  std::vector<bool> counted(run.chunks.size());
  for (const TimedEntry& entry : timing.entries) {
    const std::size_t s = SegmentOf(plan, entry.chunk);
    const MovieChunkId* id = ids.Find(entry.identifier);
    // Every entry in segment 0 goes into the idx1, palette changes and dropped frames included, so
    // it is counted before the sample test.
    if (s == 0) ++plan.idx1Entries;
    if (!IsSample(id->role)) continue;
    const auto stream = static_cast<std::size_t>(id->stream);
    const MovieChunk& chunk = run.chunks[entry.chunk];
    const bool newData = !entry.empty && !counted[entry.chunk];
    // Dropped frames add a sample but no bytes, and the first identifier seen names the stream's
    // chunks.
    for (StreamCount* count : {&plan.counts[s][stream], &plan.totals[stream]}) {
      ++count->samples;
      if (newData) {
        count->bytes += chunk.size;
        count->largest = std::max(count->largest, chunk.size);
      }
      if (count->identifier == 0) count->identifier = entry.identifier;
    }
    if (!entry.empty) counted[entry.chunk] = true;
  }
  plan.placed.resize(segmentCount);
  std::int64_t position = 0;
  for (std::size_t s = 0; s < segmentCount; ++s) {
    PlacedSegment& placed = plan.placed[s];
    placed.riffAt = position;
    // Later segments begin with a 24-byte AVIX head in place of the header.
    position += s == 0 ? headerBytes : kAvixHeadBytes;
    placed.dataAt = position;
    position += plan.segments[s].end - plan.segments[s].start;
    placed.ixAt.assign(streamCount, 0);
    for (std::size_t k = 0; k < streamCount && openDml; ++k) {
      if (plan.counts[s][k].samples == 0) continue;
      placed.ixAt[k] = position;
      position += StandardIndexBytes(plan.counts[s][k]);
    }
    // moviEnd is where the first segment's movie data and indexes end. Its idx1 follows: 8 head
    // bytes plus one entry per counted entry.
    if (s == 0) {
      plan.moviEnd = position;
      position += 8 + std::int64_t{kIdx1EntryBytes} * plan.idx1Entries;
    }
    placed.end = position;
  }
  return plan;
}

}  // namespace frambit
