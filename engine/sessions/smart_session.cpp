#include "engine/sessions/smart_session.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/finding/camera_match.h"
#include "engine/finding/chunk_chain.h"
#include "engine/finding/clip_envelope.h"
#include "engine/finding/clip_plan.h"
#include "engine/finding/piece_joiner.h"
#include "engine/little_endian.h"
#include "engine/reading/sector_reader.h"
#include "engine/reading/volume_layout.h"
#include "engine/sessions/sample_capture.h"
#include "engine/sessions/sample_chunks.h"
#include "engine/texts.h"
#include "engine/writing/captured_header.h"
#include "engine/writing/kept_target_bytes.h"
#include "engine/writing/output_folder.h"
#include "engine/writing/smart_writer.h"
#include "platform/output_file.h"
#include "platform/program_paths.h"
#include "platform/user_error.h"

namespace frambit {
namespace {

constexpr std::int64_t kGaugeUnitBytes = 1024;
// How much of a sample's movie list its camera is learned from.
constexpr std::int64_t kSampleMovieBytes = std::int64_t{1} << 20;
constexpr char kUnmatchedFolder[] = "unmatched";
// The target bytes kept while the scan reads them, for the clips written
// after it: around every chunk header what the clip code reads. Before a
// header: the rest of a frame cut apart, which lies in front of its
// file's next piece. Behind what it claims: a list type, a little slack.
// An idx1 is believed up to this size.
constexpr std::int64_t kKeptBeforeBytes = std::int64_t{1} << 20;
constexpr std::int64_t kKeptAfterBytes = std::int64_t{64} << 10;
constexpr std::int64_t kLargestKeptIndexBytes = std::int64_t{16} << 20;
constexpr std::int64_t kCopyPieceBytes = 262144;

// The bytes [offset, offset + length) of a file, fewer at its end.
std::vector<std::byte> ReadFilePart(const std::string& path, std::int64_t offset, std::int64_t length,
                                    const platform::InputOpener& openInput) {
  const auto file = openInput(path);
  std::vector<std::byte> bytes(static_cast<std::size_t>(std::clamp<std::int64_t>(file->Size() - offset, 0, length)));
  const platform::ReadOutcome got = file->ReadAt(offset, bytes);
  bytes.resize(got.bytesRead);
  return bytes;
}

// Every sample's camera, learned before the busy period. The first
// sample's header is the one captured; a later sample's is read from it
// now. On failure every sample is consumed all the same.
std::vector<Camera> LearnCameras(SessionState& state, const ScanOptions& options) {
  std::vector<std::string> samples = state.SamplePaths;
  if (samples.empty()) samples.push_back({});  // only the captured header is known
  std::vector<Camera> cameras;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // The captured header is named after the sample: "<sample>.bin".
    const std::string name = samples[i].empty() ? std::filesystem::path(state.SampleHeaderPath).stem().string()
                                                : std::filesystem::path(samples[i]).filename().string();
    bool headerRead = false;
    try {
      std::vector<std::byte> header = i == 0 ? ReadSampleHeader(state.SampleHeaderPath, state.SamplePath, options.openInput)
                                             : ReadFilePart(samples[i], 0, FindMoviEnd(samples[i], options.openInput),
                                                            options.openInput);
      std::vector<std::byte> movie;
      if (!samples[i].empty())
        movie = ReadFilePart(samples[i], static_cast<std::int64_t>(header.size()), kSampleMovieBytes, options.openInput);
      headerRead = true;
      const auto headerBytes = static_cast<std::int64_t>(header.size());
      cameras.push_back(LearnCamera(name, std::move(header), movie));
      // How the camera lays out its chunks: from the sample's idx1 and the
      // chunk headers it lists.
      if (!samples[i].empty())
        cameras.back().movie = LearnMovieLayout(ReadSampleChunks(samples[i], headerBytes, options.openInput),
                                                cameras.back().layout.streams.size());
    } catch (const UserError& failure) {
      ReleaseSampleHeader(state);
      if (!headerRead) throw UserError(std::string(texts::kSampleUnreadable) + "\r" + failure.what());
      throw UserError(std::string(texts::kSampleUnreadable) + "\r" +
                      fmt::format(texts::kSampleHeaderUnusable, failure.what(), name));
    }
  }
  return cameras;
}

// The chunks of every camera's streams, and the marks of a file's end.
MovieChunkIds ChunkIdsOf(const std::vector<Camera>& cameras) {
  MovieChunkIds ids = cameras.front().ids;
  for (const Camera& camera : cameras) ids.Add(camera.ids);
  return ids;
}

std::string DescribeUnmatched(const RunDescription& run) {
  return fmt::format(texts::kUnmatchedRun, DescribeFrame(run.firstFrame), run.chunkCount, run.end - run.start,
                     run.start, run.end);
}

// An input stream that reads through another one it does not own.
class BorrowedStream final : public platform::InputStream {
 public:
  explicit BorrowedStream(platform::InputStream& stream) : stream_(stream) {}
  std::int64_t Size() override { return stream_.Size(); }
  platform::ReadOutcome ReadAt(std::int64_t offset, std::span<std::byte> out) override {
    return stream_.ReadAt(offset, out);
  }

 private:
  platform::InputStream& stream_;
};

// The clips of a scan: the target bytes their code will read are kept
// while the scan goes; when it has ended, the chains are followed over all
// of its hits, matched to the cameras, joined, planned and written.
class ClipSink final : public RunSink {
 public:
  ClipSink(SessionState& state, SessionView& view, SessionOutput& output, platform::OutputFolder& outputFolder,
           const std::vector<Camera>& cameras, const MovieChunkIds& ids, const ScanOptions& options)
      : state_(state),
        view_(view),
        output_(output),
        outputFolder_(outputFolder),
        cameras_(cameras),
        ids_(ids),
        options_(options),
        target_(output, KeepRule(ids), options.openInput(state.SourcePath)),
        targetSize_(target_.Size()),
        read_([this](std::int64_t offset, std::size_t length) { return Read(offset, length); }) {}

  void Scanned(const HitList& hits, const ScannedBlock& block) override { target_.Scanned(hits, block); }

  void Finish(const HitList& hits) override {
    target_.Finish(hits);
    if (hits.empty()) return;
    view_.SetProgressRange(0, state_.SourceSize / kGaugeUnitBytes);
    std::vector<Piece> pieces;
    const auto listTypeAt = [&](std::int64_t offset) -> std::uint32_t {
      const std::vector<std::byte> type = Read(offset + 8, 4);
      return type.size() == 4 ? LoadLittleEndian32(type.data()) : 0;
    };
    std::vector<MovieLayout> layouts;
    for (const Camera& camera : cameras_) layouts.push_back(camera.movie);
    const ChainTally tally =
        FollowChains(hits, ids_, layouts, state_.SourceSize, listTypeAt, [&](const ChunkRun& run) {
          view_.SetProgress(run.start / kGaugeUnitBytes);
          view_.ProcessMessages();
          pieces.push_back({run, MatchCamera(cameras_, run, read_)});
        });
    const std::unique_ptr<ClusterLayout> layout = ReadClusterLayout(
        state_.SourcePath, [this](const std::string&) { return std::make_unique<BorrowedStream>(target_); });
    const std::vector<JoinedClip> clips = JoinPieces(pieces, cameras_, hits, *layout, read_, targetSize_);

    SmartRunWriter writer(view_, output_, target_);
    ClipCounts& counts = output_.Output().clips;
    for (const JoinedClip& clip : clips) {
      const Piece& first = pieces[clip.pieces.front()];
      view_.SetProgress(first.run.start / kGaugeUnitBytes);
      const Camera& camera = cameras_[*first.camera];
      const std::optional<ClipPlan> plan = PlanClip(clip, pieces, camera, read_);
      if (!plan) continue;
      counts.piecesJoined += plan->seams;
      counts.framesDroppedAtStarts += plan->framesDropped;
      // The clip's own header in front of it and its idx1 behind it.
      const ChunkRun& last = pieces[clip.pieces.back()].run;
      writer.Write(*plan, camera, FindClipEnvelope(hits, first.run, last, camera.ids, targetSize_, read_));
    }
    counts.staleHeaders = tally.staleHeaders;
    for (const Piece& piece : pieces) {
      if (piece.camera) continue;
      counts.unmatchedRuns.push_back(DescribeUnmatched(DescribeRun(piece.run, read_)));
      if (options_.keepUnmatched) KeepUnmatched(piece.run);
    }
  }

  // Target bytes read again, beyond those the scan read: what the clips
  // needed that was not kept.
  std::int64_t TargetBytesReadAgain() const { return target_.TargetBytesRead(); }

 private:
  // Around every header of the cameras' chunks, and of the RIFF and idx1
  // of a clip's own envelope.
  static KeepAround KeepRule(const MovieChunkIds& ids) {
    return {kKeptBeforeBytes, kKeptAfterBytes, [&ids](std::uint32_t identifier) -> std::int64_t {
              if (identifier == FourCc("idx1")) return kLargestKeptIndexBytes;
              const MovieChunkId* id = ids.Find(identifier);
              return id == nullptr ? 0 : std::int64_t{id->maxBytes};
            }};
  }

  std::vector<std::byte> Read(std::int64_t offset, std::size_t length) {
    const auto count = static_cast<std::int32_t>(std::clamp<std::int64_t>(targetSize_ - offset, 0, static_cast<std::int64_t>(length)));
    std::int64_t ignored = 0;  // counted where the bytes are copied
    const std::span<const std::byte> bytes = SectorAlignedRead(target_, count, offset, scratch_, ignored);
    return {bytes.begin(), bytes.end()};
  }

  // A run of no sample's camera, as it lies on the target, for experts:
  // "unmatched/<n>.bin" beside the recovered files.
  void KeepUnmatched(const ChunkRun& run) {
    if (!unmatchedFolder_) {
      const std::string folder = outputFolder_.Path() + "/" + kUnmatchedFolder;
      platform::MakeDirectories(folder);
      unmatchedFolder_ = std::make_unique<platform::OutputFolder>(folder);
    }
    const std::string name = std::to_string(++unmatchedWritten_) + ".bin";
    if (unmatchedFolder_->Holds(name, state_.SourcePath))
      throw UserError(fmt::format(texts::kOutputIsTarget, unmatchedFolder_->Path() + "/" + name, state_.SourcePath));
    platform::OutputFile file(*unmatchedFolder_, name);
    const std::int64_t end = std::min(run.end, targetSize_);
    FragmentOutput& output = output_.Output();
    for (std::int64_t at = run.start; at < end;) {
      view_.ProcessMessages();
      const auto piece = static_cast<std::int32_t>(std::min(kCopyPieceBytes, end - at));
      file.Write(SectorAlignedRead(target_, piece, at, scratch_, output.unreadableBytes));
      at += piece;
    }
    file.Close();
    output.bytesWritten += file.BytesWritten();
  }

  SessionState& state_;
  SessionView& view_;
  SessionOutput& output_;
  platform::OutputFolder& outputFolder_;
  std::unique_ptr<platform::OutputFolder> unmatchedFolder_;
  const std::vector<Camera>& cameras_;
  const MovieChunkIds& ids_;
  const ScanOptions& options_;
  KeptTargetBytes target_;
  std::int64_t targetSize_;
  std::vector<std::byte> scratch_;
  TargetBytes read_;
  int unmatchedWritten_ = 0;
};

}  // namespace

std::string ClipSummaryText(const FragmentOutput& output, std::size_t listedRuns) {
  const ClipCounts& clips = output.clips;
  std::string text = fmt::format(texts::kClipSummary, output.filesWritten, clips.piecesJoined,
                                 clips.unmatchedRuns.size(), clips.framesDroppedAtStarts);
  const std::size_t listed = std::min(listedRuns, clips.unmatchedRuns.size());
  for (std::size_t i = 0; i < listed; ++i) text += "\r" + clips.unmatchedRuns[i];
  if (listed < clips.unmatchedRuns.size())
    text += "\r" + fmt::format(texts::kMoreUnmatchedRuns, clips.unmatchedRuns.size() - listed);
  if (clips.keptWhole > 0) text += "\r" + fmt::format(texts::kKeptWhole, clips.keptWhole);
  if (clips.ownHeaders > 0) text += "\r" + fmt::format(texts::kOwnHeaders, clips.ownHeaders);
  if (clips.staleHeaders > 0) text += "\r" + fmt::format(texts::kStaleHeaders, clips.staleHeaders);
  if (clips.approximateSeeks > 0) text += "\r" + fmt::format(texts::kApproximateSeeks, clips.approximateSeeks);
  return text;
}

ScanSummary RunSmartSession(SessionState& state, SessionView& view, const ScanOptions& options) {
  if (!InputsChosen(state, view)) return {};
  platform::OutputFolder outputFolder = OpenOutputFolder(view.OutputFolderText(), state.SourcePath);
  const std::vector<Camera> cameras = LearnCameras(state, options);
  const MovieChunkIds ids = ChunkIdsOf(cameras);
  PatternList patterns = ids.Patterns();
  for (const std::string& pattern : EnvelopePatterns()) patterns.push_back(pattern);
  const SignatureSet signatures(patterns, EmptyChunks::Keep);
  return ScanAndWrite(
      state, view, signatures, false, outputFolder,
      [&](SessionOutput& output) {
        return std::make_unique<ClipSink>(state, view, output, outputFolder, cameras, ids, options);
      },
      options);
}

}  // namespace frambit
