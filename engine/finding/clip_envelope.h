#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/finding/chunk_chain.h"
#include "engine/finding/target_bytes.h"
#include "engine/format/avi_header.h"
#include "engine/format/idx1_entries.h"
#include "engine/fragment_hit.h"

namespace frambit {

// A camera's own header is rarely more than a few KiB; some pad it to a
// cluster or two.
inline constexpr std::int64_t kMaxClipHeaderBytes = 256 * 1024;
// An idx1 of a few hours of video.
inline constexpr std::int64_t kMaxClipIndexBytes = 64 * 1024 * 1024;

// What survives of a clip around its run of chunks: its own RIFF header
// right in front of the run, and its own idx1 behind the movie list.
//
//   RIFF size AVI  LIST hdrl ... LIST size movi [run ...][JUNK] idx1 size [entries]
//   ^ riffAt                                    ^ run.start      ^ indexAt
struct ClipEnvelope {
  std::int64_t riffAt = -1;      // -1 when the header is lost
  std::vector<std::byte> header;  // from RIFF through "movi"
  std::optional<AviHeader> layout;  // the header parsed
  std::int64_t firstRiffEnd = 0;  // just past the RIFF AVI, by its size field
  // Just past the last RIFF AVIX part that follows it (a recording over
  // 1 GiB), or firstRiffEnd.
  std::int64_t fileEnd = 0;
  std::int64_t indexAt = -1;     // -1 when the index is lost
  std::int64_t indexEnd = 0;     // just past the idx1 chunk and its pad byte
  std::vector<Idx1Entry> index;
  std::int64_t paddedEnd = 0;  // where the clip's last run and its padding end

  bool HasHeader() const { return riffAt >= 0; }
  bool HasIndex() const { return indexAt >= 0; }
};

// Looks for a clip's own header among the RIFF hits before its first run:
// a RIFF AVI whose header list parses, ends with the LIST movi that the
// run's first chunk follows, and has a stream for every chunk of the run.
// Looks for its idx1 among the idx1 hits: where the header's movie list
// ends, or where the clip's last run and its padding end. A clip of one
// piece has one run for both.
ClipEnvelope FindClipEnvelope(const HitList& hits, const ChunkRun& first, const ChunkRun& last,
                              const MovieChunkIds& ids, std::int64_t targetSize, const TargetBytes& read);

}  // namespace frambit
