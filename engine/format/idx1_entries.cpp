/*
 * Turns an idx1 chunk's data into entries of four little-endian 32-bit fields each, in file order;
 * the loop condition stops before a trailing partial entry, so no read goes past the data.
 */
#include "engine/format/idx1_entries.h"

#include "engine/little_endian.h"

namespace frambit {

std::vector<Idx1Entry> ParseIdx1(std::span<const std::byte> data) {
  std::vector<Idx1Entry> entries;
  entries.reserve(data.size() / kIdx1EntryBytes);
  for (std::size_t at = 0; data.size() - at >= kIdx1EntryBytes; at += kIdx1EntryBytes) {
    const std::byte* entry = data.data() + at;
    entries.push_back({LoadLittleEndian32(entry), LoadLittleEndian32(entry + 4), LoadLittleEndian32(entry + 8),
                       LoadLittleEndian32(entry + 12)});
  }
  return entries;
}

}  // namespace frambit
