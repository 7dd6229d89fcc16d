#include "engine/sessions/scan_session.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <exception>
#include <vector>

#include "engine/busy_cycle.h"
#include "engine/reading/free_space_session.h"
#include "engine/reading/bad_map.h"
#include "engine/reading/block_source.h"
#include "engine/sessions/output_folder.h"
#include "engine/sessions/sample_capture.h"
#include "engine/texts.h"

namespace frambit {
namespace {

// A chunk header is 8 bytes: one that begins in the last 7 bytes of a block
// is searched again together with the next block.
constexpr std::size_t kCarryBytes = 7;
constexpr std::int64_t kGaugeUnitBytes = 1024;

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

bool InputsChosen(const SessionState& state, SessionView& view) {
  if (view.SourceText().empty()) {
    view.ShowMessage(texts::kNoTarget);
  } else if (view.OutputFolderText() == texts::kOutputFolderPlaceholder) {
    view.ShowMessage(texts::kNoOutputFolder);
  } else if (state.SampleHeaderPath.empty()) {
    view.ShowMessage(texts::kNoSample);
  } else {
    return true;
  }
  return false;
}

namespace {

// What the session reads: the whole target, or for the free-space command
// only the free clusters, when the target's allocation map could be read
// through to its end. A map that failed half-way is not trusted.
std::vector<ByteRange> RangesToRead(SessionState& state, SessionView& view, bool freeClustersOnly,
                                    const ScanOptions& options) {
  const std::vector<ByteRange> whole{{0, state.SourceSize}};
  if (!freeClustersOnly) return whole;
  FreeRunList runs;
  if (!LoadFreeRuns(state, view, runs, options.openInput) || !runs.complete) return whole;
  return FreeByteRanges(runs, std::int64_t{state.SectorsPerCluster} * state.BytesPerSector, state.SourceSize);
}

// Searches every set in a stretch of bytes that begins at target offset base.
void SearchSets(std::span<const SignatureSet> signatureSets, std::span<const std::byte> bytes, std::int64_t base,
                HitList& hits) {
  for (const SignatureSet& signatures : signatureSets) SearchBlock(signatures, bytes, base, hits);
}

// The block loop. Within a range blocks follow one another without gap or
// overlap. A header that begins in the last 7 bytes of a block is searched
// again in the seam: those 7 bytes followed by the first bytes of the next
// block. Ranges never touch (touching ones are joined), so nothing is
// carried from one range into the next.
//
//   seam:   [carry | first 7 bytes of block k]
//            ^ target offset (block k's offset - carry)
//
// A hole of a sparse image is all zeros: only its first 7 bytes can end a
// header, so only the seam is searched.
void ScanBlocks(SessionState& state, SessionView& view, std::span<const SignatureSet> signatureSets,
                bool freeClustersOnly, const ScanOptions& options, ScanSummary& summary) {
  const auto source = options.openInput(state.SourcePath);
  source->AdviseSequential();
  std::vector<ByteRange> ranges = RangesToRead(state, view, freeClustersOnly, options);
  std::int64_t bytesToRead = 0;
  for (const ByteRange& range : ranges) bytesToRead += range.lengthBytes;
  view.SetProgressRange(0, bytesToRead / kGaugeUnitBytes);
  BlockSourceOptions readOptions;
  readOptions.blockBytes = static_cast<std::size_t>(options.blockSize);
  readOptions.readBytes = static_cast<std::size_t>(options.readBytes);
  readOptions.readsInFlight = options.readsInFlight;
  // A failing medium can take long over its retries: the user may stop it.
  readOptions.keepGoing = [&] {
    view.ProcessMessages();
    return !state.StopFlag;
  };
  BlockSource blocks(*source, std::move(ranges), std::move(readOptions));
  std::array<std::byte, 2 * kCarryBytes> seam{};
  std::size_t carried = 0;
  std::int64_t nextOffset = -1;
  for (;;) {
    if (state.StopFlag) {
      summary.stopped = true;
      return;
    }
    const SourceBlock* block = blocks.Next();
    if (block == nullptr) {
      summary.stopped = blocks.Interrupted();
      return;
    }
    view.ProcessMessages();
    view.SetProgress(summary.bytesScanned / kGaugeUnitBytes);
    if (block->offsetBytes != nextOffset) carried = 0;  // a new range
    const auto headBytes = static_cast<std::size_t>(std::min<std::int64_t>(block->lengthBytes, kCarryBytes));
    if (block->hole) {
      std::fill_n(seam.begin() + carried, headBytes, std::byte{0});
    } else {
      std::copy_n(block->bytes.begin(), headBytes, seam.begin() + carried);
    }
    const std::span<const std::byte> seamBytes(seam.data(), carried + headBytes);
    if (carried > 0) SearchSets(signatureSets, seamBytes, block->offsetBytes - static_cast<std::int64_t>(carried), *state.Hits);
    if (!block->hole) SearchSets(signatureSets, block->bytes, block->offsetBytes, *state.Hits);
    view.ShowFragmentCount(static_cast<std::int64_t>(state.Hits->size()));
    // The next seam begins with the last 7 bytes of all searched so far.
    if (block->lengthBytes >= static_cast<std::int64_t>(kCarryBytes)) {
      if (block->hole) {
        std::fill_n(seam.begin(), kCarryBytes, std::byte{0});
      } else {
        std::copy_n(block->bytes.end() - kCarryBytes, kCarryBytes, seam.begin());
      }
      carried = kCarryBytes;
    } else {
      const std::size_t keep = std::min(kCarryBytes, seamBytes.size());
      std::memmove(seam.data(), seamBytes.data() + seamBytes.size() - keep, keep);
      carried = keep;
    }
    nextOffset = block->offsetBytes + block->lengthBytes;
    summary.bytesScanned += block->lengthBytes;
    AppendJoined(summary.scannedRanges, {block->offsetBytes, block->lengthBytes});
    for (const ByteRange& lost : block->loss.unreadable) {
      summary.unreadableBytes += lost.lengthBytes;
      AppendJoined(summary.unreadableRanges, lost);
    }
    for (const ByteRange& skipped : block->loss.skipped) AppendJoined(summary.skippedRanges, skipped);
  }
}

// How much could not be read, and where.
std::string UnreadableMessage(const ScanSummary& summary) {
  constexpr std::size_t kRangesListed = 10;
  std::string text = fmt::format(texts::kUnreadableBytes, summary.unreadableBytes);
  std::int64_t skippedBytes = 0;
  for (const ByteRange& skipped : summary.skippedRanges) skippedBytes += skipped.lengthBytes;
  if (skippedBytes > 0) text += "\r" + fmt::format(texts::kSkippedBytes, skippedBytes);
  text += std::string("\r") + texts::kUnreadableRangesHeading + "\r";
  text += UnreadableRangesText(summary.unreadableRanges, kRangesListed, "\r");
  text.pop_back();  // the last line break
  return text;
}

}  // namespace

PatternList PatternsFor(ScanCommand command) {
  if (command == ScanCommand::Recover) return {"30306462", "30306463", "30305F5F"};
  return {"30306462", "30306463"};
}

ScanSummary ScanThenWrite(SessionState& state, SessionView& view, std::span<const SignatureSet> signatureSets,
                          bool freeClustersOnly, const RunOutput& writeRuns, const ScanOptions& options) {
  ScanSummary summary;
  summary.started = true;
  BeginBusy(state, view);
  state.StopFlag = false;
  std::exception_ptr failure;
  const auto scanStart = std::chrono::steady_clock::now();
  try {
    ScanBlocks(state, view, signatureSets, freeClustersOnly, options, summary);
  } catch (...) {
    failure = std::current_exception();
  }
  summary.scanSeconds = SecondsSince(scanStart);
  summary.hitCount = static_cast<std::int64_t>(state.Hits->size());
  // Whatever was found is written, also after a stop or a failed scan.
  const auto outputStart = std::chrono::steady_clock::now();
  try {
    SortHits(*state.Hits);
    summary.output = writeRuns();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  summary.outputSeconds = SecondsSince(outputStart);
  view.SetProgress(0);
  EndBusy(state, view);
  ReleaseSampleHeader(state);
  if (summary.unreadableBytes > 0) view.ShowMessage(UnreadableMessage(summary));
  if (failure) std::rethrow_exception(failure);
  return summary;
}

ScanSummary RunScanSession(SessionState& state, SessionView& view, ScanCommand command,
                           const ScanOptions& options) {
  if (!InputsChosen(state, view)) return {};
  platform::OutputFolder outputFolder = OpenOutputFolder(view.OutputFolderText(), state.SourcePath);
  const SignatureSet signatures(PatternsFor(command));
  return ScanThenWrite(
      state, view, {&signatures, 1}, command == ScanCommand::FreeSpace,
      [&] { return WriteFragments(state, view, state.SourcePath, outputFolder, options.openInput); }, options);
}

ScanSummary RunBtnClick(SessionState& state, SessionView& view, const ScanOptions& options) {
  return RunScanSession(state, view, ScanCommand::Recover, options);
}

ScanSummary N9Click(SessionState& state, SessionView& view, const ScanOptions& options) {
  return RunScanSession(state, view, ScanCommand::FullDisk, options);
}

ScanSummary N10Click(SessionState& state, SessionView& view, const ScanOptions& options) {
  return RunScanSession(state, view, ScanCommand::FreeSpace, options);
}

void PauseBtnClick(SessionState& state, SessionView& view) {
  if (!view.AskContinue()) state.StopFlag = true;
}

void StopBtnClick(SessionState& state, SessionView& view) {
  view.ClearScanFreeOnly();
  state.StopFlag = true;
  view.SetProgress(0);
}

}  // namespace frambit
