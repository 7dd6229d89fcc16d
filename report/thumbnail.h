#pragma once

#include <cstddef>
#include <vector>

struct AVFrame;

namespace frambit {

inline constexpr int kThumbnailMaxWidth = 320;

// A small picture of a video, encoded as JPEG.
struct Thumbnail {
  int width = 0;
  int height = 0;
  std::vector<std::byte> jpeg;
};

// The decoded frame scaled to at most kThumbnailMaxWidth pixels wide (never
// enlarged), its shape kept. Empty (no bytes) when the frame cannot be
// scaled or encoded.
Thumbnail MakeThumbnail(const AVFrame& frame);

// The picture shown for a file that gave none: grey, crossed out.
Thumbnail PlaceholderThumbnail();

}  // namespace frambit
