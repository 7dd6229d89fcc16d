/*
 * Lists the media chunks of a sample's first movie list, for learning its camera's layout.
 * ReadSampleChunks reads the LIST header just before "movi" to find where the list ends. ReadIdx1
 * then looks for idx1 among the chunks after it. IndexBase decides which base the idx1 offsets
 * use, and ChunksByIndex keeps the entries whose own headers agree with them. With no usable
 * index, ChunksBySizeFields walks the size fields from headerBytes instead.
 */
#include "engine/sessions/sample_chunks.h"

#include <array>
#include <optional>

#include "engine/format/idx1_entries.h"
#include "engine/little_endian.h"

namespace frambit {
namespace {

// The chunks between a movie list and its idx1 that are stepped over (JUNK, LIST INFO).
constexpr int kMaxChunksBeforeIndex = 16;

struct ChunkHeader {
  std::uint32_t identifier;
  std::uint32_t size;
};

// Yields nullopt for a negative offset or a short read, such as a header that starts less than 8
// bytes before the end of the file.
std::optional<ChunkHeader> HeaderAt(platform::InputStream& sample, std::int64_t offset) {
  std::array<std::byte, 8> bytes{};
  if (offset < 0 || sample.ReadAt(offset, bytes).bytesRead != bytes.size()) return std::nullopt;
  return ChunkHeader{LoadLittleEndian32(bytes.data()), LoadLittleEndian32(bytes.data() + 4)};
}

bool IsMediaChunk(std::uint32_t identifier) {
  if (StreamNumberOf(identifier) < 0) return false;
  // The two letters after the stream number are the identifier's third and fourth bytes: "01wb"
  // gives 'w','b'.
  const char kind[2] = {static_cast<char>((identifier >> 16) & 0xFF), static_cast<char>(identifier >> 24)};
  return (kind[0] == 'd' && (kind[1] == 'c' || kind[1] == 'b')) || (kind[0] == 'w' && kind[1] == 'b') ||
         (kind[0] == 't' && kind[1] == 'x');
}

// The idx1 chunk's entries, read from the chunks that follow the movie list.
std::vector<Idx1Entry> ReadIdx1(platform::InputStream& sample, std::int64_t moviEnd) {
  std::int64_t at = moviEnd;
  for (int step = 0; step < kMaxChunksBeforeIndex; ++step) {
    const auto header = HeaderAt(sample, at);
    if (!header) break;
    if (header->identifier == FourCc("idx1")) {
      // The read is capped at kMaxSampleChunks entries; data is then shrunk to what was actually
      // read, so a size that runs past the file still parses.
      const std::uint32_t wanted = std::min<std::uint32_t>(header->size, kMaxSampleChunks * kIdx1EntryBytes);
      std::vector<std::byte> data(wanted);
      data.resize(sample.ReadAt(at + 8, data).bytesRead);
      return ParseIdx1(data);
    }
    // Chunks are padded to an even length: a chunk of size 5 at offset 100 moves the walk to 100 +
    // 8 + 5 + 1 = 114.
    at += 8 + std::int64_t{header->size} + (header->size & 1);
  }
  return {};
}

// idx1 offsets count from the "movi" tag, or with some writers from the
// file's start: the first media entry tells which, by the header it finds.
std::optional<std::int64_t> IndexBase(platform::InputStream& sample, const std::vector<Idx1Entry>& entries,
                                      std::int64_t moviTag) {
  for (const Idx1Entry& entry : entries) {
    if (!IsMediaChunk(entry.identifier) || entry.size == 0) continue;
    // Only the first media entry of nonzero size is tried, against both bases. If neither base
    // lands on a matching header, later entries are not tried.
    for (const std::int64_t base : {moviTag, std::int64_t{0}}) {
      const auto header = HeaderAt(sample, base + entry.offset);
      if (header && header->identifier == entry.identifier) return base;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::vector<SampleChunk> ChunksByIndex(platform::InputStream& sample, const std::vector<Idx1Entry>& entries,
                                       std::int64_t base, std::int64_t firstChunk) {
  std::vector<SampleChunk> chunks;
  for (const Idx1Entry& entry : entries) {
    // Dropped frames are entries of size 0, or an earlier frame listed again.
    const std::int64_t at = base + entry.offset;
    if (!IsMediaChunk(entry.identifier) || entry.size == 0 || at < firstChunk) continue;
    // Kept offsets strictly increase, and they are relative to firstChunk.
    if (!chunks.empty() && at - firstChunk <= chunks.back().offset) continue;
    const auto header = HeaderAt(sample, at);
    if (!header || header->identifier != entry.identifier) continue;
    chunks.push_back({at - firstChunk, entry.identifier, header->size, entry.size});
  }
  return chunks;
}

std::vector<SampleChunk> ChunksBySizeFields(platform::InputStream& sample, std::int64_t firstChunk,
                                            std::int64_t moviEnd) {
  std::vector<SampleChunk> chunks;
  for (std::int64_t at = firstChunk; at < moviEnd && chunks.size() < kMaxSampleChunks;) {
    const auto header = HeaderAt(sample, at);
    // The walk stops when a size would run past the list's end: at = moviEnd - 20 with size 16
    // gives 16 > 12.
    if (!header || header->size > moviEnd - at - 8) break;
    if (IsMediaChunk(header->identifier))
      chunks.push_back({at - firstChunk, header->identifier, header->size, header->size});
    at += 8 + std::int64_t{header->size} + (header->size & 1);
  }
  return chunks;
}

}  // namespace

std::vector<SampleChunk> ReadSampleChunks(const std::string& samplePath, std::int64_t headerBytes,
                                          const platform::InputOpener& openInput) {
  const auto sample = openInput(samplePath);
  //   LIST size movi [chunks ...] idx1 ...
  //             ^ moviTag = headerBytes - 4
  const std::int64_t moviTag = headerBytes - 4;
  const auto list = HeaderAt(*sample, headerBytes - 12);
  if (!list || list->identifier != FourCc("LIST")) return {};
  const std::int64_t moviEnd = moviTag + std::int64_t{list->size} + (list->size & 1);
  const std::vector<Idx1Entry> entries = ReadIdx1(*sample, moviEnd);
  if (const auto base = IndexBase(*sample, entries, moviTag)) {
    std::vector<SampleChunk> chunks = ChunksByIndex(*sample, entries, *base, headerBytes);
    // An index that yields no chunks falls back to the size-field walk.
    if (!chunks.empty()) return chunks;
  }
  return ChunksBySizeFields(*sample, headerBytes, moviEnd);
}

}  // namespace frambit
