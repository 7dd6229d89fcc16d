#pragma once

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

}  // namespace frambit
