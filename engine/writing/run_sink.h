#pragma once

#include <cstdint>
#include <span>

#include "engine/fragment_hit.h"

namespace frambit {

// One block the scan has read and searched.
struct ScannedBlock {
  std::int64_t offsetBytes = 0;       // where bytes[0] lies in the target
  std::span<const std::byte> bytes;   // as read: unreadable bytes are zeros
  // Every chunk header that begins below this offset is in the hit list. A
  // header in a block's last seven bytes is found with the next block.
  std::int64_t hitsKnownBelow = 0;
};

// What the scan feeds while it runs, so that runs go from the scan's buffers
// into their files and no target byte is read twice. Blocks arrive in
// ascending order; where one does not begin at the end of the one before,
// the bytes between are target bytes the scan does not read (clusters in
// use, for the free-space command). A sink copies what it keeps: the block's
// buffer is the scan's and is reused.
class RunSink {
 public:
  virtual ~RunSink() = default;
  // hits: the scan's hits so far, sorted by offset.
  virtual void Scanned(const HitList& hits, const ScannedBlock& block) = 0;
  // The scan has ended, at the target's end, at a stop or at a failure:
  // every hit it will find is in hits. Writes what is still to be written.
  virtual void Finish(const HitList& hits) = 0;
};

}  // namespace frambit
