#pragma once

// What a user gets back of a dash-cam card: for every clip, the one file
// that holds it with every picture and sound packet that survives on the
// card from its first picture that decodes on its own, in order; files that
// do not play; files that hold no clip or two. Compared by ffmpeg's frame
// digests of the clips and of the recovered files.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/little_endian.h"
#include "tests/support/camera_clips.h"
#include "tests/support/dashcam_card.h"
#include "tests/support/temp_dir.h"

namespace frambit::test {

struct ChunkInFile {
  std::string id;
  std::int64_t offset;  // of its header in the file
  std::uint32_t size;
};

// The chunks of an AVI's movie list, in order.
inline std::vector<ChunkInFile> MovieChunks(const std::vector<std::byte>& avi) {
  const auto text = [&](std::size_t at) { return std::string(reinterpret_cast<const char*>(avi.data() + at), 4); };
  std::vector<ChunkInFile> chunks;
  for (std::size_t at = 12; at + 12 <= avi.size();) {
    const std::uint32_t size = LoadLittleEndian32(avi.data() + at + 4);
    if (text(at) == "LIST" && text(at + 8) == "movi") {
      const std::size_t end = std::min(avi.size(), at + 8 + size);
      for (std::size_t c = at + 12; c + 8 <= end;) {
        const std::uint32_t chunkSize = LoadLittleEndian32(avi.data() + c + 4);
        chunks.push_back({text(c), static_cast<std::int64_t>(c), chunkSize});
        c += 8 + std::size_t{chunkSize} + (chunkSize & 1);
      }
      break;
    }
    at += 8 + std::size_t{size} + (size & 1);
  }
  return chunks;
}

inline bool IsPicture(const ChunkInFile& chunk) { return chunk.id.ends_with("dc") || chunk.id.ends_with("db"); }
inline bool IsSound(const ChunkInFile& chunk) { return chunk.id.ends_with("wb"); }

// Whether an H.264 frame holds an IDR slice.
inline bool HoldsIdr(const std::vector<std::byte>& avi, const ChunkInFile& chunk) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(avi.data() + chunk.offset + 8);
  for (std::uint32_t i = 0; i + 3 < chunk.size; ++i)
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (data[i + 3] & 0x1F) == 5) return true;
  return false;
}

// What a recovery can give back of a clip: its decoded pictures and sound
// packets from the first picture that decodes on its own among those that
// survive on the card, through its end. `problems` gets what keeps the
// clip from telling (a chunk lost after its start, a chunk without a
// decoded frame).
struct Expected {
  std::vector<std::string> pictures;
  std::vector<std::string> sound;
};

inline Expected Recoverable(const PlacedClip& placed, bool intraOnly, std::vector<std::string>& problems) {
  const std::vector<std::byte> avi = ReadFile(placed.clip.file);
  std::vector<std::string> pictures;
  std::vector<std::string> sound;
  for (const FrameDigest& digest : FrameDigests(placed.clip.file))
    (digest.stream == 0 ? pictures : sound).push_back(digest.hash);
  Expected expected;
  std::size_t picture = 0;
  std::size_t packet = 0;
  bool started = false;
  for (const ChunkInFile& chunk : MovieChunks(avi)) {
    if (!IsPicture(chunk) && !IsSound(chunk)) continue;
    const bool survives = placed.Survives(chunk.offset, chunk.offset + 8 + chunk.size);
    if (IsPicture(chunk) && survives && !started) started = intraOnly || HoldsIdr(avi, chunk);
    if (started && !survives) problems.push_back(placed.nameOnCard + " loses a chunk after its start");
    if (started && IsPicture(chunk) && picture < pictures.size()) expected.pictures.push_back(pictures[picture]);
    if (started && IsSound(chunk) && packet < sound.size()) expected.sound.push_back(sound[packet]);
    ++(IsPicture(chunk) ? picture : packet);
  }
  if (picture != pictures.size() || packet != sound.size())
    problems.push_back(placed.nameOnCard + ": not one decoded frame per chunk");
  return expected;
}

struct Recovered {
  std::string name;
  std::vector<std::string> pictures;
  std::vector<std::string> sound;
  std::string complaints;  // ffmpeg's, when it decodes the whole file
};

inline std::vector<Recovered> RecoveredFiles(const std::string& folder) {
  std::vector<Recovered> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".AVI") continue;
    Recovered file{entry.path().filename().string(), {}, {}, DecodeComplaints(entry.path().string())};
    for (const FrameDigest& digest : FrameDigests(entry.path().string()))
      (digest.stream == 0 ? file.pictures : file.sound).push_back(digest.hash);
    files.push_back(file);
  }
  return files;
}

struct CardScore {
  int clips = 0;
  int whole = 0;       // held by exactly one file, with every recoverable frame and sound packet, in order
  int files = 0;
  int unplayable = 0;  // files ffmpeg complains about
  std::vector<std::string> problems;
};

// intraOnly[i]: whether clip i's pictures all decode on their own (MJPEG).
inline CardScore ScoreCard(const DashcamCard& card, const std::vector<bool>& intraOnly,
                           const std::vector<Recovered>& files) {
  CardScore score;
  score.clips = static_cast<int>(card.clips.size());
  score.files = static_cast<int>(files.size());
  std::map<std::string, int> owner;  // which clip each recovered file holds
  for (std::size_t i = 0; i < card.clips.size(); ++i) {
    const PlacedClip& placed = card.clips[i];
    const Expected expected = Recoverable(placed, intraOnly[i], score.problems);
    const std::set<std::string> own(expected.pictures.begin(), expected.pictures.end());
    std::vector<const Recovered*> holders;
    for (const Recovered& file : files) {
      if (std::none_of(file.pictures.begin(), file.pictures.end(), [&](const std::string& hash) { return own.count(hash); }))
        continue;
      holders.push_back(&file);
      if (owner.count(file.name)) score.problems.push_back(file.name + " holds frames of two clips");
      owner[file.name] = static_cast<int>(i);
    }
    if (holders.size() != 1) {
      score.problems.push_back(placed.nameOnCard + " is held by " + std::to_string(holders.size()) + " files");
      continue;
    }
    const Recovered& file = *holders[0];
    const bool pictures = file.pictures == expected.pictures;
    const bool sound = file.sound == expected.sound && !expected.sound.empty();
    if (!pictures)
      score.problems.push_back(placed.nameOnCard + " in " + file.name + ": " + std::to_string(file.pictures.size()) +
                               " pictures where " + std::to_string(expected.pictures.size()) + " survive");
    if (!sound)
      score.problems.push_back(placed.nameOnCard + " in " + file.name + ": " + std::to_string(file.sound.size()) +
                               " sound packets where " + std::to_string(expected.sound.size()) + " survive");
    score.whole += pictures && sound;
  }
  for (const Recovered& file : files) {
    if (!file.complaints.empty()) {
      ++score.unplayable;
      score.problems.push_back(file.name + " does not play: " + file.complaints.substr(0, 200));
    }
    if (!owner.count(file.name)) score.problems.push_back(file.name + " holds no clip's pictures");
  }
  return score;
}

}  // namespace frambit::test
