#include "engine/sessions/smart_session.h"

#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/finding/chunk_chain.h"
#include "engine/format/avi_header.h"
#include "engine/sessions/sample_capture.h"
#include "engine/texts.h"
#include "engine/writing/captured_header.h"
#include "engine/writing/smart_writer.h"
#include "platform/user_error.h"

namespace frambit {
namespace {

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

}  // namespace

ScanSummary RunSmartSession(SessionState& state, SessionView& view, const ScanOptions& options) {
  if (!InputsChosen(state, view)) return {};
  platform::OutputFolder outputFolder(view.OutputFolderText());
  std::vector<std::byte> header;
  const AviHeader layout = ParseSampleHeader(state, header, options);
  const MovieChunkIds ids(layout);
  const std::vector<SignatureSet> signatureSets = SplitForVectorSearch(ids.Patterns(), EmptyChunks::Keep);
  return ScanAndWrite(
      state, view, signatureSets, false, outputFolder,
      [&](SessionOutput& output) {
        return std::make_unique<SmartRunWriter>(output, header, layout, ids, state.SourcePath, state.SourceSize,
                                                options.openInput);
      },
      options);
}

}  // namespace frambit
