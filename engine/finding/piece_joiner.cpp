#include "engine/finding/piece_joiner.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "engine/finding/seam_check.h"
#include "engine/little_endian.h"

namespace frambit {
namespace {

// Without a file system: the smallest cluster of a camera's card. The
// pieces of a file lie a whole number of clusters apart.
constexpr std::int64_t kFallbackClusterBytes = 4096;
// How many pieces are tried for one seam, and how much chunk data is
// checked for it at most; the largest cut chunk a search is made for.
constexpr std::size_t kCandidatesPerSeam = 32;
constexpr std::int64_t kCheckedBytesPerSeam = std::int64_t{64} << 20;
constexpr std::uint32_t kLargestCheckedChunk = 4u << 20;
// Clusters begin on sector boundaries.
constexpr std::int64_t kSectorBytes = 512;
// How far before its movie list a file's RIFF header may lie.
constexpr std::int64_t kLargestHeaderBytes = std::int64_t{1} << 20;
// The checks of all seams together read at most this much of the target
// beyond a sixteenth of its size.
constexpr std::int64_t kCheckBytesBase = std::int64_t{64} << 20;

struct Seam {
  std::size_t next;
  std::vector<ByteRange> stretches;
};

// The chunk the cut may fall in: the closing chunk of a piece.
struct CutChunk {
  MovieChunk chunk;
  std::int64_t unpaddedEnd;  // where the next header begins when no pad byte was written
  std::int64_t paddedEnd;
};

CutChunk ClosingOf(const Piece& piece) {
  const MovieChunk& chunk = piece.run.chunks.back();
  return {chunk, chunk.offset + UnpaddedSpan(chunk), chunk.offset + ChunkSpan(chunk)};
}

// What the cut chunk may have been: what its size says, or where its
// camera writes made-up sizes, each slot its stream's chunks took in the
// sample.
std::vector<CutChunk> CutsOf(const Piece& piece, const Camera& camera) {
  const CutChunk closing = ClosingOf(piece);
  const StreamLayout* stream = camera.movie.Stream(closing.chunk.identifier);
  if (camera.movie.sizeFieldsTruthful || stream == nullptr || stream->spans.empty()) return {closing};
  std::vector<CutChunk> cuts;
  for (const std::uint32_t span : stream->spans) {
    MovieChunk chunk = closing.chunk;
    chunk.size = span - 8;
    cuts.push_back({chunk, chunk.offset + span, chunk.offset + span});
  }
  return cuts;
}

// Adds [from, to) to stretches, joining it to the last one when they touch.
void Extend(std::vector<ByteRange>& stretches, std::int64_t from, std::int64_t to) {
  if (!stretches.empty() && stretches.back().EndBytes() == from) {
    stretches.back().lengthBytes += to - from;
  } else {
    stretches.push_back({from, to - from});
  }
}

// Where the file system says a file's bytes go from `from` on: the
// stretches that hold `bytes` bytes, and where the byte after them lies.
struct FileCourse {
  std::vector<ByteRange> stretches;
  std::int64_t next = 0;
  bool jumps = false;  // the file leaves its cluster order somewhere
};

class Joiner {
 public:
  Joiner(std::span<const Piece> pieces, std::span<const Camera> cameras, const HitList& hits,
         const ClusterLayout& layout, const TargetBytes& read, std::int64_t targetSize)
      : pieces_(pieces),
        cameras_(cameras),
        hits_(hits),
        layout_(layout),
        read_(read),
        checkBudget_(kCheckBytesBase + targetSize / 16),
        claimed_(pieces.size(), false),
        next_(pieces.size()),
        previous_(pieces.size()) {
    gridBytes_ = layout.ClusterBytes() > 0 ? layout.ClusterBytes() : kFallbackClusterBytes;
    for (std::size_t p = 0; p < pieces.size(); ++p) {
      if (!pieces[p].camera) continue;
      starts_.emplace_back(pieces[p].run.start, p);
      byResidue_[Residue(pieces[p].run.start)].push_back(p);
    }
    std::sort(starts_.begin(), starts_.end());
  }

  std::vector<JoinedClip> Join() {
    for (std::size_t p = 0; p < pieces_.size(); ++p) {
      if (!pieces_[p].camera || EndsItsFile(pieces_[p])) continue;
      if (auto seam = FindContinuation(p)) {
        claimed_[seam->next] = true;
        previous_[seam->next] = p;
        next_[p] = std::move(seam);
      }
    }
    std::vector<JoinedClip> clips;
    for (std::size_t p = 0; p < pieces_.size(); ++p) {
      if (!pieces_[p].camera || claimed_[p]) continue;
      JoinedClip clip;
      clip.beginsItsFile = BeginsItsFile(pieces_[p]);
      std::size_t at = p;
      clip.pieces.push_back(at);
      while (next_[at] && clip.pieces.size() <= pieces_.size()) {
        clip.seams.push_back(next_[at]->stretches);
        at = next_[at]->next;
        clip.pieces.push_back(at);
      }
      clip.closingWhole = ClosingWhole(at);
      clips.push_back(std::move(clip));
    }
    return clips;
  }

 private:
  std::int64_t Residue(std::int64_t offset) const { return offset % gridBytes_; }

  // An idx1 index or the next RIFF behind the closing chunk, past what
  // may stand between (JUNK, ix##): the camera ended the file there.
  bool EndsItsFile(const Piece& piece) const {
    const MovieChunkIds& ids = cameras_[*piece.camera].ids;
    std::int64_t end = ClosingOf(piece).unpaddedEnd;
    for (int fillers = 0; fillers < 16; ++fillers) {
      const FragmentHit* behind = nullptr;
      const auto from = std::lower_bound(hits_.begin(), hits_.end(), end,
                                         [](const FragmentHit& hit, std::int64_t at) { return hit.offset < at; });
      for (auto hit = from; hit != hits_.end() && hit->offset <= end + 1 && !behind; ++hit) behind = &*hit;
      if (behind == nullptr) return false;
      if (behind->identifier == FourCc("idx1") || behind->identifier == FourCc("RIFF")) return true;
      const MovieChunkId* id = ids.Find(behind->identifier);
      if (id == nullptr || id->role != ChunkRole::Filler) return false;
      end = behind->offset + 8 + (static_cast<std::uint32_t>(behind->length) - 8u);
    }
    return false;
  }

  bool BeginsItsFile(const Piece& piece) const {
    const std::int64_t list = piece.run.start - 12;
    const auto at = std::lower_bound(hits_.begin(), hits_.end(), list,
                                     [](const FragmentHit& hit, std::int64_t offset) { return hit.offset < offset; });
    if (at == hits_.end() || at->offset != list || at->identifier != FourCc("LIST")) return false;
    const std::vector<std::byte> type = read_(list + 8, 4);
    return type.size() == 4 && LoadLittleEndian32(type.data()) == FourCc("movi");
  }

  // Where the file the piece belongs to begins on the target, when its
  // first piece still has the file's RIFF header in front of its movie
  // list. A file begins on a cluster boundary: the grid of its clusters
  // runs from there.
  std::optional<std::int64_t> FileStartOf(std::size_t p) const {
    for (std::size_t steps = 0; previous_[p] && steps < pieces_.size(); ++steps) p = *previous_[p];
    const Piece& first = pieces_[p];
    if (!BeginsItsFile(first)) return std::nullopt;
    const std::int64_t list = first.run.start - 12;
    // The header list lies between the RIFF header and the movie list.
    auto riff = std::lower_bound(hits_.begin(), hits_.end(), list,
                                 [](const FragmentHit& hit, std::int64_t offset) { return hit.offset < offset; });
    while (riff != hits_.begin()) {
      --riff;
      if (list - riff->offset > kLargestHeaderBytes) return std::nullopt;
      if (riff->identifier != FourCc("RIFF")) continue;
      const std::vector<std::byte> form = read_(riff->offset + 8, 4);
      if (form.size() == 4 && LoadLittleEndian32(form.data()) == FourCc("AVI ")) return riff->offset;
    }
    return std::nullopt;
  }

  // The first piece that begins in (from, to), if any.
  std::optional<std::size_t> PieceStartingIn(std::int64_t from, std::int64_t to) const {
    const auto at = std::upper_bound(starts_.begin(), starts_.end(), std::pair{from, pieces_.size()});
    if (at == starts_.end() || at->first >= to) return std::nullopt;
    return at->second;
  }

  std::optional<std::size_t> PieceStartingAt(std::int64_t offset) const {
    const auto at = std::lower_bound(starts_.begin(), starts_.end(), std::pair{offset, std::size_t{0}});
    if (at == starts_.end() || at->first != offset) return std::nullopt;
    return at->second;
  }

  // Follows the file system's account of a file from `from` for `bytes`
  // bytes: within a cluster byte by byte, from one cluster to the next
  // along the file's chain, or for a free cluster to the next free one.
  // nullopt where the file system does not say.
  std::optional<FileCourse> FollowFile(std::int64_t from, std::int64_t bytes) const {
    const std::int64_t cluster = layout_.ClusterBytes();
    if (cluster <= 0 || from < layout_.FirstClusterOffset()) return std::nullopt;
    FileCourse course;
    std::int64_t at = from;
    const std::int64_t mostClusters = bytes / cluster + 2;
    for (std::int64_t steps = 0; steps <= mostClusters; ++steps) {
      const std::int64_t clusterEnd = layout_.FirstClusterOffset() + ((at - layout_.FirstClusterOffset()) / cluster + 1) * cluster;
      const std::int64_t take = std::min(bytes, clusterEnd - at);
      Extend(course.stretches, at, at + take);
      bytes -= take;
      at += take;
      if (at < clusterEnd) {
        course.next = at;
        return course;
      }
      const std::optional<bool> free = layout_.IsFree(at - 1);
      if (!free) return std::nullopt;
      const std::optional<std::int64_t> next = *free ? layout_.NextFreeCluster(clusterEnd) : layout_.NextClusterOfFile(at - 1);
      if (!next) return std::nullopt;
      course.jumps |= *next != clusterEnd;
      at = *next;
      if (bytes == 0) {
        course.next = at;
        return course;
      }
    }
    return std::nullopt;
  }

  bool SameKindOfSpace(std::int64_t a, std::int64_t b) const {
    const std::optional<bool> first = layout_.IsFree(a);
    const std::optional<bool> second = layout_.IsFree(b);
    return !first || !second || *first == *second;
  }

  bool Fits(const Camera& camera, const MovieChunk& chunk, const std::vector<ByteRange>& stretches) {
    for (const ByteRange& stretch : stretches) checkBudget_ -= std::min<std::int64_t>(stretch.lengthBytes, 3 * 4096);
    return RebuiltChunkFits(camera, chunk, stretches, read_);
  }

  // Whether next may go on where piece is cut: unclaimed, of the same
  // camera, and not a piece that already leads to this one.
  bool CanFollow(std::size_t piece, std::size_t next) const {
    if (next == piece || claimed_[next] || pieces_[next].camera != pieces_[piece].camera) return false;
    for (std::size_t at = next, steps = 0; next_[at] && steps < pieces_.size(); at = next_[at]->next, ++steps)
      if (next_[at]->next == piece) return false;
    return true;
  }

  // The first slice of an H.264 picture of the camera's stream, from at
  // most `available` bytes of its data.
  std::optional<H264SliceStart> SliceOf(const VideoFingerprint& video, const MovieChunk& chunk,
                                        std::int64_t available = kFrameFactsBytes) {
    const auto bytes = static_cast<std::size_t>(
        std::min<std::int64_t>({chunk.size, static_cast<std::int64_t>(kFrameFactsBytes), available}));
    checkBudget_ -= static_cast<std::int64_t>(bytes);
    const NalFraming framing =
        video.facts.bitstream == VideoBitstream::H264AnnexB ? NalFraming::AnnexB : NalFraming::FourByteLengths;
    return FirstSlice(read_(chunk.offset + 8, bytes), framing, *video.sps);
  }

  // H.264 pictures count frame_num up by one from one reference picture to
  // the next: the first picture after a seam carries the number of the
  // last one before it plus at most the pictures between (fewer where some
  // are no reference), or begins anew with an IDR. The cut picture counts
  // as the last one where its slice header lies before the cut
  // (cutHeadBytes of its data do). True where the pictures do not tell.
  bool TimingAgrees(const Camera& camera, std::size_t before, std::size_t after, std::int64_t cutHeadBytes) {
    const std::vector<MovieChunk>& a = pieces_[before].run.chunks;
    const std::vector<MovieChunk>& b = pieces_[after].run.chunks;
    const auto videoOf = [&](const MovieChunk& chunk) -> const VideoFingerprint* {
      const MovieChunkId* id = camera.ids.Find(chunk.identifier);
      if (id == nullptr || id->role != ChunkRole::Video || chunk.size == 0) return nullptr;
      const std::optional<VideoFingerprint>& video = camera.video[static_cast<std::size_t>(id->stream)];
      const bool h264 = video && video->sps && (video->facts.bitstream == VideoBitstream::H264AnnexB ||
                                                video->facts.bitstream == VideoBitstream::H264Lengths);
      return h264 ? &*video : nullptr;
    };
    const auto first = std::find_if(b.begin(), b.end(), [&](const MovieChunk& chunk) { return videoOf(chunk); });
    if (first == b.end()) return true;
    // The cut picture, or the last whole one before it and the cut one.
    constexpr std::int64_t kSliceHeaderBytes = 64;
    std::optional<H264SliceStart> was;
    std::uint32_t between = 1;
    const VideoFingerprint* video = videoOf(a.back());
    if (video && cutHeadBytes >= kSliceHeaderBytes) {
      was = SliceOf(*video, a.back(), cutHeadBytes);
    } else {
      std::size_t last = a.size() - 1;
      while (last > 0 && !videoOf(a[last - 1])) --last;
      if (last == 0) return true;
      between += video ? 1 : 0;
      video = videoOf(a[last - 1]);
      was = SliceOf(*video, a[last - 1]);
    }
    const std::optional<H264SliceStart> is = SliceOf(*video, *first);
    if (!was || !is || is->type == kH264IdrSlice) return true;
    const std::uint32_t modulus = std::uint32_t{1} << video->sps->log2MaxFrameNum;
    return (is->frameNum + modulus - was->frameNum % modulus) % modulus <= between;
  }

  std::optional<Seam> FindContinuation(std::size_t p) {
    const Piece& piece = pieces_[p];
    const Camera& camera = cameras_[*piece.camera];
    const std::vector<CutChunk> cuts = CutsOf(piece, camera);
    const auto endsOf = [](const CutChunk& cut) {
      return cut.paddedEnd == cut.unpaddedEnd ? std::vector<std::int64_t>{cut.unpaddedEnd}
                                              : std::vector<std::int64_t>{cut.unpaddedEnd, cut.paddedEnd};
    };
    // Where the file system says the file goes on.
    bool chained = false;
    for (const CutChunk& cut : cuts) {
      for (const std::int64_t end : endsOf(cut)) {
        const std::optional<FileCourse> course = FollowFile(cut.chunk.offset, end - cut.chunk.offset);
        if (!course || !course->jumps) continue;
        chained |= !layout_.IsFree(cut.chunk.offset).value_or(true);
        const std::optional<std::size_t> next = PieceStartingAt(course->next);
        if (next && CanFollow(p, *next) && Fits(camera, cut.chunk, course->stretches) &&
            TimingAgrees(camera, p, *next, course->stretches.front().lengthBytes - 8))
          return Seam{*next, course->stretches};
      }
    }
    // A file in use whose chain the file system keeps goes on nowhere else.
    if (chained) return std::nullopt;
    std::optional<Seam> found;
    for (const CutChunk& cut : cuts) {
      std::optional<Seam> seam = SearchContinuation(p, camera, cut, endsOf(cut));
      if (!seam) continue;
      // Two ways of fitting the chunk together: no way of knowing which.
      if (found) return std::nullopt;
      found = std::move(seam);
    }
    return found;
  }

  // Tries the pieces whose first chunk lies where the rest of the cut
  // chunk, filling whole clusters before it, would put it: the distance
  // from the cut chunk's end to such a piece's first chunk is a whole
  // number of clusters, whatever the cluster grid's origin. The cut itself
  // falls on a cluster boundary: on the file system's grid, or without one
  // on any sector boundary. Each way of putting the chunk together is
  // checked on its whole data; a seam is made only where exactly one holds.
  std::optional<Seam> SearchContinuation(std::size_t p, const Camera& camera, const CutChunk& cut,
                                         const std::vector<std::int64_t>& ends) {
    const std::int64_t o = cut.chunk.offset;
    if (cut.chunk.size > kLargestCheckedChunk) return std::nullopt;
    const bool freeSpace = layout_.IsFree(o).value_or(false);
    struct Candidate {
      std::size_t piece;
      std::int64_t end;
    };
    std::vector<Candidate> candidates;
    for (const std::int64_t end : ends) {
      const auto bucket = byResidue_.find(Residue(end));
      if (bucket == byResidue_.end()) continue;
      for (const std::size_t next : bucket->second)
        if (CanFollow(p, next)) candidates.push_back({next, end});
    }
    // The same kind of space first, then forward on the medium, then near.
    const auto rank = [&](const Candidate& c) {
      const std::int64_t h = pieces_[c.piece].run.start;
      return std::tuple(layout_.IsFree(h).value_or(freeSpace) != freeSpace, h < o, h < o ? o - h : h - o);
    };
    std::sort(candidates.begin(), candidates.end(),
              [&](const Candidate& a, const Candidate& b) { return rank(a) < rank(b); });
    if (candidates.size() > kCandidatesPerSeam) candidates.resize(kCandidatesPerSeam);

    // The cluster grid: the file system's; else one of the smallest
    // clusters run from where the file begins, when its header tells; else
    // any sector boundary.
    std::int64_t step = kSectorBytes;
    std::int64_t origin = 0;
    if (layout_.ClusterBytes() > 0) {
      step = layout_.ClusterBytes();
      origin = layout_.FirstClusterOffset();
    } else if (const std::optional<std::int64_t> fileStart = FileStartOf(p)) {
      step = kFallbackClusterBytes;
      origin = *fileStart;
    }
    std::vector<std::byte> head;  // the cut chunk as it lies behind its header, read once
    std::optional<Seam> found;
    std::int64_t checkedBytes = 0;
    for (const Candidate& candidate : candidates) {
      const std::int64_t h = pieces_[candidate.piece].run.start;
      const std::int64_t span = candidate.end - o;
      // The rest of the chunk lies in the bytes before the piece's first chunk.
      const std::int64_t restFrom = std::max<std::int64_t>(0, h - (span - 8));
      std::vector<std::byte> rest;
      const std::int64_t intoCluster = ((o + 8 - origin) % step + step) % step;
      const std::int64_t firstBoundary = o + 8 - intoCluster + step;
      for (std::int64_t b = firstBoundary; b <= candidate.end; b += step) {
        const std::int64_t c = h - (candidate.end - b);
        if (c < restFrom || !SplitPossible(pieces_[p].run.start, o, b, c, h)) continue;
        checkedBytes += cut.chunk.size;
        if (checkedBytes > kCheckedBytesPerSeam || checkBudget_ <= 0) return std::nullopt;
        if (head.empty()) head = ReadCounted(o + 8, span - 8);
        if (rest.empty()) rest = ReadCounted(restFrom, h - restFrom);
        std::vector<std::byte> data(head.begin(), head.begin() + std::min<std::int64_t>(b - o - 8, std::ssize(head)));
        data.insert(data.end(), rest.begin() + (c - restFrom), rest.end());
        data.resize(std::min<std::size_t>(data.size(), cut.chunk.size));
        if (!ChunkDataFits(camera, cut.chunk, data) || !TimingAgrees(camera, p, candidate.piece, b - o - 8)) continue;
        // Two ways of fitting the chunk together: no way of knowing which.
        if (found) return std::nullopt;
        std::vector<ByteRange> stretches{{o, b - o}};
        if (h > c) stretches.push_back({c, h - c});
        found = Seam{candidate.piece, std::move(stretches)};
      }
    }
    return found;
  }

  std::vector<std::byte> ReadCounted(std::int64_t offset, std::int64_t length) {
    checkBudget_ -= length;
    return read_(offset, static_cast<std::size_t>(length));
  }

  // Whether the chunk can have been cut at b, its rest lying in [c, h):
  // neither part holds another piece's chunks, the rest does not lie in
  // the part before the cut, and both lie in the same kind of space.
  bool SplitPossible(std::int64_t pieceStart, std::int64_t o, std::int64_t b, std::int64_t c, std::int64_t h) const {
    if (c < b && h > o) return false;
    if (PieceStartingIn(o, b)) return false;
    if (const auto inside = PieceStartingIn(c - 1, h); inside && pieces_[*inside].run.start != h) return false;
    // The piece before the rest must end before it.
    const auto before = std::lower_bound(starts_.begin(), starts_.end(), std::pair{h, std::size_t{0}});
    if (before != starts_.begin()) {
      const Piece& previous = pieces_[std::prev(before)->second];
      if (previous.run.start != pieceStart && previous.run.chunks.back().offset + 8 > c) return false;
    }
    return SameKindOfSpace(o, b - 1) && SameKindOfSpace(o, c) && SameKindOfSpace(o, h - 1);
  }

  // A JUNK or ix## header right behind the closing chunk: its chain went on
  // there, so the chunk ends where its size says.
  bool FillerBehind(const Piece& piece) const {
    const CutChunk closing = ClosingOf(piece);
    const auto from = std::lower_bound(hits_.begin(), hits_.end(), closing.unpaddedEnd,
                                       [](const FragmentHit& hit, std::int64_t at) { return hit.offset < at; });
    const MovieChunkIds& ids = cameras_[*piece.camera].ids;
    for (auto hit = from; hit != hits_.end() && hit->offset <= closing.unpaddedEnd + 1; ++hit) {
      const MovieChunkId* id = ids.Find(hit->identifier);
      if (id != nullptr && id->role == ChunkRole::Filler) return true;
    }
    return false;
  }

  // Whether the closing chunk of a clip's last piece is whole: its file
  // ends behind it (or a JUNK or ix## of its chain stands there), or its
  // codec shows a whole frame (MJPEG), or the file system vouches for its
  // clusters (one cluster, or a chain in use); in no case with another
  // piece inside it or the file leaving its clusters inside it. A chunk
  // that may have been cut is never written.
  bool ClosingWhole(std::size_t p) const {
    const Piece& piece = pieces_[p];
    if (EndsItsFile(piece) || FillerBehind(piece)) return true;
    const CutChunk cut = ClosingOf(piece);
    const std::int64_t o = cut.chunk.offset;
    if (PieceStartingIn(o, cut.unpaddedEnd)) return false;
    const std::optional<FileCourse> course = FollowFile(o, cut.unpaddedEnd - o);
    if (course && course->jumps) return false;
    const Camera& camera = cameras_[*piece.camera];
    const MovieChunkId* id = camera.ids.Find(cut.chunk.identifier);
    const std::optional<VideoFingerprint>& video = camera.video[static_cast<std::size_t>(id->stream)];
    if (id->role == ChunkRole::Video && video && video->facts.bitstream == VideoBitstream::Jpeg)
      return RebuiltChunkFits(camera, cut.chunk, {{o, cut.unpaddedEnd - o}}, read_);
    const std::int64_t cluster = layout_.ClusterBytes();
    const bool oneCluster = cluster > 0 && o >= layout_.FirstClusterOffset() &&
                            (o - layout_.FirstClusterOffset()) / cluster ==
                                (cut.unpaddedEnd - 1 - layout_.FirstClusterOffset()) / cluster;
    return oneCluster || (course && !layout_.IsFree(o).value_or(true));
  }

  std::span<const Piece> pieces_;
  std::span<const Camera> cameras_;
  const HitList& hits_;
  const ClusterLayout& layout_;
  const TargetBytes& read_;
  std::int64_t checkBudget_;
  std::int64_t gridBytes_ = kFallbackClusterBytes;
  std::vector<std::pair<std::int64_t, std::size_t>> starts_;  // first chunk offset, piece
  std::map<std::int64_t, std::vector<std::size_t>> byResidue_;
  std::vector<bool> claimed_;
  std::vector<std::optional<Seam>> next_;
  std::vector<std::optional<std::size_t>> previous_;
};

}  // namespace

std::vector<JoinedClip> JoinPieces(std::span<const Piece> pieces, std::span<const Camera> cameras,
                                   const HitList& hits, const ClusterLayout& layout, const TargetBytes& read,
                                   std::int64_t targetSize) {
  return Joiner(pieces, cameras, hits, layout, read, targetSize).Join();
}

}  // namespace frambit
