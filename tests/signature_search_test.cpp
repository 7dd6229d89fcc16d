/*
 * Checks the block search for chunk headers. A SignatureSet is built from a list of
 * eight-hex-digit identifiers. SearchBlock then reports a FragmentHit wherever an identifier is
 * followed by a 32-bit size, with length 8 plus that size and offset counted from a given base.
 * The table cases pin down parsing of the pattern list, zero and wrapping sizes, and offset order.
 * The other tests compare the vector kernels and SearchBlock with PlainSearch, which tries every
 * position through detail::AddHit, on near-miss data.
 */
#include "engine/finding/signature_search.h"

#include <gtest/gtest.h>

#include <random>

#include "engine/finding/signature_search_kernel.h"
#include "tests/support/chunk_builder.h"

namespace frambit {
namespace {

using test::ChunkBuilder;

// The identifiers of the ChunkBuilder's "00db" and "00dc" chunks, each byte written as two hex
// digits.
const PatternList kVideoPatterns{"30306462", "30306463"};

// Builds the set with its default handling, under which zero-size headers are not hits, as the
// first case shows.
HitList Search(const PatternList& patterns, const std::vector<std::byte>& bytes, std::int64_t base = 0) {
  HitList hits;
  SearchBlock(SignatureSet(patterns), bytes, base, hits);
  return hits;
}

// Drops the identifier so that hits compare as (offset, length) pairs.
std::vector<std::pair<std::int64_t, std::int32_t>> Pairs(const HitList& hits) {
  std::vector<std::pair<std::int64_t, std::int32_t>> pairs;
  for (const FragmentHit& hit : hits) pairs.emplace_back(hit.offset, hit.length);
  return pairs;
}

struct SearchCase {
  const char* name;
  PatternList patterns;
  void (*build)(ChunkBuilder&);
  std::vector<std::pair<std::int64_t, std::int32_t>> expected;
};

class SignatureSearchCases : public testing::TestWithParam<SearchCase> {};

TEST_P(SignatureSearchCases, FindsExactlyTheExpectedHeaders) {
  ChunkBuilder builder;
  GetParam().build(builder);
  EXPECT_EQ(Pairs(Search(GetParam().patterns, builder.Bytes())), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    SignatureSearch, SignatureSearchCases,
    testing::Values(
        SearchCase{"ZeroSizeIsSkippedAndTheSearchGoesOn", kVideoPatterns,
                   [](ChunkBuilder& b) {
                     // Size 0 gives no hit; the header at 8 with size 5 gives length 8 + 5 = 13.
                     b.Header("00dc", 0);
                     b.Header("00dc", 5);
                   },
                   {{8, 13}}},
        SearchCase{"SizeFieldsWrapAt32Bits", kVideoPatterns,
                   [](ChunkBuilder& b) {
                     // Length is 8 plus the size, kept in 32 bits. 0x7FFFFFF8 + 8 is INT32_MIN and
                     // 0xFFFFFFF7 + 8 is -1; 0xFFFFFFF8 + 8 wraps to 0 and 0xFFFFFFFF + 8 to 7.
                     b.Header("00db", 0x7FFFFFF8u);
                     b.Header("00db", 0xFFFFFFF7u);
                     b.Header("00db", 0xFFFFFFF8u);
                     b.Header("00db", 0xFFFFFFFFu);
                   },
                   {{0, INT32_MIN}, {8, -1}, {16, 0}, {24, 7}}},
        SearchCase{"AnIdentifierInsideChunkDataCountsToo", kVideoPatterns,
                   [](ChunkBuilder& b) {
                     // The second header starts at 12, inside the first chunk's 20 data bytes, and
                     // is still reported, so the search does not skip chunk data.
                     b.Header("00dc", 20);
                     b.Noise(4);
                     b.Header("00dc", 9);
                     b.Noise(8);
                   },
                   {{0, 28}, {12, 17}}},
        SearchCase{"TooShortForAHeader", kVideoPatterns, [](ChunkBuilder& b) { b.Raw({std::byte{'0'}, std::byte{'0'}, std::byte{'d'}, std::byte{'c'}, std::byte{1}, std::byte{0}, std::byte{0}}); }, {}},
        SearchCase{"EmptyPatternList", {}, [](ChunkBuilder& b) { b.Chunk("00dc", 10); }, {}},
        SearchCase{"AnEmptyEntryEndsTheList", {"30306462", "", "30306463"},
                   [](ChunkBuilder& b) {
                     // Only "00db" at 18 is found, because entries after the empty one are
                     // ignored.
                     b.Chunk("00dc", 10);
                     b.Chunk("00db", 10);
                   },
                   {{18, 18}}},
        SearchCase{"AnInvalidEntryEndsTheList", {"30306463", "3030646z", "30306462"},
                   [](ChunkBuilder& b) {
                     // The entry with a 'z' stops the list, so the "00db" entry after it is never
                     // searched.
                     b.Chunk("00dc", 10);
                     b.Chunk("00db", 10);
                   },
                   {{0, 18}}},
        SearchCase{"AnOddLengthEntryEndsTheList", {"3030646", "30306463"}, [](ChunkBuilder& b) { b.Chunk("00dc", 10); }, {}},
        SearchCase{"UpperAndLowerCaseDigits", {"30305F5F", "30306A6a"},
                   [](ChunkBuilder& b) {
                     // Hex digits may be either case. The second chunk begins at 12, not 11, so
                     // three data bytes take four places.
                     b.Chunk("00__", 3);
                     b.Chunk("00jj", 3);
                   },
                   {{0, 11}, {12, 11}}},
        SearchCase{"HitsComeInOffsetOrderWhateverThePatternOrder", {"30306463", "30306462"},
                   [](ChunkBuilder& b) {
                     b.Chunk("00db", 10);
                     b.Chunk("00dc", 10);
                     b.Chunk("00db", 10);
                   },
                   {{0, 18}, {18, 18}, {36, 18}}},
        SearchCase{"AHeaderInTheLastSevenBytesIsLeftForTheNextWindow", kVideoPatterns,
                   [](ChunkBuilder& b) {
                     // The seven raw bytes at the end hold an identifier but not a whole size
                     // field, so the only hit is the chunk at 3 with length 9.
                     b.Noise(3);
                     b.Chunk("00dc", 1, false);
                     b.Raw({std::byte{'0'}, std::byte{'0'}, std::byte{'d'}, std::byte{'c'}, std::byte{9}, std::byte{0}, std::byte{0}});
                   },
                   {{3, 9}}}),
    [](const testing::TestParamInfo<SearchCase>& testCase) { return testCase.param.name; });

// The vector loop and the byte-wise tail must agree: a header at any index
// of the block is found once, with the base added.
TEST(SignatureSearch, FindsAHeaderAtEveryIndexOfTheBlock) {
  // The noise around the header keeps the block at 208 bytes while the header moves through each
  // index, so both the vector loop and the byte-wise tail must find it.
  for (std::size_t index = 0; index < 200; ++index) {
    ChunkBuilder builder;
    builder.Noise(index);
    builder.Header("00db", 100);
    builder.Noise(200 - index);
    const HitList hits = Search(kVideoPatterns, builder.Bytes(), 1'000'000);
    ASSERT_EQ(hits.size(), 1u) << "index " << index;
    EXPECT_EQ(hits[0].offset, 1'000'000 + static_cast<std::int64_t>(index));
  }
}

// Moving the input by an odd number of bytes moves every hit by exactly that.
TEST(SignatureSearch, ShiftedInputGivesTheSameHitsShifted) {
  ChunkBuilder stream;
  // 300 chunks, 0 to 36 noise bytes apart, sizes 1 to 50, one in three "00db".
  for (int i = 0; i < 300; ++i) {
    stream.Noise(static_cast<std::size_t>(i % 37));
    stream.Chunk(i % 3 == 0 ? "00db" : "00dc", static_cast<std::uint32_t>(i % 50 + 1));
  }
  const HitList unshifted = Search(kVideoPatterns, stream.Bytes());
  ASSERT_EQ(unshifted.size(), 300u);
  for (const std::size_t shift : {1u, 3u, 17u, 63u}) {
    ChunkBuilder shifted;
    shifted.Noise(shift);
    shifted.Raw(stream.Bytes());
    const HitList hits = Search(kVideoPatterns, shifted.Bytes());
    ASSERT_EQ(hits.size(), unshifted.size()) << "shift " << shift;
    for (std::size_t i = 0; i < hits.size(); ++i) {
      EXPECT_EQ(hits[i].offset, unshifted[i].offset + static_cast<std::int64_t>(shift));
      EXPECT_EQ(hits[i].length, unshifted[i].length);
    }
  }
}

// Every position looked at one by one.
HitList PlainSearch(const SignatureSet& signatures, const std::vector<std::byte>& bytes, std::int64_t base) {
  HitList hits;
  // Stops at the last position that still has eight bytes for identifier and size.
  for (std::size_t i = 0; i + 8 <= bytes.size(); ++i) detail::AddHit(signatures, bytes.data(), i, base, hits);
  return hits;
}

// Bytes made of little but the identifiers' own letters and small size
// fields, so that near misses abound, and the identifiers themselves every
// few dozen bytes.
std::vector<std::byte> NearMisses(const SignatureSet& signatures, std::size_t size, std::mt19937& random) {
  // The alphabet is 0, 1 and each byte of each signature word. Whole words are planted low byte
  // first, 1 to 40 bytes apart, so random runs often match some bytes of an identifier but not
  // all.
  std::vector<std::uint8_t> letters{0, 1};
  for (const std::uint32_t word : signatures.Words())
    for (int shift = 0; shift < 32; shift += 8) letters.push_back(static_cast<std::uint8_t>(word >> shift));
  std::vector<std::byte> bytes(size);
  for (auto& b : bytes) b = std::byte{letters[random() % letters.size()]};
  const auto words = signatures.Words();
  for (std::size_t at = random() % 40; at + 4 <= size; at += 1 + random() % 40) {
    const std::uint32_t word = words[random() % words.size()];
    for (int k = 0; k < 4; ++k) bytes[at + k] = std::byte{static_cast<std::uint8_t>(word >> (8 * k))};
  }
  return bytes;
}

// What smart looks for with a sample of video, sound and text: each
// stream's chunks and index, JUNK and LIST; more bytes at each place than
// two comparisons cover.
const PatternList kSmartPatterns{"30306463", "30306462", "69783030", "30317762", "69783031",
                                 "4A554E4B", "4C495354", "30327478", "69783032", "30307063"};

#if FRAMBIT_X86_64_KERNELS
// Both vector kernels against a plain look at every position: the carving
// commands' few identifiers, smart's many, and random lists, whose bytes
// from 0x80 on, low four bits shared and many bytes at one place take every
// way a place can be tested.
TEST(SignatureSearch, VectorKernelsAgreeWithAPlainSearch) {
  std::mt19937 random(7);
  std::vector<PatternList> lists{{"30306462", "30306463", "30305F5F"}, kSmartPatterns};
  for (int i = 0; i < 60; ++i) {
    PatternList list;
    const auto count = 1 + random() % 12;
    // Bytes from a small range share their low bits often; from 0x70 on,
    // half have the top bit set.
    const std::uint32_t from = i % 2 == 0 ? 0x30 : 0x70, span = i % 3 == 0 ? 8 : 48;
    for (std::uint32_t k = 0; k < count; ++k) {
      std::uint32_t word = 0;
      // Each byte is from + 0..span-1: 0x30..0x37, 0x30..0x5F, 0x70..0x77 or 0x70..0x9F.
      for (int b = 0; b < 4; ++b) word |= (from + random() % span) << (8 * b);
      list.push_back(PatternOf(word));
    }
    lists.push_back(list);
  }
  using Kernel = std::size_t (*)(const SignatureSet&, const detail::CandidateFilter&, std::span<const std::byte>,
                                 std::int64_t, HitList&);
  std::vector<std::pair<const char*, Kernel>> kernels{{"SSE2", detail::SearchVectorSse2}};
  // SSE2 is always tested under this build; AVX2 only on a CPU that has it.
  if (__builtin_cpu_supports("avx2")) kernels.emplace_back("AVX2", detail::SearchVectorAvx2);
  for (const PatternList& list : lists) {
    // With EmptyChunks::Keep, zero-size headers are hits too.
    const SignatureSet signatures(list, EmptyChunks::Keep);
    const std::vector<std::byte> bytes = NearMisses(signatures, 20'000, random);
    const HitList expected = PlainSearch(signatures, bytes, 100);
    // Fails early if a list's data holds too few hits to test anything.
    ASSERT_GT(expected.size(), 10u) << testing::PrintToString(list);
    for (const auto& [name, kernel] : kernels) {
      HitList hits;
      // A kernel returns how many leading bytes it searched, leaving the rest to a byte-wise tail.
      // It must cover all but fewer than 200 bytes, and only hits before that point are compared.
      const std::size_t searched = kernel(signatures, detail::FilterOf(signatures), bytes, 100, hits);
      EXPECT_GT(searched, bytes.size() - 200) << name;
      HitList expectedPart;
      for (const FragmentHit& hit : expected)
        if (hit.offset - 100 < static_cast<std::int64_t>(searched)) expectedPart.push_back(hit);
      EXPECT_EQ(Pairs(hits), Pairs(expectedPart)) << name << " " << testing::PrintToString(list);
    }
  }
}
#endif

// smart's whole list in one search of the block finds what it finds
// position by position, identifiers and empty chunks included.
TEST(SignatureSearch, ManyIdentifiersAreFoundInOnePass) {
  const SignatureSet signatures(kSmartPatterns, EmptyChunks::Keep);
  std::mt19937 random(11);
  const char* const ids[] = {"00dc", "00db", "ix00", "01wb", "ix01", "JUNK", "LIST", "02tx", "01dc", "00wb"};
  ChunkBuilder builder;
  for (int i = 0; i < 400; ++i) {
    builder.Noise(random() % 300);
    // A third of the headers have size 0; the rest get a random 32-bit size, which may wrap.
    builder.Header(ids[random() % std::size(ids)], random() % 3 == 0 ? 0 : static_cast<std::uint32_t>(random()));
  }
  const HitList expected = PlainSearch(signatures, builder.Bytes(), 5);
  HitList hits;
  SearchBlock(signatures, builder.Bytes(), 5, hits);
  ASSERT_EQ(Pairs(hits), Pairs(expected));
  // Pairs ignores the identifier, so the identifiers are checked one by one here.
  for (std::size_t i = 0; i < hits.size(); ++i) EXPECT_EQ(hits[i].identifier, expected[i].identifier);
  EXPECT_GT(expected.size(), 300u);
}

TEST(SignatureSearch, RunsOfZeroDigitsAreNoHeaders) {
  // 4096 '0' bytes match the first two bytes of each identifier but never a whole one.
  std::vector<std::byte> digits(4096, std::byte{'0'});
  EXPECT_TRUE(Search(kVideoPatterns, digits).empty());
}

TEST(SignatureSearch, CompareHitsOrdersByOffsetOnly) {
  // CompareHits gives -1, 0 or 1 by offset alone; the lengths differ in each pair and do not
  // matter.
  EXPECT_EQ(CompareHits({5, 1}, {4, 100}), 1);
  EXPECT_EQ(CompareHits({4, 1}, {4, 100}), 0);
  // -1 against 2^32 checks that offsets are compared in 64 bits.
  EXPECT_EQ(CompareHits({-1, 1}, {4'294'967'296, 1}), -1);
  HitList hits{{300, 1}, {4'294'967'296, 2}, {7, 3}};
  SortHits(hits);
  EXPECT_EQ(Pairs(hits), (std::vector<std::pair<std::int64_t, std::int32_t>>{{7, 3}, {300, 1}, {4'294'967'296, 2}}));
}

}  // namespace
}  // namespace frambit
