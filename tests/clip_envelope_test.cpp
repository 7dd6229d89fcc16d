// A clip's own RIFF header in front of its run and its own idx1 behind it,
// found among the scan's RIFF and idx1 hits; the parts of a recording over
// 1 GiB walked to its end.

#include "engine/finding/clip_envelope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/little_endian.h"
#include "tests/support/camera_avi.h"
#include "tests/support/chunk_builder.h"
#include "tests/support/smart_hits.h"

namespace frambit {
namespace {

using test::AppendText;
using test::ByteVector;

ByteVector Chunk(const std::string& id, const ByteVector& data) {
  ByteVector bytes;
  AppendText(bytes, id);
  AppendLittleEndian<4>(bytes, data.size());
  bytes.insert(bytes.end(), data.begin(), data.end());
  return bytes;
}

ByteVector List(const std::string& type, const std::vector<ByteVector>& contents) {
  ByteVector data;
  AppendText(data, type);
  for (const ByteVector& part : contents) data.insert(data.end(), part.begin(), part.end());
  return Chunk("LIST", data);
}

ByteVector Strl(const std::string& type) {
  ByteVector strh;
  AppendText(strh, type);
  strh.resize(56);
  return List("strl", {Chunk("strh", strh), Chunk("strf", ByteVector(40))});
}

// RIFF AVI with a header list of the streams given and an empty movie
// list whose size says moviBytes: the bytes through "movi".
ByteVector Header(const std::vector<std::string>& streams, std::uint32_t riffBytes, std::uint32_t moviBytes) {
  std::vector<ByteVector> hdrl{Chunk("avih", ByteVector(56))};
  for (const std::string& type : streams) hdrl.push_back(Strl(type));
  ByteVector header;
  AppendText(header, "RIFF");
  AppendLittleEndian<4>(header, riffBytes);
  AppendText(header, "AVI ");
  const ByteVector list = List("hdrl", hdrl);
  header.insert(header.end(), list.begin(), list.end());
  AppendText(header, "LIST");
  AppendLittleEndian<4>(header, moviBytes);
  AppendText(header, "movi");
  return header;
}

AviHeader VideoAndSound() {
  const ByteVector header = Header({"vids", "auds"}, 0, 4);
  return ParseAviHeader(header);
}

struct Found {
  ChunkRun run;
  ClipEnvelope clip;
};

// Builds the clip: `header` (when not empty), four chunks, `index` entries
// in an idx1 when asked, noise around it.
Found FindOn(const ByteVector& header, bool withIndex, bool moviSizeKnown = true) {
  test::ChunkBuilder target;
  target.Noise(3000);
  ByteVector head = header;
  const std::int64_t headerAt = target.Size();
  target.Raw(head);
  const std::int64_t moviTag = target.Size() - 4;
  for (int i = 0; i < 2; ++i) {
    target.Chunk("00dc", 301);
    target.Chunk("01wb", 200);
  }
  const std::int64_t moviEnd = target.Size();
  if (withIndex) {
    ByteVector entries;
    for (std::uint32_t offset : {4u, 4u + 310, 4u + 310 + 208, 4u + 310 + 208 + 310})
      for (std::uint32_t value : {FourCc(offset == 4 || offset == 522 ? "00dc" : "01wb"), 0x10u, offset, 0u})
        AppendLittleEndian<4>(entries, value);
    target.Raw(Chunk("idx1", entries));
  }
  target.Noise(500);
  ByteVector bytes = target.Bytes();
  if (!header.empty()) {
    // The RIFF and movie list sizes as the camera finished them, or left them.
    StoreLittleEndian32(bytes.data() + headerAt + 4, static_cast<std::uint32_t>(target.Size() - 500 - headerAt - 8));
    StoreLittleEndian32(bytes.data() + moviTag - 4, moviSizeKnown ? static_cast<std::uint32_t>(moviEnd - moviTag) : 0);
  }
  const MovieChunkIds ids(VideoAndSound());
  const HitList hits = test::SmartHits(bytes, ids);
  Found found;
  FollowChains(hits, ids, {}, static_cast<std::int64_t>(bytes.size()), test::ListTypesOf(bytes),
               [&](const ChunkRun& run) { found.run = run; });
  const TargetBytes read = [&](std::int64_t offset, std::size_t length) {
    const auto end = std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(offset) + length);
    return ByteVector(bytes.begin() + offset, bytes.begin() + static_cast<std::ptrdiff_t>(end));
  };
  found.clip = FindClipEnvelope(hits, found.run, found.run, ids, static_cast<std::int64_t>(bytes.size()), read);
  return found;
}

TEST(ClipEnvelope, FindsTheClipsOwnHeaderAndIndex) {
  const ByteVector header = Header({"vids", "auds"}, 0, 0);
  const Found found = FindOn(header, true);
  ASSERT_TRUE(found.clip.HasHeader());
  EXPECT_EQ(found.clip.riffAt, 3000);
  EXPECT_EQ(found.clip.header.size(), header.size());
  ASSERT_TRUE(found.clip.layout.has_value());
  EXPECT_EQ(found.clip.layout->streams.size(), 2u);
  ASSERT_TRUE(found.clip.HasIndex());
  EXPECT_EQ(found.clip.indexAt, found.run.end);
  EXPECT_EQ(found.clip.index.size(), 4u);
  EXPECT_EQ(found.clip.indexEnd, found.clip.indexAt + 8 + 64);
  EXPECT_EQ(found.clip.firstRiffEnd, found.clip.indexEnd);
  EXPECT_EQ(found.clip.fileEnd, found.clip.firstRiffEnd);
}

TEST(ClipEnvelope, TakesOnlyWhatFitsTheRun) {
  // A header without the run's sound stream is another file's.
  EXPECT_FALSE(FindOn(Header({"vids"}, 0, 0), true).clip.HasHeader());
  // No header, no index.
  const Found bare = FindOn({}, false);
  EXPECT_FALSE(bare.clip.HasHeader());
  EXPECT_FALSE(bare.clip.HasIndex());
  // Without a header the index stands where the run ends.
  EXPECT_TRUE(FindOn({}, true).clip.HasIndex());
  // A movie list size the camera never wrote: the index is where the run ends.
  const Found unfinished = FindOn(Header({"vids", "auds"}, 0, 0), true, false);
  EXPECT_TRUE(unfinished.clip.HasHeader());
  EXPECT_TRUE(unfinished.clip.HasIndex());
}

}  // namespace
}  // namespace frambit
