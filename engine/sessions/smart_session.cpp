#include "engine/sessions/smart_session.h"

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/finding/chunk_chain.h"
#include "engine/format/avi_header.h"
#include "engine/writing/output_folder.h"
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
    header = ReadSampleHeader(state.SampleHeaderPath, state.SamplePath, options.openInput);
    return ParseAviHeader(header);
  } catch (const UserError& failure) {
    const std::string sample = state.SamplePath;
    ReleaseSampleHeader(state);
    if (header.empty()) throw;
    throw UserError(std::string(texts::kSampleUnreadable) + "\r" +
                    fmt::format(texts::kSampleHeaderUnusable, failure.what(), sample));
  }
}

}  // namespace

ScanSummary RunSmartSession(SessionState& state, SessionView& view, const ScanOptions& options) {
  if (!InputsChosen(state, view)) return {};
  platform::OutputFolder outputFolder = OpenOutputFolder(view.OutputFolderText(), state.SourcePath);
  std::vector<std::byte> header;
  const AviHeader layout = ParseSampleHeader(state, header, options);
  const MovieChunkIds ids(layout);
  const SignatureSet signatures(ids.Patterns(), EmptyChunks::Keep);
  return ScanAndWrite(
      state, view, {&signatures, 1}, false, outputFolder,
      [&](SessionOutput& output) {
        return std::make_unique<SmartRunWriter>(output, header, layout, ids, state.SourcePath, state.SourceSize,
                                                options.openInput);
      },
      options);
}

}  // namespace frambit
