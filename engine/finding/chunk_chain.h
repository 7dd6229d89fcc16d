#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "engine/format/avi_header.h"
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
  std::uint32_t maxBytes;   // the largest size field a chunk of a chain may have
};

// The chunk identifiers that may follow one another in the movie list of a
// file like the sample: its streams' chunks and what may sit between them.
class MovieChunkIds {
 public:
  explicit MovieChunkIds(const AviHeader& header);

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
  std::uint32_t size;      // the size field; a LIST "rec " spans 12 bytes whatever it says
};

struct ChunkRun {
  std::vector<MovieChunk> chunks;
  std::int64_t start = 0;  // the first chunk's offset
  std::int64_t end = 0;    // just past the last chunk and its pad byte
};

// The bytes from a chunk's offset to where the next chunk may begin: its
// header and data, and a pad byte after odd data.
std::int64_t ChunkSpan(const MovieChunk& chunk);
// The same without the pad byte: the next chunk begins here or one byte later.
std::int64_t UnpaddedSpan(const MovieChunk& chunk);

// True when the LIST header at offset is a LIST "rec "; nullopt while the
// bytes that tell have not been read.
using RecordListTest = std::function<std::optional<bool>(std::int64_t offset)>;

// What a ChainFollower decides, in target order.
class ChainListener {
 public:
  virtual ~ChainListener() = default;
  // A chain has its first link: a run begins with chunk first.
  virtual void RunBegins(const MovieChunk& first) = 0;
  // The next chunk of the open run. JUNK, ix## and LIST chunks belong to
  // it only where a chunk of a stream follows them.
  virtual void ChunkFollows(const MovieChunk& chunk) = 0;
  // The open run has ended.
  virtual void RunEnds() = 0;
};

// Follows the chains of chunk headers through the sorted hits of a scan as
// they come in. From a chunk, the next one is the hit at its end, or one pad
// byte later, whose identifier is one of ids and whose size is plausible for
// it; hits inside a chunk's data are passed over. A run begins with a chunk
// of a stream, holds at least two chunks and ends with a chunk of a stream
// that lies inside the target; JUNK, ix## and LIST headers at its tail are
// left out. Every chunk's size is bounded, so a chain is decided within a
// bounded distance behind the scan.
class ChainFollower {
 public:
  ChainFollower(const MovieChunkIds& ids, std::int64_t targetSize) : ids_(ids), targetSize_(targetSize) {}

  // Decides what the hits below knownBelow decide: every hit that begins
  // below it is in hits.
  void Advance(const HitList& hits, std::int64_t knownBelow, const RecordListTest& isRecordList,
               ChainListener& listener);
  // The first target offset whose bytes a decision still to come may need.
  std::int64_t NeededFrom(const HitList& hits, std::int64_t knownBelow) const;

 private:
  bool CanStart(const FragmentHit& hit) const;
  void EndChain(const HitList& hits, ChainListener& listener);

  const MovieChunkIds& ids_;
  std::int64_t targetSize_;
  std::size_t candidate_ = 0;  // the hit a chain may start at
  bool open_ = false;          // a chain from candidate_ is being followed
  MovieChunk first_{};
  MovieChunk last_{};
  std::size_t chunks_ = 0;
  std::size_t next_ = 0;           // the first hit that may be the next link
  std::int64_t runEnd_ = 0;        // past the run's last chunk of a stream
  std::int64_t passedBelow_ = 0;   // hits below this lie inside a run written
};

}  // namespace frambit
