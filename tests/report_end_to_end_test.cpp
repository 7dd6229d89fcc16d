// The recovery report end to end: frambit-cli recovers the demo image and a
// card with sound, and its report.json must say what ffprobe says of every
// file; report.html must show its pictures in a real browser.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/little_endian.h"
#include "tests/support/chunk_builder.h"
#include "tests/support/decoded_picture.h"
#include "tests/support/ffprobe_facts.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace frambit::test {
namespace {

namespace fs = std::filesystem;

constexpr char kNoFfmpeg[] = "ffmpeg and ffprobe are needed to make and check real AVI files; install ffmpeg";
constexpr char kBrowser[] = "/usr/bin/chromium";

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

QJsonObject ReadJson(const std::string& path) {
  const std::vector<std::byte> bytes = ReadFile(path);
  return QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())))
      .object();
}

class ReportEndToEnd : public testing::Test {
 protected:
  static bool FfmpegPresent() { return HaveTool("ffmpeg") && HaveTool("ffprobe"); }

  // frambit-cli with these arguments; its standard output alone.
  ShellRun Cli(const std::string& arguments) const {
    return RunQuietly(std::string(FRAMBIT_CLI) + " " + arguments + " 2>" + Quoted(dir / "cli.stderr"));
  }

  ShellRun RecoverDemo(const std::string& output, const std::string& extra = "") const {
    return Cli("recover --target " FRAMBIT_DEMO_DIR "/demo.img --sample " FRAMBIT_DEMO_DIR "/sample.avi --output " +
               Quoted(output) + extra);
  }

  // Every file report.json lists agrees with ffprobe, and its pictures are
  // real. Returns the report's data.
  QJsonObject ExpectReportMatchesFfprobe(const std::string& output, int files) const {
    const QJsonObject data = ReadJson(output + "/report.json");
    const QJsonArray listed = data["files"].toArray();
    EXPECT_EQ(listed.size(), files);
    for (const QJsonValue& value : listed) {
      const QJsonObject file = value.toObject();
      const std::string name = file["name"].toString().toStdString();
      SCOPED_TRACE(name);
      const FfprobeFacts expected = FfprobeFactsOf(output + "/" + name);
      EXPECT_GT(expected.videoPackets, 0);
      EXPECT_EQ(file["frames"].toInteger(), expected.videoPackets);
      EXPECT_NEAR(file["durationSeconds"].toDouble(), expected.durationSeconds, 1e-6);
      EXPECT_EQ(file["soundPackets"].toInteger(), expected.soundPackets);
      EXPECT_EQ(file["sound"].toBool(), expected.soundPackets > 0);
      EXPECT_TRUE(file["playsCleanly"].toBool()) << file["problem"].toString().toStdString();
      const QJsonArray pictures = file["pictures"].toArray();
      EXPECT_FALSE(pictures.isEmpty());
      for (const QJsonValue& picture : pictures) {
        const DecodedPicture decoded =
            DecodePicture(output + "/" + picture.toObject()["path"].toString().toStdString(), dir / "picture.rgb");
        EXPECT_EQ(decoded.width, picture.toObject()["width"].toInt());
        EXPECT_LE(decoded.width, 320);
        EXPECT_GT(decoded.BrightnessSpread(), 10.0);
      }
    }
    return data;
  }

  // A screenshot of the page in headless Chromium, decoded.
  DecodedPicture Screenshot(const std::string& page, const std::string& name) const {
    const std::string profile = dir / (name + "-profile");
    fs::create_directory(profile);
    const std::string shot = dir / (name + ".png");
    int code = 0;
    const std::string said = Shell(std::string("timeout 120 ") + kBrowser +
                                       " --headless --no-sandbox --disable-gpu --disable-quic --no-first-run"
                                       " --disable-background-networking --disable-component-update --disable-sync"
                                       " --hide-scrollbars --window-size=1200,900 --user-data-dir=" +
                                       Quoted(profile) + " --screenshot=" + Quoted(shot) + " " +
                                       Quoted("file://" + page),
                                   &code);
    EXPECT_EQ(code, 0) << said;
    return DecodePicture(shot, dir / (name + ".rgb"));
  }

  TempDir dir;
};

// The demo image: frambit-cli prints where the report is and a table of the
// four files, and report.json agrees with ffprobe on each; with --verify
// every frame of every file was decoded.
TEST_F(ReportEndToEnd, TheDemoReportAgreesWithFfprobe) {
  if (!FfmpegPresent()) GTEST_SKIP() << kNoFfmpeg;
  const std::string output = dir / "out";
  const ShellRun run = RecoverDemo(output);
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_TRUE(Contains(run.out, "报告: " + output + "/report.html\n")) << run.out;
  EXPECT_TRUE(Contains(run.out, "文件     时长  帧数  声音  能否播放\n")) << run.out;
  for (const char* row : {"1.AVI  0:02.4    24  无    能", "4.AVI  0:02.9    29  无    能"})
    EXPECT_TRUE(Contains(run.out, row)) << run.out;
  const QJsonObject data = ExpectReportMatchesFfprobe(output, 4);
  EXPECT_EQ(data["command"].toString(), "恢复");
  EXPECT_EQ(data["files"].toArray()[0].toObject()["pieces"].toArray()[0].toObject()["offset"].toInteger(), 3001);

  const std::string verified = dir / "verified";
  ASSERT_EQ(RecoverDemo(verified, " --verify").exitCode, 0);
  for (const QJsonValue& file : ReadJson(verified + "/report.json")["files"].toArray()) {
    EXPECT_TRUE(file.toObject()["verified"].toBool());
    EXPECT_EQ(file.toObject()["framesDecoded"].toInteger(), file.toObject()["frames"].toInteger());
  }
}

// A card whose camera recorded sound: smart gives back the clip with its
// sound, and the report says so.
TEST_F(ReportEndToEnd, ACardWithSoundReportsItsSound) {
  if (!FfmpegPresent()) GTEST_SKIP() << kNoFfmpeg;
  const auto make = [&](const std::string& name, const std::string& pattern, int seconds) {
    const std::string path = dir / name;
    int code = 0;
    const std::string said = Shell("ffmpeg -nostdin -v error -y -f lavfi -i " + pattern +
                                       "=size=96x64:rate=10 -f lavfi -i sine=sample_rate=22050 -t " +
                                       std::to_string(seconds) + " -c:v mjpeg -c:a pcm_s16le " + Quoted(path),
                                   &code);
    EXPECT_EQ(code, 0) << said;
    return path;
  };
  const std::string sample = make("camera-sample.avi", "smptebars", 1);
  const std::vector<std::byte> clip = ReadFile(make("clip.avi", "testsrc", 4));
  // The clip's movie chunks without the AVI around them, in noise.
  const std::string text(reinterpret_cast<const char*>(clip.data()), clip.size());
  const std::size_t list = text.find("movi") - 8;
  const std::size_t end = list + 8 + LoadLittleEndian32(clip.data() + list + 4);
  ChunkBuilder card;
  card.Noise(100000);
  card.Raw({clip.begin() + static_cast<std::ptrdiff_t>(list + 12), clip.begin() + static_cast<std::ptrdiff_t>(end)});
  card.Noise(4321);
  WriteFile(dir / "card.img", card.Bytes());

  const std::string output = dir / "out";
  const ShellRun run = Cli("smart --target " + Quoted(dir / "card.img") + " --sample " + Quoted(sample) +
                           " --output " + Quoted(output));
  ASSERT_EQ(run.exitCode, 0) << run.out;
  const QJsonObject data = ExpectReportMatchesFfprobe(output, 1);
  const QJsonObject file = data["files"].toArray()[0].toObject();
  EXPECT_TRUE(file["sound"].toBool());
  EXPECT_EQ(file["soundCodec"].toString(), "pcm_s16le");
  EXPECT_NEAR(file["durationSeconds"].toDouble(), 4.0, 0.2);
  EXPECT_EQ(data["command"].toString(), "智能恢复");
  EXPECT_TRUE(run.out.ends_with("  有    能")) << run.out;
}

// report.html in headless Chromium: the page loads its pictures, so the
// screenshot holds the colour bars of the demo's clips; without its picture
// folder the same page shows almost none.
TEST_F(ReportEndToEnd, ThePageShowsItsPicturesInABrowser) {
  if (!FfmpegPresent()) GTEST_SKIP() << kNoFfmpeg;
  if (!fs::exists(kBrowser))
    GTEST_SKIP() << kBrowser << " is missing: install Debian's chromium (scripts/common.sh does) to check the page";
  const std::string output = dir / "out";
  ASSERT_EQ(RecoverDemo(output).exitCode, 0);
  const DecodedPicture shown = Screenshot(output + "/report.html", "shown");
  ASSERT_GT(shown.width, 0) << "the browser made no screenshot";
  fs::rename(output + "/report", output + "/pictures-gone");
  const DecodedPicture missing = Screenshot(output + "/report.html", "missing");
  ASSERT_GT(missing.width, 0);
  // Four clips of 160x120, each twice: tens of thousands of coloured pixels.
  EXPECT_GT(shown.ColourfulPixels(), 20000u);
  EXPECT_LT(missing.ColourfulPixels(), shown.ColourfulPixels() / 10);
}

}  // namespace
}  // namespace frambit::test
