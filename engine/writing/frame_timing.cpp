#include "engine/writing/frame_timing.h"

#include <algorithm>
#include <cmath>

#include "engine/little_endian.h"
#include "engine/writing/run_plan.h"

namespace frambit {
namespace {

// Keeps a picture whose time lands a hair before a frame boundary, from the
// rounding of the division, on that frame.
constexpr double kFrameEpsilon = 1e-6;

const AviStream* FirstStream(const AviHeader& layout, std::uint32_t type) {
  for (const AviStream& stream : layout.streams)
    if (stream.type == type && stream.rate != 0 && stream.scale != 0) return &stream;
  return nullptr;
}

// The seconds a sound chunk of `bytes` plays: its samples (bytes over the
// sample size, or the chunk itself for streams of one chunk a sample)
// times scale over rate.
double SoundSeconds(const AviStream& sound, std::uint32_t bytes) {
  const double samples = sound.sampleSize != 0 ? static_cast<double>(bytes) / sound.sampleSize : 1.0;
  return samples * sound.scale / sound.rate;
}

}  // namespace

FrameTiming TimeBySound(const ChunkRun& run, const MovieChunkIds& ids, const AviHeader& layout) {
  FrameTiming timing;
  const AviStream* video = FirstStream(layout, FourCc("vids"));
  const AviStream* sound = FirstStream(layout, FourCc("auds"));
  double soundStart = 0;  // of the latest sound chunk, in seconds from the run's start
  double soundEnd = 0;
  bool heard = false;
  std::int64_t nextFrame = 0;
  for (std::size_t c = 0; c < run.chunks.size(); ++c) {
    const MovieChunk& chunk = run.chunks[c];
    const MovieChunkId* id = ids.Find(chunk.identifier);
    if (!InIdx1(id->role)) continue;
    if (sound != nullptr && id->stream == sound->number && id->role == ChunkRole::Audio) {
      soundStart = soundEnd;
      soundEnd += SoundSeconds(*sound, chunk.size);
      heard = true;
    } else if (video != nullptr && sound != nullptr && heard && id->stream == video->number &&
               id->role == ChunkRole::Video) {
      const double framesPerSecond = static_cast<double>(video->rate) / video->scale;
      const auto earliest = static_cast<std::int64_t>(std::floor(soundStart * framesPerSecond + kFrameEpsilon));
      for (; nextFrame < earliest; ++nextFrame) {
        // A dropped frame's entry points at the entry before it, as cameras
        // write them; its size says there is nothing to read.
        timing.entries.push_back({chunk.identifier, timing.entries.empty() ? c : timing.entries.back().chunk, true, {}, {}});
        timing.indexGivesTiming = true;
      }
    }
    if (video != nullptr && id->stream == video->number && id->role == ChunkRole::Video) ++nextFrame;
    timing.entries.push_back({chunk.identifier, c, false, {}, {}});
  }
  return timing;
}

std::optional<FrameTiming> TimeByOwnIndex(const ChunkRun& run, const MovieChunkIds& ids,
                                          std::span<const Idx1Entry> own) {
  std::vector<std::size_t> listed;  // the chunks of the run that an index lists
  for (std::size_t c = 0; c < run.chunks.size(); ++c)
    if (InIdx1(ids.Find(run.chunks[c].identifier)->role)) listed.push_back(c);
  if (listed.empty()) return std::nullopt;

  // The index counts its offsets from its movie list or from its file's
  // start; the entry furthest in (the run's last chunk) tells where that lies.
  const MovieChunk& last = run.chunks[listed.back()];
  const Idx1Entry* furthest = nullptr;
  for (const Idx1Entry& entry : own)
    if (entry.size != 0 && (furthest == nullptr || entry.offset > furthest->offset)) furthest = &entry;
  if (furthest == nullptr || furthest->identifier != last.identifier) return std::nullopt;
  const std::int64_t base = last.offset - std::int64_t{furthest->offset};

  const auto chunkAt = [&](std::int64_t offset) -> std::optional<std::size_t> {
    const auto found = std::lower_bound(listed.begin(), listed.end(), offset,
                                        [&](std::size_t c, std::int64_t at) { return run.chunks[c].offset < at; });
    if (found == listed.end() || run.chunks[*found].offset != offset) return std::nullopt;
    return *found;
  };
  FrameTiming timing;
  std::vector<bool> seen(run.chunks.size());
  for (const Idx1Entry& entry : own) {
    const std::optional<std::size_t> chunk = chunkAt(base + std::int64_t{entry.offset});
    const bool holds = chunk && run.chunks[*chunk].identifier == entry.identifier;
    if (timing.entries.empty()) {
      // Entries of the part of the clip that was lost before the run.
      if (!holds || entry.size == 0) continue;
      if (*chunk != listed.front()) return std::nullopt;
    }
    if (holds && (entry.size != 0 || run.chunks[*chunk].size == 0)) {
      if (seen[*chunk]) timing.indexGivesTiming = true;  // a dropped frame: the one before listed again
      seen[*chunk] = true;
      timing.entries.push_back({entry.identifier, *chunk, false, entry.flags, entry.size});
    } else if (entry.size == 0 && ids.Find(entry.identifier) != nullptr) {
      timing.entries.push_back({entry.identifier, timing.entries.back().chunk, true, entry.flags, {}});
      timing.indexGivesTiming = true;
    } else {
      return std::nullopt;
    }
  }
  for (const std::size_t c : listed)
    if (!seen[c]) return std::nullopt;
  return timing;
}

ChunkRun WithIndexedSizes(const ChunkRun& run, const FrameTiming& timing) {
  ChunkRun sized = run;
  for (const TimedEntry& entry : timing.entries) {
    if (entry.empty || !entry.size) continue;
    MovieChunk& chunk = sized.chunks[entry.chunk];
    const std::int64_t slack = ChunkSpan(chunk) - (8 + std::int64_t{*entry.size} + (*entry.size & 1));
    if (*entry.size < chunk.size && slack >= 8) chunk.size = *entry.size;
  }
  if (!sized.chunks.empty()) sized.end = sized.chunks.back().offset + ChunkSpan(sized.chunks.back());
  return sized;
}

std::vector<std::uint32_t> EntriesPerStream(const FrameTiming& timing, const MovieChunkIds& ids,
                                            std::size_t streamCount) {
  std::vector<std::uint32_t> counts(streamCount);
  for (const TimedEntry& entry : timing.entries) {
    const MovieChunkId* id = ids.Find(entry.identifier);
    if (id != nullptr && IsSample(id->role) && static_cast<std::size_t>(id->stream) < streamCount)
      ++counts[static_cast<std::size_t>(id->stream)];
  }
  return counts;
}

}  // namespace frambit
