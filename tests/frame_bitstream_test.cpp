// What the frame readers tell of MJPEG, H.264 and MPEG-4 Part 2 frames: the
// camera's picture size and profile, whether a stretch of bytes fits inside
// a frame (how a frame put together from two pieces is checked), and where
// a file can begin.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/format/h264_frame.h"
#include "engine/format/jpeg_frame.h"
#include "engine/format/jpeg_scan.h"
#include "engine/format/mpeg4_frame.h"
#include "engine/format/stream_fingerprint.h"
#include "tests/support/real_frames.h"

namespace frambit {
namespace {

std::vector<std::byte> Hex(const std::string& hex) {
  std::vector<std::byte> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    if (hex[i] == ' ') {
      --i;
      continue;
    }
    bytes.push_back(std::byte{static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16))});
  }
  return bytes;
}

// A small baseline JPEG of 160x120: SOI, DQT, SOF0, SOS, entropy-coded
// data with a stuffed byte and two restart markers, EOI.
const std::string kJpegHead =
    "ffd8 ffdb0043 00" + std::string(128, '1') + " ffc00011 08 0078 00a0 03 012200 021101 031101 ffda000c 03 0100 0211 0311 003f00";
const std::string kJpegScan = "1234 ff00 56 ffd0 78 ffd1 9a";
const std::string kEoi = "ffd9";

// From a camera's H.264 stream (x264, High profile, 160x120): its SPS, PPS,
// the start of an IDR slice and of the next picture's slice.
const std::string kSps = "6764000aacb20508fcb80880000003008000000a07891324";
const std::string kPps = "68ebc3cb22c0";
const std::string kIdrSlice = "6588845fd4576d6278ad3e89";
const std::string kNextSlice = "419a3b15ffb366f0cb24a7ac";
// The headers before the first VOP of an MPEG-4 Part 2 stream of 64x48.
const std::string kMpeg4Headers = "000001b001000001b58913000001000000012000c48d8800550204061443";


TEST(JpegFrame, AStretchFitsOnlyWhereItsMarkersDo) {
  struct Case {
    const char* name;
    std::string hex;
    bool fromStart;
    bool toEnd;
    bool fits;
  };
  const Case cases[] = {
      {"a whole frame", kJpegHead + kJpegScan + kEoi, true, true, true},
      {"zero padding after EOI", kJpegHead + kJpegScan + kEoi + "0000", true, true, true},
      {"bytes after EOI", kJpegHead + kJpegScan + kEoi + "0012", true, true, false},
      {"no EOI at the end", kJpegHead + kJpegScan, true, true, false},
      {"the same bytes go on", kJpegHead + kJpegScan, true, false, true},
      {"EOI where the frame goes on", kJpegHead + kJpegScan + kEoi + "12", true, false, false},
      {"a marker in the data", kJpegHead + "1234 ff12 56" + kEoi, true, true, false},
      {"restart markers out of their cycle", kJpegHead + "12 ffd0 34 ffd2 56" + kEoi, true, true, false},
      {"a second frame header", kJpegHead + kJpegScan + "ffc00011 08 0078 00a0 03 012200 021101 031101" + kEoi, true,
       true, false},
      {"no SOI", kJpegScan + kEoi, true, true, false},
      {"entropy-coded data alone", "1234 ff00 5678 ffd3 9a", false, false, true},
      {"foreign bytes in the data", "1234 ff00 56 ff3a 78", false, false, false},
      {"the end of a frame", "12 ff00 34" + kEoi, false, true, true},
  };
  for (const Case& c : cases) EXPECT_EQ(JpegStretchFits(Hex(c.hex), c.fromStart, c.toEnd), c.fits) << c.name;
  EXPECT_EQ(ReadJpegPicture(Hex(kJpegHead + kJpegScan)), (JpegPicture{160, 120, 3}));
  EXPECT_FALSE(ReadJpegPicture(Hex(kJpegScan)));
}

// Decoding the entropy-coded data tells a whole frame from one spliced a
// few bytes off, which its markers alone cannot.
TEST(JpegFrame, DecodingTellsAWholeFrameFromASplicedOne) {
  const std::vector<std::byte> frame = test::RealJpegFrame();
  EXPECT_EQ(JpegDecodesExactly(frame), true);
  // Without its DHT segment: the standard tables, as MJPEG writers assume.
  std::vector<std::byte> withoutTables;
  for (std::size_t at = 0; at < frame.size(); ++at) {
    if (frame[at] == std::byte{0xFF} && frame[at + 1] == std::byte{0xC4}) {
      at += 1 + (std::to_integer<std::size_t>(frame[at + 2]) << 8 | std::to_integer<std::size_t>(frame[at + 3]));
      continue;
    }
    withoutTables.push_back(frame[at]);
  }
  ASSERT_LT(withoutTables.size(), frame.size());
  EXPECT_EQ(JpegDecodesExactly(withoutTables), true);
  // 512 bytes of the scan gone or repeated, as where two pieces are put
  // together a sector off: the markers mostly still parse, but the blocks
  // are not those the header asks for. (A splice of a few bytes may slip
  // through: Huffman codes find their step again within a block or two.)
  for (std::size_t at = 560; at + 512 < frame.size(); at += 37) {
    std::vector<std::byte> gone = frame;
    gone.erase(gone.begin() + static_cast<std::ptrdiff_t>(at), gone.begin() + static_cast<std::ptrdiff_t>(at + 512));
    std::vector<std::byte> twice = frame;
    twice.insert(twice.begin() + static_cast<std::ptrdiff_t>(at), frame.begin() + static_cast<std::ptrdiff_t>(at),
                 frame.begin() + static_cast<std::ptrdiff_t>(at + 512));
    EXPECT_EQ(JpegDecodesExactly(gone), false) << at;
    EXPECT_EQ(JpegDecodesExactly(twice), false) << at;
  }
  EXPECT_EQ(JpegDecodesExactly(Hex(kJpegHead + kJpegScan + kEoi)), false);  // tables of no frame
  EXPECT_EQ(JpegDecodesExactly(Hex("ffd8 ffc2000b 08 0010 0010 01 011100" + kEoi)), std::nullopt);  // progressive
}

TEST(H264Frame, ReadsTheParameterSetsAndSliceStartsOfARealStream) {
  const auto sps = ParseSps(Hex(kSps));
  ASSERT_TRUE(sps);
  EXPECT_EQ(sps->profile, 100u);
  EXPECT_EQ(sps->level, 10u);
  EXPECT_EQ(sps->width, 160u);
  EXPECT_EQ(sps->height, 120u);
  const auto pps = ParsePps(Hex(kPps));
  ASSERT_TRUE(pps);
  EXPECT_EQ(pps->spsId, 0u);
  const auto idr = ParseSliceStart(Hex(kIdrSlice), *sps);
  ASSERT_TRUE(idr);
  EXPECT_EQ(idr->type, kH264IdrSlice);
  EXPECT_EQ(idr->frameNum, 0u);
  const auto next = ParseSliceStart(Hex(kNextSlice), *sps);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->frameNum, 1u);
  EXPECT_FALSE(ParseSps(Hex(kPps)));

  // Both framings, and the parameter sets of an avcC record.
  const std::vector<std::byte> annexB = Hex("00000001" + kSps + "00000001" + kPps + "000001" + kIdrSlice);
  EXPECT_EQ(DetectNalFraming(annexB, static_cast<std::uint32_t>(annexB.size())), NalFraming::AnnexB);
  EXPECT_EQ(SplitNalUnits(annexB, NalFraming::AnnexB).size(), 3u);
  const std::vector<std::byte> lengths = Hex("00000018" + kSps + "00000006" + kPps + "0000000c" + kIdrSlice);
  EXPECT_EQ(DetectNalFraming(lengths, static_cast<std::uint32_t>(lengths.size())), NalFraming::FourByteLengths);
  EXPECT_EQ(SplitNalUnits(lengths, NalFraming::FourByteLengths).size(), 3u);
  const auto slice = FirstSlice(lengths, NalFraming::FourByteLengths, *sps);
  ASSERT_TRUE(slice);
  EXPECT_EQ(slice->type, kH264IdrSlice);
  const std::vector<std::vector<std::byte>> sets = ParameterSetsOf(Hex("0164000affe10018" + kSps + "010006" + kPps));
  EXPECT_EQ(sets, (std::vector<std::vector<std::byte>>{Hex(kSps), Hex(kPps)}));
}

TEST(H264Frame, AStretchFitsWhereNoEncoderWouldWriteOtherwise) {
  struct Case {
    const char* name;
    std::string hex;
    bool fromStart;
    bool fits;
  };
  const Case cases[] = {
      {"a frame", "00000001" + kSps + "00000001" + kPps + "000001" + kIdrSlice, true, true},
      {"escaped zeros", "00000001 419a 000003 01 000003 00 77", true, true},
      {"a frame that begins without a start code", kIdrSlice, true, false},
      {"three zeros inside a unit", "419a 000000 05 77", false, false},
      {"00 00 02", "419a 000002 77", false, false},
      {"an escape before a byte no escape stands before", "419a 000003 77", false, false},
      {"a start code before a forbidden unit header", "419a 000001 b6 77", false, false},
      {"slice data alone", "9a3b15ffb366f0cb24a7ac", false, true},
  };
  for (const Case& c : cases) EXPECT_EQ(AnnexBStretchFits(Hex(c.hex), c.fromStart), c.fits) << c.name;
}

TEST(Mpeg4Frame, ReadsTheLayerHeaderAndChecksStartCodes) {
  const auto vol = FindMpeg4Vol(Hex(kMpeg4Headers));
  ASSERT_TRUE(vol);
  EXPECT_EQ(vol->width, 64u);
  EXPECT_EQ(vol->height, 48u);
  EXPECT_TRUE(Mpeg4StretchFits(Hex(kMpeg4Headers + "000001b6 1234"), true));
  EXPECT_FALSE(Mpeg4StretchFits(Hex("1234 000001b6"), true));
  EXPECT_TRUE(Mpeg4StretchFits(Hex("1234 000001b6 56"), false));
  EXPECT_FALSE(Mpeg4StretchFits(Hex("1234 000001c4 56"), false));
  EXPECT_TRUE(HoldsMpeg4Vop(Hex(kMpeg4Headers + "000001b6 1234")));
}

// What a frame shows is read as the bitstream its stream declares; a
// camera's frames fit it only with its bitstream, size and profile.
TEST(StreamFingerprint, FramesFitTheCameraThatWroteThem) {
  const std::vector<std::byte> jpeg = Hex(kJpegHead + kJpegScan + kEoi);
  const std::vector<std::byte> idr = Hex("00000001" + kSps + "00000001" + kPps + "000001" + kIdrSlice);
  const std::vector<std::byte> next = Hex("00000001" + kNextSlice);
  const FrameFacts jpegFacts = ReadFrameFacts(jpeg, static_cast<std::uint32_t>(jpeg.size()), FrameCoding::IntraOnly);
  EXPECT_EQ(jpegFacts, (FrameFacts{VideoBitstream::Jpeg, 160, 120, 0, 0}));
  EXPECT_EQ(DescribeFrame(jpegFacts), "MJPEG 160x120");
  const FrameFacts idrFacts = ReadFrameFacts(idr, static_cast<std::uint32_t>(idr.size()), FrameCoding::H264);
  EXPECT_EQ(idrFacts, (FrameFacts{VideoBitstream::H264AnnexB, 160, 120, 100, 10}));
  EXPECT_EQ(ReadFrameFacts(idr, static_cast<std::uint32_t>(idr.size()), FrameCoding::IntraOnly).bitstream,
            VideoBitstream::Unknown);
  EXPECT_EQ(ReadFrameFacts(Hex(kMpeg4Headers + "000001b6 12"), 40).bitstream, VideoBitstream::Mpeg4Part2);

  VideoFingerprint mjpegCamera;
  mjpegCamera.facts = jpegFacts;
  VideoFingerprint h264Camera;
  h264Camera.facts = idrFacts;
  EXPECT_TRUE(FitsVideo(mjpegCamera, jpegFacts));
  EXPECT_FALSE(FitsVideo(mjpegCamera, idrFacts));
  EXPECT_FALSE(FitsVideo(mjpegCamera, {VideoBitstream::Jpeg, 320, 240, 0, 0}));
  EXPECT_TRUE(FitsVideo(h264Camera, ReadFrameFacts(next, 16, FrameCoding::H264)));  // no SPS: no size to differ
  EXPECT_FALSE(FitsVideo(h264Camera, {VideoBitstream::H264AnnexB, 160, 120, 77, 10}));

  AviStream pcm;
  pcm.sampleSize = 2;
  const std::vector<std::byte> header = Hex("0100 0100 803e0000 007d0000 0200 1000");
  pcm.formatAt = 0;
  pcm.formatBytes = static_cast<std::uint32_t>(header.size());
  const std::vector<std::uint32_t> sample{1280, 1280, 1280, 1280, 640};
  const AudioFingerprint sound = LearnAudio(header, pcm, sample);
  EXPECT_EQ(sound.blockAlign, 2);
  EXPECT_EQ(sound.usualChunkBytes, 1280u);
  EXPECT_TRUE(FitsAudio(sound, std::vector<std::uint32_t>{1280, 1280, 1000}));
  EXPECT_FALSE(FitsAudio(sound, std::vector<std::uint32_t>{2048, 2048, 2048}));
  EXPECT_FALSE(FitsAudio(sound, std::vector<std::uint32_t>{1280, 1281}));
}

TEST(StreamFingerprint, AFileBeginsWithAPictureThatDecodesOnItsOwn) {
  VideoFingerprint withSets;
  withSets.parameterSets = Hex("00000001" + kSps + "00000001" + kPps);
  const VideoFingerprint withoutSets;
  VideoFingerprint inHeader;
  inHeader.headerHasParameterSets = true;
  struct Case {
    const char* name;
    FrameCoding coding;
    const VideoFingerprint* sample;
    std::string hex;
    StreamStart start;
  };
  const Case cases[] = {
      {"an IDR with its SPS and PPS", FrameCoding::H264, &withoutSets,
       "00000001" + kSps + "00000001" + kPps + "000001" + kIdrSlice, StreamStart::AsItIs},
      {"an IDR alone, the sample's sets at hand", FrameCoding::H264, &withSets, "00000001" + kIdrSlice,
       StreamStart::WithParameterSets},
      {"an IDR alone, the sets in the header", FrameCoding::H264, &inHeader, "00000001" + kIdrSlice,
       StreamStart::AsItIs},
      {"an IDR alone, no sets anywhere", FrameCoding::H264, &withoutSets, "00000001" + kIdrSlice, StreamStart::No},
      {"a picture that refers to others", FrameCoding::H264, &withSets, "00000001" + kNextSlice, StreamStart::No},
      {"an I-VOP with its VOL", FrameCoding::Mpeg4Part2, &withoutSets, kMpeg4Headers + "000001b6 10", StreamStart::AsItIs},
      {"a P-VOP", FrameCoding::Mpeg4Part2, &withSets, kMpeg4Headers + "000001b6 51", StreamStart::No},
      {"any JPEG", FrameCoding::IntraOnly, &withoutSets, kJpegHead, StreamStart::AsItIs},
      {"an empty frame", FrameCoding::IntraOnly, &withoutSets, "", StreamStart::No},
  };
  for (const Case& c : cases) EXPECT_EQ(CanStartAt(c.coding, *c.sample, Hex(c.hex)), c.start) << c.name;
}

}  // namespace
}  // namespace frambit
