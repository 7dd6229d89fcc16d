#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/finding/camera_match.h"
#include "engine/finding/clip_envelope.h"
#include "engine/finding/clip_plan.h"
#include "engine/session_view.h"
#include "engine/writing/fragment_writer.h"
#include "engine/writing/frame_timing.h"
#include "engine/writing/run_plan.h"
#include "engine/writing/session_output.h"
#include "platform/input_stream.h"

namespace frambit {

// Writes clips as 1.AVI, 2.AVI, ... into the output folder: a clip whose
// own header and idx1 survive around it as the camera wrote it; any other
// behind its own surviving header or a copy of its camera's sample header,
// fitted to it, with true chunk sizes in its chunk headers and an idx1
// index that keeps its pictures in step with its sound; a clip of more than
// kRiffSegmentBytes as OpenDML. A clip whose file would be larger than the
// output's largest file is written in parts, each an AVI of its own that
// fits. The files go through the session's output: an output problem
// pauses the session, and each file is on stable storage before it counts
// as written. The target's bytes come from `target`, which is only ever
// read; unreadable bytes are written as zeros and counted.
class SmartRunWriter {
 public:
  SmartRunWriter(SessionView& view, SessionOutput& output, platform::InputStream& target);

  // Throws OutputStopped when the user stops at an output problem.
  void Write(const ClipPlan& clip, const Camera& camera, const ClipEnvelope& envelope);

 private:
  // Hands each piece of the target copied, with its target offset.
  using PieceObserver = std::function<void(std::int64_t offset, std::span<const std::byte> piece)>;

  // Copies the target's bytes [start, start + length) to the file's end.
  void CopyTargetRange(std::int64_t start, std::int64_t length, RunFile& file, const PieceObserver& observe = {});
  // The clip as the camera wrote it: its own header, its movie data, and
  // what follows up to end (its idx1).
  void CopyWhole(const ClipPlan& clip, const ClipEnvelope& envelope, std::int64_t end);
  void WriteFile(const ClipPlan& clip, const Camera& camera, const ChunkRun& run, std::vector<RiffSegment> segments,
                 bool openDml, const FrameTiming& timing);
  // The movie data [from, to) into file, each piece handed to observe with
  // its movie offset.
  void CopyMovie(const ClipPlan& clip, std::int64_t from, std::int64_t to, RunFile& file,
                 const PieceObserver& observe);
  std::vector<std::byte> ReadMovie(const ClipPlan& clip, std::int64_t from, std::int64_t length);

  SessionView& view_;
  SessionOutput& output_;
  platform::InputStream& target_;
  std::vector<std::byte> scratch_;
};

}  // namespace frambit
