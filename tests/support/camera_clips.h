#pragma once

// Clips as dash cams record them, made by ffmpeg at test time, and what a
// player decodes of a file: the digests of its decoded frames, one per
// picture and one per sound packet, in order (ffmpeg's framemd5).

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/dashcam_card.h"
#include "tests/support/shell.h"

namespace frambit::test {

// A camera's settings: what ffmpeg is told to encode the picture with, and
// its sound (16-bit mono PCM in chunks of a fixed number of samples).
struct Camera {
  std::string name;
  std::vector<std::string> video;
  int sampleRate = 16000;
  int samplesPerChunk = 640;
};

// A front camera writing MJPEG and sound in 1280-byte chunks.
inline Camera MjpegCamera() {
  return {"mjpeg", {"-c:v", "mjpeg", "-q:v", "5", "-pix_fmt", "yuvj420p"}, 16000, 640};
}

// A rear camera writing H.264 with a key frame every second and sound in
// 2048-byte chunks.
inline Camera H264Camera() {
  return {"h264",
          {"-c:v", "libx264", "-preset", "veryfast", "-threads", "1", "-g", "10", "-bf", "0", "-pix_fmt", "yuv420p"},
          22050,
          1024};
}

// A camera writing MPEG-4 Part 2 with a key frame every second and sound
// in 640-byte chunks.
inline Camera Mpeg4Camera() { return {"mpeg4", {"-c:v", "mpeg4", "-g", "10", "-q:v", "4"}, 8000, 320}; }

// Records `seconds` of scene `scene` at width x height and 10 frames a
// second: a moving test picture drawn at a size of the scene's own and
// scaled, and a tone of the scene's own, so no two scenes share a picture
// or a sound packet. Returns ffmpeg's complaint, "" when the clip was made.
inline std::string RecordClip(const Camera& camera, int scene, int seconds, const std::string& path, int width = 160,
                              int height = 120) {
  std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::to_string(width + 2 * scene) +
                        "x" + std::to_string(height) + ":rate=10,scale=" + std::to_string(width) + ":" +
                        std::to_string(height) + " -f lavfi -i sine=frequency=" +
                        std::to_string(200 + 37 * scene) + ":sample_rate=" + std::to_string(camera.sampleRate) +
                        ":samples_per_frame=" + std::to_string(camera.samplesPerChunk) + " -t " +
                        std::to_string(seconds);
  for (const std::string& option : camera.video) command += " " + option;
  command += " -c:a pcm_s16le " + card_detail::Quoted(path);
  int code = 0;
  const std::string out = Shell(command, &code);
  return code == 0 ? "" : "ffmpeg: " + out;
}

struct FrameDigest {
  int stream = 0;  // 0 the picture, 1 the sound
  std::string hash;
  bool operator==(const FrameDigest&) const = default;
};

// The decoded frames of a file, in the order ffmpeg gives them.
inline std::vector<FrameDigest> FrameDigests(const std::string& path) {
  const ShellRun run = RunQuietly("ffmpeg -nostdin -v error -i " + card_detail::Quoted(path) + " -f framemd5 -");
  std::vector<FrameDigest> digests;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    FrameDigest digest;
    digest.stream = std::stoi(line);
    digest.hash = line.substr(line.rfind(',') + 1);
    digest.hash.erase(0, digest.hash.find_first_not_of(' '));
    digests.push_back(digest);
  }
  return digests;
}

// What ffmpeg says when it decodes the whole file: "" when it plays cleanly.
inline std::string DecodeComplaints(const std::string& path) {
  int code = 0;
  const std::string out = Shell("ffmpeg -nostdin -v error -i " + card_detail::Quoted(path) + " -f null -", &code);
  return code == 0 ? out : out + "(ffmpeg failed)";
}

}  // namespace frambit::test
