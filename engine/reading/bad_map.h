#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/byte_range.h"

namespace frambit {

// The unreadable ranges for a person, one a line, each line ended by
// lineBreak: first and last byte offset and the length. At most `most`
// lines, then how many more there are.
std::string UnreadableRangesText(std::span<const ByteRange> unreadable, std::size_t most, std::string_view lineBreak);

// What a scan of a targetBytes-long target could read, as a GNU ddrescue
// mapfile, so an imaging tool can go on from there: '+' for what was read
// (holes of a sparse image included), '-' for sectors the medium refused,
// '?' for what was never tried: jumped over in a failing area (skipped, a
// part of unreadable), outside the free clusters, or after a stop.
std::string DdrescueMapfile(std::int64_t targetBytes, std::span<const ByteRange> scanned,
                            std::span<const ByteRange> unreadable, std::span<const ByteRange> skipped);

}  // namespace frambit
