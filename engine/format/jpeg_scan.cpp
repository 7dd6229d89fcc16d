/*
 * Checks whether a baseline JPEG frame's entropy-coded data decodes to exactly as many MCUs as its
 * frame header calls for, followed by EOI. JpegDecodesExactly walks the marker segments up to SOS,
 * gathering components, Huffman tables and the restart interval, and fills undefined tables 0 and
 * 1 with the standard ones. It then reads the data through EntropyBits, and DecodeBlock steps over
 * each block's coefficients without rebuilding pixels. The result is false for a frame that breaks
 * the rules, nullopt for codings not decoded here (12-bit samples, other frame headers, a scan not
 * covering every component), and true when every MCU decodes and EOI follows.
 */
#include "engine/format/jpeg_scan.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "engine/format/byte_at.h"
#include "engine/format/jpeg_markers.h"

namespace frambit {
namespace {

// A frame header with more components is rejected; dcValues holds one predictor per component.
constexpr int kMaxComponents = 4;
// Largest sum of horizontal times vertical factors accepted in a scan of several components.
constexpr int kMaxBlocksPerMcu = 10;

// A Huffman table in the canonical form JPEG stores: code counts per
// length and the symbols in code order.
class HuffmanTable {
 public:
  // False when the counts ask for more codes of a length than there are.
  bool Build(std::span<const std::uint8_t, 16> counts, std::span<const std::uint8_t> symbols) {
    symbols_.assign(symbols.begin(), symbols.end());
    int code = 0;
    int index = 0;
    // Canonical codes: a length's codes follow the previous length's, then shift left one bit.
    // Counts 0, 1, 5 give length 2 the code 00 and length 3 the codes 010 through 110.
    for (int length = 1; length <= 16; ++length) {
      const int count = counts[static_cast<std::size_t>(length - 1)];
      firstCode_[length] = code;
      firstIndex_[length] = index;
      lastCode_[length] = count > 0 ? code + count - 1 : -1;
      code += count;
      index += count;
      // More codes than the length's bits can spell: a count of 3 at length 1 gives 3 > 2.
      if (code > (1 << length)) return false;
      code <<= 1;
    }
    // The table is usable only when the symbols number exactly the counts' total.
    defined_ = index == static_cast<int>(symbols_.size());
    return defined_;
  }
  bool Defined() const { return defined_; }

  // The symbol whose code the bits spell; -1 for bits that spell none.
  template <typename NextBit>
  int Decode(NextBit nextBit) const {
    int code = 0;
    // Reads one bit per length, so a code is never longer than 16 bits.
    for (int length = 1; length <= 16; ++length) {
      const int bit = nextBit();
      // A marker (-1) ends decoding with no symbol.
      if (bit < 0) return -1;
      code = code << 1 | bit;
      // The code matches when it lies in this length's range; symbols of a length are stored
      // consecutively from firstIndex_.
      if (lastCode_[length] >= 0 && code <= lastCode_[length] && code >= firstCode_[length])
        return symbols_[static_cast<std::size_t>(firstIndex_[length] + code - firstCode_[length])];
    }
    return -1;
  }

 private:
  bool defined_ = false;
  // Indexed by code length 1 to 16; entry 0 is unused.
  std::array<int, 17> firstCode_{};
  // -1 for a length with no codes, so no code of that length matches.
  std::array<int, 17> lastCode_{};
  std::array<int, 17> firstIndex_{};
  std::vector<std::uint8_t> symbols_;
};

// The tables of the JPEG standard (Annex K.3), which MJPEG frames that
// carry no DHT segment are coded with.
constexpr std::array<std::uint8_t, 16> kDcLumaCounts{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr std::array<std::uint8_t, 16> kDcChromaCounts{0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
// One symbol list serves both DC tables.
constexpr std::array<std::uint8_t, 12> kDcSymbols{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr std::array<std::uint8_t, 16> kAcLumaCounts{0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D};
constexpr std::array<std::uint8_t, 162> kAcLumaSymbols{
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71, 0x14,
    0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52, 0xD1, 0xF0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09,
    0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A,
    0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64, 0x65,
    0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88,
    0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9,
    0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA,
    0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA,
    0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA};
constexpr std::array<std::uint8_t, 16> kAcChromaCounts{0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr std::array<std::uint8_t, 162> kAcChromaSymbols{
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22, 0x32,
    0x81, 0x08, 0x14, 0x42, 0x91, 0xA1, 0xB1, 0xC1, 0x09, 0x23, 0x33, 0x52, 0xF0, 0x15, 0x62, 0x72, 0xD1, 0x0A, 0x16,
    0x24, 0x34, 0xE1, 0x25, 0xF1, 0x17, 0x18, 0x19, 0x1A, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x35, 0x36, 0x37, 0x38, 0x39,
    0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x82, 0x83, 0x84, 0x85, 0x86,
    0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
    0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8,
    0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9,
    0xEA, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA};

// A component from the frame header: id, sampling factors 1 to 4, and the DC and AC table ids its
// scan selects.
struct Component {
  int id = 0;
  int horizontal = 1;
  int vertical = 1;
  int dcTable = 0;
  int acTable = 0;
};

// The entropy-coded data, bit by bit: stuffed zero bytes dropped, a marker
// ends it (NextBit gives -1 there).
class EntropyBits {
 public:
  // from is the first byte after the SOS segment.
  EntropyBits(std::span<const std::byte> bytes, std::size_t from) : bytes_(bytes), at_(from) {}

  int NextBit() {
    if (bitsLeft_ == 0) {
      if (at_ >= bytes_.size()) return -1;
      const unsigned byte = ByteAt(bytes_, at_);
      // FF 00 is a stuffed 0xFF byte: its bits are those of 0xFF and the 00 is skipped.
      if (byte == 0xFF) {
        // The position is not advanced, so every later call returns -1 too.
        if (at_ + 1 >= bytes_.size() || ByteAt(bytes_, at_ + 1) != 0) return -1;  // a marker
        at_ += 2;
      } else {
        ++at_;
      }
      current_ = byte;
      bitsLeft_ = 8;
    }
    --bitsLeft_;
    return static_cast<int>(current_ >> bitsLeft_ & 1u);
  }

  bool Skip(int count) {
    for (int i = 0; i < count; ++i)
      if (NextBit() < 0) return false;
    return true;
  }

  // Ends the data at a marker: the rest of the byte is padding of 1 bits,
  // fill bytes may follow, then the marker; its code, or -1.
  int Marker() {
    // The unread bits of the current byte must all be 1. Example: 3 bits left and a byte ending in
    // 111 passes; ending in 101 returns -1.
    if (bitsLeft_ > 0 && (current_ & ((1u << bitsLeft_) - 1)) != (1u << bitsLeft_) - 1) return -1;
    bitsLeft_ = 0;
    if (at_ >= bytes_.size() || ByteAt(bytes_, at_) != 0xFF) return -1;
    while (at_ < bytes_.size() && ByteAt(bytes_, at_) == 0xFF) ++at_;
    if (at_ >= bytes_.size()) return -1;
    // Advances past the code, so the next read starts after the marker.
    return static_cast<int>(ByteAt(bytes_, at_++));
  }

 private:
  std::span<const std::byte> bytes_;
  std::size_t at_;
  unsigned current_ = 0;
  int bitsLeft_ = 0;
};

// Eight-bit samples: a DC difference has at most 11 bits, an AC
// coefficient at most 10, and the DC value, the sum of the differences,
// stays within 11 bits and a sign.
constexpr int kMaxDcBits = 11;
constexpr int kMaxAcBits = 10;
// The DC value must stay within -2048..2047.
constexpr int kDcLimit = 2047;

// The value a coefficient's `count` extra bits give it.
bool Coefficient(EntropyBits& bits, int count, int& value) {
  value = 0;
  for (int i = 0; i < count; ++i) {
    const int bit = bits.NextBit();
    if (bit < 0) return false;
    value = value << 1 | bit;
  }
  // Extra bits with a leading 0 encode a negative value. Example: count 3, bits 010 = 2 < 4 gives
  // 2 - 7 = -5; bits 110 give 6. Count 0 gives 0.
  if (count > 0 && value < (1 << (count - 1))) value -= (1 << count) - 1;
  return true;
}

bool DecodeBlock(EntropyBits& bits, const HuffmanTable& dc, const HuffmanTable& ac, int& dcValue) {
  const auto next = [&bits] { return bits.NextBit(); };
  // The DC symbol is the bit count of the difference from the previous block of this component.
  const int size = dc.Decode(next);
  int difference = 0;
  if (size < 0 || size > kMaxDcBits || !Coefficient(bits, size, difference)) return false;
  // dcValue is the component's running predictor, kept by the caller across blocks.
  dcValue += difference;
  if (dcValue < -kDcLimit - 1 || dcValue > kDcLimit) return false;
  // AC coefficients 1 to 63, in zigzag order.
  for (int k = 1; k < 64;) {
    const int symbol = ac.Decode(next);
    if (symbol < 0) return false;
    const int run = symbol >> 4;
    const int bitCount = symbol & 15;
    if (bitCount == 0) {
      if (run != 15) return true;  // end of block
      // A zero bit count with run 15 stands for sixteen zero coefficients.
      k += 16;
      continue;
    }
    // A run that carries past coefficient 63 is invalid; AC values are skipped, since only their
    // bit counts matter here.
    k += run;
    if (k > 63 || bitCount > kMaxAcBits || !bits.Skip(bitCount)) return false;
    ++k;
  }
  // The block filled all 63 AC coefficients without an end-of-block symbol.
  return true;
}

}  // namespace

std::optional<bool> JpegDecodesExactly(std::span<const std::byte> frame) {
  std::array<HuffmanTable, 4> dcTables;  // by table id
  std::array<HuffmanTable, 4> acTables;
  std::vector<Component> components;
  int width = 0;
  int height = 0;
  int restartInterval = 0;
  bool frameHeader = false;
  // Every frame opens with FF D8.
  if (frame.size() < 4 || ByteAt(frame, 0) != 0xFF || ByteAt(frame, 1) != jpeg::kSoi) return false;
  std::size_t at = 2;
  // Marker segments up to the scan.
  while (true) {
    while (at < frame.size() && ByteAt(frame, at) == 0xFF) ++at;
    // Needs a marker code and two length bytes; at - 1 must be 0xFF, so a non-FF byte where a
    // marker belongs fails (at the first pass at - 1 is the SOI code).
    if (at + 3 > frame.size() || ByteAt(frame, at - 1) != 0xFF) return false;
    const unsigned marker = ByteAt(frame, at);
    const std::size_t length = ByteAt(frame, at + 1) << 8 | ByteAt(frame, at + 2);
    const std::size_t data = at + 3;
    // The length counts its own two bytes; the segment must fit in the frame.
    if (length < 2 || length - 2 > frame.size() - data) return false;
    const std::span<const std::byte> segment = frame.subspan(data, length - 2);
    if (marker == 0xC0 || marker == 0xC1) {
      // Layout: precision, height, width, component count, then id, sampling byte and quantisation
      // table per component.
      if (segment.size() < 6 || ByteAt(segment, 0) != 8) return std::nullopt;  // 12-bit samples: not decoded here
      height = static_cast<int>(ByteAt(segment, 1) << 8 | ByteAt(segment, 2));
      width = static_cast<int>(ByteAt(segment, 3) << 8 | ByteAt(segment, 4));
      const int count = static_cast<int>(ByteAt(segment, 5));
      if (count < 1 || count > kMaxComponents || segment.size() != 6 + 3 * static_cast<std::size_t>(count) ||
          width == 0 || height == 0)
        return false;
      for (int c = 0; c < count; ++c) {
        const std::size_t base = 6 + 3 * static_cast<std::size_t>(c);
        Component component;
        component.id = static_cast<int>(ByteAt(segment, base));
        component.horizontal = static_cast<int>(ByteAt(segment, base + 1) >> 4);
        component.vertical = static_cast<int>(ByteAt(segment, base + 1) & 15);
        // The sampling byte holds horizontal in its high nibble, vertical in its low one.
        if (component.horizontal < 1 || component.horizontal > 4 || component.vertical < 1 || component.vertical > 4)
          return false;
        components.push_back(component);
      }
      frameHeader = true;
    } else if (jpeg::IsFrameHeader(marker)) {
      return std::nullopt;  // progressive, lossless or arithmetic
    } else if (marker == jpeg::kDht) {
      // One DHT segment may hold several tables, each a class and id byte, sixteen counts, then
      // its symbols.
      for (std::size_t t = 0; t < segment.size();) {
        if (segment.size() - t < 17) return false;
        const unsigned tableClass = ByteAt(segment, t) >> 4;
        const unsigned id = ByteAt(segment, t) & 15;
        std::array<std::uint8_t, 16> counts{};
        std::size_t total = 0;
        for (std::size_t i = 0; i < 16; ++i) total += counts[i] = static_cast<std::uint8_t>(ByteAt(segment, t + 1 + i));
        // Class 0 is DC, 1 is AC; ids 0 to 3.
        if (tableClass > 1 || id > 3 || total > segment.size() - t - 17) return false;
        std::vector<std::uint8_t> symbols;
        for (std::size_t i = 0; i < total; ++i) symbols.push_back(static_cast<std::uint8_t>(ByteAt(segment, t + 17 + i)));
        if (!(tableClass == 0 ? dcTables : acTables)[id].Build(counts, symbols)) return false;
        t += 17 + total;
      }
    } else if (marker == jpeg::kDri) {
      // An interval of 0 leaves restart markers off.
      if (segment.size() != 2) return false;
      restartInterval = static_cast<int>(ByteAt(segment, 0) << 8 | ByteAt(segment, 1));
    } else if (marker == jpeg::kSos) {
      // Entropy-coded data begins right after the SOS segment.
      at = data + segment.size();
      if (!frameHeader || segment.empty()) return false;
      const auto count = static_cast<std::size_t>(ByteAt(segment, 0));
      // A count byte, two bytes per component, then three bytes for spectral selection and
      // approximation.
      if (count < 1 || segment.size() != 1 + 2 * count + 3) return false;
      std::vector<Component> scan;
      for (std::size_t c = 0; c < count; ++c) {
        const int id = static_cast<int>(ByteAt(segment, 1 + 2 * c));
        auto known = components.begin();
        while (known != components.end() && known->id != id) ++known;
        if (known == components.end()) return false;
        // The table choices are stored in the frame's component, so the scan's copy carries them.
        known->dcTable = static_cast<int>(ByteAt(segment, 2 + 2 * c) >> 4);
        known->acTable = static_cast<int>(ByteAt(segment, 2 + 2 * c) & 15);
        if (known->dcTable > 3 || known->acTable > 3) return false;
        scan.push_back(*known);
      }
      // One scan of every component: a baseline frame.
      if (scan.size() != components.size()) return std::nullopt;
      // The scan's order is the order blocks are coded in.
      components = scan;
      break;
    } else if (marker == jpeg::kEoi || marker == jpeg::kSoi || (marker >= jpeg::kFirstRst && marker <= jpeg::kFirstRst + 7)) {
      return false;
    }
    at = data + segment.size();
  }

  // Tables the frame does not define are the standard ones.
  const auto standard = [](HuffmanTable& table, std::span<const std::uint8_t, 16> counts,
                           std::span<const std::uint8_t> symbols) {
    // Build's result is ignored: the standard tables are constant and well formed.
    if (!table.Defined()) table.Build(counts, symbols);
  };
  standard(dcTables[0], kDcLumaCounts, kDcSymbols);
  standard(dcTables[1], kDcChromaCounts, kDcSymbols);
  standard(acTables[0], kAcLumaCounts, kAcLumaSymbols);
  standard(acTables[1], kAcChromaCounts, kAcChromaSymbols);

  int maxHorizontal = 1;
  int maxVertical = 1;
  int blocksPerMcu = 0;
  for (const Component& component : components) {
    maxHorizontal = std::max(maxHorizontal, component.horizontal);
    maxVertical = std::max(maxVertical, component.vertical);
    blocksPerMcu += component.horizontal * component.vertical;
  }
  std::int64_t mcus = 0;
  if (components.size() == 1) {
    // A scan of one component codes its blocks one by one, whatever its
    // sampling factors.
    const Component& only = components.front();
    // A scan of one component means a frame of one, so its factors equal the maxima and
    // componentWidth is width. Example: 100 by 50 gives 13 by 7 = 91 blocks.
    const int componentWidth = (width * only.horizontal + maxHorizontal - 1) / maxHorizontal;
    const int componentHeight = (height * only.vertical + maxVertical - 1) / maxVertical;
    mcus = std::int64_t{(componentWidth + 7) / 8} * ((componentHeight + 7) / 8);
    // Each such MCU is a single block.
    components.front().horizontal = 1;
    components.front().vertical = 1;
  } else {
    if (blocksPerMcu > kMaxBlocksPerMcu) return false;
    // Example: factors 2x2, 1x1, 1x1 at 640 by 480 give 16-pixel MCUs, 40 by 30 = 1200 MCUs of 6
    // blocks.
    mcus = std::int64_t{(width + 8 * maxHorizontal - 1) / (8 * maxHorizontal)} *
           ((height + 8 * maxVertical - 1) / (8 * maxVertical));
  }
  // A table selected but neither defined nor standard (ids 2 and 3 without DHT) rejects the frame.
  for (const Component& component : components)
    if (!dcTables[static_cast<std::size_t>(component.dcTable)].Defined() ||
        !acTables[static_cast<std::size_t>(component.acTable)].Defined())
      return false;

  EntropyBits bits(frame, at);
  int nextRestart = 0;
  std::array<int, kMaxComponents> dcValues{};
  for (std::int64_t mcu = 0; mcu < mcus; ++mcu) {
    // Every restartInterval MCUs the data must end in RST0, RST1, ... in cycle, and each
    // component's DC prediction restarts at 0.
    if (restartInterval > 0 && mcu > 0 && mcu % restartInterval == 0) {
      if (bits.Marker() != static_cast<int>(jpeg::kFirstRst) + nextRestart) return false;
      nextRestart = (nextRestart + 1) % 8;
      dcValues.fill(0);
    }
    for (std::size_t c = 0; c < components.size(); ++c) {
      const Component& component = components[c];
      // Each component's blocks in turn, horizontal times vertical of them per MCU.
      for (int block = 0; block < component.horizontal * component.vertical; ++block)
        if (!DecodeBlock(bits, dcTables[static_cast<std::size_t>(component.dcTable)],
                         acTables[static_cast<std::size_t>(component.acTable)], dcValues[c]))
          return false;
    }
  }
  // After the last MCU only padding bits, fill bytes and EOI may follow.
  return bits.Marker() == static_cast<int>(jpeg::kEoi);
}

}  // namespace frambit
