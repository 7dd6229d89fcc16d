#include "engine/sessions/smart_session.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/format/avi_header.h"
#include "engine/finding/chunk_chain.h"
#include "engine/finding/clip_envelope.h"
#include "engine/little_endian.h"
#include "engine/writing/run_output.h"
#include "engine/sessions/sample_capture.h"
#include "engine/sessions/sample_chunks.h"
#include "engine/reading/sector_reader.h"
#include "engine/writing/smart_writer.h"
#include "engine/texts.h"
#include "platform/user_error.h"

namespace frambit {
namespace {

constexpr std::int64_t kGaugeUnitBytes = 1024;
constexpr std::size_t kReadPieceBytes = 262144;

// The header is read and parsed before the busy period; on failure the
// sample is consumed all the same.
AviHeader ParseSampleHeader(SessionState& state, std::vector<std::byte>& header, const ScanOptions& options) {
  try {
    header = ReadWholeFile(state.SampleHeaderPath, options.openInput);
    return ParseAviHeader(header);
  } catch (const UserError& failure) {
    // The captured header is named after the sample: "<sample>.bin".
    const std::string sample = std::filesystem::path(state.SampleHeaderPath).stem().string();
    ReleaseSampleHeader(state);
    if (header.empty()) throw;
    throw UserError(std::string(texts::kSampleUnreadable) + "\r" +
                    fmt::format(texts::kSampleHeaderUnusable, failure.what(), sample));
  }
}

FragmentOutput WriteSmartRuns(SessionState& state, SessionView& view, const std::vector<std::byte>& header,
                              const AviHeader& layout, const MovieLayout& movieLayout, const MovieChunkIds& ids,
                              const ScanOptions& options) {
  const HitList& hits = *state.Hits;
  if (hits.empty()) return {};
  const auto source = options.openInput(state.SourcePath);
  std::vector<std::byte> scratch;
  const auto listTypeAt = [&](std::int64_t offset) {
    std::int64_t ignored = 0;  // a missing list type is no list type
    const auto type = SectorAlignedRead(*source, 4, offset + 8, scratch, ignored);
    return LoadLittleEndian32(type.data());
  };
  // A clip's own header in front of its run and its idx1 behind it: a few
  // KiB and the index, read again for each run.
  const auto readTarget = [&](std::int64_t offset, std::int64_t length) {
    std::vector<std::byte> bytes(static_cast<std::size_t>(std::max<std::int64_t>(0, length)));
    std::int64_t ignored = 0;  // bytes that cannot be read are no header
    bytes.resize(static_cast<std::size_t>(std::min<std::int64_t>(length, state.SourceSize - offset)));
    for (std::size_t done = 0; done < bytes.size();) {
      const auto piece = static_cast<std::int32_t>(std::min<std::size_t>(bytes.size() - done, kReadPieceBytes));
      const auto read = SectorAlignedRead(*source, piece, offset + static_cast<std::int64_t>(done), scratch, ignored);
      std::copy(read.begin(), read.end(), bytes.begin() + static_cast<std::ptrdiff_t>(done));
      done += read.size();
    }
    return bytes;
  };
  SmartRunWriter writer(view, state.SourcePath, view.OutputFolderText(), header, layout, ids, options.openInput);
  view.SetProgressRange(0, state.SourceSize / kGaugeUnitBytes);
  const ChainTally tally = FollowChains(hits, ids, movieLayout, state.SourceSize, listTypeAt, [&](const ChunkRun& run) {
    view.SetProgress(run.start / kGaugeUnitBytes);
    writer.Write(run, FindClipEnvelope(hits, run, ids, state.SourceSize, readTarget));
  });
  FragmentOutput output = writer.Output();
  output.smart.staleHeaders = tally.staleHeaders;
  return output;
}

}  // namespace

ScanSummary RunSmartSession(SessionState& state, SessionView& view, const ScanOptions& options) {
  if (!InputsChosen(state, view)) return {};
  std::vector<std::byte> header;
  const AviHeader layout = ParseSampleHeader(state, header, options);
  const MovieLayout movieLayout = LearnMovieLayout(
      LoadSampleChunks(SampleChunksPath(state.SampleHeaderPath), options.openInput), layout.streams.size());
  const MovieChunkIds ids(layout);
  PatternList patterns = ids.Patterns();
  for (const std::string& pattern : EnvelopePatterns()) patterns.push_back(pattern);
  const std::vector<SignatureSet> signatureSets = SplitForVectorSearch(patterns, EmptyChunks::Keep);
  return ScanThenWrite(
      state, view, signatureSets, false,
      [&] { return WriteSmartRuns(state, view, header, layout, movieLayout, ids, options); }, options);
}

}  // namespace frambit
