#include "engine/sessions/smart_session.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "engine/format/avi_header.h"
#include "engine/finding/chunk_chain.h"
#include "engine/little_endian.h"
#include "engine/writing/run_output.h"
#include "engine/sessions/output_folder.h"
#include "engine/sessions/sample_capture.h"
#include "engine/reading/sector_reader.h"
#include "engine/writing/smart_writer.h"
#include "engine/texts.h"
#include "platform/user_error.h"

namespace frambit {
namespace {

constexpr std::int64_t kGaugeUnitBytes = 1024;

// The header is read and parsed before the busy period; on failure the
// sample is consumed all the same.
AviHeader ParseSampleHeader(SessionState& state, std::vector<std::byte>& header, const ScanOptions& options) {
  try {
    header = ReadSampleHeader(state, options.openInput);
    return ParseAviHeader(header);
  } catch (const UserError& failure) {
    const std::string sample = state.SamplePath;
    ReleaseSampleHeader(state);
    if (header.empty()) throw;
    throw UserError(std::string(texts::kSampleUnreadable) + "\r" +
                    fmt::format(texts::kSampleHeaderUnusable, failure.what(), sample));
  }
}

FragmentOutput WriteSmartRuns(SessionState& state, SessionView& view, platform::OutputFolder& outputFolder,
                              const std::vector<std::byte>& header, const AviHeader& layout, const MovieChunkIds& ids,
                              const ScanOptions& options) {
  const HitList& hits = *state.Hits;
  if (hits.empty()) return {};
  const auto source = options.openInput(state.SourcePath);
  std::vector<std::byte> scratch;
  const auto isRecordList = [&](std::int64_t offset) {
    std::int64_t ignored = 0;  // a missing list type is no list type
    const auto type = SectorAlignedRead(*source, 4, offset + 8, scratch, ignored);
    return LoadLittleEndian32(type.data()) == FourCc("rec ");
  };
  SmartRunWriter writer(view, state.SourcePath, outputFolder, header, layout, ids, options.openInput);
  view.SetProgressRange(0, state.SourceSize / kGaugeUnitBytes);
  FollowChains(hits, ids, state.SourceSize, isRecordList, [&](const ChunkRun& run) {
    view.SetProgress(run.start / kGaugeUnitBytes);
    writer.Write(run);
  });
  outputFolder.Sync();
  return writer.Output();
}

}  // namespace

ScanSummary RunSmartSession(SessionState& state, SessionView& view, const ScanOptions& options) {
  if (!InputsChosen(state, view)) return {};
  platform::OutputFolder outputFolder = OpenOutputFolder(view.OutputFolderText(), state.SourcePath);
  std::vector<std::byte> header;
  const AviHeader layout = ParseSampleHeader(state, header, options);
  const MovieChunkIds ids(layout);
  const SignatureSet signatures(ids.Patterns(), EmptyChunks::Keep);
  return ScanThenWrite(
      state, view, {&signatures, 1}, false,
      [&] { return WriteSmartRuns(state, view, outputFolder, header, layout, ids, options); }, options);
}

}  // namespace frambit
