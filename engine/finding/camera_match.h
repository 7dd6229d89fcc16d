#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/finding/chunk_chain.h"
#include "engine/finding/target_bytes.h"
#include "engine/format/avi_header.h"
#include "engine/format/key_frame.h"
#include "engine/format/movie_layout.h"
#include "engine/format/stream_fingerprint.h"

namespace frambit {

// One sample's camera: the header its files get, and what its chunks look
// like, stream by stream.
struct Camera {
  std::string sampleName;         // the sample's file name, for messages
  std::vector<std::byte> header;  // through "movi"
  AviHeader layout;
  MovieChunkIds ids;
  // By stream number; empty where the stream is not video, or sound.
  std::vector<std::optional<VideoFingerprint>> video;
  std::vector<std::optional<AudioFingerprint>> audio;
  std::vector<FrameCoding> codings;
  MovieLayout movie;  // how it lays out its chunks
};

// How many bytes of a frame's start tell its camera.
inline constexpr std::size_t kFrameFactsBytes = 4096;

// Learns a camera from a sample: its header (throws UserError with the
// reason when the header list cannot be parsed) and the first bytes of its
// movie list, those after "movi".
Camera LearnCamera(std::string sampleName, std::vector<std::byte> header, std::span<const std::byte> movie);

// What a run was, told for one that fits no camera: its first frame's
// codec and size, how many chunks and bytes, and where.
struct RunDescription {
  FrameFacts firstFrame;
  std::size_t chunkCount = 0;
  std::int64_t start = 0;
  std::int64_t end = 0;
};

// The first camera whose files the run can come from: every chunk one of
// the camera's streams, each stream's first frame of its bitstream, size
// and profile, its sound chunks whole blocks of the camera's usual size.
// nullopt when none fits.
std::optional<std::size_t> MatchCamera(std::span<const Camera> cameras, const ChunkRun& run, const TargetBytes& read);

RunDescription DescribeRun(const ChunkRun& run, const TargetBytes& read);

}  // namespace frambit
