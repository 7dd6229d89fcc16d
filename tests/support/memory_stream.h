#pragma once

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/byte_range.h"
#include "platform/input_stream.h"

namespace frambit::test {

// Bytes that differ from their neighbours and repeat only every 64 KiB or
// so, so a byte read from the wrong offset shows.
inline std::vector<std::byte> Counting(std::size_t size) {
  std::vector<std::byte> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = std::byte{static_cast<std::uint8_t>(i * 13 + i / 256)};
  return bytes;
}

// An in-memory target that can fail like a worn medium: reads that touch a
// bad range deliver the bytes before it and then report EIO. Every read is
// logged; reads may come from several threads.
//
// With SetReplyBytes the medium answers in replies of at most that many
// bytes, and a reply that touches a bad range fails whole, as a disk command
// does: a read then ends wherever the last good reply ended, also in the
// middle of a sector, before the bad range.
class MemoryStream : public platform::InputStream {
 public:
  struct Read {
    std::int64_t offset;
    std::size_t length;
  };

  explicit MemoryStream(std::vector<std::byte> bytes) : bytes_(std::move(bytes)) {}

  void AddBadRange(std::int64_t from, std::int64_t to) { bad_.emplace_back(from, to); }
  void SetReplyBytes(std::size_t bytes) { replyBytes_ = bytes; }
  // Reads that lie wholly in [from, to) come from the system's cache.
  void SetCached(std::int64_t from, std::int64_t to) { cached_ = {from, to}; }
  // The stretches the reader said it is done with, in order.
  std::vector<ByteRange> Dropped() const {
    const std::lock_guard lock(mutex_);
    return dropped_;
  }
  void DropCached(std::int64_t offset, std::int64_t length) override {
    const std::lock_guard lock(mutex_);
    dropped_.push_back({offset, length});
  }
  // Marks [from, to) as a hole of a sparse file: DataExtents leaves it out.
  // The bytes there must be zeros, as a hole's are.
  void AddHole(std::int64_t from, std::int64_t to) { holes_.emplace_back(from, to); }
  // The stream ends here from the next read on, as a removed card would.
  void Truncate(std::int64_t size) { bytes_.resize(static_cast<std::size_t>(size)); }
  // The reads so far, in the order they were made.
  std::vector<Read> Reads() const {
    const std::lock_guard lock(mutex_);
    return reads_;
  }
  // The bytes asked for by all reads so far.
  std::int64_t BytesRead() const {
    const std::lock_guard lock(mutex_);
    std::int64_t bytes = 0;
    for (const Read& read : reads_) bytes += static_cast<std::int64_t>(read.length);
    return bytes;
  }

  std::int64_t Size() override { return static_cast<std::int64_t>(bytes_.size()); }

  std::vector<platform::StreamExtent> DataExtents(std::int64_t offset, std::int64_t length) override {
    std::vector<platform::StreamExtent> extents{{offset, length}};
    for (const auto& [from, to] : holes_) {
      std::vector<platform::StreamExtent> cut;
      for (const platform::StreamExtent& extent : extents) {
        const std::int64_t end = extent.offsetBytes + extent.lengthBytes;
        if (from > extent.offsetBytes) cut.push_back({extent.offsetBytes, std::min(end, from) - extent.offsetBytes});
        if (to < end) cut.push_back({std::max(extent.offsetBytes, to), end - std::max(extent.offsetBytes, to)});
      }
      std::erase_if(cut, [](const platform::StreamExtent& extent) { return extent.lengthBytes <= 0; });
      extents = cut;
    }
    return extents;
  }

  platform::ReadOutcome ReadAt(std::int64_t offset, std::span<std::byte> out) override {
    const std::lock_guard lock(mutex_);
    reads_.push_back({offset, out.size()});
    const auto size = static_cast<std::int64_t>(bytes_.size());
    std::int64_t end = std::min(size, offset + static_cast<std::int64_t>(out.size()));
    int error = 0;
    for (const auto& [from, to] : bad_) {
      if (from < end && to > offset) {
        end = std::max(offset, from);
        error = EIO;
      }
    }
    if (error != 0 && replyBytes_ > 0) {
      // Only the replies wholly before the bad range arrive.
      const auto replies = static_cast<std::int64_t>(replyBytes_);
      end = offset + (end - offset) / replies * replies;
    }
    const std::size_t delivered = end > offset ? static_cast<std::size_t>(end - offset) : 0;
    if (delivered > 0) std::memcpy(out.data(), bytes_.data() + offset, delivered);
    const bool cached = offset >= cached_.first && offset + static_cast<std::int64_t>(out.size()) <= cached_.second;
    return {delivered, error, cached && delivered == out.size()};
  }

 private:
  std::vector<std::byte> bytes_;
  std::vector<std::pair<std::int64_t, std::int64_t>> bad_;
  std::vector<std::pair<std::int64_t, std::int64_t>> holes_;
  std::size_t replyBytes_ = 0;
  std::pair<std::int64_t, std::int64_t> cached_{0, 0};
  std::vector<ByteRange> dropped_;
  std::vector<Read> reads_;
  mutable std::mutex mutex_;
};

// An opener that hands out `stream` for `path` and opens everything else
// (the captured sample header, for one) from the real file system.
inline platform::InputOpener OpenerWith(std::string path, std::shared_ptr<MemoryStream> stream) {
  return [path = std::move(path), stream](const std::string& wanted) -> std::unique_ptr<platform::InputStream> {
    if (wanted != path) return platform::OpenInput(wanted);
    struct Shared : platform::InputStream {
      std::shared_ptr<MemoryStream> inner;
      std::int64_t Size() override { return inner->Size(); }
      platform::ReadOutcome ReadAt(std::int64_t offset, std::span<std::byte> out) override {
        return inner->ReadAt(offset, out);
      }
      std::vector<platform::StreamExtent> DataExtents(std::int64_t offset, std::int64_t length) override {
        return inner->DataExtents(offset, length);
      }
    };
    auto shared = std::make_unique<Shared>();
    shared->inner = stream;
    return shared;
  };
}

}  // namespace frambit::test
