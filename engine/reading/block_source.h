#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "engine/byte_range.h"
#include "engine/reading/salvaging_read.h"
#include "platform/input_stream.h"

namespace frambit {

// One block of the target, as the scan meets it.
struct SourceBlock {
  std::int64_t offsetBytes = 0;
  std::int64_t lengthBytes = 0;
  // The block's bytes, unreadable ones as zeros; empty for a hole.
  std::span<const std::byte> bytes;
  // A stretch of a sparse image that was never written: lengthBytes zeros
  // that were not read. It can hold no chunk header.
  bool hole = false;
  // What could not be read (see ReadLoss), ascending, inside the block.
  ReadLoss loss;
};

struct BlockSourceOptions {
  // What the caller gets at a time, the unit of its progress.
  std::size_t blockBytes = 262144;
  // What is asked of the medium at a time: a whole number of blocks of at
  // least this many bytes.
  std::size_t readBytes = std::size_t{1} << 20;
  // Reads that run while the caller works on the blocks before them.
  int readsInFlight = 4;
  // Asked between the retries of a failing area, which take long on a dying
  // medium; false ends the source early (see Interrupted).
  std::function<bool()> keepGoing;
};

// Hands the given ranges of the target over block by block, in ascending
// order, while reader threads fetch the reads after it. Blocks follow one
// another without gap inside a range; data blocks are at most blockBytes
// long and end on multiples of it (or where a read or a range ends), a hole
// is one block however long.
// Unreadable bytes are salvaged in order on the caller's thread (see
// Salvager), so each bad area is met once. Blocks the caller is done with
// leave the system's cache again unless they were in it before.
//
// The reader threads only fill buffers; everything else happens on the
// thread that calls Next.
class BlockSource {
 public:
  BlockSource(platform::InputStream& stream, std::vector<ByteRange> ranges, BlockSourceOptions options);
  ~BlockSource();
  BlockSource(const BlockSource&) = delete;
  BlockSource& operator=(const BlockSource&) = delete;

  // The next block, valid until the next call; nullptr after the last one
  // or when keepGoing answered false.
  const SourceBlock* Next();

  // True when the source ended because keepGoing answered false.
  bool Interrupted() const { return interrupted_; }

 private:
  struct Piece {
    std::int64_t offsetBytes = 0;
    std::int64_t lengthBytes = 0;
    bool hole = false;
  };
  enum class SlotState { Empty, Queued, Reading, Done };
  struct Slot {
    std::unique_ptr<std::byte[]> buffer;
    Piece piece;
    std::uint64_t sequence = 0;
    SlotState state = SlotState::Empty;
    bool spared = false;  // not read: it lay in a jump over a failing area
    platform::ReadOutcome outcome;
  };

  bool NextPiece(Piece& piece);
  void Assign(Slot& slot);
  // Makes current_ the next block of the read in slot.
  void HandOut(const Slot& slot);
  void Read(Slot& slot, std::unique_lock<std::mutex>& lock);
  void ReaderLoop(std::stop_token stop);

  platform::InputStream& stream_;
  const std::vector<ByteRange> ranges_;
  const BlockSourceOptions options_;
  const std::int64_t readBytes_;
  Salvager salvager_;

  // The plan: the data and hole stretches of the current range.
  std::size_t rangeIndex_ = 0;
  std::vector<Piece> stretches_;
  std::size_t stretchIndex_ = 0;
  std::int64_t stretchPosition_ = 0;

  std::mutex mutex_;
  std::condition_variable_any queued_;
  std::condition_variable done_;  // a read is done
  std::vector<Slot> slots_;  // piece n waits in slot n % size
  std::uint64_t assigned_ = 0;
  std::uint64_t delivered_ = 0;
  std::int64_t spareBelow_ = 0;  // the salvager's SkipUntil, for the readers
  bool started_ = false;
  bool holding_ = false;  // a block is out with the caller
  bool interrupted_ = false;
  SourceBlock current_;
  ReadLoss readLoss_;              // of the read being handed out
  std::int64_t handedUntil_ = 0;  // how far it has been handed out
  std::vector<std::jthread> readers_;
};

}  // namespace frambit
