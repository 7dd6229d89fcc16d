#include "engine/reading/block_source.h"

#include <algorithm>
#include <cerrno>

namespace frambit {
namespace {

// Holes shorter than this are read like data: the system hands their zeros
// over fast, and smaller reads around them would cost more.
constexpr std::int64_t kShortestSkippedHoleBytes = std::int64_t{1} << 20;

}  // namespace

BlockSource::BlockSource(platform::InputStream& stream, std::vector<ByteRange> ranges, BlockSourceOptions options)
    : stream_(stream),
      ranges_(std::move(ranges)),
      options_(std::move(options)),
      readBytes_(static_cast<std::int64_t>(options_.blockBytes *
                                           std::max<std::size_t>(1, (options_.readBytes + options_.blockBytes - 1) /
                                                                        options_.blockBytes))),
      salvager_(stream, stream.Size()),
      slots_(static_cast<std::size_t>(std::max(1, options_.readsInFlight)) + 1) {
  for (Slot& slot : slots_)
    slot.buffer = std::make_unique_for_overwrite<std::byte[]>(static_cast<std::size_t>(readBytes_));
  for (int i = 0; i < std::max(1, options_.readsInFlight); ++i)
    readers_.emplace_back([this](std::stop_token stop) { ReaderLoop(stop); });
}

BlockSource::~BlockSource() {
  // Reads in flight finish into buffers that are still there.
  for (std::jthread& reader : readers_) reader.request_stop();
  readers_.clear();
}

// The current range in stretches of data and holes, then the stretches cut
// into pieces: data into reads that end on multiples of readBytes_, so the
// medium sees aligned requests, a hole whole.
bool BlockSource::NextPiece(Piece& piece) {
  const std::int64_t blockBytes = readBytes_;
  while (stretchIndex_ >= stretches_.size()) {
    if (rangeIndex_ >= ranges_.size()) return false;
    const ByteRange range = ranges_[rangeIndex_++];
    stretches_.clear();
    stretchIndex_ = 0;
    const auto add = [&](std::int64_t from, std::int64_t to, bool hole) {
      if (to <= from) return;
      if (to - from < kShortestSkippedHoleBytes) hole = false;
      Piece* last = stretches_.empty() ? nullptr : &stretches_.back();
      if (last && last->hole == hole && last->offsetBytes + last->lengthBytes == from) {
        last->lengthBytes = to - last->offsetBytes;
      } else {
        stretches_.push_back({from, to - from, hole});
      }
    };
    std::int64_t position = range.offsetBytes;
    for (const platform::StreamExtent& data : stream_.DataExtents(range.offsetBytes, range.lengthBytes)) {
      const std::int64_t from = std::max(data.offsetBytes, position);
      const std::int64_t to = std::min(data.offsetBytes + data.lengthBytes, range.EndBytes());
      if (to <= from) continue;
      add(position, from, true);
      add(from, to, false);
      position = to;
    }
    add(position, range.EndBytes(), true);
    if (!stretches_.empty()) stretchPosition_ = stretches_.front().offsetBytes;
  }
  const Piece& stretch = stretches_[stretchIndex_];
  const std::int64_t stretchEnd = stretch.offsetBytes + stretch.lengthBytes;
  if (stretch.hole) {
    piece = stretch;
  } else {
    stretchPosition_ = std::max(stretchPosition_, stretch.offsetBytes);
    const std::int64_t end = std::min(stretchEnd, (stretchPosition_ / blockBytes + 1) * blockBytes);
    piece = {stretchPosition_, end - stretchPosition_, false};
    stretchPosition_ = end;
  }
  if (piece.offsetBytes + piece.lengthBytes == stretchEnd) ++stretchIndex_;
  return true;
}

// Called with the lock held.
void BlockSource::Assign(Slot& slot) {
  Piece piece;
  if (!NextPiece(piece)) {
    slot.state = SlotState::Empty;
    return;
  }
  slot.piece = piece;
  slot.sequence = assigned_++;
  slot.spared = false;
  slot.outcome = {};
  slot.state = piece.hole ? SlotState::Done : SlotState::Queued;
}

// Called with the lock held, on a queued slot; returns with it held and
// the slot done.
void BlockSource::Read(Slot& slot, std::unique_lock<std::mutex>& lock) {
  slot.state = SlotState::Reading;
  const Piece piece = slot.piece;
  const bool spare = piece.offsetBytes + piece.lengthBytes <= spareBelow_;
  lock.unlock();
  platform::ReadOutcome outcome{0, EIO};
  if (!spare)
    outcome = stream_.ReadAt(piece.offsetBytes, {slot.buffer.get(), static_cast<std::size_t>(piece.lengthBytes)});
  lock.lock();
  slot.outcome = outcome;
  slot.spared = spare;
  slot.state = SlotState::Done;
}

void BlockSource::ReaderLoop(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    Slot* next = nullptr;
    const auto findQueued = [&] {
      next = nullptr;
      for (Slot& slot : slots_)
        if (slot.state == SlotState::Queued && (!next || slot.sequence < next->sequence)) next = &slot;
      return next != nullptr;
    };
    if (!queued_.wait(lock, stop, findQueued)) return;
    Read(*next, lock);
    done_.notify_one();
  }
}

void BlockSource::HandOut(const Slot& slot) {
  const Piece& piece = slot.piece;
  const std::int64_t pieceEnd = piece.offsetBytes + piece.lengthBytes;
  const auto blockBytes = static_cast<std::int64_t>(options_.blockBytes);
  const std::int64_t from = handedUntil_;
  const std::int64_t to = piece.hole ? pieceEnd : std::min(pieceEnd, (from / blockBytes + 1) * blockBytes);
  current_.offsetBytes = from;
  current_.lengthBytes = to - from;
  current_.hole = piece.hole;
  current_.bytes = piece.hole ? std::span<const std::byte>()
                              : std::span<const std::byte>(slot.buffer.get() + (from - piece.offsetBytes),
                                                           static_cast<std::size_t>(to - from));
  current_.loss = {};
  const auto clip = [&](const std::vector<ByteRange>& ranges, std::vector<ByteRange>& into) {
    for (const ByteRange& range : ranges) {
      const std::int64_t begin = std::max(range.offsetBytes, from);
      const std::int64_t end = std::min(range.EndBytes(), to);
      if (end > begin) into.push_back({begin, end - begin});
    }
  };
  clip(readLoss_.unreadable, current_.loss.unreadable);
  clip(readLoss_.skipped, current_.loss.skipped);
  handedUntil_ = to;
}

const SourceBlock* BlockSource::Next() {
  if (interrupted_) return nullptr;
  if (holding_) {
    const Slot& held = slots_[(delivered_ - 1) % slots_.size()];
    if (handedUntil_ < held.piece.offsetBytes + held.piece.lengthBytes) {
      HandOut(held);
      return &current_;
    }
  }
  std::unique_lock lock(mutex_);
  if (!started_) {
    started_ = true;
    for (Slot& slot : slots_) Assign(slot);
    queued_.notify_all();
  } else if (holding_) {
    // The caller is done with the read handed out last: its slot takes the
    // next piece.
    Slot& previous = slots_[(delivered_ - 1) % slots_.size()];
    if (!previous.piece.hole && !previous.outcome.allCached)
      stream_.DropCached(previous.piece.offsetBytes, previous.piece.lengthBytes);
    Assign(previous);
    holding_ = false;
  }
  queued_.notify_one();
  Slot& slot = slots_[delivered_ % slots_.size()];
  if (slot.state == SlotState::Empty) return nullptr;
  // A read no reader has taken up yet is done here rather than waited for:
  // on a busy machine a reader may take long to be scheduled.
  if (slot.state == SlotState::Queued) Read(slot, lock);
  done_.wait(lock, [&] { return slot.state == SlotState::Done; });
  const Piece piece = slot.piece;
  platform::ReadOutcome outcome = slot.outcome;
  const bool spared = slot.spared;
  lock.unlock();

  readLoss_ = {};
  const std::span<std::byte> buffer(slot.buffer.get(), static_cast<std::size_t>(piece.hole ? 0 : piece.lengthBytes));
  if (outcome.bytesRead < buffer.size()) {
    // A piece spared for a jump that has ended since is read after all.
    if (spared && salvager_.SkipUntil() < piece.offsetBytes + piece.lengthBytes)
      outcome = stream_.ReadAt(piece.offsetBytes, buffer);
    if (outcome.bytesRead < buffer.size()) {
      const bool finished = salvager_.Complete(piece.offsetBytes, buffer, outcome, readLoss_, options_.keepGoing);
      lock.lock();
      spareBelow_ = salvager_.SkipUntil();
      lock.unlock();
      if (!finished) {
        interrupted_ = true;
        return nullptr;
      }
    }
  }
  ++delivered_;
  holding_ = true;
  handedUntil_ = piece.offsetBytes;
  HandOut(slot);
  return &current_;
}

}  // namespace frambit
