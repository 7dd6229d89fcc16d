#pragma once

// What the fuzz targets share: a check that stops the run where an
// invariant breaks, a reader of the input's bytes, and an image of a medium
// described by the input.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <span>
#include <vector>

#include "platform/input_stream.h"

// Stops the run, so that the fuzzer keeps the input, when cond is false.
#define FUZZ_CHECK(cond)                                                             \
  do {                                                                               \
    if (!(cond)) {                                                                   \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                  \
    }                                                                                \
  } while (false)

namespace frambit::fuzz {

// Takes little-endian numbers and bytes from the front of the input; past
// its end everything reads as zero.
class InputReader {
 public:
  explicit InputReader(std::span<const std::uint8_t> input) : input_(input) {}

  std::uint64_t Number(int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= std::uint64_t{Byte()} << (8 * i);
    return value;
  }
  std::uint8_t Byte() { return at_ < input_.size() ? input_[at_++] : 0; }
  std::span<const std::uint8_t> Bytes(std::size_t count) {
    const std::size_t taken = std::min(count, Left());
    const auto bytes = input_.subspan(at_, taken);
    at_ += taken;
    return bytes;
  }
  std::size_t Left() const { return input_.size() - at_; }

 private:
  std::span<const std::uint8_t> input_;
  std::size_t at_ = 0;
};

// A medium of up to kMaxBytes that is zeros but for pieces at chosen
// sectors, so that a few KiB of input stand for a disk whose structures lie
// megabytes or gigabytes apart:
//
//   [size: 8 bytes] { [sector: 4 bytes] [length: 2 bytes] [length bytes] } ...
//
// Numbers are little-endian; a piece begins at sector * 512, later pieces
// lie over earlier ones, and everything is cut at the medium's end.
class SparseImage final : public platform::InputStream {
 public:
  static constexpr std::int64_t kSectorBytes = 512;
  // Large enough for 32-bit sector and cluster arithmetic to overflow, small
  // enough that a reader that walks every cluster of it still ends in seconds.
  static constexpr std::int64_t kMaxBytes = std::int64_t{1} << 33;

  explicit SparseImage(std::span<const std::uint8_t> input, std::int64_t maxBytes = kMaxBytes) {
    InputReader reader(input);
    size_ = static_cast<std::int64_t>(reader.Number(8) % static_cast<std::uint64_t>(maxBytes + 1));
    while (reader.Left() > 0) {
      const std::int64_t offset = static_cast<std::int64_t>(reader.Number(4)) * kSectorBytes;
      const auto length = static_cast<std::size_t>(reader.Number(2));
      const auto bytes = reader.Bytes(length);
      if (offset >= size_ || bytes.empty()) continue;
      const auto kept = static_cast<std::size_t>(std::min<std::int64_t>(size_ - offset, static_cast<std::int64_t>(bytes.size())));
      Paint(offset, bytes.first(kept));
    }
  }

  // The input that describes a medium of `size` bytes holding `pieces`
  // (sector offsets, at most 65535 bytes each).
  struct Piece {
    std::int64_t offset;
    std::vector<std::uint8_t> bytes;
  };
  static std::vector<std::uint8_t> Encode(std::int64_t size, const std::vector<Piece>& pieces) {
    std::vector<std::uint8_t> input;
    const auto put = [&](std::uint64_t value, int bytes) {
      for (int i = 0; i < bytes; ++i) input.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    put(static_cast<std::uint64_t>(size), 8);
    for (const Piece& piece : pieces) {
      put(static_cast<std::uint64_t>(piece.offset / kSectorBytes), 4);
      put(piece.bytes.size(), 2);
      input.insert(input.end(), piece.bytes.begin(), piece.bytes.end());
    }
    return input;
  }

  std::int64_t Size() override { return size_; }

  platform::ReadOutcome ReadAt(std::int64_t offset, std::span<std::byte> out) override {
    if (offset < 0 || offset >= size_) return {};
    const std::size_t count = static_cast<std::size_t>(std::min<std::int64_t>(size_ - offset, static_cast<std::int64_t>(out.size())));
    std::memset(out.data(), 0, count);
    const std::int64_t end = offset + static_cast<std::int64_t>(count);
    auto segment = segments_.upper_bound(offset);
    if (segment != segments_.begin()) --segment;
    for (; segment != segments_.end() && segment->first < end; ++segment) {
      const std::int64_t from = std::max(offset, segment->first);
      const std::int64_t to = std::min(end, segment->first + static_cast<std::int64_t>(segment->second.size()));
      if (from < to)
        std::memcpy(out.data() + (from - offset), segment->second.data() + (from - segment->first),
                    static_cast<std::size_t>(to - from));
    }
    return {count, 0};
  }

 private:
  // Lays bytes at offset over what lies there: the segments never overlap,
  // so a read finds its bytes by one search.
  void Paint(std::int64_t offset, std::span<const std::uint8_t> bytes) {
    const std::int64_t end = offset + static_cast<std::int64_t>(bytes.size());
    auto segment = segments_.upper_bound(offset);
    if (segment != segments_.begin()) --segment;
    while (segment != segments_.end() && segment->first < end) {
      const std::int64_t start = segment->first;
      const std::int64_t stop = start + static_cast<std::int64_t>(segment->second.size());
      if (stop <= offset) {
        ++segment;
        continue;
      }
      std::vector<std::uint8_t> old = std::move(segment->second);
      segment = segments_.erase(segment);
      if (start < offset) segments_.emplace(start, std::vector<std::uint8_t>(old.begin(), old.begin() + (offset - start)));
      if (stop > end) segments_.emplace(end, std::vector<std::uint8_t>(old.begin() + (end - start), old.end()));
    }
    segments_.emplace(offset, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  }

  std::int64_t size_ = 0;
  std::map<std::int64_t, std::vector<std::uint8_t>> segments_;  // by offset
};

}  // namespace frambit::fuzz
