#include "engine/format/jpeg_frame.h"

#include "engine/format/byte_at.h"
#include "engine/format/jpeg_markers.h"

namespace frambit {
namespace {

// Markers that carry a length and may stand between the frame header and
// EOI: tables, restart interval, scans, application data, comments.
bool IsTableOrMiscSegment(unsigned marker) {
  return marker == jpeg::kDht || marker == 0xCC || marker == 0xDB || marker == jpeg::kDri || marker == jpeg::kSos ||
         (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;
}

// Walks the stretch marker by marker. Where it cannot tell (the stretch ends
// first), it says yes: only what is there can be wrong.
class JpegWalker {
 public:
  JpegWalker(std::span<const std::byte> bytes, bool fromStart) : bytes_(bytes), inScan_(!fromStart) {}

  // False when the stretch breaks the rules; true with ended() telling
  // whether EOI was met (and where).
  bool Walk() {
    if (!inScan_) {
      if (bytes_.size() < 2 || ByteAt(bytes_, 0) != 0xFF || ByteAt(bytes_, 1) != jpeg::kSoi) return false;
      at_ = 2;
    }
    while (at_ < bytes_.size()) {
      if (inScan_ && !SkipEntropyCodedData()) return false;
      if (at_ >= bytes_.size()) return true;
      // At a marker: 0xFF, fill bytes, its code.
      while (at_ < bytes_.size() && ByteAt(bytes_, at_) == 0xFF) ++at_;
      if (at_ >= bytes_.size()) return true;
      const unsigned marker = ByteAt(bytes_, at_++);
      if (marker == jpeg::kEoi) {
        eoiEnd_ = at_;
        return true;
      }
      const bool frameHeader = jpeg::IsFrameHeader(marker);
      if (frameHeader && seenFrameHeader_) return false;
      if (!frameHeader && !IsTableOrMiscSegment(marker)) return false;
      if (at_ + 2 > bytes_.size()) return true;
      const std::size_t length = ByteAt(bytes_, at_) << 8 | ByteAt(bytes_, at_ + 1);
      if (length < 2) return false;
      if (frameHeader) {
        seenFrameHeader_ = true;
        if (length < 8) return false;
        if (at_ + 8 <= bytes_.size()) {
          picture_.height = static_cast<std::uint16_t>(ByteAt(bytes_, at_ + 3) << 8 | ByteAt(bytes_, at_ + 4));
          picture_.width = static_cast<std::uint16_t>(ByteAt(bytes_, at_ + 5) << 8 | ByteAt(bytes_, at_ + 6));
          picture_.components = static_cast<std::uint8_t>(ByteAt(bytes_, at_ + 7));
          havePicture_ = picture_.width != 0 && picture_.components != 0;
        }
      }
      at_ += length;
      if (marker == jpeg::kSos) {
        inScan_ = true;
        nextRestart_ = -1;
      }
    }
    return true;
  }

  std::optional<std::size_t> EoiEnd() const { return eoiEnd_; }
  std::optional<JpegPicture> Picture() const { return havePicture_ ? std::optional(picture_) : std::nullopt; }

 private:
  // Steps over entropy-coded data to the next marker that is no restart
  // marker; leaves at_ on that marker's 0xFF.
  bool SkipEntropyCodedData() {
    while (at_ < bytes_.size()) {
      if (ByteAt(bytes_, at_) != 0xFF) {
        ++at_;
        continue;
      }
      if (at_ + 1 >= bytes_.size()) {
        at_ = bytes_.size();
        return true;
      }
      const unsigned next = ByteAt(bytes_, at_ + 1);
      if (next == 0x00) {
        at_ += 2;
      } else if (next >= jpeg::kFirstRst && next <= jpeg::kLastRst) {
        const int number = static_cast<int>(next - jpeg::kFirstRst);
        if (nextRestart_ >= 0 && number != nextRestart_) return false;
        nextRestart_ = (number + 1) % 8;
        at_ += 2;
      } else {
        inScan_ = false;
        return true;
      }
    }
    return true;
  }

  std::span<const std::byte> bytes_;
  std::size_t at_ = 0;
  bool inScan_;
  int nextRestart_ = -1;  // unknown until the first restart marker
  bool seenFrameHeader_ = false;
  bool havePicture_ = false;
  JpegPicture picture_;
  std::optional<std::size_t> eoiEnd_;
};

}  // namespace

std::optional<JpegPicture> ReadJpegPicture(std::span<const std::byte> start) {
  JpegWalker walker(start, true);
  if (!walker.Walk()) return std::nullopt;
  return walker.Picture();
}

bool JpegStretchFits(std::span<const std::byte> bytes, bool fromStart, bool toEnd) {
  JpegWalker walker(bytes, fromStart);
  if (!walker.Walk()) return false;
  if (!walker.EoiEnd()) return !toEnd;
  // EOI ends the frame: what follows in the stretch is padding, and a
  // stretch that must go on past it is no part of this frame.
  if (!toEnd) return false;
  for (std::size_t i = *walker.EoiEnd(); i < bytes.size(); ++i)
    if (bytes[i] != std::byte{0}) return false;
  return true;
}

bool JpegFitsSlot(std::span<const std::byte> slot) {
  JpegWalker walker(slot, true);
  return walker.Walk() && walker.EoiEnd().has_value();
}

}  // namespace frambit
