#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/byte_range.h"
#include "engine/finding/camera_match.h"
#include "engine/finding/chunk_chain.h"
#include "engine/finding/piece_joiner.h"
#include "engine/finding/target_bytes.h"

namespace frambit {

// A stretch of a clip's movie data: bytes of the target, or bytes written
// in their place (a chunk header with a new size, parameter sets).
struct MovieExtent {
  std::int64_t targetOffset = 0;
  std::int64_t lengthBytes = 0;
  std::vector<std::byte> literal;  // when not empty: these bytes, lengthBytes of them
};

// One file's movie data, everything known before it is written.
struct ClipPlan {
  std::size_t camera = 0;
  // The chunks at their offsets in the movie data, which begins at 0 and
  // ends at movie.end.
  ChunkRun movie;
  std::vector<MovieExtent> extents;  // the movie data in order
  std::int32_t seams = 0;            // pieces joined into it
  std::int64_t framesDropped = 0;    // pictures before its first that decodes on its own
  std::vector<ByteRange> sources;    // the stretches of the target it holds, in order
};

// What a clip's movie data is, from the first picture that decodes on its
// own (an H.264 IDR with its parameter sets, or the sample's put before it;
// an MPEG-4 I-VOP with its VOL; any MJPEG frame), its sound from the same
// point, through its last chunk, less a closing chunk that may have been
// cut. Reads the first bytes of the pictures it looks at. nullopt when no
// picture of the clip can begin a file, or nothing is left.
std::optional<ClipPlan> PlanClip(const JoinedClip& clip, std::span<const Piece> pieces, const Camera& camera,
                                 const TargetBytes& read);

}  // namespace frambit
