#pragma once

#include <span>
#include <vector>

#include "engine/byte_range.h"
#include "engine/finding/camera_match.h"
#include "engine/finding/chunk_chain.h"
#include "engine/finding/target_bytes.h"

namespace frambit {

// Whether a chunk made of these stretches of the target (its header first,
// then the rest of its data in order, its pad byte included or not) holds
// what its camera's codec writes: a frame whose structure holds across
// every place where one stretch ends and the next begins, and at its start
// and end; sound of whole blocks. Reads a few KiB around each of those
// places only. True where the codec tells nothing (an unknown one).
bool RebuiltChunkFits(const Camera& camera, const MovieChunk& chunk, const std::vector<ByteRange>& stretches,
                      const TargetBytes& read);

// The same for a chunk's whole data at hand, which tells more: a JPEG frame
// must also decode into exactly the blocks its header asks for, so that
// one put together a sector or a cluster off is told from the whole one.
bool ChunkDataFits(const Camera& camera, const MovieChunk& chunk, std::span<const std::byte> data);

}  // namespace frambit
