#include "engine/writing/fragment_writer.h"

#include <algorithm>
#include <utility>

#include "engine/reading/sector_reader.h"
#include "engine/writing/captured_header.h"

namespace frambit {
namespace {

// Held bytes beyond this much make the writer look at the chunk's end
// before keeping more (in the scratch file).
constexpr std::size_t kHoldBytes = std::size_t{32} << 20;
constexpr std::int32_t kGapPieceBytes = 1 << 20;
constexpr std::int64_t kWritePieceBytes = 1 << 20;

// One pad byte may follow a chunk whose data has an odd size.
bool Contiguous(const FragmentHit& hit, const FragmentHit& next) {
  const std::int64_t gap = next.offset - hit.offset;
  const auto length = static_cast<std::uint32_t>(hit.length);
  return gap == std::int64_t{length} || gap == std::int64_t{static_cast<std::uint32_t>(length + 1)};
}

// The offsets where a hit contiguous with hit would lie, the latest last.
std::vector<std::int64_t> SuccessorOffsets(const FragmentHit& hit) {
  const auto length = static_cast<std::uint32_t>(hit.length);
  std::vector<std::int64_t> offsets;
  for (const std::uint32_t gap : {length, static_cast<std::uint32_t>(length + 1)})
    if (gap > 0) offsets.push_back(hit.offset + gap);
  std::sort(offsets.begin(), offsets.end());
  return offsets;
}

}  // namespace

FragmentWriter::FragmentWriter(SessionOutput& output, SessionView& view, std::string headerPath, std::string samplePath,
                               const SignatureSet& signatures, std::string sourcePath, std::int64_t sourceSize,
                               platform::InputOpener openInput)
    : output_(output),
      view_(view),
      headerPath_(std::move(headerPath)),
      samplePath_(std::move(samplePath)),
      signatures_(signatures),
      sourcePath_(std::move(sourcePath)),
      sourceSize_(sourceSize),
      openInput_(std::move(openInput)),
      held_(output) {}

void FragmentWriter::Scanned(const HitList& hits, const ScannedBlock& block) {
  if (block.offsetBytes != bytesEnd_) BridgeGap(block.offsetBytes);
  // Only what a run may still take is kept: from the candidate's hit on, or
  // from the first hit found now; else just the block's last seven bytes,
  // where the next block may find one.
  const std::int64_t keepFrom =
      last_ ? held_.Start() : taken_ < hits.size() ? hits[taken_].offset : block.hitsKnownBelow;
  held_.Append(block.offsetBytes, block.bytes, keepFrom);
  bytesEnd_ += static_cast<std::int64_t>(block.bytes.size());
  for (; taken_ < hits.size(); ++taken_) TakeHit(hits[taken_]);
  known_ = std::max(known_, block.hitsKnownBelow);
  // Every hit where a successor could lie is known, and none is there.
  if (last_ && SuccessorOffsets(*last_).back() < known_) EndCandidate(known_);
  if (!last_) {
    held_.DropBefore(known_);
  } else if (held_.MemoryBytes() > kHoldBytes) {
    if (!successorChecked_ && !SuccessorMayExist()) {
      EndCandidate(known_);
    } else {
      successorChecked_ = true;
      held_.Spill();
    }
  }
}

void FragmentWriter::Finish(const HitList& hits) {
  for (; taken_ < hits.size(); ++taken_) TakeHit(hits[taken_]);
  // The hits ended inside a run: it ends at the last hit.
  EndCandidate(bytesEnd_);
}

void FragmentWriter::TakeHit(const FragmentHit& hit) {
  // Read at the first hit: a scan that finds nothing needs no header.
  if (!header_) header_ = ReadSampleHeader(headerPath_, samplePath_, openInput_);
  if (last_ && Contiguous(*last_, hit)) {
    if (!runOpen_) {
      committedTo_ = last_->offset;
      StartPart();
      runOpen_ = true;
    }
    CommitChunk(hit.offset);
  } else {
    if (last_) EndCandidate(hit.offset);
    held_.DropBefore(hit.offset);
  }
  last_ = hit;
  successorChecked_ = false;
}

void FragmentWriter::EndCandidate(std::int64_t keepFrom) {
  if (runOpen_) FinishPart();
  runOpen_ = false;
  last_.reset();
  held_.DropBefore(keepFrom);
}

// The chunk of the last hit, [committedTo_, upTo), joins the run. Its
// bytes go out in pieces of kWritePieceBytes or so, not a write a chunk.
void FragmentWriter::CommitChunk(std::int64_t upTo) {
  const std::int64_t partRoom = PartRoom();
  // A chunk longer than a part is cut into parts as it is written: where
  // the last of them begins decides whether this chunk still fits.
  if (partRoom > 0 && committedTo_ - partStart_ > partRoom) WriteCommitted();
  if (partRoom > 0 && committedTo_ > partStart_ && upTo - partStart_ > partRoom) {
    FinishPart();
    StartPart();
  }
  committedTo_ = upTo;
  if (committedTo_ - writtenTo_ >= kWritePieceBytes) WriteCommitted();
}

void FragmentWriter::WriteCommitted() {
  const std::int64_t partRoom = PartRoom();
  held_.Visit(writtenTo_, committedTo_, [&](std::int64_t at, std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
      // Only a chunk longer than a whole part is cut inside.
      if (partRoom > 0 && at - partStart_ == partRoom) {
        part_->Finish({{partStart_, partRoom}});
        part_.reset();
        StartPart(at);
      }
      const std::size_t take = partRoom > 0
                                   ? std::min(bytes.size(), static_cast<std::size_t>(partRoom - (at - partStart_)))
                                   : bytes.size();
      part_->Append(bytes.first(take));
      bytes = bytes.subspan(take);
      at += static_cast<std::int64_t>(take);
    }
  });
  writtenTo_ = committedTo_;
  held_.DropBefore(writtenTo_);
}

std::int64_t FragmentWriter::PartRoom() const {
  return output_.LargestFileBytes() - static_cast<std::int64_t>(header_->size());
}

void FragmentWriter::StartPart() { StartPart(committedTo_); }

void FragmentWriter::StartPart(std::int64_t at) {
  part_ = output_.CreateNumbered();
  part_->Append(*header_);
  partStart_ = at;
  writtenTo_ = at;
}

void FragmentWriter::FinishPart() {
  WriteCommitted();
  part_->Finish({{partStart_, committedTo_ - partStart_}});
  part_.reset();
}

void FragmentWriter::BridgeGap(std::int64_t to) {
  // The scan finds no header in bytes it skips.
  known_ = std::max(known_, to);
  if (last_ && (SuccessorOffsets(*last_).back() < to || (!successorChecked_ && !SuccessorMayExist())))
    EndCandidate(to);
  if (!last_) {
    held_.Restart(to);
    bytesEnd_ = to;
    return;
  }
  successorChecked_ = true;
  // The candidate's chunk spans the skipped bytes: the run may take them.
  // They are read now, once, and never scanned.
  for (std::int64_t at = bytesEnd_; at < to;) {
    view_.ProcessMessages();
    const auto length = static_cast<std::int32_t>(std::min<std::int64_t>(kGapPieceBytes, to - at));
    held_.Append(SectorAlignedRead(Target(), length, at, readScratch_, output_.Output().unreadableBytes));
    if (held_.MemoryBytes() > kHoldBytes) held_.Spill();
    at += length;
  }
  bytesEnd_ = to;
}

bool FragmentWriter::SuccessorMayExist() {
  const std::vector<std::int64_t> successors = SuccessorOffsets(*last_);
  const std::int64_t from = successors.front();
  const std::int64_t to = std::min(successors.back() + 8, sourceSize_);
  if (to - from < 8) return false;  // no header fits before the target's end
  std::int64_t unreadable = 0;
  const auto bytes = SectorAlignedRead(Target(), static_cast<std::int32_t>(to - from), from, readScratch_, unreadable);
  // What cannot be read now might be read by the scan later.
  if (unreadable > 0) return true;
  HitList found;
  SearchBlock(signatures_, bytes, from, found);
  return std::any_of(found.begin(), found.end(), [&](const FragmentHit& hit) {
    return std::find(successors.begin(), successors.end(), hit.offset) != successors.end();
  });
}

platform::InputStream& FragmentWriter::Target() {
  if (!target_) target_ = openInput_(sourcePath_);
  return *target_;
}

}  // namespace frambit
