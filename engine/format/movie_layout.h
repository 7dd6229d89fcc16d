#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace frambit {

// One media chunk of a sample's movie list, as idx1 and the chunk's own
// header tell it.
struct SampleChunk {
  std::int64_t offset = 0;        // of its header, from the movie list's first chunk
  std::uint32_t identifier = 0;   // 00dc, 01wb, ...
  std::uint32_t sizeField = 0;    // what its header declares
  std::uint32_t indexedBytes = 0;  // what idx1 says; the size field where the sample has no idx1
};

// What one stream's chunks look like in the sample.
struct StreamLayout {
  std::uint32_t fixedSizeField = 0;  // every chunk of the stream declares this; 0 when they differ
  std::uint32_t largestBytes = 0;    // its largest chunk, by idx1
  std::uint32_t usualBytes = 0;      // the size most of its chunks have, by idx1
  std::uint32_t chunkCount = 0;      // how many of its chunks the sample showed
  // From a chunk's header to the next chunk's: the slots its chunks take,
  // the most common first, at most kMostSpans of them.
  std::vector<std::uint32_t> spans;
};

inline constexpr std::size_t kMostSpans = 4;

// How a camera lays its chunks into the movie list, learnt from a sample
// of the same camera, which lays out its recordings the same way.
//
// Most writers put each chunk right behind the one before, and a header's
// size field says where the next begins. Cheap camera chipsets instead give
// every chunk a slot (whole 16 KiB blocks for a picture, 512-byte steps for
// sound), write a made-up fixed size into every header, and tell the real
// sizes only in idx1:
//
//   |00dc 153600|JPEG ... EOI|stale ......|01wb 64000|PCM ..|pad|00dc 153600|...
//   ^ grid                                ^ grid                ^ grid
struct MovieLayout {
  // Chunk headers stand on multiples of this many bytes, counted from the
  // first chunk: a power of two, 2 where only RIFF's pad bytes align them.
  std::int64_t gridBytes = 2;
  // False when a size field runs past the chunk that follows: then only
  // the grid and idx1 say where a chunk ends.
  bool sizeFieldsTruthful = true;
  std::vector<StreamLayout> streams;  // by stream number: the "01" of 01wb

  // The stream's layout, or nullptr for an identifier of no stream of the sample.
  const StreamLayout* Stream(std::uint32_t identifier) const;
};

// The stream number of a chunk identifier such as 01wb; -1 when its first
// two characters are no decimal number.
int StreamNumberOf(std::uint32_t identifier);

// Learns the layout from the sample's chunks (in any order). A sample
// without chunks yields the layout of a plain writer.
MovieLayout LearnMovieLayout(std::span<const SampleChunk> chunks, std::size_t streamCount);

}  // namespace frambit
