#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/byte_range.h"
#include "engine/finding/camera_match.h"
#include "engine/finding/chunk_chain.h"
#include "engine/cluster_layout.h"
#include "engine/finding/target_bytes.h"
#include "engine/fragment_hit.h"

namespace frambit {

// A run of chunks as the scan found it, and the camera it was matched to.
struct Piece {
  ChunkRun run;
  std::optional<std::size_t> camera;  // nullopt: no sample's camera
};

// How one clip's pieces follow one another.
struct JoinedClip {
  std::vector<std::size_t> pieces;  // indexes of the pieces, in the clip's order
  // seams[k] joins pieces[k] and pieces[k + 1]: the stretches of the target
  // that hold the chunk the cut fell in (the closing chunk of pieces[k]),
  // from its header up to the next piece's first chunk.
  std::vector<std::vector<ByteRange>> seams;
  // Whether the first piece begins its file: right behind the header's
  // "LIST ... movi". Its first chunks are then the clip's first, whatever
  // their stream.
  bool beginsItsFile = false;
  // Whether the closing chunk of the last piece is whole: its file ends
  // behind it (idx1, the next RIFF), or nothing says a cut fell in it.
  bool closingWhole = false;
};

// Joins the pieces of the cameras' clips: a piece whose closing chunk was
// cut at a cluster boundary goes on where the rest of that chunk completes
// it exactly and the next piece's first chunk follows, of the same camera.
// Where the file system tells it, that place is the next cluster of the
// file (its chain, or for a deleted file the next free cluster); otherwise
// the pieces whose first chunk lies at the right offset within a cluster
// are tried, those in the same kind of space (free or in use) and forward
// on the medium first, and a seam is made only where exactly one way of
// fitting the chunk together holds for its codec. Pieces without a camera
// take no part. Clips come in the order of their first pieces.
std::vector<JoinedClip> JoinPieces(std::span<const Piece> pieces, std::span<const Camera> cameras,
                                   const HitList& hits, const ClusterLayout& layout, const TargetBytes& read,
                                   std::int64_t targetSize);

}  // namespace frambit
