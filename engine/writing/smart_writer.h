#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/finding/camera_match.h"
#include "engine/finding/clip_envelope.h"
#include "engine/finding/clip_plan.h"
#include "engine/session_view.h"
#include "engine/writing/fragment_writer.h"
#include "engine/writing/frame_timing.h"
#include "engine/writing/run_output.h"
#include "engine/writing/run_plan.h"
#include "platform/input_stream.h"
#include "platform/output_file.h"

namespace frambit {

// Writes clips as 1.AVI, 2.AVI, ... into the output folder: a clip whose
// own header and idx1 survive around it as the camera wrote it; any other
// behind its own surviving header or a copy of its camera's sample header,
// fitted to it, with true chunk sizes in its chunk headers and an idx1
// index that keeps its pictures in step with its sound; a clip of more than
// kRiffSegmentBytes as OpenDML. The target is only ever read; an existing
// file of the same name is replaced. Each file is on stable storage before
// it counts as written; the folder's entries are flushed by the folder
// (OutputFolder::Sync) once the last clip is written.
class SmartRunWriter {
 public:
  SmartRunWriter(SessionView& view, std::string sourcePath, platform::OutputFolder& outputFolder,
                 platform::InputOpener openInput);

  // Throws UserError when the target or an output file fails; a file cut
  // short is named in the message.
  void Write(const ClipPlan& clip, const Camera& camera, const ClipEnvelope& envelope);

  const FragmentOutput& Output() const { return output_; }

 private:
  // The clip as the camera wrote it: its own header, its movie data, and
  // what follows up to end (its idx1).
  void CopyWhole(const ClipPlan& clip, const ClipEnvelope& envelope, std::int64_t end);
  void WriteFile(const ClipPlan& clip, const Camera& camera, const ChunkRun& run, std::vector<RiffSegment> segments,
                 bool openDml, const FrameTiming& timing);
  // The movie data [from, to) into file, each piece handed to observe with
  // its movie offset.
  void CopyMovie(const ClipPlan& clip, std::int64_t from, std::int64_t to, platform::InputStream& source,
                 platform::OutputFile& file, const PieceObserver& observe);
  std::vector<std::byte> ReadMovie(const ClipPlan& clip, std::int64_t from, std::int64_t length,
                                   platform::InputStream& source);

  SessionView& view_;
  std::string sourcePath_;
  platform::OutputFolder& outputFolder_;
  platform::InputOpener openInput_;
  std::vector<std::byte> scratch_;
  FragmentOutput output_;
};

}  // namespace frambit
