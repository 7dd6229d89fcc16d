#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/byte_range.h"
#include "engine/session_state.h"
#include "engine/session_view.h"
#include "engine/finding/signature_search.h"
#include "engine/writing/session_output.h"
#include "engine/writing/run_sink.h"
#include "platform/input_stream.h"
#include "platform/output_file.h"

namespace frambit {

enum class ScanCommand {
  Recover,    // "恢复": 00db, 00dc and 00__ chunks
  FullDisk,   // "全盘恢复": 00db and 00dc
  FreeSpace,  // "恢复剩余空间": 00db and 00dc in the free clusters of the target
};

PatternList PatternsFor(ScanCommand command);

struct ScanOptions {
  // The unit of progress, pause and stop; the hits do not depend on it,
  // nor on how much is read at a time or how many reads are in flight.
  std::int32_t blockSize = 262144;
  std::int32_t readBytes = 1 << 20;
  int readsInFlight = 4;
  platform::InputOpener openInput = platform::OpenInput;
  // The largest output file; 0: as the output folder's file system allows.
  std::int64_t largestOutputFile = 0;
  // "智能恢复": runs of no sample's camera are written as they lie on the
  // target into the subfolder "unmatched", for experts.
  bool keepUnmatched = false;
};

struct ScanSummary {
  bool started = false;  // false when a missing input was reported instead
  bool stopped = false;  // ended early at the user's request
  std::int64_t bytesScanned = 0;  // target bytes read by the block loop
  std::int64_t hitCount = 0;
  // Target bytes that could not be read and were taken as zeros, by the
  // scan or by the output where the scan skips them; each counted once.
  std::int64_t unreadableBytes = 0;
  // The scan's unreadable bytes, ascending, joined where they touch.
  std::vector<ByteRange> unreadableRanges;
  // The part of unreadableRanges that was jumped over inside a failing area
  // and never asked of the medium.
  std::vector<ByteRange> skippedRanges;
  // What the block loop went through, read or found to be a hole: the whole
  // target, its free clusters, or less when the scan was stopped.
  std::vector<ByteRange> scannedRanges;
  FragmentOutput output;  // output.stoppedBy: the user stopped at an output problem
  // The files are written while the scan runs; the two share the session's
  // time, each its own part: reading and searching, and writing.
  double scanSeconds = 0;
  double outputSeconds = 0;
};

// One scan session: checks that a target, an output folder and a sample are
// chosen, opens the output folder (OpenOutputFolder: made when missing,
// refused when it cannot be written or lies on the target), then reads the
// target block by block for chunk headers and writes the runs while it goes,
// so every target byte is read once. What was found is written also when the
// scan was stopped or failed. Every session that opened its folder consumes
// the captured sample. A failure is thrown after the busy period has ended
// (a refused folder before it begins, the sample kept); unreadable target
// bytes are reported, not thrown.
ScanSummary RunScanSession(SessionState& state, SessionView& view, ScanCommand command,
                           const ScanOptions& options = {});

// Shows the first missing input (target, output folder, sample), if any.
bool InputsChosen(const SessionState& state, SessionView& view);

// Makes the session's writer once the busy period has begun.
using SinkMaker = std::function<std::unique_ptr<RunSink>(SessionOutput& output)>;

// The body of every scan session once its inputs are chosen: the busy period,
// the block loop searching each block for the signatures (over the whole target,
// or only its free clusters) and feeding the writer, its finish also after a
// stop or a failed scan, and the sample consumed. An output problem the user
// stops at ends the session as a stop. Throws as RunScanSession does.
ScanSummary ScanAndWrite(SessionState& state, SessionView& view, const SignatureSet& signatures,
                         bool freeClustersOnly, platform::OutputFolder& outputFolder, const SinkMaker& makeSink,
                         const ScanOptions& options);

ScanSummary RunBtnClick(SessionState& state, SessionView& view, const ScanOptions& options = {});
ScanSummary N9Click(SessionState& state, SessionView& view, const ScanOptions& options = {});
// Reads only the free clusters named by the target's allocation map; when
// no map can be read (the user is told why) the whole target.
ScanSummary N10Click(SessionState& state, SessionView& view, const ScanOptions& options = {});

// The pause question; anything but "go on" stops the scan before its next block.
void PauseBtnClick(SessionState& state, SessionView& view);
void StopBtnClick(SessionState& state, SessionView& view);

}  // namespace frambit
