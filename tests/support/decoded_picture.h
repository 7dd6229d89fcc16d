#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace frambit::test {

// A picture file (JPEG, PNG) decoded by ffmpeg into RGB pixels, so a test
// sees what a viewer would show.
struct DecodedPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // width * height * 3 bytes; empty when it did not decode

  // The spread of brightness: 0 for a picture of one flat colour.
  double BrightnessSpread() const {
    const std::size_t pixels = rgb.size() / 3;
    if (pixels == 0) return 0;
    double sum = 0, squares = 0;
    for (std::size_t i = 0; i < pixels; ++i) {
      const double luma = 0.299 * rgb[3 * i] + 0.587 * rgb[3 * i + 1] + 0.114 * rgb[3 * i + 2];
      sum += luma;
      squares += luma * luma;
    }
    const double mean = sum / static_cast<double>(pixels);
    return std::sqrt(std::max(0.0, squares / static_cast<double>(pixels) - mean * mean));
  }

  // Pixels of a strong colour, which a page of text on grey has few of.
  std::size_t ColourfulPixels() const {
    std::size_t count = 0;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
      const int high = std::max({rgb[i], rgb[i + 1], rgb[i + 2]});
      const int low = std::min({rgb[i], rgb[i + 1], rgb[i + 2]});
      if (high - low > 80) ++count;
    }
    return count;
  }
};

// rawPath is a scratch file for the decoded pixels.
inline DecodedPicture DecodePicture(const std::string& path, const std::string& rawPath) {
  DecodedPicture picture;
  const ShellRun size = RunQuietly("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" +
                                   path + "'");
  if (size.exitCode != 0 || std::sscanf(size.out.c_str(), "%d,%d", &picture.width, &picture.height) != 2) return {};
  if (RunQuietly("ffmpeg -nostdin -v error -y -i '" + path + "' -f rawvideo -pix_fmt rgb24 '" + rawPath + "'").exitCode != 0)
    return {};
  const std::vector<std::byte> bytes = ReadFile(rawPath);
  const std::size_t expected = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 3;
  if (bytes.size() != expected) return {};
  picture.rgb.resize(expected);
  std::memcpy(picture.rgb.data(), bytes.data(), expected);
  return picture;
}

}  // namespace frambit::test
