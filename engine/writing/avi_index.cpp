/*
 * Builds the index parts of a rebuilt AVI from a RunPlan. FitHeader patches a copy of the sample's
 * header list with the plan's sizes, counts, flags and buffer sizes, and turns each stream's
 * reserved index space into JUNK or an indx super index. ExtensionHead opens each later RIFF AVIX
 * segment, StandardIndex writes one stream's ix## chunk for one segment, and Idx1 writes the first
 * segment's legacy index. Every offset comes from the plan's placed segments and OutputOffset, so
 * the plan must already fix where each segment, ix## chunk and movie chunk lies.
 */
#include "engine/writing/avi_index.h"

#include <algorithm>
#include <optional>

#include "engine/format/idx1_entries.h"
#include "engine/little_endian.h"

namespace frambit {
namespace {

constexpr std::uint32_t kHasIndex = 0x10;              // AVIF_HASINDEX: players may use idx1
constexpr std::uint32_t kMustUseIndex = 0x20;          // AVIF_MUSTUSEINDEX: the index, not the chunks, gives the timing
constexpr std::uint32_t kIxNotKeyFrame = 0x80000000u;  // the top bit of an ix## entry's size
// bIndexType values: 0 marks an indx whose entries point at ix## chunks, 1 an ix## whose entries
// point at movie chunks.
constexpr std::uint8_t kIndexOfIndexes = 0;
constexpr std::uint8_t kIndexOfChunks = 1;
// A super index header is wLongsPerEntry, bIndexSubType, bIndexType, nEntriesInUse, dwChunkId and
// dwReserved[3]; each entry is a 64-bit offset, a size and a duration.
constexpr std::uint64_t kSuperIndexHeaderBytes = 24;
constexpr std::uint64_t kSuperIndexEntryBytes = 16;

// Stream 3 gives "ix03" and stream 12 gives "ix12": the number as two decimal digits.
std::uint32_t StreamIndexId(std::size_t stream) {
  const char name[5] = {'i', 'x', static_cast<char>('0' + stream / 10), static_cast<char>('0' + stream % 10), 0};
  return FourCc(name);
}

// The data of stream k's indx, with one entry for each segment where the stream has samples: the
// output offset of that segment's ix## chunk, its size and the stream's duration in it. Segments
// without samples get no entry, so nEntriesInUse counts only the others.
std::vector<std::byte> SuperIndex(const RunPlan& plan, const AviStream& stream, std::size_t k) {
  std::vector<std::byte> index;
  AppendLittleEndian<2>(index, 4);  // wLongsPerEntry
  AppendLittleEndian<1>(index, 0);  // bIndexSubType
  AppendLittleEndian<1>(index, kIndexOfIndexes);
  std::uint32_t inUse = 0;
  for (const auto& segment : plan.counts) inUse += segment[k].samples > 0;
  AppendLittleEndian<4>(index, inUse);
  AppendLittleEndian<4>(index, plan.totals[k].identifier);
  for (int i = 0; i < 3; ++i) AppendLittleEndian<4>(index, 0);  // dwReserved[3]
  for (std::size_t s = 0; s < plan.segments.size(); ++s) {
    const StreamCount& count = plan.counts[s][k];
    if (count.samples == 0) continue;
    AppendLittleEndian<8>(index, static_cast<std::uint64_t>(plan.placed[s].ixAt[k]));
    AppendLittleEndian<4>(index, static_cast<std::uint32_t>(StandardIndexBytes(count)));
    AppendLittleEndian<4>(index, StreamDuration(stream, count));
  }
  return index;
}

// Whether an entry marks a key frame: the clip's own index says so, or
// the frame's bitstream did.
bool IsKeyEntry(const TimedEntry& entry, const KeyFlags& key) {
  if (entry.empty) return false;
  return entry.flags ? (*entry.flags & kIdx1KeyFrame) != 0 : key[entry.chunk] != 0;
}

}  // namespace

// Three segments need 24 + 3 × 16 = 72 bytes; SuperIndex writes entries only for segments holding
// samples, so its output never exceeds this.
std::uint64_t SuperIndexBytes(std::size_t segmentCount) {
  return kSuperIndexHeaderBytes + kSuperIndexEntryBytes * segmentCount;
}

std::vector<std::byte> FitHeader(std::vector<std::byte> header, const AviHeader& layout, const RunPlan& plan) {
  const auto store = [&header](std::size_t at, std::uint32_t value) { StoreLittleEndian32(header.data() + at, value); };
  const auto load = [&header](std::size_t at) { return LoadLittleEndian32(header.data() + at); };
  // The RIFF size leaves out the tag and size field, and the first RIFF ends where segment 0 ends.
  store(4, static_cast<std::uint32_t>(plan.placed[0].end - 8));
  // The movi LIST size counts from the "movi" tag, 4 bytes before headerBytes, up to moviEnd.
  store(layout.moviSizeField, static_cast<std::uint32_t>(plan.moviEnd - (plan.headerBytes - 4)));
  // The sample's other avih flags are kept; HASINDEX is always set because an idx1 follows, and
  // MUSTUSEINDEX only when the plan's timing comes from the index.
  store(layout.flagsField, load(layout.flagsField) | kHasIndex | (plan.timing.indexGivesTiming ? kMustUseIndex : 0));
  // avih counts the first RIFF's frames, dmlh all of them.
  const auto video = std::find_if(layout.streams.begin(), layout.streams.end(),
                                  [](const AviStream& stream) { return stream.type == FourCc("vids"); });
  // With no video stream, k equals the stream count and is never used, because both frame fields
  // get 0.
  const auto k = static_cast<std::size_t>(video - layout.streams.begin());
  store(layout.totalFramesField, video == layout.streams.end() ? 0 : plan.counts[0][k].samples);
  if (layout.odmlFramesField) store(*layout.odmlFramesField, video == layout.streams.end() ? 0 : plan.totals[k].samples);

  for (std::size_t s = 0; s < layout.streams.size(); ++s) {
    const AviStream& stream = layout.streams[s];
    const StreamCount& total = plan.totals[s];
    store(stream.lengthField, StreamDuration(stream, total));
    // Players size their read buffers by these; a run may hold larger chunks than the sample.
    store(stream.suggestedBufferField, std::max(load(stream.suggestedBufferField), total.largest));
    // avih's buffer size becomes the largest of its own value and every stream's largest chunk.
    store(layout.suggestedBufferField, std::max(load(layout.suggestedBufferField), total.largest));
    if (!stream.indexSpaceAt) continue;
    const std::size_t at = *stream.indexSpaceAt;
    // The sample's super index would point into the sample, so it is hidden as JUNK unless the
    // file is OpenDML and the space fits an entry for every segment.
    if (!plan.openDml || stream.indexSpaceBytes < SuperIndexBytes(plan.segments.size())) {
      store(at, FourCc("JUNK"));
      continue;
    }
    const std::vector<std::byte> index = SuperIndex(plan, stream, s);
    const auto data = header.begin() + static_cast<std::ptrdiff_t>(at + 8);
    store(at, FourCc("indx"));
    // The reserved space is zeroed so no bytes of the sample's old entries outlive the shorter new
    // index; the size field at at+4 is left as the sample wrote it.
    std::fill(data, data + stream.indexSpaceBytes, std::byte{0});
    std::copy(index.begin(), index.end(), data);
  }
  return header;
}

std::vector<std::byte> ExtensionHead(const RunPlan& plan, std::size_t segment) {
  const PlacedSegment& placed = plan.placed[segment];
  std::vector<std::byte> head;
  AppendLittleEndian<4>(head, FourCc("RIFF"));
  // For a segment running from 1000 to 5000, the RIFF size is 3992 and the LIST size is 3980: the
  // LIST leaves out the 12 bytes of RIFF header and AVIX tag and its own 8-byte header.
  AppendLittleEndian<4>(head, static_cast<std::uint32_t>(placed.end - placed.riffAt - 8));
  AppendLittleEndian<4>(head, FourCc("AVIX"));
  AppendLittleEndian<4>(head, FourCc("LIST"));
  AppendLittleEndian<4>(head, static_cast<std::uint32_t>(placed.end - placed.riffAt - 20));
  AppendLittleEndian<4>(head, FourCc("movi"));
  return head;
}

std::vector<std::byte> StandardIndex(const ChunkRun& run, const RunPlan& plan, std::size_t segment, std::size_t stream,
                                     const MovieChunkIds& ids, const KeyFlags& key) {
  const StreamCount& count = plan.counts[segment][stream];
  // Entries hold 32-bit offsets from qwBaseOffset, the segment's dataAt.
  const std::int64_t base = plan.placed[segment].dataAt;
  std::vector<std::byte> ix;
  AppendLittleEndian<4>(ix, StreamIndexId(stream));
  AppendLittleEndian<4>(ix, static_cast<std::uint32_t>(StandardIndexBytes(count) - 8));
  AppendLittleEndian<2>(ix, 2);  // wLongsPerEntry
  AppendLittleEndian<1>(ix, 0);  // bIndexSubType
  AppendLittleEndian<1>(ix, kIndexOfChunks);
  AppendLittleEndian<4>(ix, count.samples);
  AppendLittleEndian<4>(ix, count.identifier);
  AppendLittleEndian<8>(ix, static_cast<std::uint64_t>(base));  // qwBaseOffset
  AppendLittleEndian<4>(ix, 0);                                  // dwReserved
  // A dropped frame points at the stream's frame before it, with size 0.
  std::optional<std::size_t> previous;
  // Only this stream's entries whose chunk lies in this segment are written, in timing order;
  // their number must match the count.samples written as nEntriesInUse.
  for (const TimedEntry& entry : plan.timing.entries) {
    const MovieChunkId* id = ids.Find(entry.identifier);
    if (!IsSample(id->role) || static_cast<std::size_t>(id->stream) != stream) continue;
    if (SegmentOf(plan, entry.chunk) != segment) continue;
    // previous follows only this stream's entries in this segment, so a dropped frame before any
    // real one points at its own chunk.
    const std::size_t c = entry.empty ? previous.value_or(entry.chunk) : entry.chunk;
    if (!entry.empty) previous = entry.chunk;
    // Entries point at the chunk's data, behind its header.
    AppendLittleEndian<4>(ix, static_cast<std::uint32_t>(OutputOffset(plan, segment, run.chunks[c]) + 8 - base));
    const std::uint32_t size = entry.empty ? 0 : run.chunks[c].size;
    AppendLittleEndian<4>(ix, size | (IsKeyEntry(entry, key) ? 0 : kIxNotKeyFrame));
  }
  return ix;
}

std::vector<std::byte> Idx1(const ChunkRun& run, const RunPlan& plan, const KeyFlags& key) {
  std::vector<std::byte> idx1;
  AppendLittleEndian<4>(idx1, FourCc("idx1"));
  AppendLittleEndian<4>(idx1, kIdx1EntryBytes * plan.idx1Entries);
  // idx1 offsets count from the "movi" tag and point at the chunk's header, not at its data as
  // ix## entries do.
  const std::int64_t movi = plan.headerBytes - 4;  // where the "movi" tag lies
  for (const TimedEntry& entry : plan.timing.entries) {
    // Only the first RIFF's chunks go into idx1; later segments are indexed by their ix## chunks
    // alone.
    if (SegmentOf(plan, entry.chunk) != 0) continue;
    const MovieChunk& chunk = run.chunks[entry.chunk];
    AppendLittleEndian<4>(idx1, entry.identifier);
    AppendLittleEndian<4>(idx1, IsKeyEntry(entry, key) ? kIdx1KeyFrame : 0);
    AppendLittleEndian<4>(idx1, static_cast<std::uint32_t>(OutputOffset(plan, 0, chunk) - movi));
    // A dropped frame keeps its own chunk's offset but gets size 0.
    AppendLittleEndian<4>(idx1, entry.empty ? 0 : chunk.size);
  }
  return idx1;
}

}  // namespace frambit
