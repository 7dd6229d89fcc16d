#pragma once

// A dash-cam card made at test time: a FAT32 image written by mtools, on
// which clips lie as a card in use leaves them: intact, deleted, deleted and
// partly covered by a later file, or fragmented into the holes that deleted
// files left behind. The builder records where every clip's bytes lie on the
// image and which of them later files destroyed, so a test knows what a
// recovery can give back.
//
// Needs mtools (mformat, mcopy, mdel, mshowfat). Clusters are small by
// default (512 bytes): FAT32 needs at least 65,525 of them, and the image
// stays a sparse file of about 40 MiB.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/byte_range.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace frambit::test {

enum class ClipState {
  Intact,             // a file of the card
  Deleted,            // deleted: its clusters are free, its bytes still there
  Overwritten,        // deleted, then a later file written over its first clusters
  Fragmented,         // written into the holes that deleted fillers left, and kept
  FragmentedDeleted,  // the same, then deleted
};

// A clip to put on the card: a file as the camera wrote it.
struct CardClip {
  std::string file;
  ClipState state = ClipState::Intact;
  // Fragmented states: how many pieces the clip is cut into (at least 2).
  int pieces = 2;
  // Overwritten: how many bytes the later file has (it covers the clip's
  // first clusters, a whole cluster at least).
  std::int64_t overwrittenBytes = 0;
  // Fragmented states: the sizes in clusters of the holes the clip is
  // written into, so that a test knows where the cuts fall; when empty,
  // pieces - 1 holes of about the same size.
  std::vector<std::int64_t> holeClusters;
};

// Where a clip ended up.
struct PlacedClip {
  CardClip clip;
  std::string nameOnCard;
  // The image bytes that held the clip's bytes when it was written, in the
  // clip's order; one range per piece.
  std::vector<ByteRange> extents;
  // Ranges of the clip's own bytes (offsets in the clip file) that a later
  // file overwrote.
  std::vector<ByteRange> lost;

  // Whether the clip's bytes [from, to) are all still on the card.
  bool Survives(std::int64_t from, std::int64_t to) const {
    return std::none_of(lost.begin(), lost.end(),
                        [&](const ByteRange& range) { return range.offsetBytes < to && range.EndBytes() > from; });
  }
  // The image offset of the clip's byte at `at`.
  std::int64_t ImageOffset(std::int64_t at) const {
    for (const ByteRange& extent : extents) {
      if (at < extent.lengthBytes) return extent.offsetBytes + at;
      at -= extent.lengthBytes;
    }
    return -1;
  }
};

struct DashcamCard {
  std::string image;
  std::int64_t clusterBytes = 0;
  std::int64_t firstClusterOffset = 0;  // where cluster 2, the first of the data area, begins
  std::vector<PlacedClip> clips;        // in the order they were given
};

struct CardOptions {
  std::uint32_t sectorsPerCluster = 1;  // of 512 bytes
  std::uint32_t seed = 20261212;        // of the fillers' and later files' bytes
};

// Writes the clips onto a fresh FAT32 image at `image`, in the order given,
// each on the free space behind the ones before it, except that a fragmented
// clip is written into the holes left by fillers deleted every other one and
// a later file goes over an overwritten clip's first clusters. Throws
// std::runtime_error with the tool's complaint when mtools fails.
inline DashcamCard WriteDashcamCard(const std::string& image, const std::vector<CardClip>& clips,
                                    const CardOptions& options = {});

namespace card_detail {

inline std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

inline void Run(const std::string& command) {
  int code = 0;
  const std::string out = Shell("MTOOLS_SKIP_CHECK=1 " + command, &code);
  if (code != 0) throw std::runtime_error(command + ": " + out);
}

inline std::uint32_t Le(const std::vector<char>& bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

// The FAT cluster runs of one file as mshowfat lists them: "<3-61> <258-335>".
struct ClusterRun {
  std::int64_t first;
  std::int64_t last;
};

class CardWriter {
 public:
  CardWriter(std::string image, const CardOptions& options) : image_(std::move(image)), random_(options.seed) {
    // Enough clusters for FAT32, and room for a few MiB of clips.
    const std::int64_t sectors = 66000 * std::int64_t{options.sectorsPerCluster} + 16384;
    std::filesystem::remove(image_);
    std::ofstream(image_, std::ios::binary).close();
    std::filesystem::resize_file(image_, static_cast<std::uintmax_t>(sectors * 512));
    Run("mformat -i " + Quoted(image_) + " -F -c " + std::to_string(options.sectorsPerCluster) + " ::");
    std::ifstream in(image_, std::ios::binary);
    std::vector<char> boot(512);
    in.read(boot.data(), 512);
    const std::int64_t bytesPerSector = Le(boot, 11, 2);
    clusterBytes_ = bytesPerSector * static_cast<std::uint8_t>(boot[13]);
    const std::int64_t reserved = Le(boot, 14, 2);
    const std::int64_t fats = static_cast<std::uint8_t>(boot[16]);
    const std::int64_t fatSectors = Le(boot, 36, 4);
    firstClusterOffset_ = (reserved + fats * fatSectors) * bytesPerSector;
    fsInfoOffset_ = Le(boot, 48, 2) * bytesPerSector;
  }

  std::int64_t ClusterBytes() const { return clusterBytes_; }
  std::int64_t FirstClusterOffset() const { return firstClusterOffset_; }

  // Copies a host file onto the card and returns its cluster runs.
  std::vector<ClusterRun> Copy(const std::string& hostFile, const std::string& name) {
    Run("mcopy -i " + Quoted(image_) + " " + Quoted(hostFile) + " " + Quoted("::" + name));
    std::vector<ClusterRun> runs = Clusters(name);
    for (const ClusterRun& run : runs) highest_ = std::max(highest_, run.last);
    return runs;
  }

  // A file of random bytes, as photos or other recordings are to a carver.
  std::vector<ClusterRun> CopyRandom(std::int64_t bytes, const std::string& name, const std::string& folder) {
    std::vector<char> data(static_cast<std::size_t>(bytes));
    for (char& c : data) c = static_cast<char>(random_());
    const std::string host = folder + "/" + name;
    std::ofstream(host, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    return Copy(host, name);
  }

  void Delete(const std::string& name) { Run("mdel -i " + Quoted(image_) + " " + Quoted("::" + name)); }

  // The next file is placed from cluster `first` on, first fit: mtools
  // searches the free clusters from the one after the FSInfo hint.
  void AllocateFrom(std::int64_t first) { SetHint(static_cast<std::uint32_t>(first - 1)); }
  // The next file goes behind everything written so far.
  void AllocateBehindAll() { SetHint(static_cast<std::uint32_t>(highest_)); }

  std::int64_t NextFreeCluster() const { return highest_ + 1; }

  std::vector<ByteRange> Extents(const std::vector<ClusterRun>& runs, std::int64_t fileBytes) const {
    std::vector<ByteRange> extents;
    for (const ClusterRun& run : runs) {
      const std::int64_t length = std::min((run.last - run.first + 1) * clusterBytes_, fileBytes);
      extents.push_back({firstClusterOffset_ + (run.first - 2) * clusterBytes_, length});
      fileBytes -= length;
    }
    return extents;
  }

 private:
  std::vector<ClusterRun> Clusters(const std::string& name) {
    int code = 0;
    const std::string out = Shell("MTOOLS_SKIP_CHECK=1 mshowfat -i " + Quoted(image_) + " " + Quoted("::" + name), &code);
    if (code != 0) throw std::runtime_error("mshowfat: " + out);
    std::vector<ClusterRun> runs;
    for (std::size_t at = out.find('<'); at != std::string::npos; at = out.find('<', at + 1)) {
      std::istringstream range(out.substr(at + 1));
      ClusterRun run{};
      char dash = 0;
      range >> run.first;
      if (range.peek() == '-') {
        range >> dash >> run.last;
      } else {
        run.last = run.first;
      }
      runs.push_back(run);
    }
    if (runs.empty()) throw std::runtime_error("mshowfat lists no cluster for " + name + ": " + out);
    return runs;
  }

  void SetHint(std::uint32_t cluster) {
    std::fstream card(image_, std::ios::in | std::ios::out | std::ios::binary);
    card.seekp(fsInfoOffset_ + 492);  // FSI_Nxt_Free
    const char bytes[4] = {static_cast<char>(cluster), static_cast<char>(cluster >> 8),
                           static_cast<char>(cluster >> 16), static_cast<char>(cluster >> 24)};
    card.write(bytes, 4);
  }

  std::string image_;
  std::mt19937 random_;
  std::int64_t clusterBytes_ = 0;
  std::int64_t firstClusterOffset_ = 0;
  std::int64_t fsInfoOffset_ = 0;
  std::int64_t highest_ = 2;
};

// The clip's own byte ranges that lie in the clusters of runs.
inline std::vector<ByteRange> ClipBytesIn(const std::vector<ClusterRun>& clipRuns, std::int64_t clusterBytes,
                                          const std::vector<ClusterRun>& runs) {
  std::vector<ByteRange> covered;
  std::int64_t clipOffset = 0;
  for (const ClusterRun& clip : clipRuns) {
    for (const ClusterRun& run : runs) {
      const std::int64_t first = std::max(clip.first, run.first);
      const std::int64_t last = std::min(clip.last, run.last);
      if (first <= last) covered.push_back({clipOffset + (first - clip.first) * clusterBytes, (last - first + 1) * clusterBytes});
    }
    clipOffset += (clip.last - clip.first + 1) * clusterBytes;
  }
  return covered;
}

}  // namespace card_detail

inline DashcamCard WriteDashcamCard(const std::string& image, const std::vector<CardClip>& clips,
                                    const CardOptions& options) {
  using card_detail::ClusterRun;
  const TempDir scratch;
  card_detail::CardWriter card(image, options);
  DashcamCard result{image, card.ClusterBytes(), card.FirstClusterOffset(), {}};
  int fileNumber = 0;
  const auto nextName = [&](const std::string& stem) { return stem + std::to_string(++fileNumber) + ".DAT"; };
  for (const CardClip& clip : clips) {
    const auto clipBytes = static_cast<std::int64_t>(std::filesystem::file_size(clip.file));
    PlacedClip placed{clip, "CLIP" + std::to_string(result.clips.size() + 1) + ".AVI", {}, {}};
    std::vector<ClusterRun> runs;
    if (clip.state == ClipState::Fragmented || clip.state == ClipState::FragmentedDeleted) {
      // Fillers in pairs: the first of each pair is deleted and leaves a hole,
      // the second stays. The holes hold the clip but for its last piece,
      // and their sizes differ, so the cuts fall at different offsets of
      // the clip's chunks.
      const std::int64_t clusters = (clipBytes + card.ClusterBytes() - 1) / card.ClusterBytes();
      std::vector<std::int64_t> holes = clip.holeClusters;
      if (holes.empty()) {
        const std::int64_t about = std::max<std::int64_t>(1, clusters / clip.pieces);
        for (int i = 0; i < std::max(1, clip.pieces - 1); ++i) holes.push_back(std::max<std::int64_t>(1, about + (i % 3) - 1));
      }
      for (const std::int64_t hole : holes)
        if (hole <= 0) throw std::runtime_error("a hole of no cluster");
      card.AllocateBehindAll();
      const std::int64_t from = card.NextFreeCluster();
      std::vector<std::string> holeFillers;
      for (std::size_t i = 0; i < holes.size(); ++i) {
        holeFillers.push_back(nextName("HOLE"));
        card.CopyRandom(holes[i] * card.ClusterBytes(), holeFillers.back(), scratch.Path().string());
        card.CopyRandom(static_cast<std::int64_t>(2 + i % 2) * card.ClusterBytes() - 100, nextName("KEEP"), scratch.Path().string());
      }
      for (const std::string& name : holeFillers) card.Delete(name);
      card.AllocateFrom(from);
      runs = card.Copy(clip.file, placed.nameOnCard);
      card.AllocateBehindAll();
      if (clip.state == ClipState::FragmentedDeleted) card.Delete(placed.nameOnCard);
    } else {
      card.AllocateBehindAll();
      runs = card.Copy(clip.file, placed.nameOnCard);
      if (clip.state != ClipState::Intact) card.Delete(placed.nameOnCard);
      if (clip.state == ClipState::Overwritten) {
        // Whole clusters, so that no byte of the clip survives in the slack
        // behind the later file's end.
        const std::int64_t clusters = std::max<std::int64_t>(1, (clip.overwrittenBytes + card.ClusterBytes() - 1) / card.ClusterBytes());
        card.AllocateFrom(runs.front().first);
        const std::vector<ClusterRun> later =
            card.CopyRandom(clusters * card.ClusterBytes(), nextName("LATER"), scratch.Path().string());
        placed.lost = card_detail::ClipBytesIn(runs, card.ClusterBytes(), later);
        card.AllocateBehindAll();
      }
    }
    placed.extents = card.Extents(runs, clipBytes);
    result.clips.push_back(placed);
  }
  return result;
}

}  // namespace frambit::test
