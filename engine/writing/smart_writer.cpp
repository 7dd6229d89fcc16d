/*
 * SmartRunWriter is a RunSink that writes each run the follower traces into numbered AVI files as
 * the scan goes. Scanned blocks go into held_, which keeps in memory only the bytes still needed
 * and spills to a scratch file past 32 MiB. The follower calls RunBegins, ChunkFollows and
 * RunEnds; Commit adds each chunk to the open file and decides when a new RIFF segment or a new
 * file begins. WriteAvailable copies held bytes up to the lower of committedTo_ and bytesEnd_ into
 * the file. CloseSegment and FinishFile write the indexes that PlanRun places, and FinishFile
 * writes the fitted header over the placeholder last of all.
 */
#include "engine/writing/smart_writer.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "engine/little_endian.h"
#include "engine/reading/sector_reader.h"

namespace frambit {
namespace {

// Held bytes beyond this much go to the output folder's scratch file.
constexpr std::size_t kHoldBytes = std::size_t{32} << 20;
// Six fields of four bytes each.
constexpr std::int64_t kAvixHeadBytes = 24;  // RIFF size AVIX LIST size movi
// Writes of held bytes wait until this much is ready, except when a segment or file closes.
constexpr std::int64_t kWritePieceBytes = 1 << 20;

// How many segments an OpenDML file may have: as many as every stream's
// room for a super index holds. Below two, each segment is a file.
std::size_t SuperIndexCapacity(const AviHeader& layout) {
  // Starting at the maximum lets a layout with no video, audio or text stream put no limit on
  // segments.
  std::size_t capacity = std::numeric_limits<std::size_t>::max();
  for (const AviStream& stream : layout.streams) {
    if (stream.type != FourCc("vids") && stream.type != FourCc("auds") && stream.type != FourCc("txts")) continue;
    const std::uint64_t room = stream.indexSpaceAt ? stream.indexSpaceBytes : 0;
    const std::uint64_t header = SuperIndexBytes(0);
    const std::uint64_t perSegment = SuperIndexBytes(1) - header;
    // A room smaller than the bare super index header gives 0, which also keeps the unsigned
    // subtraction from wrapping. A room holding the header plus three entries gives 3.
    capacity = std::min<std::size_t>(capacity, room < header ? 0 : (room - header) / perSegment);
  }
  return capacity;
}

std::int64_t StandardIndexesBytes(const std::vector<std::uint32_t>& samples) {
  std::int64_t bytes = 0;
  // Only streams with samples get an ix## chunk, as in CloseSegment and FinishFile.
  for (const std::uint32_t count : samples)
    if (count > 0) bytes += StandardIndexBytes({count, 0, 0, 0});
  return bytes;
}

// The 8-byte idx1 chunk header plus 16 bytes an entry: 100 entries take 1608 bytes.
std::int64_t Idx1Bytes(std::uint32_t entries) { return 8 + std::int64_t{16} * entries; }

}  // namespace

SmartRunWriter::OpenFile::OpenFile() = default;

SmartRunWriter::SmartRunWriter(SessionOutput& output, std::vector<std::byte> header, AviHeader layout,
                               const MovieChunkIds& ids, std::string sourcePath, std::int64_t sourceSize,
                               platform::InputOpener openInput)
    : output_(output),
      header_(std::move(header)),
      layout_(std::move(layout)),
      ids_(ids),
      sourcePath_(std::move(sourcePath)),
      sourceSize_(sourceSize),
      openInput_(std::move(openInput)),
      superIndexCapacity_(SuperIndexCapacity(layout_)),
      follower_(ids, sourceSize),
      held_(output) {
  // Indexed by stream number in ReadKeyFlags.
  for (const AviStream& stream : layout_.streams) codings_.push_back(CodingOf(stream.handler, stream.compression));
}

// The order matters. The block is held before the follower advances, so a run it starts can write
// from it. The pending writes happen before new chunks are committed. Bytes are dropped only after
// Advance, when NeededFrom knows what the new runs still use.
void SmartRunWriter::Scanned(const HitList& hits, const ScannedBlock& block) {
  known_ = std::max(known_, block.hitsKnownBelow);
  held_.Append(block.offsetBytes, block.bytes, NeededFrom(hits));
  bytesEnd_ = block.offsetBytes + static_cast<std::int64_t>(block.bytes.size());
  if (inRun_) WriteAvailable(false);
  follower_.Advance(hits, known_, [this](std::int64_t offset) { return IsRecordList(offset, false); }, *this);
  held_.DropBefore(NeededFrom(hits));
  if (held_.MemoryBytes() > kHoldBytes) held_.Spill();
}

// Earliest target offset still needed: the follower's, and for an open run the first byte not yet
// written and the first chunk whose key flag is unread.
std::int64_t SmartRunWriter::NeededFrom(const HitList& hits) const {
  std::int64_t needed = follower_.NeededFrom(hits, known_);
  if (inRun_) {
    needed = std::min(needed, writtenTo_);
    if (open_->keysRead < open_->run.chunks.size()) needed = std::min(needed, open_->run.chunks[open_->keysRead].offset);
  }
  return needed;
}

// Every hit now counts as known, and IsRecordList may read the target itself for a list type past
// the bytes read.
void SmartRunWriter::Finish(const HitList& hits) {
  follower_.Advance(hits, std::numeric_limits<std::int64_t>::max(),
                    [this](std::int64_t offset) { return IsRecordList(offset, true); }, *this);
}

// The first chunk passes Commit's split checks, because the new file has no chunks yet.
void SmartRunWriter::RunBegins(const MovieChunk& first) {
  inRun_ = true;
  fillers_.clear();
  StartFile(first.offset);
  Commit(first);
}

// Filler and record-list chunks wait until a real chunk follows, so trailing ones are never
// written and a file ends at its last real chunk.
void SmartRunWriter::ChunkFollows(const MovieChunk& chunk) {
  const ChunkRole role = ids_.Find(chunk.identifier)->role;
  if (role == ChunkRole::Filler || role == ChunkRole::RecordList) {
    fillers_.push_back(chunk);
    return;
  }
  for (const MovieChunk& filler : fillers_) Commit(filler);
  fillers_.clear();
  Commit(chunk);
}

void SmartRunWriter::RunEnds() {
  fillers_.clear();
  // The file ends at the padded end of the last committed chunk.
  FinishFile(lastCommitted_.offset + ChunkSpan(lastCommitted_));
  inRun_ = false;
}

void SmartRunWriter::Commit(const MovieChunk& chunk) {
  if (!open_->run.chunks.empty()) {
    const RiffSegment& segment = open_->segments.back();
    const std::int64_t limit = output_.LargestFileBytes();
    // A segment must already hold a chunk to be full, so a single chunk larger than
    // kRiffSegmentBytes still gets a segment of its own. A segment starting at 0 is full for a
    // chunk at 1 GiB minus 100 with a span of 200.
    const bool segmentFull = segment.last > segment.first &&
                             chunk.offset + ChunkSpan(chunk) - segment.start > kRiffSegmentBytes;
    // A new segment needs room in every stream's super index and a file still within the limit.
    // Otherwise the run goes on in a new file from this chunk.
    if (segmentFull && open_->segments.size() < superIndexCapacity_ && SizeWith(chunk, true) <= limit) {
      CloseSegment(chunk.offset);
    } else if (segmentFull || SizeWith(chunk, false) > limit) {
      FinishFile(chunk.offset);
      StartFile(chunk.offset);
    }
  }
  OpenFile& file = *open_;
  const MovieChunkId* id = ids_.Find(chunk.identifier);
  // Only the first RIFF has an idx1, so only its chunks are counted.
  if (file.segments.size() == 1 && InIdx1(id->role)) ++file.idx1Entries;
  if (IsSample(id->role)) ++file.segmentSamples[static_cast<std::size_t>(id->stream)];
  file.run.chunks.push_back(chunk);
  // A chunk counts as a key frame until ReadKeyFlags reads its data.
  file.key.push_back(1);
  ++file.segments.back().last;
  lastCommitted_ = chunk;
  // The next chunk begins at this one's end or one pad byte later: the pad
  // byte joins the data with the next chunk, or when the file ends.
  committedTo_ = std::max(committedTo_, chunk.offset + UnpaddedSpan(chunk));
  WriteAvailable(false);
}

// committedTo_ and writtenTo_ start at the run's first byte, so no held byte before it is written.
void SmartRunWriter::StartFile(std::int64_t at) {
  open_.emplace();
  open_->file = output_.CreateNumbered();
  // The sample's header holds the place of the fitted one until the end.
  open_->file->WriteAt(0, header_);
  open_->run.start = at;
  open_->segments.push_back({0, 0, at, at});
  open_->dataAt = static_cast<std::int64_t>(header_.size());
  open_->segmentSamples.assign(layout_.streams.size(), 0);
  committedTo_ = at;
  writtenTo_ = at;
}

// Size of the file if chunk joined it: header and data through the chunk, plus the idx1 of the
// first segment or the ix## chunks of a later one. With dataAt 2048, segment start 1000, a chunk
// at 5000 with span 508 and 10 idx1 entries: 2048 + 4508 + 168 = 6724.
std::int64_t SmartRunWriter::SizeWith(const MovieChunk& chunk, bool newSegment) const {
  const OpenFile& file = *open_;
  const RiffSegment& segment = file.segments.back();
  const bool first = file.segments.size() == 1;
  const MovieChunkId* id = ids_.Find(chunk.identifier);
  std::vector<std::uint32_t> samples = file.segmentSamples;
  if (!newSegment) {
    if (IsSample(id->role)) ++samples[static_cast<std::size_t>(id->stream)];
    return file.dataAt + (chunk.offset + ChunkSpan(chunk) - segment.start) +
           (first ? Idx1Bytes(file.idx1Entries + InIdx1(id->role)) : StandardIndexesBytes(samples));
  }
  // The last segment closes with its indexes (the file is OpenDML now), and
  // the chunk opens a new one behind RIFF AVIX.
  const std::int64_t closed = file.dataAt + (chunk.offset - segment.start) + StandardIndexesBytes(samples) +
                              (first ? Idx1Bytes(file.idx1Entries) : 0);
  // The new segment's ix## chunks count only the chunk itself.
  std::fill(samples.begin(), samples.end(), 0);
  if (IsSample(id->role)) samples[static_cast<std::size_t>(id->stream)] = 1;
  return closed + kAvixHeadBytes + ChunkSpan(chunk) + StandardIndexesBytes(samples);
}

void SmartRunWriter::CloseSegment(std::int64_t end) {
  committedTo_ = std::max(committedTo_, end);
  // All bytes up to end must be written before dataAt moves, since WriteAvailable places bytes
  // relative to the current segment's start.
  WriteAvailable(true);
  OpenFile& file = *open_;
  file.segments.back().end = end;
  const std::size_t s = file.segments.size() - 1;
  const RunPlan plan = PlanRun(file.run, file.segments, true, layout_, ids_, static_cast<std::int64_t>(header_.size()));
  for (std::size_t k = 0; k < layout_.streams.size(); ++k)
    if (plan.counts[s][k].samples > 0)
      file.file->WriteAt(plan.placed[s].ixAt[k], StandardIndex(file.run, plan, s, k, ids_, file.key));
  // The idx1 goes right after the first movie list, and only for segment 0.
  if (s == 0) file.file->WriteAt(plan.moviEnd, Idx1(file.run, plan, ids_, file.key));
  // The next segment's RIFF AVIX and LIST movi, completed when the file ends.
  file.file->WriteAt(plan.placed[s].end, std::vector<std::byte>(kAvixHeadBytes));
  const std::size_t chunks = file.run.chunks.size();
  // The next segment starts at the next chunk's index and at the target offset where this one
  // ended.
  file.segments.push_back({chunks, chunks, end, end});
  file.dataAt = plan.placed[s].end + kAvixHeadBytes;
  std::fill(file.segmentSamples.begin(), file.segmentSamples.end(), 0);
}

void SmartRunWriter::FinishFile(std::int64_t end) {
  committedTo_ = end;
  // The bytes past those read come from the target directly; a stretch past its end is filled with
  // zeros, and unreadable bytes are counted.
  if (committedTo_ > bytesEnd_) {
    // Only after a stop does the run's last chunk reach past the bytes
    // read; a pad byte past the target's end is a zero.
    const std::int64_t readEnd = std::min(committedTo_, sourceSize_);
    if (readEnd > bytesEnd_) {
      std::vector<std::byte> scratch;
      std::int64_t unreadable = 0;
      held_.Append(SectorAlignedRead(Target(), static_cast<std::int32_t>(readEnd - bytesEnd_), bytesEnd_, scratch,
                                     unreadable));
      output_.Output().unreadableBytes += unreadable;
    }
    held_.Append(std::vector<std::byte>(static_cast<std::size_t>(committedTo_ - std::max(readEnd, bytesEnd_))));
    bytesEnd_ = committedTo_;
  }
  WriteAvailable(true);
  OpenFile& file = *open_;
  file.segments.back().end = end;
  file.run.end = end;
  // A run that fits one segment stays AVI 1.0, with an idx1 but no ix## chunks.
  const bool openDml = file.segments.size() > 1;
  const std::size_t s = file.segments.size() - 1;
  const RunPlan plan =
      PlanRun(file.run, file.segments, openDml, layout_, ids_, static_cast<std::int64_t>(header_.size()));
  for (std::size_t k = 0; k < layout_.streams.size() && openDml; ++k)
    if (plan.counts[s][k].samples > 0)
      file.file->WriteAt(plan.placed[s].ixAt[k], StandardIndex(file.run, plan, s, k, ids_, file.key));
  if (s == 0) file.file->WriteAt(plan.moviEnd, Idx1(file.run, plan, ids_, file.key));
  // These overwrite the zeroed placeholders CloseSegment left.
  for (std::size_t later = 1; later < file.segments.size(); ++later)
    file.file->WriteAt(plan.placed[later].riffAt, ExtensionHead(plan, later));
  // Written last, because the fitted header needs the whole plan.
  file.file->WriteAt(0, FitHeader(header_, layout_, plan));
  file.file->Finish({{file.run.start, end - file.run.start}});
  open_.reset();
}

void SmartRunWriter::WriteAvailable(bool all) {
  // Key flags are read first, while the bytes of the chunks they need are still held.
  ReadKeyFlags();
  // A byte is written only when it is both committed and read.
  const std::int64_t upTo = std::min(committedTo_, bytesEnd_);
  // Pieces of kWritePieceBytes or so, not a write a chunk.
  if (upTo <= writtenTo_ || (!all && upTo - writtenTo_ < kWritePieceBytes)) return;
  OpenFile& file = *open_;
  const std::int64_t segmentStart = file.segments.back().start;
  // Target offsets map into the current segment: a byte at segmentStart goes to dataAt.
  held_.Visit(writtenTo_, upTo, [&](std::int64_t at, std::span<const std::byte> bytes) {
    file.file->WriteAt(file.dataAt + (at - segmentStart), bytes);
  });
  writtenTo_ = upTo;
}

// Flags are read in chunk order and stop at the first chunk not yet held, so keysRead is a prefix
// and NeededFrom keeps that chunk's bytes. Intra-only codecs keep the default 1.
void SmartRunWriter::ReadKeyFlags() {
  OpenFile& file = *open_;
  for (; file.keysRead < file.run.chunks.size(); ++file.keysRead) {
    const MovieChunk& chunk = file.run.chunks[file.keysRead];
    const MovieChunkId* id = ids_.Find(chunk.identifier);
    if (id->role != ChunkRole::Video) continue;
    const FrameCoding coding = codings_[static_cast<std::size_t>(id->stream)];
    if (coding == FrameCoding::IntraOnly) continue;
    probe_.resize(std::min<std::size_t>(chunk.size, kKeyFrameProbeBytes));
    // The probe skips the chunk's 8-byte header and takes at most kKeyFrameProbeBytes of its data.
    if (!held_.Read(chunk.offset + 8, probe_)) break;  // not read yet
    file.key[file.keysRead] = IsKeyFrame(coding, probe_);
  }
}

std::optional<bool> SmartRunWriter::IsRecordList(std::int64_t offset, bool scanEnded) {
  std::array<std::byte, 4> type{};
  // The list type follows LIST and its size, 8 bytes in.
  if (held_.Read(offset + 8, type)) return LoadLittleEndian32(type.data()) == FourCc("rec ");
  // nullopt while the scan runs asks the follower to wait for more bytes.
  if (!scanEnded) return std::nullopt;
  // After a stop: the list type lies past the bytes read.
  if (offset + 12 > sourceSize_) return false;
  std::vector<std::byte> scratch;
  std::int64_t unreadable = 0;
  const auto read = SectorAlignedRead(Target(), 4, offset + 8, scratch, unreadable);
  return LoadLittleEndian32(read.data()) == FourCc("rec ");
}

platform::InputStream& SmartRunWriter::Target() {
  // Opened on first use; only reads after a stop need the target.
  if (!target_) target_ = openInput_(sourcePath_);
  return *target_;
}

}  // namespace frambit
