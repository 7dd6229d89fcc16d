#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>

#include "tests/support/shell.h"

namespace frambit::test {

// What ffprobe reads of a file's first video and first sound stream: the
// packets it demuxes, and the time from the first video packet to the end
// of the last.
struct FfprobeFacts {
  std::int64_t videoPackets = 0;
  std::int64_t soundPackets = 0;
  double durationSeconds = 0;
};

inline FfprobeFacts FfprobeFactsOf(const std::string& path) {
  FfprobeFacts facts;
  const ShellRun video = RunQuietly("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,dts_time,duration_time "
                                    "-of csv=p=0 '" + path + "'");
  double first = std::numeric_limits<double>::max();
  double last = std::numeric_limits<double>::lowest();
  std::istringstream lines(video.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    ++facts.videoPackets;
    std::string pts, dts, duration;
    std::istringstream fields(line);
    std::getline(fields, pts, ',');
    std::getline(fields, dts, ',');
    std::getline(fields, duration, ',');
    const std::string& time = pts != "N/A" ? pts : dts;
    if (time == "N/A") continue;
    const double start = std::stod(time);
    first = std::min(first, start);
    last = std::max(last, start + (duration == "N/A" ? 0.0 : std::stod(duration)));
  }
  if (last > first) facts.durationSeconds = last - first;
  const ShellRun sound = RunQuietly("ffprobe -v error -select_streams a:0 -count_packets -show_entries "
                                    "stream=nb_read_packets -of csv=p=0 '" + path + "'");
  if (!sound.out.empty()) facts.soundPackets = std::stoll(sound.out);
  return facts;
}

}  // namespace frambit::test
