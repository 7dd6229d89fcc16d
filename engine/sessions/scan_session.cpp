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
#include "engine/writing/output_folder.h"
#include "engine/sessions/sample_capture.h"
#include "engine/texts.h"
#include "engine/writing/fragment_writer.h"

namespace frambit {
namespace {

// A chunk header is 8 bytes: one that begins in the last 7 bytes of a block
// is searched again together with the next block.
constexpr std::size_t kCarryBytes = 7;
constexpr std::int64_t kGaugeUnitBytes = 1024;

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs a call into the writer and adds its time to the output's.
template <typename Call>
void Timed(double& seconds, Call call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  seconds += SecondsSince(start);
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

// Hands a searched block to the writer. Every header that begins more than
// 7 bytes before the block's end is found by now; a hole can hold none, and
// goes to the writer as zeros, in pieces, so a run over it takes them.
void FeedWriter(RunSink& sink, const HitList& hits, const SourceBlock& block, std::vector<std::byte>& zeros) {
  constexpr std::int64_t kZeroPieceBytes = 4 << 20;
  const std::int64_t blockEnd = block.offsetBytes + block.lengthBytes;
  if (!block.hole) {
    sink.Scanned(hits, {block.offsetBytes, block.bytes, blockEnd - static_cast<std::int64_t>(kCarryBytes)});
    return;
  }
  zeros.resize(static_cast<std::size_t>(std::min(kZeroPieceBytes, block.lengthBytes)));
  for (std::int64_t at = block.offsetBytes; at < blockEnd;) {
    const std::int64_t length = std::min<std::int64_t>(static_cast<std::int64_t>(zeros.size()), blockEnd - at);
    sink.Scanned(hits, {at, {zeros.data(), static_cast<std::size_t>(length)}, at + length});
    at += length;
  }
}

// The block loop. Within a range blocks follow one another without gap or
// overlap. A header that begins in the last 7 bytes of a block is searched
// again in the seam: those 7 bytes followed by the first bytes of the next
// block. Ranges never touch (touching ones are joined), so nothing is
// carried from one range into the next. Every block then goes on to the
// writer, with the hits found so far.
//
//   seam:   [carry | first 7 bytes of block k]
//            ^ target offset (block k's offset - carry)
//
// A hole of a sparse image is all zeros: only its first 7 bytes can end a
// header, so only the seam is searched.
void ScanBlocks(SessionState& state, SessionView& view, const SignatureSet& signatures, bool freeClustersOnly,
                const ScanOptions& options, RunSink& sink, bool& sinkFailed, ScanSummary& summary) {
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
  std::vector<std::byte> zeros;  // a hole's bytes for the writer, made at the first hole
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
    // The seam's hits lie before the block's, so the list stays in order.
    if (carried > 0) SearchBlock(signatures, seamBytes, block->offsetBytes - static_cast<std::int64_t>(carried), *state.Hits);
    if (!block->hole) SearchBlock(signatures, block->bytes, block->offsetBytes, *state.Hits);
    view.ShowFragmentCount(static_cast<std::int64_t>(state.Hits->size()));
    try {
      Timed(summary.outputSeconds, [&] { FeedWriter(sink, *state.Hits, *block, zeros); });
    } catch (...) {
      sinkFailed = true;
      throw;
    }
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

ScanSummary ScanAndWrite(SessionState& state, SessionView& view, const SignatureSet& signatures,
                         bool freeClustersOnly, platform::OutputFolder& outputFolder, const SinkMaker& makeSink,
                         const ScanOptions& options) {
  ScanSummary summary;
  summary.started = true;
  BeginBusy(state, view);
  state.StopFlag = false;
  std::exception_ptr failure;
  SessionOutput output(view, outputFolder, state.SourcePath, options.largestOutputFile);
  std::unique_ptr<RunSink> sink;
  bool sinkFailed = false;  // a writer that failed is in no state to finish
  const auto scanStart = std::chrono::steady_clock::now();
  try {
    sink = makeSink(output);
    ScanBlocks(state, view, signatures, freeClustersOnly, options, *sink, sinkFailed, summary);
  } catch (const OutputStopped&) {
    summary.stopped = true;
  } catch (...) {
    failure = std::current_exception();
  }
  summary.hitCount = static_cast<std::int64_t>(state.Hits->size());
  // Whatever was found is written, also after a stop or a failed scan.
  try {
    SortHits(*state.Hits);
    if (sink && !sinkFailed && output.Output().stoppedBy.empty()) {
      Timed(summary.outputSeconds, [&] { sink->Finish(*state.Hits); });
      output.Sync();
    }
  } catch (const OutputStopped&) {
    summary.stopped = true;
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  summary.scanSeconds = SecondsSince(scanStart) - summary.outputSeconds;
  sink.reset();  // a file it left unfinished goes with it
  summary.output = output.Output();
  summary.unreadableBytes += summary.output.unreadableBytes;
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
  return ScanAndWrite(
      state, view, signatures, command == ScanCommand::FreeSpace,
      outputFolder,
      [&](SessionOutput& output) {
        return std::make_unique<FragmentWriter>(output, view, state.SampleHeaderPath, state.SamplePath, signatures, state.SourcePath,
                                                state.SourceSize, options.openInput);
      },
      options);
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
