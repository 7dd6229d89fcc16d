// "智能恢复" on what real cameras write, on a FAT32 card that mtools makes
// while the test runs: chunk headers that declare a made-up size while each
// chunk fills a slot, frames dropped and kept in step with the sound by the
// index alone, empty chunks for dropped frames, H.265 and MS-MPEG-4 v3. Each
// camera's clips lie on the card intact, deleted, with their header or
// their first second overwritten, unfinished (the camera lost power before
// it wrote its index), and deleted in three fragments. What a user sees is checked: one
// file per clip, the clip as the camera wrote it where its header and index
// survive, every surviving frame, the pictures ending with the sound, a
// clean seek.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/little_endian.h"
#include "tests/support/camera_avi.h"
#include "tests/support/camera_clips.h"
#include "tests/support/dashcam_card.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace frambit::test {
namespace {

namespace fs = std::filesystem;

// A camera model: how it encodes, and how it lays its recordings into files.
struct Layout {
  const char* name;
  Camera camera;
  CameraStyle style;
  const char* encoder;  // the ffmpeg encoder the layout needs
};

std::string Missing(const Layout& layout) {
  for (const char* tool : {"ffmpeg", "ffprobe", "mformat", "mcopy", "mdel", "mshowfat"})
    if (!HaveTool(tool)) return tool;
  if (RunQuietly("ffmpeg -hide_banner -encoders | grep -c ' " + std::string(layout.encoder) + " '").out == "0")
    return std::string("ffmpeg's ") + layout.encoder + " encoder";
  return "";
}

Camera Mjpeg(int sampleRate, int samplesPerChunk) {
  return {"mjpeg", {"-c:v", "mjpeg", "-q:v", "5", "-pix_fmt", "yuvj420p"}, sampleRate, samplesPerChunk};
}

// Two of every three frames of the clip's middle second dropped.
bool DroppedInTheMiddle(int frame) { return frame >= 10 && frame < 20 && frame % 3 != 0; }

std::vector<Layout> Layouts() {
  CameraStyle repeated;
  repeated.dropped = DroppedInTheMiddle;
  repeated.dropMark = CameraStyle::DropMark::RepeatedEntry;
  CameraStyle emptyEntries = repeated;
  emptyEntries.dropMark = CameraStyle::DropMark::EmptyEntry;
  CameraStyle emptyChunks = repeated;
  emptyChunks.dropMark = CameraStyle::DropMark::EmptyChunk;
  return {
      // Half a second of 8 kHz sound a chunk, as the cheap chipsets write it.
      {"slots", Mjpeg(8000, 4000), SlotStyle(), "mjpeg"},
      {"dropped-repeated", Mjpeg(16000, 1600), repeated, "mjpeg"},
      {"dropped-empty-entries", Mjpeg(16000, 1600), emptyEntries, "mjpeg"},
      {"dropped-empty-chunks", Mjpeg(16000, 1600), emptyChunks, "mjpeg"},
      // Without B-frames, as most cameras write: pictures in the order they are shown.
      {"h265-pcm",
       {"h265",
        {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error:pools=1:bframes=0", "-g", "10",
         "-tag:v", "HEVC"},
        16000,
        1600},
       {},
       "libx265"},
      {"div3-pcm", {"div3", {"-c:v", "msmpeg4", "-g", "10", "-vtag", "DIV3"}, 16000, 1600}, {}, "msmpeg4"},
  };
}

void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }

// What a clip is on the card: how the camera left it.
enum class Fate { Intact, Deleted, HeaderOverwritten, StartOverwritten, Unfinished, Fragmented };

const char* NameOf(Fate fate) {
  switch (fate) {
    case Fate::Intact: return "intact";
    case Fate::Deleted: return "deleted";
    case Fate::HeaderOverwritten: return "header overwritten";
    case Fate::StartOverwritten: return "first second overwritten";
    case Fate::Unfinished: return "unfinished";
    case Fate::Fragmented: return "fragmented and deleted";
  }
  return "";
}

// A clip as the camera wrote it, and the pictures it holds.
struct Recorded {
  Fate fate;
  CameraFile file;
  std::string path;          // what went onto the card
  std::string completePath;  // the file as the camera would have finished it
  std::vector<std::string> pictures;  // the digests of the pictures the camera kept, in order
  std::vector<bool> keyPictures;      // which of them a decoder can begin with
  std::vector<std::size_t> pictureChunks;  // where each lies: its chunk in file.chunks
};

// The end of the pictures and of the sound in a file, in seconds, as a
// player that follows the index times its packets. (Left to itself, ffmpeg
// follows an interleaved file's chunks and counts a picture for each, so it
// plays a camera's own file with dropped frames short unless the file says
// AVIF_MUSTUSEINDEX; sortdts makes it follow the index.)
struct Ends {
  double pictures = 0;
  double sound = 0;
  double Drift() const { return pictures - sound; }
};

Ends EndsOf(const std::string& path) {
  const ShellRun run = RunQuietly(
      "ffprobe -v error -fflags sortdts -show_entries packet=stream_index,dts_time,duration_time -of csv=p=0 " +
      card_detail::Quoted(path));
  Ends ends;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    int stream = 0;
    double dts = 0;
    double duration = 0;
    if (std::sscanf(line.c_str(), "%d,%lf,%lf", &stream, &dts, &duration) != 3) continue;
    double& end = stream == 0 ? ends.pictures : ends.sound;
    end = std::max(end, dts + duration);
  }
  return ends;
}

std::vector<std::string> PictureDigests(const std::string& path) {
  std::vector<std::string> pictures;
  for (const FrameDigest& digest : FrameDigests(path))
    if (digest.stream == 0 && (pictures.empty() || pictures.back() != digest.hash)) pictures.push_back(digest.hash);
  return pictures;
}

// What ffmpeg says when it starts decoding at secondsIn: "" when it is clean.
std::string SeekComplaints(const std::string& path, double secondsIn) {
  int code = 0;
  const std::string out = Shell("ffmpeg -nostdin -v error -ss " + std::to_string(secondsIn) + " -i " +
                                    card_detail::Quoted(path) + " -frames:v 5 -f null -",
                                &code);
  return code == 0 ? out : out + "(ffmpeg failed)";
}

class SmartCameras : public testing::TestWithParam<Layout> {
 protected:
  // Records scene `scene` with the layout's camera and writes it as the
  // camera lays it out; an unfinished clip ends before its idx1.
  Recorded Record(int scene, Fate fate, int seconds = 3) {
    const Layout& layout = GetParam();
    const std::string made = dir_ / ("made" + std::to_string(scene) + ".avi");
    EXPECT_EQ(RecordClip(layout.camera, scene, seconds, made), "");
    const std::string path = dir_ / ("clip" + std::to_string(scene) + ".avi");
    Recorded clip{fate, WriteAsCamera(TakeApart(ReadFile(made)), layout.style), path, path, {}, {}, {}};
    // The pictures the camera kept: frames dropped from the movie list are
    // not in it, empty chunks hold none.
    const std::vector<std::string> all = PictureDigests(made);
    const ShellRun flags = RunQuietly("ffprobe -v error -select_streams v -show_entries packet=flags -of csv=p=0 " +
                                      card_detail::Quoted(made));
    std::istringstream keys(flags.out);
    for (std::size_t frame = 0; frame < all.size(); ++frame) {
      std::string key;
      std::getline(keys, key);
      if (layout.style.dropped && layout.style.dropped(static_cast<int>(frame))) continue;
      clip.pictures.push_back(all[frame]);
      clip.keyPictures.push_back(key.starts_with("K"));
    }
    for (std::size_t k = 0; k < clip.file.chunks.size(); ++k)
      if (clip.file.chunks[k].id == "00dc" && clip.file.chunks[k].dataBytes > 0) clip.pictureChunks.push_back(k);
    EXPECT_EQ(clip.pictureChunks.size(), clip.pictures.size());
    if (fate == Fate::Unfinished) {
      clip.completePath = dir_ / ("complete" + std::to_string(scene) + ".avi");
      WriteFile(clip.completePath, clip.file.bytes);
      clip.file.bytes.resize(clip.file.moviEnd);
    }
    WriteFile(clip.path, clip.file.bytes);
    return clip;
  }

  TempDir dir_;
};

TEST_P(SmartCameras, GivesBackEveryClipWholeAndInStepWithItsSound) {
  const Layout& layout = GetParam();
  if (const std::string missing = Missing(layout); !missing.empty())
    GTEST_SKIP() << missing << " is needed to make and check the camera's clips; ./test installs ffmpeg and mtools";
  const Recorded sample = Record(0, Fate::Intact, 2);
  std::vector<Recorded> clips;
  for (const Fate fate : {Fate::Intact, Fate::Deleted, Fate::HeaderOverwritten, Fate::StartOverwritten,
                          Fate::Unfinished, Fate::Fragmented})
    clips.push_back(Record(static_cast<int>(clips.size()) + 1, fate));

  std::vector<CardClip> onCard;
  for (const Recorded& clip : clips) {
    CardClip card{clip.path, ClipState::Intact, 2, 0, {}};
    if (clip.fate == Fate::Deleted) card.state = ClipState::Deleted;
    if (clip.fate == Fate::Fragmented) {
      card.state = ClipState::FragmentedDeleted;
      card.pieces = 3;
    }
    if (clip.fate == Fate::HeaderOverwritten || clip.fate == Fate::StartOverwritten) {
      // A later file takes the clip's first clusters: less than its header,
      // or about its first second.
      card.state = ClipState::Overwritten;
      card.overwrittenBytes = clip.fate == Fate::HeaderOverwritten ? 2048 : 40000;
    }
    onCard.push_back(card);
  }
  const DashcamCard card = WriteDashcamCard(dir_ / "card.img", onCard);
  const std::string output = dir_ / "out";
  const ShellRun run = RunQuietly(std::string(FRAMBIT_CLI) + " smart --target " + card_detail::Quoted(card.image) +
                                  " --sample " + card_detail::Quoted(sample.path) + " --output " +
                                  card_detail::Quoted(output));
  ASSERT_EQ(run.exitCode, 0) << run.out;

  // Which clip each file holds, by the digests of its pictures.
  std::map<std::string, std::size_t> clipOfPicture;
  for (std::size_t c = 0; c < clips.size(); ++c)
    for (const std::string& picture : clips[c].pictures) clipOfPicture[picture] = c;
  std::vector<std::vector<std::string>> filesOfClip(clips.size());
  int unplayable = 0;
  double worstDrift = 0;
  int whole = 0;
  for (const auto& entry : fs::directory_iterator(output)) {
    if (entry.path().extension() != ".AVI") continue;  // the session's report lies beside the files
    const std::string file = entry.path().string();
    SCOPED_TRACE(file);
    const std::vector<std::string> pictures = PictureDigests(file);
    std::map<std::size_t, int> holds;
    for (const std::string& picture : pictures)
      if (const auto found = clipOfPicture.find(picture); found != clipOfPicture.end()) ++holds[found->second];
    EXPECT_EQ(holds.size(), 1u) << "a file holds the pictures of exactly one clip";
    if (!holds.empty()) filesOfClip[holds.begin()->first].push_back(file);
    const std::string complaints = DecodeComplaints(file);
    unplayable += !complaints.empty();
    EXPECT_EQ(complaints, "");
  }

  for (std::size_t c = 0; c < clips.size(); ++c) {
    const Recorded& clip = clips[c];
    SCOPED_TRACE(NameOf(clip.fate));
    ASSERT_EQ(filesOfClip[c].size(), 1u) << "one file per clip";
    const std::string& file = filesOfClip[c].front();
    if (clip.fate == Fate::Intact || clip.fate == Fate::Deleted || clip.fate == Fate::Fragmented) {
      EXPECT_EQ(ReadFile(file), clip.file.bytes) << "the clip as the camera wrote it";
    }
    // Every picture that survives, from the first a decoder can begin with.
    std::vector<std::string> expected;
    for (std::size_t k = 0; k < clip.pictures.size(); ++k) {
      const PlacedChunk& chunk = clip.file.chunks[clip.pictureChunks[k]];
      const auto at = static_cast<std::int64_t>(chunk.offset);
      const bool survives = at + 8 + chunk.dataBytes <= static_cast<std::int64_t>(clip.file.bytes.size()) &&
                            card.clips[c].Survives(at, at + 8 + chunk.dataBytes);
      if (survives && (!expected.empty() || clip.keyPictures[k])) expected.push_back(clip.pictures[k]);
    }
    const std::vector<std::string> pictures = PictureDigests(file);
    EXPECT_EQ(pictures, expected);
    const Ends camera = EndsOf(clip.completePath);
    const Ends recovered = EndsOf(file);
    const double soundChunkSeconds = static_cast<double>(layout.camera.samplesPerChunk) / layout.camera.sampleRate;
    const double tolerance = std::max(0.2, soundChunkSeconds);
    EXPECT_NEAR(recovered.Drift(), camera.Drift(), tolerance) << "pictures end " << recovered.pictures << " s, sound "
                                                               << recovered.sound << " s";
    EXPECT_NEAR(recovered.Drift(), 0, tolerance);
    worstDrift = std::max(worstDrift, std::abs(recovered.Drift()));
    EXPECT_EQ(SeekComplaints(file, recovered.pictures / 2), "");
    whole += pictures == expected && std::abs(recovered.Drift()) <= tolerance;
  }
  std::printf("%s: %d of %zu clips whole, %d files that do not play, drift of pictures against sound at most %.3f s\n",
              layout.name, whole, clips.size(), unplayable, worstDrift);
}

// A recording over 1 GiB that ffmpeg writes as OpenDML (RIFF AVI, then RIFF
// AVIX parts), laid in one piece into a sparse image: kept whole while its
// header survives, rebuilt as OpenDML when it does not; one file either way.
TEST(SmartCamerasLongRecording, ComesBackAsOneFile) {
  for (const char* tool : {"ffmpeg", "ffprobe", "dd"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is needed to make and check the recording; ./test installs ffmpeg";
  const TempDir dir;
  // Black raw pictures of 1.5 MiB and silence: zeros that a sparse image
  // keeps as holes.
  const auto record = [&](int seconds, const std::string& path) {
    return Shell("ffmpeg -nostdin -v error -y -f lavfi -i color=black:size=1024x512:rate=10 -f lavfi -i "
                 "anullsrc=r=8000:cl=mono -t " +
                 std::to_string(seconds) + " -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le " + card_detail::Quoted(path));
  };
  ASSERT_EQ(record(1, dir / "sample.avi"), "");
  ASSERT_EQ(record(72, dir / "long.avi"), "");
  const auto recordingBytes = static_cast<std::int64_t>(fs::file_size(dir / "long.avi"));
  ASSERT_GT(recordingBytes, std::int64_t{1} << 30);
  constexpr std::int64_t kAt = 1 << 20;
  const std::string image = dir / "card.img";
  std::vector<std::byte> noise(kAt);
  std::mt19937 random(18);
  for (std::byte& b : noise) b = std::byte{static_cast<std::uint8_t>(random() % 255 + 1)};
  WriteFile(image, noise);
  ASSERT_EQ(Shell("dd if=" + card_detail::Quoted(dir / "long.avi") + " of=" + card_detail::Quoted(image) +
                  " bs=64K seek=" + std::to_string(kAt) + " oflag=seek_bytes conv=sparse,notrunc status=none && rm " +
                  card_detail::Quoted(dir / "long.avi")),
            "");
  fs::resize_file(image, static_cast<std::uintmax_t>(kAt + recordingBytes + 4096));

  struct Case {
    const char* name;
    std::int64_t overwrittenBytes;  // of the recording's start
  };
  for (const Case& c : {Case{"intact", 0}, Case{"header overwritten", 8192}}) {
    SCOPED_TRACE(c.name);
    if (c.overwrittenBytes > 0) {
      std::fstream card(image, std::ios::in | std::ios::out | std::ios::binary);
      card.seekp(kAt);
      card.write(reinterpret_cast<const char*>(noise.data()), c.overwrittenBytes);
    }
    const std::string output = dir / "out";
    fs::remove_all(output);
    const ShellRun run = RunQuietly(std::string(FRAMBIT_CLI) + " smart --target " + card_detail::Quoted(image) +
                                    " --sample " + card_detail::Quoted(dir / "sample.avi") + " --output " +
                                    card_detail::Quoted(output));
    ASSERT_EQ(run.exitCode, 0) << run.out;
    const std::string file = output + "/1.AVI";
    ASSERT_TRUE(fs::exists(file)) << run.out;
    EXPECT_FALSE(fs::exists(output + "/2.AVI")) << run.out;
    if (c.overwrittenBytes == 0) {
      EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(file)), recordingBytes);
      EXPECT_EQ(Shell("cmp -n " + std::to_string(recordingBytes) + " --ignore-initial=0:" + std::to_string(kAt) + " " +
                      card_detail::Quoted(file) + " " + card_detail::Quoted(image)),
                "")
          << "the recording as the camera wrote it";
    }
    // OpenDML: a RIFF AVIX behind the first RIFF.
    std::ifstream in(file, std::ios::binary);
    char head[12];
    in.read(head, 8);
    in.seekg(8 + std::streamoff{LoadLittleEndian32(reinterpret_cast<const std::byte*>(head) + 4)});
    in.read(head, 12);
    EXPECT_EQ(std::string(head, 4) + std::string(head + 8, 4), "RIFFAVIX");
    const ShellRun probed = RunQuietly("ffprobe -v error -count_packets -select_streams v:0 -show_entries "
                                       "stream=nb_read_packets:format=duration -of csv=p=0 " +
                                       card_detail::Quoted(file));
    EXPECT_EQ(probed.out, "720\n72.000000");
    EXPECT_EQ(DecodeComplaints(file), "");
    EXPECT_EQ(SeekComplaints(file, 36), "");
    fs::remove_all(output);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, SmartCameras, testing::ValuesIn(Layouts()),
                         [](const testing::TestParamInfo<Layout>& param) {
                           std::string name = param.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace frambit::test
