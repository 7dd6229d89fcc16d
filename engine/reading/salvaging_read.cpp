#include "engine/reading/salvaging_read.h"

#include <algorithm>
#include <cstring>

namespace frambit {
namespace {

// A run this long of sectors that the medium refuses starts the jumps:
// longer than a bad page or two of a card, so an ordinary bad spot costs no
// readable byte.
constexpr std::int64_t kBadBytesBeforeJump = 32 * 1024;
// After this many readable sectors in a row the medium gets large reads again.
constexpr int kGoodSectorsBeforeLargeReads = 64;
// The first jump; each one that lands on an unreadable sector doubles the
// next, up to 1% of the target (at most 1 GiB), as imaging tools do.
constexpr std::int64_t kFirstJumpBytes = 64 * 1024;
constexpr std::int64_t kLongestJumpBytes = std::int64_t{1} << 30;

}  // namespace

Salvager::Salvager(platform::InputStream& stream, std::int64_t targetBytes)
    : stream_(stream), sectorBytes_(std::max<std::int64_t>(1, stream.SectorBytes())) {
  maxJumpBytes_ = std::clamp(targetBytes / 100, kFirstJumpBytes, kLongestJumpBytes);
  maxJumpBytes_ -= maxJumpBytes_ % sectorBytes_;
  StartAfresh();
}

void Salvager::StartAfresh() {
  skipUntil_ = 0;
  jumpBytes_ = kFirstJumpBytes;
  badSectorsInARow_ = 0;
  jumping_ = false;
}

void Salvager::Lose(std::int64_t from, std::int64_t to, bool skipped, std::int64_t offsetBytes,
                    std::span<std::byte> out, ReadLoss& loss) {
  if (to <= from) return;
  std::memset(out.data() + (from - offsetBytes), 0, static_cast<std::size_t>(to - from));
  AppendJoined(loss.unreadable, {from, to - from});
  if (skipped) AppendJoined(loss.skipped, {from, to - from});
  lostUntil_ = to;
}

bool Salvager::Complete(std::int64_t offsetBytes, std::span<std::byte> out, const platform::ReadOutcome& first,
                        ReadLoss& loss, const std::function<bool()>& keepGoing) {
  const std::int64_t end = offsetBytes + static_cast<std::int64_t>(out.size());
  std::int64_t position = offsetBytes + static_cast<std::int64_t>(first.bytesRead);
  const auto lose = [&](std::int64_t to, bool skipped) { Lose(position, to, skipped, offsetBytes, out, loss); };
  if (first.errorCode == 0) {  // the stream ended: a target that became shorter
    lose(end, false);
    return true;
  }
  // Readable bytes since the last loss end the failing area.
  if (first.bytesRead > 0 || position != lostUntil_) StartAfresh();
  bool careful = true;
  int goodSectors = 0;
  while (position < end) {
    if (keepGoing && !keepGoing()) return false;
    if (position < skipUntil_) {
      const std::int64_t to = std::min(skipUntil_, end);
      lose(to, true);
      position = to;
      continue;
    }
    const std::span<std::byte> rest = out.subspan(static_cast<std::size_t>(position - offsetBytes));
    if (!careful) {
      const platform::ReadOutcome got = stream_.ReadAt(position, rest);
      position += static_cast<std::int64_t>(got.bytesRead);
      if (position < end && got.errorCode == 0) lose(end, false);
      if (position >= end || got.errorCode == 0) break;
      careful = true;
      goodSectors = 0;
      continue;
    }
    // Up to the next sector boundary: a short read may have ended mid-sector.
    const std::int64_t sectorEnd = std::min(end, (position / sectorBytes_ + 1) * sectorBytes_);
    const platform::ReadOutcome got =
        stream_.ReadUncached(position, rest.first(static_cast<std::size_t>(sectorEnd - position)));
    if (got.bytesRead > 0) {
      position += static_cast<std::int64_t>(got.bytesRead);
      StartAfresh();
      careful = ++goodSectors < kGoodSectorsBeforeLargeReads;
      continue;
    }
    if (got.errorCode == 0) {
      lose(end, false);
      break;
    }
    lose(sectorEnd, false);
    position = sectorEnd;
    goodSectors = 0;
    if (jumping_ || ++badSectorsInARow_ * sectorBytes_ >= kBadBytesBeforeJump) {
      skipUntil_ = position + jumpBytes_;
      jumpBytes_ = std::min(jumpBytes_ * 2, maxJumpBytes_);
      jumping_ = true;
    }
  }
  return true;
}

std::int64_t ReadSalvaging(platform::InputStream& stream, std::int64_t offsetBytes, std::span<std::byte> out,
                           std::size_t countedFrom, std::size_t countedTo) {
  const platform::ReadOutcome first = stream.ReadAt(offsetBytes, out);
  if (first.bytesRead == out.size()) return 0;
  Salvager salvager(stream, stream.Size());
  ReadLoss loss;
  salvager.Complete(offsetBytes, out, first, loss);
  const std::int64_t countedStart = offsetBytes + static_cast<std::int64_t>(countedFrom);
  const std::int64_t countedEnd = offsetBytes + static_cast<std::int64_t>(countedTo);
  std::int64_t counted = 0;
  for (const ByteRange& lost : loss.unreadable)
    counted += std::max<std::int64_t>(0, std::min(lost.EndBytes(), countedEnd) - std::max(lost.offsetBytes, countedStart));
  return counted;
}

}  // namespace frambit
