#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "engine/byte_range.h"
#include "engine/format/avi_header.h"
#include "engine/format/movie_layout.h"
#include "engine/fragment_hit.h"
#include "engine/finding/signature_search.h"

namespace frambit {

enum class ChunkRole {
  Video,          // ##dc, ##db: one frame
  PaletteChange,  // ##pc
  Audio,          // ##wb
  Text,           // ##tx
  Filler,         // JUNK, ix##: sits between a stream's chunks, carries nothing to play
  RecordList,     // LIST "rec ": a group of chunks; only its 12-byte header counts
};

struct MovieChunkId {
  std::uint32_t identifier;
  ChunkRole role;
  int stream;               // -1 for JUNK and LIST
  std::uint32_t maxBytes;   // the largest size field taken for a chunk that closes a run
};

// The chunk identifiers that may follow one another in the movie list of a
// file like the sample: its streams' chunks and what may sit between them.
class MovieChunkIds {
 public:
  explicit MovieChunkIds(const AviHeader& header);

  // Takes in other's identifiers too: the chunks of files like any of
  // several samples. An identifier both know keeps the larger limit.
  void Add(const MovieChunkIds& other);

  PatternList Patterns() const;
  // nullptr for an identifier that is none of these.
  const MovieChunkId* Find(std::uint32_t identifier) const;

 private:
  std::vector<MovieChunkId> ids_;
};

// One chunk of a run as found in the target.
struct MovieChunk {
  std::int64_t offset;     // of the identifier
  std::uint32_t identifier;
  // The chunk's data size; a LIST "rec " spans 12 bytes whatever it says.
  // Where the camera's size fields are made up, what the grid shows.
  std::uint32_t size;
  std::uint32_t sizeField = size;  // what its header declares
};

struct ChunkRun {
  std::vector<MovieChunk> chunks;
  std::int64_t start = 0;  // the first chunk's offset
  std::int64_t end = 0;    // just past the last chunk and its pad byte
  // Just past the JUNK and index chunks that followed the last chunk: where
  // the clip's own idx1 stands when its movie list ends with the run.
  std::int64_t paddedEnd = 0;
};

// Where a run's bytes are not its chunks: the stretches between chunks
// that the run steps over (a RIFF AVIX and its LIST movi, an idx1, the
// padding of a slot behind a sound chunk). Each is at least 8 bytes long,
// so a file can turn it into a JUNK chunk.
std::vector<ByteRange> GapsBetweenChunks(const ChunkRun& run);

// The bytes from a chunk's offset to where the next chunk may begin: its
// header and data, and a pad byte after odd data.
std::int64_t ChunkSpan(const MovieChunk& chunk);
// The same without the pad byte: the next chunk begins here or one byte later.
std::int64_t UnpaddedSpan(const MovieChunk& chunk);

// The four bytes behind a RIFF or LIST header at offset: its form or list
// type ("AVIX", "movi", "rec "); 0 when they cannot be read.
using ListTypeRead = std::function<std::uint32_t(std::int64_t offset)>;

// What a whole walk through the hits found besides its runs.
struct ChainTally {
  // Chunk headers in a run's padding (a JUNK full of an older recording's
  // chunks, the stale bytes behind the pictures in their slots): stale
  // data, never a file.
  std::int64_t staleHeaders = 0;
};

// The identifiers besides ids' own that FollowChains looks for: the RIFF
// and idx1 headers between the parts of a recording over 1 GiB.
PatternList EnvelopePatterns();

// Follows the chains of chunk headers through the sorted hits and hands each
// run to onRun, in order. From a chunk, the next one is the hit at its end,
// or one pad byte later, whose identifier is one of ids; hits inside a
// chunk's data are passed over. Where a sample's layout shows made-up size
// fields (a chain whose first chunk declares what that camera's chunks of
// its stream declare), the next chunk is instead the first header of the
// sample's streams that stands on the layout's grid (counted from the run's
// first chunk) behind the chunk's header, declares what the camera's
// headers of its stream declare, and lies within the declared size; the
// chunk's size is then what the grid shows. A chain goes on through an
// idx1, a RIFF AVIX and its LIST movi into the next part of a recording
// over 1 GiB.
//
// A run begins with a chunk of a stream, holds at least two chunks (or one
// with an idx1 header right behind it: the last piece of a fragmented clip
// may hold no more) and ends with a chunk of a stream: the chunk that
// closes it is kept when it lies inside the target and its size is
// plausible for its identifier, and JUNK, ix## and LIST headers at its tail
// are left out. Chunk headers in the JUNK at its tail (and in a layout of
// made-up sizes, in its slots) are stale: counted, and they start no run,
// where an idx1 behind the run vouches for its tail. Hits inside the
// closing chunk's claimed data may start runs: a file cut at a cluster
// boundary goes on with another file's data.
ChainTally FollowChains(const HitList& hits, const MovieChunkIds& ids, std::span<const MovieLayout> layouts,
                        std::int64_t targetSize, const ListTypeRead& listTypeAt,
                        const std::function<void(const ChunkRun&)>& onRun);

}  // namespace frambit
