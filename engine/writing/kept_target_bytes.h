#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "engine/fragment_hit.h"
#include "engine/writing/run_sink.h"
#include "engine/writing/session_output.h"
#include "platform/input_stream.h"

namespace frambit {

// How far around a chunk header the bytes are kept.
struct KeepAround {
  // Before a header that no kept bytes reach: where the rest of a frame that
  // the file system cut apart lies in front of its file's next piece.
  std::int64_t beforeBytes = 0;
  // Behind what its size field claims, as far as it is believed.
  std::int64_t afterBytes = 0;
  // How much of what a header of this identifier claims is believed.
  std::function<std::int64_t(std::uint32_t identifier)> believedBytes;
};

// The target bytes a session's output side will read once the scan has
// ended, kept while the scan reads them so the target is read once: every
// chunk header's bytes and what its size claims (up to a bound), with a
// margin around them. They go into a nameless scratch file in the output
// folder (through the session's output, so a full disk pauses the session
// like any other write).
//
// Read through it as an InputStream: kept bytes come from the scratch file,
// any other byte from the target itself, and those are counted.
class KeptTargetBytes final : public platform::InputStream {
 public:
  KeptTargetBytes(SessionOutput& output, KeepAround keep, std::unique_ptr<platform::InputStream> target);

  // The scan's blocks, in order, with the hits known so far.
  void Scanned(const HitList& hits, const ScannedBlock& block);
  // The scan has ended with these hits: what is kept is final.
  void Finish(const HitList& hits);

  std::int64_t Size() override { return targetSize_; }
  platform::ReadOutcome ReadAt(std::int64_t offsetBytes, std::span<std::byte> out) override;

  // Bytes kept, and bytes that reads had to take from the target again.
  std::int64_t KeptBytes() const { return keptBytes_; }
  std::int64_t TargetBytesRead() const { return targetBytesRead_; }

 private:
  struct Extent {
    std::int64_t targetOffset;
    std::int64_t length;
    std::int64_t fileOffset;  // in the scratch file
  };

  // Takes in the hits below knownBelow; the scan has read up to readEnd.
  void TakeHits(const HitList& hits, std::int64_t knownBelow, std::int64_t readEnd);
  // Keeps what the recent bytes hold of [decidedTo_, to) and decides them.
  void KeepRecentTo(std::int64_t to);
  // Keeps the target's bytes [offset, offset + bytes.size()), which follow
  // everything kept before.
  void Keep(std::int64_t offset, std::span<const std::byte> bytes);
  void Flush();

  SessionOutput& output_;
  KeepAround keep_;
  std::unique_ptr<platform::InputStream> target_;
  std::int64_t targetSize_;
  std::unique_ptr<RunFile> scratch_;
  std::vector<Extent> extents_;
  std::vector<std::byte> pending_;  // kept, not yet in the scratch file
  std::int64_t keptBytes_ = 0;
  std::int64_t targetBytesRead_ = 0;

  // The scan's last bytes, from recentStart_, for a header found later
  // whose margin reaches back into them.
  std::vector<std::byte> recent_;
  std::size_t recentHead_ = 0;     // recent_[recentHead_] is the target's byte recentStart_
  std::int64_t recentStart_ = 0;
  std::size_t hitsTaken_ = 0;
  std::int64_t decidedTo_ = 0;  // every byte below is kept or given up
  std::int64_t keepTo_ = 0;     // the bytes below are wanted
};

}  // namespace frambit
