#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/finding/chunk_chain.h"
#include "engine/format/avi_header.h"
#include "engine/format/key_frame.h"
#include "engine/writing/avi_index.h"
#include "engine/writing/session_output.h"
#include "engine/writing/run_plan.h"
#include "engine/writing/run_sink.h"
#include "engine/writing/tentative_bytes.h"
#include "platform/input_stream.h"

namespace frambit {

// Writes the chains of chunks that a scan for the sample's streams finds,
// while the scan runs, as <folder>/1.AVI, 2.AVI, ...: the sample's header,
// the run's chunks as they lie on the target, the run's indexes (ix## and
// idx1) appended, and, when the file ends, the header fitted to the run
// written in place at the file's start. Key-frame flags are read from the
// scan's bytes. A run of more than kRiffSegmentBytes continues as OpenDML
// (RIFF AVIX), as far as the sample's header has room for a super index;
// beyond that, and before the output's largest file is reached, the run
// goes on in a new file. The target is only ever read, and only by the scan
// (after a stop, the bytes of a last chunk and a list type past the point
// reached are read once more).
class SmartRunWriter final : public RunSink, private ChainListener {
 public:
  SmartRunWriter(SessionOutput& output, std::vector<std::byte> header, AviHeader layout, const MovieChunkIds& ids,
                 std::string sourcePath, std::int64_t sourceSize, platform::InputOpener openInput);

  // Blocks must follow one another: the command scans the whole target.
  void Scanned(const HitList& hits, const ScannedBlock& block) override;
  void Finish(const HitList& hits) override;

 private:
  // One output file being written. Its constructor is defined with the
  // writer's: clang cannot default-construct a nested struct with member
  // initializers before the enclosing class is complete.
  struct OpenFile {
    OpenFile();
    std::unique_ptr<RunFile> file;
    ChunkRun run;                       // its chunks
    std::vector<RiffSegment> segments;  // the last one is still growing
    std::int64_t dataAt = 0;            // where the last segment's data begins in the file
    std::vector<std::uint32_t> segmentSamples;  // per stream, in the last segment
    std::uint32_t idx1Entries = 0;
    KeyFlags key;
    std::size_t keysRead = 0;  // the key-frame flags of the chunks before this are known
  };

  void RunBegins(const MovieChunk& first) override;
  void ChunkFollows(const MovieChunk& chunk) override;
  void RunEnds() override;

  // The chunk joins the run for good.
  void Commit(const MovieChunk& chunk);
  void StartFile(std::int64_t at);
  // Ends the file's data at end, appends its last indexes and fits its header.
  void FinishFile(std::int64_t end);
  // Ends the file's last segment at end with its indexes; a new one begins.
  void CloseSegment(std::int64_t end);
  // The file's size if it ended with chunk, in its last segment or in a new one.
  std::int64_t SizeWith(const MovieChunk& chunk, bool newSegment) const;
  // Writes the committed bytes the scan has delivered, once they make a
  // piece worth a write (or all of them), reading the key-frame flags of
  // the frames among them first.
  void WriteAvailable(bool all);
  void ReadKeyFlags();
  std::optional<bool> IsRecordList(std::int64_t offset, bool scanEnded);
  // The first target byte a run or a chain still to be decided may need.
  std::int64_t NeededFrom(const HitList& hits) const;
  platform::InputStream& Target();

  SessionOutput& output_;
  std::vector<std::byte> header_;
  AviHeader layout_;
  const MovieChunkIds& ids_;
  std::string sourcePath_;
  std::int64_t sourceSize_;
  platform::InputOpener openInput_;
  std::unique_ptr<platform::InputStream> target_;
  std::vector<FrameCoding> codings_;  // per stream
  std::size_t superIndexCapacity_;    // segments an OpenDML file may have
  std::vector<std::byte> probe_;

  ChainFollower follower_;
  TentativeBytes held_;
  std::int64_t bytesEnd_ = 0;
  std::int64_t known_ = 0;
  bool inRun_ = false;
  std::vector<MovieChunk> fillers_;  // after the last chunk of a stream, still undecided
  MovieChunk lastCommitted_{};
  std::int64_t committedTo_ = 0;  // the target bytes below belong in the file
  std::int64_t writtenTo_ = 0;    // and those below this are in it
  std::optional<OpenFile> open_;
};

}  // namespace frambit
