/*
 * Reads a small file whole through the given opener, and reads a captured sample header so that a
 * failure names the user's sample rather than the cache file.
 */
#include "engine/writing/captured_header.h"

#include <fmt/format.h>

#include "engine/texts.h"
#include "platform/system_error_text.h"
#include "platform/user_error.h"

namespace frambit {

std::vector<std::byte> ReadWholeFile(const std::string& path, const platform::InputOpener& openInput) {
  const auto stream = openInput(path);
  // The buffer is sized from Size and then cut to what ReadAt returned, so a file that is shorter
  // when read gives fewer bytes.
  std::vector<std::byte> bytes(static_cast<std::size_t>(stream->Size()));
  const platform::ReadOutcome got = stream->ReadAt(0, bytes);
  if (got.errorCode != 0) throw UserError(platform::CannotOpenText(path, got.errorCode));
  bytes.resize(got.bytesRead);
  return bytes;
}

std::vector<std::byte> ReadSampleHeader(const std::string& headerPath, const std::string& samplePath,
                                        const platform::InputOpener& openInput) {
  try {
    return ReadWholeFile(headerPath, openInput);
  } catch (const UserError& failure) {
    // The inner message, which names the cache file, becomes the reason {1}, after the sample path
    // {0}.
    throw UserError(fmt::format(texts::kSampleHeaderLost, samplePath, failure.what()));
  }
}

}  // namespace frambit
