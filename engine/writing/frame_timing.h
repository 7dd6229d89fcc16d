#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/finding/chunk_chain.h"
#include "engine/format/avi_header.h"
#include "engine/format/idx1_entries.h"

namespace frambit {

// One entry of the index a run's file gets.
struct TimedEntry {
  std::uint32_t identifier = 0;
  std::size_t chunk = 0;  // the chunk of the run it points at
  // A 0-size entry: a frame the camera dropped. Players hold the picture
  // before it for one frame's time.
  bool empty = false;
  std::optional<std::uint32_t> flags;  // the clip's own idx1 flags; otherwise read from the bitstream
  std::optional<std::uint32_t> size;   // the chunk's size by the clip's own idx1
};

// When players show each chunk of a run: its index entries in order, the
// chunks of streams that players count, and the frames the camera dropped.
struct FrameTiming {
  std::vector<TimedEntry> entries;
  // The pictures' timing lies in the index alone (empty or repeated
  // entries): the file tells players to follow it (AVIF_MUSTUSEINDEX).
  bool indexGivesTiming = false;
};

// Cameras that cannot keep up drop pictures and write the sound whole, so
// the sound is the clock: each picture is shown no earlier than the sound
// chunk written before it begins (its bytes before it over the stream's
// byte rate), and where pictures fall behind that, empty entries fill the
// frames between. Where sound chunks lead or trail their pictures by one
// chunk, a picture shows up to one chunk early, never late; pictures and
// sound end together within one sound chunk. Without sound, or without a
// frame rate, every picture follows the one before.
FrameTiming TimeBySound(const ChunkRun& run, const MovieChunkIds& ids, const AviHeader& layout);

// The clip's own idx1, found behind its run: the run's chunks as it lists
// them, dropped frames (its empty and repeated entries) kept, its key-frame
// flags kept. Its entries before the run's first chunk (a start that was
// overwritten) are left out. nullopt when the index does not describe the
// run: some chunk of the run from its first listed one on is missing from
// it, or it lists a chunk the run does not hold.
std::optional<FrameTiming> TimeByOwnIndex(const ChunkRun& run, const MovieChunkIds& ids,
                                          std::span<const Idx1Entry> own);

// The run with the sizes its own index gives where they are smaller than
// what the run found (the grid of a slot layout takes the padding behind a
// sound chunk in) and leave room for a JUNK header behind the chunk.
ChunkRun WithIndexedSizes(const ChunkRun& run, const FrameTiming& timing);

// How many entries of the timing count for each stream: its length in
// samples (dropped frames included), for streams of one chunk a sample.
std::vector<std::uint32_t> EntriesPerStream(const FrameTiming& timing, const MovieChunkIds& ids,
                                            std::size_t streamCount);

}  // namespace frambit
