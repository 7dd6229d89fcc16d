#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/finding/chunk_chain.h"
#include "engine/finding/clip_envelope.h"
#include "engine/format/avi_header.h"
#include "engine/session_view.h"
#include "engine/writing/fragment_writer.h"
#include "engine/writing/frame_timing.h"
#include "engine/writing/run_plan.h"
#include "platform/input_stream.h"

namespace frambit {

// Writes chunk runs as <outputFolder>/1.AVI, 2.AVI, ...: a clip whose own
// header and idx1 survive around its run as the camera wrote it; any other
// behind its own surviving header or a copy of the sample's, fitted to the
// run, with true chunk sizes in its chunk headers and an idx1 index that
// keeps the pictures in step with the sound; a run of more than
// kRiffSegmentBytes as OpenDML. The target is only ever read; an existing
// file of the same name is replaced.
class SmartRunWriter {
 public:
  SmartRunWriter(SessionView& view, std::string sourcePath, std::string outputFolder, std::vector<std::byte> header,
                 AviHeader layout, const MovieChunkIds& ids, platform::InputOpener openInput);

  // Throws UserError when the target or an output file fails; a file cut
  // short is named in the message.
  void Write(const ChunkRun& run, const ClipEnvelope& clip);

  const FragmentOutput& Output() const { return output_; }

 private:
  // The header a file is written behind, and what it says.
  struct HeaderChoice {
    const std::vector<std::byte>& bytes;
    const AviHeader& layout;
  };

  void CopyWhole(std::int64_t start, std::int64_t end);
  void WriteFile(const ChunkRun& run, std::vector<RiffSegment> segments, bool openDml, HeaderChoice header,
                 const FrameTiming& timing);
  bool HasIndexSpace(const ChunkRun& run, const AviHeader& layout, std::size_t segmentCount) const;

  SessionView& view_;
  std::string sourcePath_;
  std::string outputFolder_;
  std::vector<std::byte> header_;
  AviHeader layout_;
  const MovieChunkIds& ids_;
  platform::InputOpener openInput_;
  std::vector<std::byte> scratch_;
  std::vector<std::byte> probeScratch_;
  FragmentOutput output_;
};

}  // namespace frambit
