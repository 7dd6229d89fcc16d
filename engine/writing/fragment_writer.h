#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/finding/signature_search.h"
#include "engine/fragment_hit.h"
#include "engine/session_view.h"
#include "engine/writing/session_output.h"
#include "engine/writing/run_sink.h"
#include "engine/writing/tentative_bytes.h"
#include "platform/input_stream.h"

namespace frambit {

// The fragment output of the three carving commands, fed by the scan as it
// goes. Hits are joined into runs, each hit to the next when the next begins
// where its chunk ends (or one pad byte later), and every run is written as
// <folder>/1.AVI, 2.AVI, ...: the captured sample header, then the target's
// bytes from the run's first hit up to the hit that closes it. A file
// appears as soon as its run has two hits and grows while the scan passes
// it; it is finished when the run ends.
//
// A run longer than the output's largest file goes into parts, each its
// own numbered file that begins with the sample header and ends before a
// chunk that would not fit.
//
// The bytes from the last hit on are held until the next hit decides
// whether they belong to the run. A size field may claim up to 4 GiB: once
// the held bytes pass a bound, the target is asked, by one small read at the
// chunk's claimed end, whether a chunk header lies there at all; only then
// are they kept, in the output folder's scratch file.
class FragmentWriter final : public RunSink {
 public:
  // headerPath: the header captured from the sample at samplePath, read at
  // the first hit. signatures: what the scan searches for, to judge a
  // chunk's end.
  FragmentWriter(SessionOutput& output, SessionView& view, std::string headerPath, std::string samplePath,
                 const SignatureSet& signatures, std::string sourcePath, std::int64_t sourceSize, platform::InputOpener openInput);

  void Scanned(const HitList& hits, const ScannedBlock& block) override;
  void Finish(const HitList& hits) override;

 private:
  void TakeHit(const FragmentHit& hit);
  // The candidate ends without its chunk; the bytes from keepFrom on stay.
  void EndCandidate(std::int64_t keepFrom);
  void CommitChunk(std::int64_t upTo);
  // Writes the committed bytes not yet in the part.
  void WriteCommitted();
  // The run bytes a part holds behind the header; 0 or less: no limit.
  std::int64_t PartRoom() const;
  // A part whose run bytes begin at the target's byte at (committedTo_).
  void StartPart();
  void StartPart(std::int64_t at);
  void FinishPart();
  // Passes over target bytes the scan skips; reads them when a chunk that
  // may still belong to a run spans them.
  void BridgeGap(std::int64_t to);
  // False when no chunk header the scan could find lies where a successor
  // of the candidate must begin.
  bool SuccessorMayExist();
  platform::InputStream& Target();

  SessionOutput& output_;
  SessionView& view_;
  std::string headerPath_;
  std::string samplePath_;
  SignatureSet signatures_;
  std::string sourcePath_;
  std::int64_t sourceSize_;
  platform::InputOpener openInput_;
  std::unique_ptr<platform::InputStream> target_;
  std::vector<std::byte> readScratch_;

  std::optional<std::vector<std::byte>> header_;
  TentativeBytes held_;  // from the candidate's hit (or the hit frontier) to the scan's end
  std::optional<FragmentHit> last_;  // the newest hit of the candidate run
  bool runOpen_ = false;             // the candidate has two hits or more
  bool successorChecked_ = false;
  std::unique_ptr<RunFile> part_;
  std::int64_t partStart_ = 0;  // the target offset of the part's first run byte
  std::int64_t writtenTo_ = 0;    // the run's bytes below are in the part
  std::int64_t committedTo_ = 0;  // and those below this belong to the run
  std::int64_t known_ = 0;
  std::int64_t bytesEnd_ = 0;
  std::size_t taken_ = 0;  // hits already taken
};

}  // namespace frambit
