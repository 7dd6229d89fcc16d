#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/format/movie_layout.h"
#include "platform/input_stream.h"

namespace frambit {

// At most this many of a sample's chunks are looked at: enough to learn its
// camera's layout, and a few seconds' worth of reads on a slow card.
inline constexpr std::size_t kMaxSampleChunks = 4096;

// The media chunks of the sample's first movie list, whose header ends at
// headerBytes (just past "movi"): where idx1 lists them, with what their
// own headers declare; without idx1, the chunks found by following their
// size fields. Chunks that cannot be read are left out; a sample whose
// movie data tells nothing yields none. Throws UserError when the sample
// cannot be opened.
std::vector<SampleChunk> ReadSampleChunks(const std::string& samplePath, std::int64_t headerBytes,
                                          const platform::InputOpener& openInput = platform::OpenInput);

}  // namespace frambit
