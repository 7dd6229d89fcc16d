#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "engine/byte_range.h"
#include "platform/input_stream.h"

namespace frambit {

// The bytes of a read that came out as zeros, in target offsets, ascending.
struct ReadLoss {
  // Refused by the medium, jumped over, or beyond the end of a target that
  // became shorter.
  std::vector<ByteRange> unreadable;
  // The part of unreadable that was jumped over and never asked of the
  // medium: an imaging tool may still try it.
  std::vector<ByteRange> skipped;
};

// Finishes reads that came back short, the way a careful imaging tool does:
//
// - the rest is asked for again from where the short read ended, sector by
//   sector on the medium's grid and around the system's cache, so that only
//   the sectors the medium refuses become zeros;
// - after a run of unreadable sectors it jumps ahead, doubling the jump
//   while it keeps landing on unreadable sectors, so a dead area costs a few
//   dozen reads instead of hours; the jumped bytes count as unreadable;
// - once the sectors read again, it goes back to large reads.
//
// The state of a failing area carries from one call to the next when the
// calls follow each other without readable bytes between them.
class Salvager {
 public:
  Salvager(platform::InputStream& stream, std::int64_t targetBytes);

  // out holds the target's bytes from offsetBytes on, of which one read
  // delivered first.bytesRead before it failed or the stream ended. Fills
  // the rest, zeros where nothing could be read, and appends those bytes to
  // loss. keepGoing, when given, is asked between retries; when it answers
  // false the call returns false at once with out incomplete.
  bool Complete(std::int64_t offsetBytes, std::span<std::byte> out, const platform::ReadOutcome& first, ReadLoss& loss,
                const std::function<bool()>& keepGoing = {});

  // The target is being jumped over up to here: reading bytes before it
  // can be spared.
  std::int64_t SkipUntil() const { return skipUntil_; }

 private:
  void StartAfresh();
  void Lose(std::int64_t from, std::int64_t to, bool skipped, std::int64_t offsetBytes, std::span<std::byte> out,
            ReadLoss& loss);

  platform::InputStream& stream_;
  std::int64_t sectorBytes_;
  std::int64_t maxJumpBytes_;
  std::int64_t lostUntil_ = -1;  // where the last zeroed bytes ended
  std::int64_t skipUntil_ = 0;
  std::int64_t jumpBytes_ = 0;
  std::int64_t badSectorsInARow_ = 0;
  bool jumping_ = false;
};

// Fills out with the stream's bytes from offsetBytes on, reading past bad
// sectors as the Salvager does; every byte that cannot be read, or lies
// beyond the stream's end, becomes 0. Returns how many of the bytes
// out[countedFrom, countedTo) came out that way; bytes outside that range
// may be missing without being counted (an aligned read that runs past the
// end on purpose).
std::int64_t ReadSalvaging(platform::InputStream& stream, std::int64_t offsetBytes, std::span<std::byte> out,
                           std::size_t countedFrom, std::size_t countedTo);

inline std::int64_t ReadSalvaging(platform::InputStream& stream, std::int64_t offsetBytes,
                                  std::span<std::byte> out) {
  return ReadSalvaging(stream, offsetBytes, out, 0, out.size());
}

}  // namespace frambit
