#include "engine/reading/block_source.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/reading/bad_map.h"
#include "tests/support/memory_stream.h"

namespace frambit {
namespace {

using test::MemoryStream;

constexpr std::int64_t kMiB = 1 << 20;

std::vector<std::byte> Counting(std::size_t size) {
  std::vector<std::byte> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = std::byte{static_cast<std::uint8_t>(i * 13 + i / 509)};
  return bytes;
}

struct Delivered {
  std::vector<std::byte> bytes;  // holes as zeros
  std::vector<SourceBlock> blocks;  // without their bytes
};

Delivered ReadAll(MemoryStream& stream, std::vector<ByteRange> ranges, std::size_t blockBytes, int readsInFlight,
                  std::size_t readBytes = kMiB) {
  BlockSourceOptions options;
  options.blockBytes = blockBytes;
  options.readBytes = readBytes;
  options.readsInFlight = readsInFlight;
  BlockSource source(stream, std::move(ranges), options);
  Delivered delivered;
  while (const SourceBlock* block = source.Next()) {
    if (block->hole) {
      delivered.bytes.insert(delivered.bytes.end(), static_cast<std::size_t>(block->lengthBytes), std::byte{0});
    } else {
      EXPECT_EQ(static_cast<std::int64_t>(block->bytes.size()), block->lengthBytes);
      delivered.bytes.insert(delivered.bytes.end(), block->bytes.begin(), block->bytes.end());
    }
    SourceBlock copy = *block;
    copy.bytes = {};
    delivered.blocks.push_back(copy);
  }
  EXPECT_FALSE(source.Interrupted());
  return delivered;
}

// The ranges' bytes, in order, whatever the block size, the read size and
// the number of reads in flight; data blocks end on multiples of the block
// size.
TEST(BlockSource, DeliversEveryByteOfTheRangesInOrder) {
  const auto data = Counting(3 * kMiB + 777);
  const std::vector<ByteRange> ranges{{5, 70'000}, {100'000, kMiB}, {2 * kMiB + 1, kMiB + 776}};
  std::vector<std::byte> expected;
  for (const ByteRange& range : ranges)
    expected.insert(expected.end(), data.begin() + range.offsetBytes, data.begin() + range.EndBytes());
  for (const std::size_t blockBytes : {std::size_t{4096}, std::size_t{65537}, std::size_t{kMiB}}) {
    for (const auto& [inFlight, readBytes] : {std::pair{1, std::size_t{1}}, std::pair{4, std::size_t{4 * kMiB}}}) {
      SCOPED_TRACE(testing::Message() << "block " << blockBytes << ", in flight " << inFlight << " of " << readBytes);
      MemoryStream stream(data);
      const Delivered got = ReadAll(stream, ranges, blockBytes, inFlight, readBytes);
      EXPECT_EQ(got.bytes, expected);
      std::size_t range = 0;
      std::int64_t next = ranges[0].offsetBytes;
      for (const SourceBlock& block : got.blocks) {
        if (block.offsetBytes != next) next = ranges[++range].offsetBytes;
        ASSERT_EQ(block.offsetBytes, next);
        const std::int64_t end = block.offsetBytes + block.lengthBytes;
        EXPECT_TRUE(end % static_cast<std::int64_t>(blockBytes) == 0 || end == ranges[range].EndBytes());
        next = end;
      }
      // Every byte was read once.
      std::int64_t bytesRead = 0;
      for (const MemoryStream::Read& read : stream.Reads()) bytesRead += static_cast<std::int64_t>(read.length);
      EXPECT_EQ(bytesRead, static_cast<std::int64_t>(expected.size()));
    }
  }
}

TEST(BlockSource, HolesOfASparseImageAreDeliveredUnread) {
  auto data = Counting(12 * kMiB);
  const auto zero = [&](std::int64_t from, std::int64_t to) {
    std::fill(data.begin() + from, data.begin() + to, std::byte{0});
  };
  zero(kMiB + 3, 6 * kMiB);          // a hole
  zero(7 * kMiB, 7 * kMiB + 65536);  // too short to be worth skipping
  zero(11 * kMiB, 12 * kMiB);        // a hole up to the end
  MemoryStream stream(data);
  stream.AddHole(kMiB + 3, 6 * kMiB);
  stream.AddHole(7 * kMiB, 7 * kMiB + 65536);
  stream.AddHole(11 * kMiB, 12 * kMiB);
  const Delivered got = ReadAll(stream, {{0, 12 * kMiB}}, kMiB, 4);
  EXPECT_EQ(got.bytes, data);
  std::vector<ByteRange> holes;
  for (const SourceBlock& block : got.blocks)
    if (block.hole) holes.push_back({block.offsetBytes, block.lengthBytes});
  EXPECT_EQ(holes, (std::vector<ByteRange>{{kMiB + 3, 5 * kMiB - 3}, {11 * kMiB, kMiB}}));
  for (const MemoryStream::Read& read : stream.Reads()) {
    for (const ByteRange& hole : holes) {
      EXPECT_FALSE(read.offset < hole.EndBytes() && read.offset + static_cast<std::int64_t>(read.length) > hole.offsetBytes)
          << "read at " << read.offset;
    }
  }
}

// A dead area across many blocks is met once, in order: the jumps carry from
// block to block, and blocks inside a jump are not asked of the medium.
TEST(BlockSource, ADeadAreaAcrossBlocksIsJumpedOnce) {
  const auto data = Counting(static_cast<std::size_t>(96 * kMiB));
  MemoryStream stream(data);
  stream.AddBadRange(10 * kMiB + 4096, 80 * kMiB);
  const Delivered got = ReadAll(stream, {{0, 96 * kMiB}}, kMiB, 4);
  std::vector<ByteRange> lost;
  std::vector<ByteRange> skipped;
  for (const SourceBlock& block : got.blocks) {
    for (const ByteRange& range : block.loss.unreadable) AppendJoined(lost, range);
    for (const ByteRange& range : block.loss.skipped) AppendJoined(skipped, range);
  }
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].offsetBytes, 10 * kMiB + 4096);
  EXPECT_GE(lost[0].EndBytes(), 80 * kMiB);
  EXPECT_LE(lost[0].EndBytes(), 80 * kMiB + 96 * kMiB / 100);
  EXPECT_EQ(skipped.back().EndBytes(), lost[0].EndBytes());
  std::size_t readsInTheArea = 0;
  for (const MemoryStream::Read& read : stream.Reads())
    if (read.offset >= 10 * kMiB + 4096 && read.offset < 80 * kMiB) ++readsInTheArea;
  EXPECT_LT(readsInTheArea, 400u);  // sector by sector it would be 143 352
  // Around the area every byte is the medium's.
  EXPECT_TRUE(std::equal(got.bytes.begin(), got.bytes.begin() + lost[0].offsetBytes, data.begin()));
  EXPECT_TRUE(std::equal(got.bytes.begin() + lost[0].EndBytes(), got.bytes.end(), data.begin() + lost[0].EndBytes()));
}

// Behind the scan the reads leave the system's cache, so a scan of a whole
// disk does not push out what the user had cached; reads that came wholly
// from the cache, which held them before, stay.
TEST(BlockSource, ReadsLeaveTheCacheUnlessTheyWereCachedBefore) {
  MemoryStream stream(Counting(static_cast<std::size_t>(4 * kMiB)));
  stream.SetCached(0, 2 * kMiB + 1);
  ReadAll(stream, {{0, 4 * kMiB}}, 256 * 1024, 2);
  EXPECT_EQ(stream.Dropped(), (std::vector<ByteRange>{{2 * kMiB, kMiB}, {3 * kMiB, kMiB}}));
}

TEST(BlockSource, AStopDuringRetriesEndsTheSource) {
  MemoryStream stream(Counting(static_cast<std::size_t>(4 * kMiB)));
  stream.AddBadRange(kMiB, 3 * kMiB);
  BlockSourceOptions options;
  int asked = 0;
  options.keepGoing = [&] { return ++asked < 5; };
  BlockSource source(stream, {{0, 4 * kMiB}}, options);
  std::int64_t handedOut = 0;
  while (const SourceBlock* block = source.Next()) handedOut += block->lengthBytes;
  EXPECT_EQ(handedOut, kMiB);
  EXPECT_TRUE(source.Interrupted());
  EXPECT_EQ(source.Next(), nullptr);
}

TEST(BadMap, NamesEveryByteOfTheTargetForAnImagingTool) {
  // A free-space scan of two ranges, stopped before the end of the second:
  // refused sectors '-', a jump '?', and what was never scanned '?'.
  const std::vector<ByteRange> scanned{{0x1000, 0x9000}, {0x20000, 0x8000}};
  const std::vector<ByteRange> unreadable{{0x2000, 0x5000}};
  const std::vector<ByteRange> skipped{{0x3000, 0x4000}};
  EXPECT_EQ(DdrescueMapfile(0x40000, scanned, unreadable, skipped),
            "# Mapfile. Written by frambit-cli: what its scan of the target could read.\n"
            "# current_pos  current_status  current_pass\n"
            "0x00028000     ?               1\n"
            "#      pos        size  status\n"
            "0x00000000  0x00001000  ?\n"
            "0x00001000  0x00001000  +\n"
            "0x00002000  0x00001000  -\n"
            "0x00003000  0x00004000  ?\n"
            "0x00007000  0x00003000  +\n"
            "0x0000A000  0x00016000  ?\n"
            "0x00020000  0x00008000  +\n"
            "0x00028000  0x00018000  ?\n");
  const std::string whole = DdrescueMapfile(0x800, {{{0, 0x800}}}, {}, {});
  EXPECT_EQ(whole.substr(whole.find("\n0x") + 1),
            "0x00000800     +               1\n"
            "#      pos        size  status\n"
            "0x00000000  0x00000800  +\n");
}

TEST(BadMap, ListsRangesForPeopleUpToALimit) {
  const std::vector<ByteRange> ranges{{512, 512}, {4096, 4096}, {65536, 1}};
  EXPECT_EQ(UnreadableRangesText(ranges, 5, "\n"), "512 - 1023（512 字节）\n4096 - 8191（4096 字节）\n65536 - 65536（1 字节）\n");
  EXPECT_EQ(UnreadableRangesText(ranges, 1, "\r"), "512 - 1023（512 字节）\r……另有 2 处\r");
}

}  // namespace
}  // namespace frambit
