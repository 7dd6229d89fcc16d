/*
 * Decodes hexadecimal pattern lists into a set of distinct four-byte chunk identifiers and scans
 * blocks of bytes for chunk headers that carry them. On x86-64 builds, SearchBlock first runs a
 * vector kernel: AVX2 when the processor reports it, SSE2 otherwise. The kernel filters positions
 * by their first three bytes and hands each candidate to AddHit. A byte-by-byte loop then covers
 * every position the kernel left, or the whole block when the kernels are not built. AddHit makes
 * every final decision, so both paths record the same hits.
 */
#include "engine/finding/signature_search.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "engine/little_endian.h"
#include "engine/finding/signature_search_kernel.h"

namespace frambit {
namespace {

// A chunk header is the four-byte identifier followed by the 32-bit size field.
constexpr std::size_t kHeaderBytes = 8;
constexpr std::size_t kIdentifierBytes = 4;

std::optional<int> HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// Decodes one entry; nullopt when it ends the list.
std::optional<std::vector<std::uint8_t>> DecodeEntry(const std::string& entry) {
  // An empty or odd-length entry ends the list rather than being skipped, and so does a non-hex
  // character below.
  if (entry.empty() || entry.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < entry.size(); i += 2) {
    const auto high = HexDigit(entry[i]);
    const auto low = HexDigit(entry[i + 1]);
    if (!high || !low) return std::nullopt;
    // The high digit comes first, so "3" then "0" gives 0x30.
    bytes.push_back(static_cast<std::uint8_t>(*high << 4 | *low));
  }
  return bytes;
}

// Visits every position from `from` up to and including `last` one by one.
void SearchEachPosition(const SignatureSet& signatures, const std::byte* block, std::size_t from, std::size_t last,
                        std::int64_t base, HitList& hits) {
  for (std::size_t i = from; i <= last; ++i) detail::AddHit(signatures, block, i, base, hits);
}

#if FRAMBIT_X86_64_KERNELS
bool ProcessorHasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

}  // namespace

SignatureSet::SignatureSet(const PatternList& patterns, EmptyChunks empty) : empty_(empty) {
  for (const std::string& entry : patterns) {
    const auto bytes = DecodeEntry(entry);
    if (!bytes) break;
    // Entries of another length are passed over, and the list goes on.
    if (bytes->size() != kIdentifierBytes) continue;
    // Loading the bytes as little-endian gives the same word that AddHit reads from the target at
    // the identifier, so the two are compared as plain integers.
    const std::uint32_t word = LoadLittleEndian32(reinterpret_cast<const std::byte*>(bytes->data()));
    // The linear check keeps words_ distinct, in first-seen order.
    if (std::find(words_.begin(), words_.end(), word) == words_.end()) words_.push_back(word);
  }
}

namespace detail {

void AddHit(const SignatureSet& signatures, const std::byte* block, std::size_t index, std::int64_t base,
            HitList& hits) {
  const std::uint32_t identifier = LoadLittleEndian32(block + index);
  const auto words = signatures.Words();
  if (std::find(words.begin(), words.end(), identifier) == words.end()) return;
  const std::uint32_t size = LoadLittleEndian32(block + index + kIdentifierBytes);
  if (size == 0 && !signatures.KeepsEmptyChunks()) return;
  // The hit's offset is absolute (base plus index), and its length adds the eight header bytes to
  // the size field: for example, size 100 gives 108, with no pad byte counted.
  hits.push_back({base + static_cast<std::int64_t>(index), static_cast<std::int32_t>(size + 8u), identifier});
}

// For each of the first kFilterBytes places, this marks which byte values some identifier has
// there. Byte p of the word is the identifier's p-th character. Walking values 0 to 255 then lists
// each place's bytes ascending, with no repeats. For example, 00dc and 00db give '0', '0' and 'd'.
CandidateFilter FilterOf(const SignatureSet& signatures) {
  std::array<std::array<bool, 256>, kFilterBytes> present{};
  for (const std::uint32_t word : signatures.Words())
    for (std::size_t p = 0; p < kFilterBytes; ++p) present[p][static_cast<std::uint8_t>(word >> (8 * p))] = true;
  CandidateFilter filter;
  for (std::size_t p = 0; p < kFilterBytes; ++p) {
    PlaceBytes& place = filter.places[p];
    for (std::size_t value = 0; value < 256; ++value)
      if (present[p][value]) place.values[place.count++] = static_cast<std::uint8_t>(value);
  }
  return filter;
}

}  // namespace detail

// Emits the word's bytes lowest first, which is their order in the file, as uppercase digits. This
// is the inverse of the constructor's decoding.
std::string PatternOf(std::uint32_t identifier) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (int shift = 0; shift < 32; shift += 8) {
    const auto value = static_cast<std::uint8_t>(identifier >> shift);
    hex += kDigits[value >> 4];
    hex += kDigits[value & 15];
  }
  return hex;
}

// Finds the occurrences of all identifiers in one pass over the block and
// hands each to AddHit.
void SearchBlock(const SignatureSet& signatures, std::span<const std::byte> block, std::int64_t base,
                 HitList& hits) {
  // A block shorter than eight bytes cannot hold a whole header.
  if (signatures.Empty() || block.size() < kHeaderBytes) return;
  const std::size_t last = block.size() - kHeaderBytes;  // last index where a whole header fits
  std::size_t i = 0;
#if FRAMBIT_X86_64_KERNELS
  // The filter is rebuilt for every block: a few hundred instructions against
  // a quarter of a megabyte searched.
  const detail::CandidateFilter filter = detail::FilterOf(signatures);
  // The kernel stops while a 64-byte stride and the one after it still fit, and it returns 0 for
  // blocks under 128 bytes. The tail after that point is left to the loop below.
  i = ProcessorHasAvx2() ? detail::SearchVectorAvx2(signatures, filter, block, base, hits)
                         : detail::SearchVectorSse2(signatures, filter, block, base, hits);
#endif
  // Starting at the kernel's stopping point means every position through last is covered by
  // exactly one of the two paths.
  if (i <= last) SearchEachPosition(signatures, block.data(), i, last, base, hits);
}

}  // namespace frambit
