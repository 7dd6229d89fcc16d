#pragma once

// The JPEG markers the frame walker and the scan decoder both know: the
// second byte of FF xx.

namespace frambit::jpeg {

inline constexpr unsigned kSoi = 0xD8;
inline constexpr unsigned kEoi = 0xD9;
inline constexpr unsigned kSos = 0xDA;
inline constexpr unsigned kDht = 0xC4;
inline constexpr unsigned kDri = 0xDD;
inline constexpr unsigned kFirstRst = 0xD0;
inline constexpr unsigned kLastRst = 0xD7;

// SOF0..SOF15 but DHT (C4), JPG (C8) and DAC (CC), which share the range.
inline bool IsFrameHeader(unsigned marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != kDht && marker != 0xC8 && marker != 0xCC;
}

}  // namespace frambit::jpeg
