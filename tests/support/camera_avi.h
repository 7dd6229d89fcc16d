#pragma once

// Rewrites an AVI that ffmpeg made into one as real cameras write it: chunk
// headers that declare a made-up fixed size while each chunk fills a slot,
// stale bytes behind the pictures, frames dropped and kept in step with the
// sound only by the index, cluster padding full of old chunk headers.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "engine/little_endian.h"

namespace frambit::test {

using ByteVector = std::vector<std::byte>;

inline void AppendText(ByteVector& bytes, const std::string& text) {
  for (char c : text) bytes.push_back(std::byte{static_cast<std::uint8_t>(c)});
}

inline std::string FourCcText(const std::byte* at) { return {reinterpret_cast<const char*>(at), 4}; }

// One chunk of a movie list and its idx1 flags.
struct MovieChunkData {
  std::string id;
  ByteVector data;
  std::uint32_t indexFlags = 0;
};

// An AVI taken apart: the bytes from RIFF through "movi", and the chunks of
// the movie list in order (JUNK and ix## left out).
struct AviParts {
  ByteVector header;
  std::vector<MovieChunkData> chunks;
};

// Top-level RIFF chunks in bytes[from, to): offset of the identifier and the size field.
inline std::vector<std::pair<std::size_t, std::uint32_t>> RiffChunksIn(std::span<const std::byte> bytes,
                                                                     std::size_t from, std::size_t to) {
  std::vector<std::pair<std::size_t, std::uint32_t>> chunks;
  for (std::size_t at = from; at + 8 <= to;) {
    const std::uint32_t size = LoadLittleEndian32(bytes.data() + at + 4);
    chunks.emplace_back(at, size);
    at += 8 + std::size_t{size} + (size & 1);
  }
  return chunks;
}

inline AviParts TakeApart(const ByteVector& avi) {
  AviParts parts;
  std::size_t moviData = 0;
  std::size_t moviEnd = 0;
  std::size_t idx1At = 0;
  std::uint32_t idx1Size = 0;
  for (const auto& [at, size] : RiffChunksIn(avi, 12, avi.size())) {
    const std::string id = FourCcText(avi.data() + at);
    if (id == "LIST" && FourCcText(avi.data() + at + 8) == "movi") {
      moviData = at + 12;
      moviEnd = at + 8 + size;
    } else if (id == "idx1") {
      idx1At = at + 8;
      idx1Size = size;
    }
  }
  parts.header.assign(avi.begin(), avi.begin() + static_cast<std::ptrdiff_t>(moviData));
  for (const auto& [at, size] : RiffChunksIn(avi, moviData, moviEnd)) {
    const std::string id = FourCcText(avi.data() + at);
    if (id == "JUNK" || id.starts_with("ix")) continue;
    const auto data = avi.begin() + static_cast<std::ptrdiff_t>(at + 8);
    parts.chunks.push_back({id, ByteVector(data, data + size), 0});
  }
  for (std::size_t e = 0; e < idx1Size / 16 && e < parts.chunks.size(); ++e)
    parts.chunks[e].indexFlags = LoadLittleEndian32(avi.data() + idx1At + 16 * e + 4);
  return parts;
}

// How a camera lays its recording into the file.
struct CameraStyle {
  std::uint32_t videoSizeField = 0;  // written into every video chunk header; 0: the true size
  std::uint32_t audioSizeField = 0;  // the same for sound chunks
  std::uint32_t videoSlotBytes = 0;  // a video chunk fills whole slots of this size, stale bytes behind its data
  std::uint32_t audioAlignBytes = 0;  // a sound chunk is padded to this boundary
  std::uint32_t firstChunkAlign = 0;  // the first chunk stands at a multiple of this in the file
  std::uint32_t clusterBytes = 0;     // the movie list ends with JUNK up to this boundary, holding old headers
  // Frames the camera did not keep up with, by their number from 0.
  std::function<bool(int)> dropped;
  enum class DropMark {
    RepeatedEntry,  // idx1 lists the previous frame again
    EmptyEntry,     // idx1 lists an entry of size 0
    EmptyChunk,     // a 0-byte chunk in the movie list, and its entry
  } dropMark = DropMark::RepeatedEntry;
  std::uint32_t staleSeed = 1;
};

// Where a chunk of the camera's file stands.
struct PlacedChunk {
  std::string id;
  std::size_t offset;     // of its header in the file
  std::uint32_t dataBytes;  // what the picture or the sound really takes
  std::uint32_t slotBytes;  // from its header to the next chunk
};

struct CameraFile {
  ByteVector bytes;
  std::vector<PlacedChunk> chunks;
  std::size_t moviAt = 0;  // of the "movi" tag, which idx1 offsets count from
  std::size_t moviEnd = 0;
  int frames = 0;          // the video stream's length: pictures kept and dropped
};

// Bytes as a camera's buffers leave them behind a picture: noise with
// chunk identifiers and whole old chunk headers at odd places.
inline void AppendStale(ByteVector& out, std::size_t count, std::mt19937& random) {
  const std::size_t end = out.size() + count;
  while (out.size() < end) {
    const std::size_t left = end - out.size();
    const unsigned pick = random() % 4096;
    if (pick == 0 && left >= 8) {
      AppendText(out, random() % 2 ? "00dc" : "01wb");
      AppendLittleEndian<4>(out, random() % 40000);
    } else if (pick == 1 && left >= 4) {
      AppendText(out, random() % 2 ? "00dc" : "01wb");
    } else {
      out.push_back(std::byte{static_cast<std::uint8_t>(random())});
    }
  }
}

inline std::uint32_t RoundUp(std::uint64_t value, std::uint32_t unit) {
  return static_cast<std::uint32_t>(unit == 0 ? value : (value + unit - 1) / unit * unit);
}

inline CameraFile WriteAsCamera(const AviParts& parts, const CameraStyle& style) {
  CameraFile file;
  ByteVector& out = file.bytes;
  std::mt19937 random(style.staleSeed);
  out.assign(parts.header.begin(), parts.header.end() - 12);  // without "LIST size movi"
  if (style.firstChunkAlign != 0) {
    std::size_t junk = (style.firstChunkAlign - (out.size() + 8 + 12) % style.firstChunkAlign) % style.firstChunkAlign;
    AppendText(out, "JUNK");
    AppendLittleEndian<4>(out, junk);
    out.resize(out.size() + junk);
  }
  const std::size_t listAt = out.size();
  AppendText(out, "LIST");
  AppendLittleEndian<4>(out, 0);
  AppendText(out, "movi");
  file.moviAt = listAt + 8;
  const std::size_t firstChunk = out.size();

  struct Entry {
    std::string id;
    std::uint32_t flags, offset, size;
  };
  std::vector<Entry> index;
  std::optional<Entry> lastVideo;  // the last picture kept
  int frame = 0;
  for (const MovieChunkData& chunk : parts.chunks) {
    const bool video = chunk.id.ends_with("dc") || chunk.id.ends_with("db");
    if (video && style.dropped && style.dropped(frame)) {
      ++frame;
      const std::uint32_t here = static_cast<std::uint32_t>(out.size() - file.moviAt);
      if (style.dropMark == CameraStyle::DropMark::RepeatedEntry && lastVideo) {
        index.push_back(*lastVideo);
      } else if (style.dropMark == CameraStyle::DropMark::EmptyEntry) {
        index.push_back({chunk.id, 0, lastVideo ? lastVideo->offset : here, 0});
      } else if (style.dropMark == CameraStyle::DropMark::EmptyChunk) {
        const std::size_t at = out.size();
        AppendText(out, chunk.id);
        AppendLittleEndian<4>(out, 0);
        // In a slot layout the empty chunk takes a step of the grid too.
        if (style.audioAlignBytes != 0) out.resize(firstChunk + RoundUp(out.size() - firstChunk, style.audioAlignBytes));
        file.chunks.push_back({chunk.id, at, 0, static_cast<std::uint32_t>(out.size() - at)});
        index.push_back({chunk.id, 0, here, 0});
      }
      continue;
    }
    frame += video;
    const auto size = static_cast<std::uint32_t>(chunk.data.size());
    const std::size_t at = out.size();
    const std::uint32_t sizeField = video ? style.videoSizeField : style.audioSizeField;
    AppendText(out, chunk.id);
    AppendLittleEndian<4>(out, sizeField != 0 ? sizeField : size);
    out.insert(out.end(), chunk.data.begin(), chunk.data.end());
    if (size % 2 == 1) out.push_back(std::byte{0});
    std::uint32_t slot = static_cast<std::uint32_t>(out.size() - at);
    if (video && style.videoSlotBytes != 0) {
      slot = RoundUp(slot, style.videoSlotBytes);
      AppendStale(out, at + slot - out.size(), random);
    } else if (!video && style.audioAlignBytes != 0) {
      const std::size_t end = firstChunk + RoundUp(out.size() - firstChunk, style.audioAlignBytes);
      out.resize(end);
      slot = static_cast<std::uint32_t>(end - at);
    }
    file.chunks.push_back({chunk.id, at, size, slot});
    // A camera whose slots hide the sizes tells them in idx1: the slot less its header.
    const std::uint32_t indexed = video && style.videoSlotBytes != 0 ? slot - 8 : size;
    index.push_back({chunk.id, chunk.indexFlags, static_cast<std::uint32_t>(at - file.moviAt), indexed});
    if (video) lastVideo = index.back();
  }
  file.frames = frame;
  if (style.clusterBytes != 0) {
    // JUNK to the cluster's end, full of what an older recording left there.
    const std::size_t junkAt = out.size();
    const std::size_t end = RoundUp(junkAt + 8 + 64, style.clusterBytes);
    AppendText(out, "JUNK");
    AppendLittleEndian<4>(out, end - junkAt - 8);
    for (int k = 0; k < 3 && out.size() + 8 + 300 <= end; ++k) {
      AppendText(out, k % 2 ? "01wb" : "00dc");
      AppendLittleEndian<4>(out, 292);
      AppendStale(out, 292, random);
    }
    AppendStale(out, end - out.size(), random);
  }
  file.moviEnd = out.size();
  StoreLittleEndian32(out.data() + listAt + 4, static_cast<std::uint32_t>(out.size() - listAt - 8));
  AppendText(out, "idx1");
  AppendLittleEndian<4>(out, 16 * index.size());
  for (const Entry& entry : index) {
    AppendText(out, entry.id);
    AppendLittleEndian<4>(out, entry.flags);
    AppendLittleEndian<4>(out, entry.offset);
    AppendLittleEndian<4>(out, entry.size);
  }
  StoreLittleEndian32(out.data() + 4, static_cast<std::uint32_t>(out.size() - 8));
  return file;
}

// A recording made by hand: RIFF AVI with an empty hdrl around ten
// pictures of 20-odd KB, each behind a sound chunk of 1600 bytes (2100 for
// every third, so that only the 512-byte steps of a slot layout align them).
inline AviParts HandmadeRecording() {
  AviParts parts;
  AppendText(parts.header, "RIFF");
  AppendLittleEndian<4>(parts.header, 0);
  AppendText(parts.header, "AVI LIST");
  AppendLittleEndian<4>(parts.header, 4);
  AppendText(parts.header, "hdrlLIST");
  AppendLittleEndian<4>(parts.header, 4);
  AppendText(parts.header, "movi");
  for (std::uint32_t i = 0; i < 10; ++i) {
    parts.chunks.push_back({"01wb", ByteVector(i % 3 ? 1600 : 2100, std::byte{0x11}), 0x10});
    parts.chunks.push_back({"00dc", ByteVector(20000 + 37 * i, std::byte{0x22}), 0x10});
  }
  return parts;
}

// The cheap chipsets' layout: 153600 declared for every picture, 64000 for
// every sound chunk, pictures in 32 KiB slots, sound padded to 512 bytes,
// the movie list padded with JUNK to a 32 KiB cluster.
inline CameraStyle SlotStyle(std::uint32_t staleSeed = 1) {
  CameraStyle style;
  style.videoSizeField = 153600;
  style.audioSizeField = 64000;
  style.videoSlotBytes = 32768;
  style.audioAlignBytes = 512;
  style.firstChunkAlign = 512;
  style.clusterBytes = 32768;
  style.staleSeed = staleSeed;
  return style;
}

}  // namespace frambit::test
