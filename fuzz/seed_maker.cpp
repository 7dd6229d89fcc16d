// frambit-fuzz-seeds: writes seed inputs for the fuzz targets (make-seeds.sh
// drives it; the seeds it made are kept in corpus/).
//
//   frambit-fuzz-seeds image IMAGE OUT   the sectors of a disk or volume image that reading its
//                                        allocation map touches, as a medium input
//   frambit-fuzz-seeds file FILE OUT     a whole file as a medium input
//   frambit-fuzz-seeds chains FOLDER     hit lists for the chain follower
//
// A medium input keeps only sectors that are not all zeros; what it leaves
// out reads as zeros, as on the image.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "platform/volume_bitmap.h"

namespace {

using frambit::fuzz::SparseImage;
namespace platform = frambit::platform;

constexpr std::int64_t kSectorBytes = SparseImage::kSectorBytes;
constexpr std::int64_t kPieceSectors = 64;

// Passes reads on and notes which sectors they touched.
class RecordingStream final : public platform::InputStream {
 public:
  RecordingStream(platform::InputStream& inner, std::set<std::int64_t>& sectors) : inner_(inner), sectors_(sectors) {}
  std::int64_t Size() override { return inner_.Size(); }
  platform::ReadOutcome ReadAt(std::int64_t offset, std::span<std::byte> out) override {
    const platform::ReadOutcome got = inner_.ReadAt(offset, out);
    for (std::int64_t sector = offset / kSectorBytes;
         got.bytesRead > 0 && sector <= (offset + static_cast<std::int64_t>(got.bytesRead) - 1) / kSectorBytes; ++sector)
      sectors_.insert(sector);
    return got;
  }

 private:
  platform::InputStream& inner_;
  std::set<std::int64_t>& sectors_;
};

void Write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The medium input holding the given sectors of stream, those with a byte
// other than zero, in pieces of consecutive sectors.
std::vector<std::uint8_t> MediumInput(platform::InputStream& stream, const std::set<std::int64_t>& sectors) {
  std::vector<SparseImage::Piece> pieces;
  std::int64_t last = -2;
  for (const std::int64_t sector : sectors) {
    std::vector<std::uint8_t> bytes(kSectorBytes);
    const auto got = stream.ReadAt(sector * kSectorBytes, std::as_writable_bytes(std::span(bytes)));
    bytes.resize(got.bytesRead);
    if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; })) continue;
    if (sector == last + 1 && static_cast<std::int64_t>(pieces.back().bytes.size()) < kPieceSectors * kSectorBytes) {
      pieces.back().bytes.insert(pieces.back().bytes.end(), bytes.begin(), bytes.end());
    } else {
      pieces.push_back({sector * kSectorBytes, bytes});
    }
    last = sector;
  }
  return SparseImage::Encode(stream.Size(), pieces);
}

// The map of the image, walked as a free-space session walks it.
int ImageSeed(const std::string& image, const std::string& out) {
  const auto file = platform::OpenInput(image);
  std::set<std::int64_t> sectors;
  auto bitmap = platform::ReadVolumeBitmap(std::make_unique<RecordingStream>(*file, sectors));
  if (!bitmap) {
    std::fprintf(stderr, "%s: no allocation map found\n", image.c_str());
    return 1;
  }
  const platform::ClusterGeometry geometry = bitmap->Geometry();
  platform::VolumeBitmapReply reply;
  for (std::int64_t start = 0; start < geometry.clusterCount; start += platform::kBitmapPieceClusters)
    if (bitmap->GetVolumeBitmap(start, reply) != platform::kStatusBufferOverflow) break;
  Write(out, MediumInput(*file, sectors));
  return 0;
}

int FileSeed(const std::string& path, const std::string& out) {
  const auto file = platform::OpenInput(path);
  std::set<std::int64_t> sectors;
  for (std::int64_t sector = 0; sector * kSectorBytes < file->Size(); ++sector) sectors.insert(sector);
  Write(out, MediumInput(*file, sectors));
  return 0;
}

// Hit lists in the chain follower's input format (see chunk_chain_fuzz.cpp).
int ChainSeeds(const std::string& folder) {
  // A sample of video (stream 0) and sound (stream 1) whose largest chunk is
  // 4096 bytes; 256 bytes of target behind the last hit.
  const std::vector<std::uint8_t> sample{1, 0b0100, 0x00, 0x10, 0x00, 0x00, 0x01, 0x00};
  const auto seed = [&](const char* name, const std::vector<std::uint8_t>& records) {
    std::vector<std::uint8_t> input = sample;
    input.insert(input.end(), records.begin(), records.end());
    Write(folder + "/" + name, input);
  };
  // kind: identifier 0 00dc, 1 00db, 2 ix00, 3 01wb, 4 ix01, 5 JUNK, 6 LIST
  // (the order of MovieChunkIds); 0x10 follows, 0x20 a pad byte later,
  // 0x40 two-byte size, 0x08 a row.
  seed("interleaved", {0x40, 0x00, 0x02, 0x10, 0x00,  // 00dc of 512 bytes (first: the gap does not count)
                       0x13, 33,                      // 01wb of 33, following
                       0x30, 200,                     // 00dc of 200, a pad byte later
                       0x56, 4, 0,                    // LIST "rec ", following
                       0x53, 0x00, 0x01,              // 01wb of 256, following
                       0x15, 16,                      // JUNK of 16, following
                       0x50, 0x00, 0x01});            // 00dc of 256, following
  seed("row", {0x18, 100, 0xFF, 0x18, 100, 0xFF});    // 512 00dc of 100, each following
  seed("claims", {0xC8, 0x10, 0x07, 0x00, 0xFF});     // 256 00dc of 2 GiB, 8 bytes apart
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "image" && argc == 4) return ImageSeed(argv[2], argv[3]);
  if (mode == "file" && argc == 4) return FileSeed(argv[2], argv[3]);
  if (mode == "chains" && argc == 3) return ChainSeeds(argv[2]);
  std::fprintf(stderr, "usage: %s image IMAGE OUT | file FILE OUT | chains FOLDER\n", argv[0]);
  return 2;
}
