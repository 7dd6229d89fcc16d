/*
 * Checks how a video's coding is chosen from its handler and format FourCCs, and how a chunk is
 * judged a key frame for each coding. CodingOf takes the handler first and the format second.
 * IsKeyFrame then reads one chunk's bytes under the chosen coding. The first test also pins which
 * codings SeeksExactly accepts. The second test runs a table of chunks and checks each against its
 * expected key flag.
 */
#include "engine/format/key_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/little_endian.h"

namespace frambit {
namespace {

// Each int is cast to uint8_t, so only its low 8 bits survive: 0xB6 stays 0xB6, while 256 would
// become 0.
std::vector<std::byte> Bits(const std::vector<int>& values) {
  std::vector<std::byte> bytes;
  for (int value : values) bytes.push_back(std::byte{static_cast<std::uint8_t>(value)});
  return bytes;
}

// Case in either FourCC does not matter, and when one of the two is zero the other decides the
// coding.
TEST(KeyFrame, CodingFollowsTheFourCcInAnyCase) {
  EXPECT_EQ(CodingOf(FourCc("FMP4"), FourCc("FMP4")), FrameCoding::Mpeg4Part2);
  EXPECT_EQ(CodingOf(FourCc("xvid"), FourCc("xvid")), FrameCoding::Mpeg4Part2);
  EXPECT_EQ(CodingOf(FourCc("H264"), FourCc("H264")), FrameCoding::H264);
  EXPECT_EQ(CodingOf(0, FourCc("avc1")), FrameCoding::H264);
  EXPECT_EQ(CodingOf(FourCc("DIVX"), 0), FrameCoding::Mpeg4Part2);  // strf says nothing: the handler decides
  EXPECT_EQ(CodingOf(FourCc("MJPG"), FourCc("MJPG")), FrameCoding::IntraOnly);
  // A zero handler and a zero format give IntraOnly.
  EXPECT_EQ(CodingOf(0, 0), FrameCoding::IntraOnly);  // raw
  // A format value of 3 next to a "DIB " handler still leaves the coding IntraOnly.
  EXPECT_EQ(CodingOf(FourCc("DIB "), 3), FrameCoding::IntraOnly);
  // All four tags map to Hevc from the format alone, with a zero handler.
  for (const std::uint32_t hevc : {FourCc("HEVC"), FourCc("H265"), FourCc("hvc1"), FourCc("hev1")})
    EXPECT_EQ(CodingOf(0, hevc), FrameCoding::Hevc);
  // The handler and format may differ in case and still agree on MsMpeg4.
  EXPECT_EQ(CodingOf(FourCc("div3"), FourCc("DIV3")), FrameCoding::MsMpeg4);
  EXPECT_EQ(CodingOf(FourCc("MP43"), FourCc("MP43")), FrameCoding::MsMpeg4);
  // Cinepak has delta frames that nothing here reads.
  EXPECT_EQ(CodingOf(FourCc("cvid"), FourCc("cvid")), FrameCoding::Opaque);
  // Opaque is refused for exact seeking, while Hevc is accepted.
  EXPECT_FALSE(SeeksExactly(FrameCoding::Opaque));
  EXPECT_TRUE(SeeksExactly(FrameCoding::Hevc));
}

TEST(KeyFrame, ReadsTheFrameTypeFromTheBitstream) {
  struct Case {
    const char* name;
    FrameCoding coding;
    std::vector<int> bytes;
    bool key;
  };
  // Key frames are still found when other units come before the picture. Empty and cut-off chunks
  // are never key, except under IntraOnly, where even an empty chunk is.
  const Case cases[] = {
      {"MPEG-4 I-VOP behind a VOL header", FrameCoding::Mpeg4Part2,
       {0, 0, 1, 0xB0, 1, 0, 0, 1, 0x20, 0x08, 0, 0, 1, 0xB6, 0x10, 0x60}, true},
      {"MPEG-4 P-VOP", FrameCoding::Mpeg4Part2, {0, 0, 1, 0xB6, 0x51, 0x22}, false},
      {"MPEG-4 B-VOP", FrameCoding::Mpeg4Part2, {0, 0, 1, 0xB6, 0x91, 0x22}, false},
      {"MPEG-4 start code cut off", FrameCoding::Mpeg4Part2, {0x12, 0, 0, 1, 0xB6}, false},
      {"MPEG-4 empty (dropped) frame", FrameCoding::Mpeg4Part2, {}, false},
      {"H.264 IDR behind AUD, SPS, PPS and SEI", FrameCoding::H264,
       {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xCE, 0, 0, 1, 0x06, 5, 1, 0, 0, 1, 0x65, 0x88},
       true},
      {"H.264 non-IDR slice", FrameCoding::H264, {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x41, 0x9A}, false},
      {"H.264 without a slice", FrameCoding::H264, {0, 0, 1, 0x06, 5, 1}, false},
      {"H.265 IDR_W_RADL behind AUD, VPS, SPS and PPS", FrameCoding::Hevc,
       {0, 0, 0, 1, 0x46, 0x01, 0x10, 0, 0, 1, 0x40, 0x01, 0x0C, 0, 0, 1, 0x42, 0x01, 0x01, 0, 0, 1, 0x44, 0x01, 0xC1,
        0, 0, 1, 0x26, 0x01, 0xAF},
       true},
      {"H.265 CRA", FrameCoding::Hevc, {0, 0, 1, 0x2A, 0x01, 0xAF}, true},
      {"H.265 BLA_W_LP", FrameCoding::Hevc, {0, 0, 1, 0x20, 0x01, 0xAF}, true},
      {"H.265 TRAIL_R behind a prefix SEI", FrameCoding::Hevc, {0, 0, 1, 0x4E, 0x01, 0x05, 0, 0, 1, 0x02, 0x01, 0xD0},
       false},
      {"H.265 RASL_N", FrameCoding::Hevc, {0, 0, 1, 0x10, 0x01, 0xD0}, false},
      {"H.265 parameter sets alone", FrameCoding::Hevc, {0, 0, 1, 0x40, 0x01, 0x0C, 0, 0, 1, 0x42, 0x01}, false},
      {"MS-MPEG-4 I picture", FrameCoding::MsMpeg4, {0x0A, 0x5F, 0x20}, true},
      {"MS-MPEG-4 P picture", FrameCoding::MsMpeg4, {0x48, 0x02, 0x11}, false},
      {"MS-MPEG-4 empty (dropped) frame", FrameCoding::MsMpeg4, {}, false},
      {"a codec nothing reads", FrameCoding::Opaque, {0, 0, 1, 0x65}, false},
      {"intra-only, even empty", FrameCoding::IntraOnly, {}, true},
  };
  // The case name goes into the failure message, so a failing row can be told apart.
  for (const Case& c : cases) EXPECT_EQ(IsKeyFrame(c.coding, Bits(c.bytes)), c.key) << c.name;
}

}  // namespace
}  // namespace frambit
