// The recovery report: the examination of real AVIs against ffprobe, damaged
// and hostile files, where the report goes in the output folder, and the
// report phase with its progress and its stop.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "report/media_probe.h"
#include "report/recovery_report.h"
#include "report/report_location.h"
#include "report/report_texts.h"
#include "report/report_values.h"
#include "tests/support/decoded_picture.h"
#include "tests/support/ffprobe_facts.h"
#include "tests/support/recording_view.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace frambit {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Contains;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

constexpr char kNoFfmpeg[] = "ffmpeg and ffprobe are needed to make and check real AVI files; install ffmpeg";

std::string Text(const std::vector<std::byte>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool EncoderPresent(const std::string& name) {
  return Contains(test::RunQuietly("ffmpeg -hide_banner -encoders").out, " " + name + " ");
}

class Report : public testing::Test {
 protected:
  static bool FfmpegPresent() { return test::HaveTool("ffmpeg") && test::HaveTool("ffprobe"); }

  // An AVI that ffmpeg makes from its arguments (inputs and codecs).
  std::string MakeAvi(const std::string& name, const std::string& arguments) const {
    const std::string path = dir / name;
    int code = 0;
    const std::string said = test::Shell("ffmpeg -nostdin -v error -y " + arguments + " '" + path + "'", &code);
    EXPECT_EQ(code, 0) << said;
    return path;
  }

  std::string MjpegWithSound(const std::string& name, int seconds) const {
    return MakeAvi(name, "-f lavfi -i testsrc=size=96x64:rate=10 -f lavfi -i sine=sample_rate=22050 -t " +
                             std::to_string(seconds) + " -c:v mjpeg -c:a pcm_s16le");
  }

  // The pictures' bytes must decode back into a picture that is not flat.
  void ExpectRealPicture(const std::vector<std::byte>& jpeg, int width, int height) const {
    WriteFile(dir / "picture.jpg", jpeg);
    const test::DecodedPicture picture = test::DecodePicture(dir / "picture.jpg", dir / "picture.rgb");
    EXPECT_EQ(picture.width, width);
    EXPECT_EQ(picture.height, height);
    EXPECT_GT(picture.BrightnessSpread(), 10.0);
  }

  TempDir dir;
};

// Frames and sound are counted as ffprobe demuxes them, the duration runs
// from the first frame to the end of the last, and the two pictures are
// real frames at most 320 pixels wide in the video's shape.
TEST_F(Report, ExaminationCountsLikeFfprobeAndDrawsTheVideo) {
  if (!FfmpegPresent()) GTEST_SKIP() << kNoFfmpeg;
  struct Case {
    const char* name;
    std::string arguments;
    const char* encoder;  // the case needs it in this ffmpeg
    int width, height, pictureWidth, pictureHeight;
    const char* codec;
  };
  const Case cases[] = {
      {"mjpeg", "-f lavfi -i testsrc=size=96x64:rate=10 -t 3 -c:v mjpeg", "mjpeg", 96, 64, 96, 64, "mjpeg"},
      {"mjpeg-pcm",
       "-f lavfi -i testsrc=size=96x64:rate=10 -f lavfi -i sine=sample_rate=22050 -t 3 -c:v mjpeg -c:a pcm_s16le",
       "pcm_s16le", 96, 64, 96, 64, "mjpeg"},
      // Key frames every 12 frames, wider than a thumbnail.
      {"mpeg4-mp3-wide",
       "-f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i sine=sample_rate=22050 -t 2 -c:v mpeg4 -g 12 "
       "-c:a libmp3lame",
       "libmp3lame", 640, 360, 320, 180, "mpeg4"},
      // B-frames: packets carry decoding times only.
      {"h264-ac3",
       "-f lavfi -i testsrc=size=96x64:rate=10 -f lavfi -i sine=sample_rate=22050 -t 4 -c:v libx264 -g 10 -bf 2 "
       "-c:a ac3",
       "libx264", 96, 64, 96, 64, "h264"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!EncoderPresent(c.encoder)) {
      std::printf("skipped %s: this ffmpeg lacks the %s encoder\n", c.name, c.encoder);
      continue;
    }
    const std::string path = MakeAvi(std::string(c.name) + ".avi", c.arguments);
    const test::FfprobeFacts expected = test::FfprobeFactsOf(path);
    ASSERT_GT(expected.videoPackets, 0);

    const MediaFacts facts = ProbeMedia(path);
    EXPECT_TRUE(facts.opened);
    EXPECT_TRUE(facts.playsCleanly) << facts.problem;
    EXPECT_EQ(facts.problem, "");
    EXPECT_EQ(facts.videoFrames, expected.videoPackets);
    EXPECT_EQ(facts.soundPackets, expected.soundPackets);
    EXPECT_EQ(facts.HasSound(), expected.soundPackets > 0);
    EXPECT_NEAR(facts.durationSeconds, expected.durationSeconds, 1e-6);
    EXPECT_EQ(facts.width, c.width);
    EXPECT_EQ(facts.height, c.height);
    EXPECT_EQ(facts.videoCodec, c.codec);
    EXPECT_FALSE(facts.verified);
    EXPECT_LT(facts.framesDecoded, facts.videoFrames);  // a sample, not every frame
    ASSERT_EQ(facts.pictures.size(), 2u);
    for (const Thumbnail& picture : facts.pictures) {
      EXPECT_EQ(picture.width, c.pictureWidth);
      EXPECT_EQ(picture.height, c.pictureHeight);
      ExpectRealPicture(picture.jpeg, c.pictureWidth, c.pictureHeight);
    }

    ProbeOptions verify;
    verify.verify = true;
    const MediaFacts whole = ProbeMedia(path, verify);
    EXPECT_TRUE(whole.verified);
    EXPECT_TRUE(whole.playsCleanly) << whole.problem;
    EXPECT_EQ(whole.framesDecoded, expected.videoPackets);
    EXPECT_EQ(whole.videoFrames, facts.videoFrames);
  }
}

// A file that does not open or decodes nothing gets facts that say so, and
// no picture.
TEST_F(Report, DamagedFilesSaySo) {
  if (!FfmpegPresent()) GTEST_SKIP() << kNoFfmpeg;
  const std::vector<std::byte> real = ReadFile(MakeAvi("real.avi", "-f lavfi -i testsrc=size=96x64:rate=10 -t 1 -c:v mjpeg"));
  const std::string text = Text(real);
  const std::size_t movi = text.find("movi") + 4;
  // The header, then movie chunks whose JPEG data is noise.
  std::vector<std::byte> noise(real.begin(), real.begin() + static_cast<std::ptrdiff_t>(movi));
  std::mt19937 random(7);
  for (int chunk = 0; chunk < 6; ++chunk) {
    for (const char c : std::string("00dc\x00\x04\x00\x00", 8)) noise.push_back(static_cast<std::byte>(c));
    for (int i = 0; i < 1024; ++i) noise.push_back(static_cast<std::byte>(random()));
  }
  struct Case {
    const char* name;
    std::vector<std::byte> bytes;
    bool opened;
    const char* problemStart;
  };
  const Case cases[] = {
      {"empty", {}, false, texts::kDoesNotOpen},
      {"not an AVI", Bytes("This is a letter, not a video.\n"), false, texts::kDoesNotOpen},
      {"header only", {real.begin(), real.begin() + static_cast<std::ptrdiff_t>(movi)}, true, texts::kNoFrames},
      {"frames of noise", noise, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "damaged.avi", c.bytes);
    const MediaFacts facts = ProbeMedia(dir / "damaged.avi");
    EXPECT_EQ(facts.opened, c.opened);
    EXPECT_FALSE(facts.playsCleanly);
    EXPECT_TRUE(facts.problem.starts_with(c.problemStart)) << facts.problem;
    EXPECT_FALSE(facts.problem.empty());
    EXPECT_TRUE(facts.pictures.empty());
  }
  const MediaFacts missing = ProbeMedia(dir / "gone.avi");
  EXPECT_FALSE(missing.opened);
  EXPECT_TRUE(missing.problem.starts_with(texts::kDoesNotOpen)) << missing.problem;
}

// Truncated and garbled copies of real files, and the fuzzer's regression
// files, go through the examination without a crash (and, in the sanitizer
// build, without a memory or undefined-behaviour fault).
TEST_F(Report, TruncatedAndGarbledFilesNeverCrashTheExamination) {
  for (const auto& entry : fs::directory_iterator(FRAMBIT_FUZZ_REGRESSIONS)) {
    SCOPED_TRACE(entry.path().string());
    const std::vector<std::byte> bytes = ReadFile(entry.path().string());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  if (!FfmpegPresent()) GTEST_SKIP() << kNoFfmpeg;
  std::vector<std::vector<std::byte>> originals{ReadFile(MjpegWithSound("mjpeg-pcm.avi", 2))};
  if (EncoderPresent("libx264"))
    originals.push_back(ReadFile(MakeAvi("h264.avi", "-f lavfi -i testsrc=size=96x64:rate=10 -t 2 -c:v libx264 -g 5")));
  std::mt19937 random(2024);
  int examined = 0;
  for (const std::vector<std::byte>& original : originals) {
    for (int cut = 1; cut <= 40; ++cut) {
      const std::vector<std::byte> truncated(original.begin(),
                                             original.begin() + static_cast<std::ptrdiff_t>(original.size() * cut / 41));
      LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(truncated.data()), truncated.size());
      ++examined;
    }
    for (int garble = 0; garble < 60; ++garble) {
      std::vector<std::byte> garbled = original;
      // A few bytes anywhere, or a run of them in the header's sizes.
      const int flips = 1 + static_cast<int>(random() % 8);
      const std::size_t span = garble % 2 == 0 ? garbled.size() : std::min<std::size_t>(garbled.size(), 2048);
      for (int flip = 0; flip < flips; ++flip) garbled[random() % span] = static_cast<std::byte>(random());
      LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(garbled.data()), garbled.size());
      ++examined;
    }
  }
  EXPECT_GT(examined, 0);
}

// The names the report takes beside what the output folder already holds.
TEST_F(Report, NeverTakesTheNameOfAnotherProgramsFile) {
  const std::string ourPage = std::string("<!DOCTYPE html>\n<html>\n<head>\n") + kPageMark + "\n";
  const std::string ourData = std::string("{\n  ") + kDataMark + ",\n";
  struct Entry {
    const char* name;
    std::string content;  // empty: a folder
  };
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    const char* expectedPage;
  };
  const Case cases[] = {
      {"an empty folder", {}, "report.html"},
      {"our own report", {{"report.html", ourPage}, {"report.json", ourData}, {"report", ""}}, "report.html"},
      {"another program's page", {{"report.html", "<html>my holiday list</html>"}}, "report-2.html"},
      {"another program's data", {{"report.json", "{\"total\": 3}"}}, "report-2.html"},
      {"a folder named report of the user's", {{"report", ""}}, "report-2.html"},
      {"another page, then ours", {{"report.html", "<p>mine</p>"}, {"report-2.html", ourPage}, {"report-2", ""}},
       "report-2.html"},
      {"two of another program's", {{"report.html", "x"}, {"report-2.json", "y"}}, "report-3.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir folder;
    for (const Entry& entry : c.entries) {
      if (entry.content.empty()) {
        fs::create_directory(folder / entry.name);
      } else {
        WriteFile(folder / entry.name, Bytes(entry.content));
      }
    }
    const ReportLocation location = ChooseReportLocation(folder.Path().string());
    EXPECT_EQ(location.pageName, c.expectedPage);
    const std::string stem = fs::path(c.expectedPage).stem().string();
    EXPECT_EQ(location.dataName, stem + ".json");
    EXPECT_EQ(location.picturesName, stem);
  }
  // A link is never written through, even to a page of ours.
  const TempDir folder;
  WriteFile(folder / "elsewhere.html", Bytes(ourPage));
  fs::create_symlink(folder / "elsewhere.html", folder / "report.html");
  EXPECT_EQ(ChooseReportLocation(folder.Path().string()).pageName, "report-2.html");
}

class ReportPhase : public Report {
 protected:
  ReportPhase() {
    fs::create_directory(dir.Path() / "out");
    view.outputFolder = dir / "out";
  }

  // Recovered files as a session lists them: a real one for every name but
  // those in damaged, which hold noise.
  ScanSummary SessionThatWrote(int files, const std::vector<int>& damaged = {}) {
    const std::string real = MjpegWithSound("real.avi", 1);
    ScanSummary summary;
    summary.started = true;
    summary.bytesScanned = 1 << 20;
    summary.hitCount = 77;
    for (int number = 1; number <= files; ++number) {
      const std::string path = dir / ("out/" + std::to_string(number) + ".AVI");
      if (std::find(damaged.begin(), damaged.end(), number) != damaged.end()) {
        WriteFile(path, Bytes("This is no video."));
      } else {
        fs::copy_file(real, path, fs::copy_options::overwrite_existing);
      }
      summary.output.files.push_back({path, {{1000 * number, 500}, {5000 * number, 64}}});
    }
    summary.output.filesWritten = files;
    return summary;
  }

  ReportRequest Request(int threads = -1) const {
    return {dir / "out", "恢复", "/dev/sdz", {"/home/me/good.avi"}, false, threads};
  }

  QJsonObject Data(const RecoveryReport& report) const {
    const std::vector<std::byte> bytes = ReadFile(report.location.DataPath());
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    return document.object();
  }

  SessionState state;
  test::RecordingView view;
};

// The page, its data and the pictures land beside the files, as one busy
// period with a step per file; a damaged file gets a row that says so and
// the placeholder; another program's report.html stays as it was.
TEST_F(ReportPhase, WritesThePageItsDataAndThePictures) {
  if (!FfmpegPresent()) GTEST_SKIP() << kNoFfmpeg;
  ScanSummary summary = SessionThatWrote(2, {2});
  summary.unreadableBytes = 4096 + 512;
  summary.unreadableRanges = {{8192, 4096}, {65536, 512}};
  WriteFile(dir / "out/report.html", Bytes("<html>the user's own notes</html>"));

  const RecoveryReport report = WriteRecoveryReport(state, view, summary, Request());

  EXPECT_EQ(Text(ReadFile(dir / "out/report.html")), "<html>the user's own notes</html>");
  EXPECT_EQ(report.location.pageName, "report-2.html");
  EXPECT_EQ(view.commandsEnabled, (std::vector<bool>{false, true}));
  EXPECT_FALSE(state.Hits.has_value());
  ASSERT_FALSE(view.ranges.empty());
  EXPECT_EQ(view.ranges.back(), (std::pair<std::int64_t, std::int64_t>{0, 2}));
  EXPECT_FALSE(report.stopped);

  const QJsonObject data = Data(report);
  EXPECT_EQ(data["generator"].toString(), "Frambit");
  EXPECT_EQ(data["command"].toString(), "恢复");
  EXPECT_EQ(data["target"].toString(), "/dev/sdz");
  EXPECT_EQ(data["chunkHeaders"].toInt(), 77);
  EXPECT_EQ(data["unreadableBytes"].toInt(), 4608);
  const QJsonArray unreadable = data["unreadableRanges"].toArray();
  ASSERT_EQ(unreadable.size(), 2);
  EXPECT_EQ(unreadable[1].toObject()["offset"].toInteger(), 65536);
  EXPECT_EQ(unreadable[1].toObject()["length"].toInteger(), 512);
  const QJsonArray files = data["files"].toArray();
  ASSERT_EQ(files.size(), 2);
  const QJsonObject good = files[0].toObject();
  const test::FfprobeFacts expected = test::FfprobeFactsOf(dir / "out/1.AVI");
  EXPECT_EQ(good["name"].toString(), "1.AVI");
  EXPECT_EQ(good["frames"].toInteger(), expected.videoPackets);
  EXPECT_NEAR(good["durationSeconds"].toDouble(), expected.durationSeconds, 1e-6);
  EXPECT_TRUE(good["sound"].toBool());
  EXPECT_TRUE(good["playsCleanly"].toBool());
  EXPECT_EQ(good["pieces"].toArray()[1].toObject()["offset"].toInteger(), 5000);
  const QJsonArray pictures = good["pictures"].toArray();
  ASSERT_EQ(pictures.size(), 2);
  for (const QJsonValue& picture : pictures) {
    const std::string path = picture.toObject()["path"].toString().toStdString();
    EXPECT_TRUE(path.starts_with("report-2/")) << path;
    ExpectRealPicture(ReadFile(dir / ("out/" + path)), 96, 64);
  }
  const QJsonObject bad = files[1].toObject();
  EXPECT_FALSE(bad["playsCleanly"].toBool());
  EXPECT_TRUE(bad["problem"].toString().startsWith(QString::fromUtf8(texts::kDoesNotOpen)))
      << bad["problem"].toString().toStdString();
  EXPECT_TRUE(bad["pictures"].toArray().isEmpty());
  const std::string placeholder = data["placeholder"].toObject()["path"].toString().toStdString();
  EXPECT_EQ(placeholder, "report-2/placeholder.jpg");
  ExpectRealPicture(ReadFile(dir / ("out/" + placeholder)), 320, 180);

  const std::string page = Text(ReadFile(report.location.PagePath()));
  EXPECT_TRUE(Contains(page, "src=\"report-2/1-1.jpg\" width=\"96\" height=\"64\""));
  EXPECT_TRUE(Contains(page, "src=\"report-2/placeholder.jpg\""));
  EXPECT_TRUE(Contains(page, "<a href=\"2.AVI\">2.AVI</a>"));
  EXPECT_TRUE(Contains(page, "2000 – 2500（500 字节）"));
  // The unreadable ranges, first and last byte, as the command line lists them.
  EXPECT_TRUE(Contains(page, "<br>8192 - 12287（4096 字节）<br>65536 - 66047（512 字节）")) << page;
  EXPECT_TRUE(Contains(page, "/home/me/good.avi"));
  EXPECT_FALSE(Contains(page, "<script"));
  EXPECT_FALSE(Contains(page, "http"));

  // A second report replaces its own files and leaves no picture of a file
  // that is gone.
  const ScanSummary fewer = SessionThatWrote(1);
  const RecoveryReport again = WriteRecoveryReport(state, view, fewer, Request());
  EXPECT_EQ(again.location.pageName, "report-2.html");
  EXPECT_FALSE(fs::exists(dir / "out/report-2/placeholder.jpg"));
  EXPECT_EQ(Data(again)["files"].toArray().size(), 1);
}

// "停止" during the report: the file being examined and those after it are
// listed unexamined, and the report is still written. A stop left over
// from the session does not stop the report. (On the calling thread, so
// that what is examined before the stop is known.)
TEST_F(ReportPhase, StopEndsTheExaminationButNotTheReport) {
  if (!FfmpegPresent()) GTEST_SKIP() << kNoFfmpeg;
  const ScanSummary summary = SessionThatWrote(3);
  state.StopFlag = true;  // the session was stopped
  view.onProcessMessages = [&] {
    if (!view.progress.empty() && view.progress.back() == 1) state.StopFlag = true;
  };
  const RecoveryReport report = WriteRecoveryReport(state, view, summary, Request(0));
  ASSERT_EQ(report.files.size(), 3u);
  EXPECT_TRUE(report.files[0].examined);
  EXPECT_FALSE(report.files[1].examined);
  EXPECT_FALSE(report.files[2].examined);
  EXPECT_TRUE(report.stopped);
  EXPECT_TRUE(Contains(Text(ReadFile(report.location.PagePath())), texts::kExaminationStopped));
  const std::string table = FileTable(report);
  EXPECT_TRUE(Contains(table, "1.AVI")) << table;
  EXPECT_TRUE(Contains(table, "3.AVI")) << table;
  EXPECT_TRUE(Contains(table, texts::kNotExamined)) << table;
  EXPECT_TRUE(view.commandsAreEnabled);
}

TEST(ReportValues, DurationsReadAsMinutesSecondsAndTenths) {
  const std::pair<double, const char*> cases[] = {
      {0, "0:00.0"}, {2.4000000000000004, "0:02.4"}, {59.96, "1:00.0"}, {61.25, "1:01.3"}, {3725, "1:02:05"}, {-1, "0:00.0"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(DurationText(seconds), text) << seconds;
}

}  // namespace
}  // namespace frambit
