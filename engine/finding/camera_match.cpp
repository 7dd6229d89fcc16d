/*
 * Learns per-camera fingerprints from a sample file and tests recovered chunk runs against them.
 * LearnCamera parses the sample's header and walks the start of its movie list for each stream's
 * first frame and early sound chunk sizes, then builds one fingerprint per stream. MatchCamera
 * tries cameras in order and returns the first whose identifiers, first-frame facts and sound
 * sizes all fit the run. FirstFrames caches frame reads shared across those checks. DescribeRun
 * tells a run's first video frame for runs that no camera claims.
 */
#include "engine/finding/camera_match.h"

#include <algorithm>
#include <map>
#include <utility>

#include "engine/little_endian.h"

namespace frambit {
namespace {

// Sound chunks to learn a sample's usual chunk size from.
constexpr std::size_t kSoundChunksToLearn = 64;

std::vector<std::byte> FrameStart(const TargetBytes& read, const MovieChunk& chunk) {
  // Skips the 8-byte chunk header and reads no more than the chunk's size or kFrameFactsBytes.
  return read(chunk.offset + 8, std::min<std::size_t>(chunk.size, kFrameFactsBytes));
}

bool IsVideoIdentifier(std::uint32_t identifier) {
  // Compares only the upper 16 bits, which hold the type letters, because the lower 16 hold the
  // stream digits (the same split that Of uses with & 0xFFFF).
  const std::uint32_t suffix = identifier >> 16;
  return suffix == (FourCc("00dc") >> 16) || suffix == (FourCc("00db") >> 16);
}

// The first chunks of each stream in the sample's movie list, walked as
// far as the bytes go: LIST "rec " is stepped into, anything that is no
// chunk of the sample ends the walk.
struct SampleChunks {
  std::map<int, std::pair<std::span<const std::byte>, std::uint32_t>> firstFrames;  // start, size
  std::map<int, std::vector<std::uint32_t>> soundSizes;
};

SampleChunks WalkSample(std::span<const std::byte> movie, const MovieChunkIds& ids) {
  SampleChunks found;
  // The size check comes first so the unsigned subtraction cannot wrap on fewer than 8 bytes.
  for (std::size_t at = 0; movie.size() >= 8 && at <= movie.size() - 8;) {
    const std::uint32_t identifier = LoadLittleEndian32(movie.data() + at);
    const std::uint32_t size = LoadLittleEndian32(movie.data() + at + 4);
    const MovieChunkId* id = ids.Find(identifier);
    if (id == nullptr) break;
    if (id->role == ChunkRole::RecordList) {
      // A record list is stepped into by skipping just its 12-byte header, so the chunks inside it
      // are walked like any others.
      at += 12;
      continue;
    }
    const std::size_t data = at + 8;
    if (id->role == ChunkRole::Video && size > 0 && !found.firstFrames.count(id->stream)) {
      // Capped by the declared size, kFrameFactsBytes and the bytes left, so a frame cut off by
      // the end of the sample still yields its start, while the full declared size is kept beside
      // it.
      const std::size_t available = std::min<std::size_t>({size, kFrameFactsBytes, movie.size() - data});
      found.firstFrames[id->stream] = {movie.subspan(data, available), size};
    } else if (id->role == ChunkRole::Audio && found.soundSizes[id->stream].size() < kSoundChunksToLearn) {
      found.soundSizes[id->stream].push_back(size);
    }
    // A chunk that runs past the given bytes ends the walk. Otherwise the next header follows the
    // data at an even offset, so a size of 13 advances 8+13+1.
    if (size > movie.size() - data) break;
    at = data + size + size % 2;
  }
  return found;
}

// Reads each stream's first frame once, however many cameras ask.
class FirstFrames {
 public:
  FirstFrames(const ChunkRun& run, const TargetBytes& read) : run_(run), read_(read) {}

  // The stream's first frame read as the coding a camera declares for it;
  // nullopt when the run holds no frame with data of that stream.
  std::optional<FrameFacts> Of(std::uint32_t streamPrefix, FrameCoding coding) {
    // The key pairs the stream prefix with the coding, since cameras may read the same stream as
    // different codings; starts_ keeps the raw bytes read once per prefix.
    const auto key = std::pair{streamPrefix, coding};
    if (const auto known = facts_.find(key); known != facts_.end()) return known->second;
    std::optional<FrameFacts> facts;
    for (const MovieChunk& chunk : run_.chunks) {
      if (!IsVideoIdentifier(chunk.identifier) || (chunk.identifier & 0xFFFF) != streamPrefix || chunk.size == 0)
        continue;
      std::vector<std::byte>& start = starts_[streamPrefix];
      if (start.empty()) start = FrameStart(read_, chunk);
      facts = ReadFrameFacts(start, chunk.size, coding);
      break;
    }
    // A nullopt result is cached as well, so a stream with no frame in the run is not searched
    // again.
    facts_[key] = facts;
    return facts;
  }

 private:
  const ChunkRun& run_;
  const TargetBytes& read_;
  std::map<std::uint32_t, std::vector<std::byte>> starts_;
  std::map<std::pair<std::uint32_t, FrameCoding>, std::optional<FrameFacts>> facts_;
};

bool Fits(const Camera& camera, const ChunkRun& run, FirstFrames& frames) {
  std::map<int, std::vector<std::uint32_t>> soundSizes;
  std::map<int, std::uint32_t> videoPrefixes;
  for (const MovieChunk& chunk : run.chunks) {
    const MovieChunkId* id = camera.ids.Find(chunk.identifier);
    // Any chunk whose identifier the camera lacks rules the camera out at once.
    if (id == nullptr) return false;
    if (id->role == ChunkRole::Audio) soundSizes[id->stream].push_back(chunk.size);
    if (id->role == ChunkRole::Video) videoPrefixes[id->stream] = chunk.identifier & 0xFFFF;
  }
  for (const auto& [stream, prefix] : videoPrefixes) {
    const auto& fingerprint = camera.video[static_cast<std::size_t>(stream)];
    const std::optional<FrameFacts> facts = frames.Of(prefix, camera.codings[static_cast<std::size_t>(stream)]);
    // Neither a missing fingerprint nor an unreadable first frame rejects the camera; only an
    // actual mismatch does.
    if (fingerprint && facts && !FitsVideo(*fingerprint, *facts)) return false;
  }
  for (const auto& [stream, sizes] : soundSizes) {
    const auto& fingerprint = camera.audio[static_cast<std::size_t>(stream)];
    if (fingerprint && !FitsAudio(*fingerprint, sizes)) return false;
  }
  return true;
}

}  // namespace

Camera LearnCamera(std::string sampleName, std::vector<std::byte> header, std::span<const std::byte> movie) {
  // Parsing comes first, so an unparseable header throws before anything else is learnt.
  AviHeader layout = ParseAviHeader(header);
  MovieChunkIds ids(layout);
  const SampleChunks chunks = WalkSample(movie, ids);
  // video, audio and codings start empty, and each gains one entry per stream in the layout's
  // stream order.
  Camera camera{std::move(sampleName), std::move(header), std::move(layout), std::move(ids), {}, {}, {}, {}};
  for (const AviStream& stream : camera.layout.streams) {
    camera.codings.push_back(CodingOf(stream.handler, stream.compression));
    std::optional<VideoFingerprint> video;
    std::optional<AudioFingerprint> audio;
    if (stream.type == FourCc("vids")) {
      const auto first = chunks.firstFrames.find(stream.number);
      // A video stream with no frame in the walked bytes still learns from the header alone, given
      // empty bytes and size 0.
      video = first == chunks.firstFrames.end()
                  ? LearnVideo(camera.header, stream, {}, 0)
                  : LearnVideo(camera.header, stream, first->second.first, first->second.second);
    } else if (stream.type == FourCc("auds")) {
      const auto sizes = chunks.soundSizes.find(stream.number);
      audio = LearnAudio(camera.header, stream,
                         sizes == chunks.soundSizes.end() ? std::span<const std::uint32_t>{} : sizes->second);
    }
    camera.video.push_back(std::move(video));
    camera.audio.push_back(audio);
  }
  return camera;
}

std::optional<std::size_t> MatchCamera(std::span<const Camera> cameras, const ChunkRun& run,
                                       const TargetBytes& read) {
  FirstFrames frames(run, read);
  // Cameras are tried in the given order, and the first that fits wins even if a later one also
  // would.
  for (std::size_t c = 0; c < cameras.size(); ++c)
    if (Fits(cameras[c], run, frames)) return c;
  return std::nullopt;
}

RunDescription DescribeRun(const ChunkRun& run, const TargetBytes& read) {
  RunDescription description;
  description.chunkCount = run.chunks.size();
  description.start = run.start;
  description.end = run.end;
  for (const MovieChunk& chunk : run.chunks) {
    // Only the first video chunk with data counts; a run without one keeps a default firstFrame.
    if (!IsVideoIdentifier(chunk.identifier) || chunk.size == 0) continue;
    description.firstFrame = ReadFrameFacts(FrameStart(read, chunk), chunk.size);
    break;
  }
  return description;
}

}  // namespace frambit
