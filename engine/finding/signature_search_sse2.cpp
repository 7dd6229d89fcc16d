// SSE2 is part of every x86-64 processor.

#include <emmintrin.h>

#include "engine/finding/signature_search_kernel.h"

namespace frambit::detail {
namespace {

// Adapts the shared kernel to 16-byte vectors. Because kShuffles is false, SearchVector never
// picks the table lookup here. GeneralTest then compares each place against up to four bytes, or
// passes every lane when a place has more.
struct Sse2 {
  using V = __m128i;
  static constexpr std::size_t kWidth = 16;
  static constexpr bool kShuffles = false;  // a byte shuffle needs SSSE3
  static V Load(const std::byte* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }
  static V Splat(std::uint8_t value) { return _mm_set1_epi8(static_cast<char>(value)); }
  static V Equal(V a, V b) { return _mm_cmpeq_epi8(a, b); }
  static V Or(V a, V b) { return _mm_or_si128(a, b); }
  static V Zero() { return _mm_setzero_si128(); }
  // movemask gives 16 bits, one per byte's top bit. StrideMask shifts four such results into one
  // 64-bit stride mask.
  static std::uint32_t Mask(V v) { return static_cast<std::uint32_t>(_mm_movemask_epi8(v)); }
};

}  // namespace

// Gets this unit's own internally linked copy of SearchVector, compiled for SSE2 only.
std::size_t SearchVectorSse2(const SignatureSet& signatures, const CandidateFilter& filter,
                             std::span<const std::byte> block, std::int64_t base, HitList& hits) {
  return SearchVector<Sse2>(signatures, filter, block, base, hits);
}

}  // namespace frambit::detail
