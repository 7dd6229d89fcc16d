#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "report/thumbnail.h"

namespace frambit {

// What one recovered file holds, as FFmpeg's libraries read it.
struct MediaFacts {
  bool opened = false;  // the AVI header could be read
  // Counted by demuxing: packets of the first video and the first sound stream.
  std::int64_t videoFrames = 0;
  std::int64_t soundPackets = 0;
  // From the first video packet's time to the end of the last one.
  double durationSeconds = 0;
  int width = 0;
  int height = 0;
  std::string videoCodec;  // FFmpeg's codec name, e.g. "mjpeg", "h264"
  std::string soundCodec;  // empty without a sound stream
  std::int64_t framesDecoded = 0;
  // True when every frame decoded without a complaint of the decoder or the
  // demuxer; what decoded is all frames when verifying, otherwise the start,
  // a spread of key frames and the end.
  bool playsCleanly = false;
  bool verified = false;  // every packet of both streams was decoded
  bool stopped = false;   // the caller asked to stop before the examination ended
  // Why it does not play cleanly, in the user's words; empty when it does.
  std::string problem;
  // The first key frame and one near the middle, at most two.
  std::vector<Thumbnail> pictures;

  bool HasSound() const { return soundPackets > 0; }
};

struct ProbeOptions {
  bool verify = false;  // decode every packet, not a sample of them
  // Asked now and then during a long examination; false ends it early and
  // sets MediaFacts::stopped. The examination runs on the caller's thread.
  std::function<bool()> keepGoing;
};

// Examines one AVI file. Never throws for what the file holds: a file that
// does not open or decodes nothing says so in its facts. Only the file is
// read.
MediaFacts ProbeMedia(const std::string& path, const ProbeOptions& options = {});

}  // namespace frambit
