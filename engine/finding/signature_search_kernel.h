#pragma once

// The vector search shared by the SSE2 and the AVX2 translation units.
// Everything here has internal linkage on purpose: each unit gets its own
// copy compiled for its instruction set, so the linker can never hand an AVX2
// body to a processor without AVX2.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/finding/signature_search.h"

namespace frambit::detail {

// A position of the block is a candidate when each of its first
// kFilterBytes bytes is one that some identifier has at that place; the full
// check is AddHit's. Three bytes keep candidates rare even in text full of
// "00" (00db, 00dc and 00__ give '0', '0', 'd' or '_').
inline constexpr std::size_t kFilterBytes = 3;

// The distinct bytes the identifiers have at one place, ascending.
struct PlaceBytes {
  std::array<std::uint8_t, 256> values{};
  std::size_t count = 0;
};

struct CandidateFilter {
  std::array<PlaceBytes, kFilterBytes> places;
};

CandidateFilter FilterOf(const SignatureSet& signatures);

// Records the header at block[index] when it is one of ours; the caller
// guarantees eight readable bytes.
void AddHit(const SignatureSet& signatures, const std::byte* block, std::size_t index, std::int64_t base,
            HitList& hits);

// Searches positions from 0 while a whole vector stride and a header fit;
// returns the first position it did not look at.
std::size_t SearchVectorSse2(const SignatureSet& signatures, const CandidateFilter& filter,
                             std::span<const std::byte> block, std::int64_t base, HitList& hits);
std::size_t SearchVectorAvx2(const SignatureSet& signatures, const CandidateFilter& filter,
                             std::span<const std::byte> block, std::int64_t base, HitList& hits);

namespace {

// How one place is tested on a vector of bytes, each lane on its own:
//
// - compare: the lane equals one of a few bytes, one comparison each. The
//   carving commands need one or two (00db, 00dc and 00__: '0', '0', 'd' or
//   '_').
// - look up: where the processor shuffles bytes (AVX2), a place with many
//   bytes costs one shuffle and one comparison per table. Table t holds at
//   index l the place's byte whose low four bits are l, or a byte whose low
//   bits differ from l where there is none. Shuffling the table by the lanes
//   gives each lane the one byte it can be; a lane with its top bit set
//   shuffles to 0, which no such lane equals, so bytes from 0x80 on (never
//   in a table) never pass:
//
//     table:  [ 0x30 '0' | 0x01 | ... | 0x69 'i' | 0x4A 'J' | 0x0B | 0x4C 'L' | ... ]
//     lane 'J' = 0x4A -> table[0xA] = 0x4A -> equal: a candidate
//     lane 'Z' = 0x5A -> table[0xA] = 0x4A -> not equal
//
//   Bytes that share their low four bits go into further tables. smart's
//   identifiers (00dc, 01wb, ix00, JUNK, LIST, ...) take one table a place.
// - any: a place too varied for either passes every lane; the other places
//   and AddHit still decide.
//
// The tests of the first two places run on every byte of the block, so the
// usual shapes (two comparisons, one table) are compiled as such; other
// shapes, and the third place, which only strides that passed the first two
// look at, go through the general test.
inline constexpr std::size_t kMaxCompares = 4;
inline constexpr std::size_t kMaxTables = 2;
using ShuffleTable = std::array<std::uint8_t, 16>;

// Shuffle tables for the place's bytes; 0 tables when a byte has its top
// bit set or more than kMaxTables bytes share their low four bits.
inline std::size_t LookupTables(const PlaceBytes& place, std::array<ShuffleTable, kMaxTables>& tables) {
  std::array<std::size_t, 16> used{};
  for (ShuffleTable& table : tables)
    for (std::size_t l = 0; l < 16; ++l) table[l] = static_cast<std::uint8_t>(l ^ 1);
  std::size_t count = 0;
  for (std::size_t k = 0; k < place.count; ++k) {
    const std::uint8_t value = place.values[k];
    const std::size_t low = value & 15u;
    if (value >= 0x80 || used[low] == kMaxTables) return 0;
    tables[used[low]++][low] = value;
    count = std::max(count, used[low]);
  }
  return count;
}

// Simd supplies: V, kWidth, kShuffles, Load(const std::byte*),
// Splat(uint8_t), Equal(V, V), Or(V, V), Zero(), Mask(V) -> one bit per
// byte, and where kShuffles, Broadcast(16 bytes) and Shuffle(table, lanes).
// The tests are templated on Simd rather than on its vector type, whose
// alignment attributes a template argument would drop.

template <class Simd>
struct CompareTwo {
  using V = typename Simd::V;
  static bool Fits(const PlaceBytes& place) { return place.count == 1 || place.count == 2; }
  explicit CompareTwo(const PlaceBytes& place)
      : a(Simd::Splat(place.values[0])), b(Simd::Splat(place.values[place.count - 1])), single(place.count == 1) {}
  static constexpr bool Any() { return false; }
  // "00" in 00dc: both places look for the same bytes and share one mask.
  static bool Shared(const PlaceBytes& first, const PlaceBytes& second) {
    return first.count == second.count && first.values == second.values;
  }
  V Match(V lanes) const {
    const V match = Simd::Equal(lanes, a);
    return single ? match : Simd::Or(match, Simd::Equal(lanes, b));
  }
  V a, b;
  bool single;
};

template <class Simd>
struct LookUpOne {
  using V = typename Simd::V;
  static bool Fits(const PlaceBytes& place) {
    std::array<ShuffleTable, kMaxTables> tables;
    return LookupTables(place, tables) == 1;
  }
  explicit LookUpOne(const PlaceBytes& place) {
    std::array<ShuffleTable, kMaxTables> tables;
    LookupTables(place, tables);
    table = Simd::Broadcast(tables[0].data());
  }
  static constexpr bool Any() { return false; }
  static constexpr bool Shared(const PlaceBytes&, const PlaceBytes&) { return false; }
  V Match(V lanes) const { return Simd::Equal(Simd::Shuffle(table, lanes), lanes); }
  V table;
};

template <class Simd>
struct GeneralTest {
  using V = typename Simd::V;
  explicit GeneralTest(const PlaceBytes& place) {
    if constexpr (Simd::kShuffles) {
      std::array<ShuffleTable, kMaxTables> shuffleTables;
      tables = LookupTables(place, shuffleTables);
      for (std::size_t t = 0; t < tables; ++t) table[t] = Simd::Broadcast(shuffleTables[t].data());
      if (tables > 0) return;
    }
    any = place.count == 0 || place.count > kMaxCompares;
    compares = any ? 0 : place.count;
    for (std::size_t a = 0; a < compares; ++a) compare[a] = Simd::Splat(place.values[a]);
  }
  bool Any() const { return any; }
  static constexpr bool Shared(const PlaceBytes&, const PlaceBytes&) { return false; }
  V Match(V lanes) const {
    V match = Simd::Zero();
    for (std::size_t a = 0; a < compares; ++a) match = Simd::Or(match, Simd::Equal(lanes, compare[a]));
    if constexpr (Simd::kShuffles) {
      for (std::size_t t = 0; t < tables; ++t)
        match = Simd::Or(match, Simd::Equal(Simd::Shuffle(table[t], lanes), lanes));
    }
    return match;
  }
  bool any = false;
  std::size_t compares = 0;
  std::size_t tables = 0;
  V compare[kMaxCompares];
  V table[kMaxTables];
};

// Bit j: byte at[j] passes the test, for the 64 bytes from at.
template <class Simd, class Test>
std::uint64_t StrideMask(const Test& test, const std::byte* at) {
  constexpr std::size_t kStride = 64;
  if (test.Any()) return ~std::uint64_t{0};
  std::uint64_t mask = 0;
  for (std::size_t v = 0; v < kStride / Simd::kWidth; ++v)
    mask |= std::uint64_t{Simd::Mask(test.Match(Simd::Load(at + v * Simd::kWidth)))} << (v * Simd::kWidth);
  return mask;
}

// For each stride of 64 positions the search builds a 64-bit mask per filter
// place: bit j of mask p says that byte i + j passes place p's test. A
// position is a candidate when mask 0 has bit j, mask 1 bit j + 1 and mask 2
// bit j + 2; the bits past the stride come from the next one:
//
//   candidates = m0 & (m1 >> 1 | next.m1 << 63) & (m2 >> 2 | next.m2 << 62)
//
// The first two places alone already rule out nearly every stride of real
// data, so the third mask is only built for strides that pass them.
template <class Simd, class Test>
std::size_t SearchStrides(const SignatureSet& signatures, const CandidateFilter& filter, std::span<const std::byte> block,
                          std::int64_t base, HitList& hits) {
  constexpr std::size_t kStride = 64;
  const Test firstTest(filter.places[0]);
  const Test secondTest(filter.places[1]);
  const GeneralTest<Simd> thirdTest(filter.places[2]);
  const bool secondAsFirst = Test::Shared(filter.places[0], filter.places[1]);

  const std::byte* data = block.data();
  std::size_t i = 0;
  if (block.size() < 2 * kStride) return i;
  std::uint64_t first = StrideMask<Simd>(firstTest, data);
  std::uint64_t second = secondAsFirst ? first : StrideMask<Simd>(secondTest, data);
  // The next stride must be readable too; a candidate then always has its
  // eight header bytes inside the block.
  for (; i + 2 * kStride <= block.size(); i += kStride) {
    const std::byte* next = data + i + kStride;
    const std::uint64_t nextFirst = StrideMask<Simd>(firstTest, next);
    const std::uint64_t nextSecond = secondAsFirst ? nextFirst : StrideMask<Simd>(secondTest, next);
    std::uint64_t found = first & (second >> 1 | nextSecond << 63);
    if (found != 0) {
      const std::uint64_t third = StrideMask<Simd>(thirdTest, data + i);
      const std::uint64_t nextThird = found >> 62 ? StrideMask<Simd>(thirdTest, next) : 0;
      found &= third >> 2 | nextThird << 62;
      while (found != 0) {
        AddHit(signatures, data, i + static_cast<std::size_t>(__builtin_ctzll(found)), base, hits);
        found &= found - 1;
      }
    }
    first = nextFirst;
    second = nextSecond;
  }
  return i;
}

template <class Simd>
std::size_t SearchVector(const SignatureSet& signatures, const CandidateFilter& filter,
                         std::span<const std::byte> block, std::int64_t base, HitList& hits) {
  const PlaceBytes& first = filter.places[0];
  const PlaceBytes& second = filter.places[1];
  if (CompareTwo<Simd>::Fits(first) && CompareTwo<Simd>::Fits(second))
    return SearchStrides<Simd, CompareTwo<Simd>>(signatures, filter, block, base, hits);
  if constexpr (Simd::kShuffles) {
    if (LookUpOne<Simd>::Fits(first) && LookUpOne<Simd>::Fits(second))
      return SearchStrides<Simd, LookUpOne<Simd>>(signatures, filter, block, base, hits);
  }
  return SearchStrides<Simd, GeneralTest<Simd>>(signatures, filter, block, base, hits);
}

}  // namespace
}  // namespace frambit::detail
