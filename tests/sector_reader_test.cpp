/*
 * Checks how reads of a target are widened to whole 512-byte sectors and what happens when sectors
 * fail. SectorAlignedRead turns one range into one aligned read, returns exactly the requested
 * bytes, zeroes unreadable sectors and adds their size to a counter. After a short read,
 * ReadSalvaging and Salvager::Complete retry sector by sector, keep bytes delivered before a
 * failure, jump with doubling steps across large dead areas, and let a callback stop them. Every
 * test runs against a MemoryStream whose bad ranges, truncation and reply size imitate a failing
 * medium, and whose Reads() log shows the reads issued.
 */
#include "engine/reading/sector_reader.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/reading/salvaging_read.h"
#include "tests/support/memory_stream.h"

namespace frambit {
namespace {

using test::MemoryStream;

// Neighbouring bytes differ, so a misplaced or stale byte shows. Byte i is i*7 + i/251 cut to 8
// bits: byte 300 is 2100 + 1 = 2101, which is 53. The i/251 term stops the pattern repeating every
// 256 bytes.
std::vector<std::byte> Counting(std::size_t size) {
  std::vector<std::byte> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = std::byte{static_cast<std::uint8_t>(i * 7 + i / 251)};
  return bytes;
}

// One range and its expected aligned read: start rounded down to a sector, total the bytes read
// from there.
struct AlignedCase {
  std::int64_t offset;
  std::int32_t count;
  std::int64_t start;
  std::int64_t total;
};

TEST(SectorReader, WidensEveryRangeToTheSectorsAroundIt) {
  // Offsets past 2^32 check that the sector arithmetic stays in 64 bits.
  constexpr std::int64_t k4GiB = 4'294'967'296;
  // The total runs to the sector boundary after offset+count, and includes one more sector when
  // that end is itself a boundary. 1000+100 ends at 1100, so 1024 bytes from 512. 1023+1 ends
  // exactly at 1024, yet the total is 1024, reaching 1536; 0+512 likewise gives 1024.
  const AlignedCase cases[] = {
      {1000, 100, 512, 1024},       {1024, 1, 1024, 512},         {1023, 1, 512, 1024},
      {0, 512, 0, 1024},            {512, 262144, 512, 262656},   {700, 262144, 512, 262656},
      {k4GiB + 700, 262144, k4GiB + 512, 262656},                 {k4GiB * 3 + 1, 511, k4GiB * 3, 1024},
  };
  for (const AlignedCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " count " << c.count);
    EXPECT_EQ(AlignedStart(c.offset), c.start);
    EXPECT_EQ(AlignedLength(c.count, c.offset), c.total);
    // SectorOffset is where the requested bytes begin in the aligned read, e.g. 1000 - 512 = 488.
    EXPECT_EQ(SectorOffset(c.offset), c.offset - c.start);
  }
}

TEST(SectorReader, DeliversExactlyTheRequestedBytesThroughOneAlignedRead) {
  const auto data = Counting(300'000);
  const std::pair<std::int64_t, std::int32_t> ranges[] = {{1000, 100}, {1023, 1}, {0, 512}, {700, 262144}, {37, 5}};
  for (const auto& [offset, count] : ranges) {
    MemoryStream stream(data);
    std::vector<std::byte> scratch;
    std::int64_t unreadable = 0;
    const auto bytes = SectorAlignedRead(stream, count, offset, scratch, unreadable);
    EXPECT_EQ(std::vector<std::byte>(bytes.begin(), bytes.end()),
              std::vector<std::byte>(data.begin() + offset, data.begin() + offset + count));
    EXPECT_EQ(unreadable, 0);
    ASSERT_EQ(stream.Reads().size(), 1u);
    EXPECT_EQ(stream.Reads()[0].offset, AlignedStart(offset));
    EXPECT_EQ(static_cast<std::int64_t>(stream.Reads()[0].length), AlignedLength(count, offset));
  }
}

TEST(SectorReader, ARangeEndingAtTheEndOfTheTargetIsComplete) {
  // The aligned read asks for one sector past the end; that is not damage.
  const auto data = Counting(1024);
  MemoryStream stream(data);
  std::vector<std::byte> scratch;
  std::int64_t unreadable = 0;
  // From 512 the aligned read spans 512..1536, but the data ends at 1024; the missing part lies
  // outside the request and is not counted.
  const auto bytes = SectorAlignedRead(stream, 512, 512, scratch, unreadable);
  EXPECT_EQ(std::vector<std::byte>(bytes.begin(), bytes.end()), std::vector<std::byte>(data.begin() + 512, data.end()));
  EXPECT_EQ(unreadable, 0);
}

TEST(SectorReader, ABadSectorBecomesZerosAndIsCounted) {
  const auto data = Counting(8192);
  MemoryStream stream(data);
  // One bad byte makes its whole sector, 2048..2560, unreadable.
  stream.AddBadRange(2048, 2049);  // sector 4
  // A scratch buffer left dirty by an earlier, longer read.
  std::vector<std::byte> scratch(10'000, std::byte{0xEE});
  std::int64_t unreadable = 0;
  // The aligned read covers 0..4608, nine sectors. Only the bad sector's 512 bytes become zeros
  // and are counted, and none of the 0xEE left in scratch may show through.
  const auto bytes = SectorAlignedRead(stream, 4000, 100, scratch, unreadable);
  ASSERT_EQ(bytes.size(), 4000u);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::size_t at = 100 + i;
    const bool inBadSector = at >= 2048 && at < 2560;
    ASSERT_EQ(bytes[i], inBadSector ? std::byte{0} : data[at]) << "target byte " << at;
  }
  EXPECT_EQ(unreadable, 512);
}

TEST(SalvagingRead, ReadsPastBadSectorsSectorBySector) {
  const auto data = Counting(4096);
  MemoryStream stream(data);
  stream.AddBadRange(1000, 1100);  // touches the sectors at 512 and 1024
  std::vector<std::byte> out(4096, std::byte{0xEE});
  // The result is the bytes lost: 24 from 1000 to 1024, since the bytes of sector 512 before the
  // bad byte are kept, plus all of sector 1024..1536.
  EXPECT_EQ(ReadSalvaging(stream, 0, out), 24 + 512);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const bool lost = i >= 1000 && i < 1536;
    ASSERT_EQ(out[i], lost ? std::byte{0} : data[i]) << "byte " << i;
  }
}

// A medium that fails whole commands makes reads end mid-sector before a
// bad range; the bytes from there to the bad range are readable all the same.
TEST(SalvagingRead, OnlyTheBytesTheMediumRefusesAreLost) {
  struct Case {
    const char* what;
    std::int64_t badFrom, badTo;
    std::size_t replyBytes;
    std::int64_t lostFrom, lostTo;  // on the 512-byte grid
  };
  // In the third case only sector 8704..9216, around byte 9000, is lost. The fourth keeps
  // 8704..9200 and loses 9200 to the end of sector 9216..9728.
  const Case cases[] = {
      {"a read that ends mid-sector before the bad page", 8192, 12288, 1000, 8192, 12288},
      {"a read that ends at the bad page", 8192, 12288, 0, 8192, 12288},
      {"a bad range inside one sector costs that sector", 9000, 9001, 700, 8704, 9216},
      {"bytes delivered before a bad byte are kept, the rest of both sectors is lost", 9200, 9300, 0, 9200, 9728},
  };
  const auto data = Counting(32768);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryStream stream(data);
    stream.AddBadRange(c.badFrom, c.badTo);
    stream.SetReplyBytes(c.replyBytes);
    std::vector<std::byte> out(data.size(), std::byte{0xEE});
    const platform::ReadOutcome first = stream.ReadAt(0, out);
    // The first read must come back short, so Complete has something to finish.
    ASSERT_LT(first.bytesRead, out.size());
    Salvager salvager(stream, static_cast<std::int64_t>(data.size()));
    ReadLoss loss;
    // Complete returns true when it reached the end without being stopped; damage this small
    // leaves no skipped range.
    EXPECT_TRUE(salvager.Complete(0, out, first, loss));
    EXPECT_EQ(loss.unreadable, (std::vector<ByteRange>{{c.lostFrom, c.lostTo - c.lostFrom}}));
    EXPECT_TRUE(loss.skipped.empty());
    for (std::size_t i = 0; i < out.size(); ++i) {
      const bool lost = static_cast<std::int64_t>(i) >= c.lostFrom && static_cast<std::int64_t>(i) < c.lostTo;
      ASSERT_EQ(out[i], lost ? std::byte{0} : data[i]) << "byte " << i;
    }
  }
}

// A dead area of 48 MiB: sector-by-sector retries would take 98304 reads
// (hours on a dying card). The salvager jumps, doubling, and goes on.
TEST(SalvagingRead, ADeadAreaCostsAFewDozenReadsAndIsSkipped) {
  constexpr std::int64_t kMiB = 1 << 20;
  const auto data = Counting(static_cast<std::size_t>(64 * kMiB));
  MemoryStream stream(data);
  stream.AddBadRange(kMiB, 49 * kMiB);
  std::vector<std::byte> out(data.size());
  const platform::ReadOutcome first = stream.ReadAt(0, out);
  Salvager salvager(stream, static_cast<std::int64_t>(data.size()));
  ReadLoss loss;
  ASSERT_TRUE(salvager.Complete(0, out, first, loss));
  std::size_t readsInTheArea = 0;
  for (const MemoryStream::Read& read : stream.Reads())
    if (read.offset >= kMiB && read.offset < 49 * kMiB) ++readsInTheArea;
  EXPECT_LT(readsInTheArea, 200u);
  ASSERT_EQ(loss.unreadable.size(), 1u);
  const ByteRange lost = loss.unreadable[0];
  EXPECT_EQ(lost.offsetBytes, kMiB);
  // The last jump may overshoot the area by at most the longest jump, 1%.
  EXPECT_GE(lost.EndBytes(), 49 * kMiB);
  // data.size()/100 is 671088 bytes, the 1% bound.
  EXPECT_LE(lost.EndBytes(), 49 * kMiB + static_cast<std::int64_t>(data.size()) / 100);
  // What was jumped over was never tried; the first 32 KiB were.
  ASSERT_FALSE(loss.skipped.empty());
  EXPECT_EQ(loss.skipped.front().offsetBytes, kMiB + 32768);
  EXPECT_EQ(loss.skipped.back().EndBytes(), lost.EndBytes());
  // Everything after the area is read.
  EXPECT_TRUE(std::equal(out.begin() + lost.EndBytes(), out.end(), data.begin() + lost.EndBytes()));
}

TEST(SalvagingRead, TheUserCanStopTheRetries) {
  MemoryStream stream(Counting(65536));
  stream.AddBadRange(0, 65536);
  std::vector<std::byte> out(65536);
  int asked = 0;
  Salvager salvager(stream, 65536);
  ReadLoss loss;
  // The callback answers true twice and false on its third call. By then sectors 0..1024 are
  // recorded, and Complete reports false.
  EXPECT_FALSE(salvager.Complete(0, out, stream.ReadAt(0, out), loss, [&] { return ++asked < 3; }));
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(loss.unreadable, (std::vector<ByteRange>{{0, 1024}}));
}

TEST(SalvagingRead, ATargetThatShrankReadsAsZerosAndIsCounted) {
  MemoryStream stream(Counting(4096));
  stream.Truncate(1000);
  std::vector<std::byte> out(2048, std::byte{0xEE});
  // 1048 bytes, 1000 to 2048, lie past the target's new end and are zeroed and counted; byte 999
  // is still read.
  EXPECT_EQ(ReadSalvaging(stream, 0, out), 1048);
  EXPECT_EQ(out[999], Counting(4096)[999]);
  EXPECT_EQ(out[1000], std::byte{0});
  EXPECT_EQ(out[2047], std::byte{0});
}

}  // namespace
}  // namespace frambit
