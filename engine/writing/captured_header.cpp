#include "engine/writing/captured_header.h"

#include "platform/system_error_text.h"
#include "platform/user_error.h"

namespace frambit {

std::vector<std::byte> ReadWholeFile(const std::string& path, const platform::InputOpener& openInput) {
  const auto stream = openInput(path);
  std::vector<std::byte> bytes(static_cast<std::size_t>(stream->Size()));
  const platform::ReadOutcome got = stream->ReadAt(0, bytes);
  if (got.errorCode != 0) throw UserError(platform::CannotOpenText(path, got.errorCode));
  bytes.resize(got.bytesRead);
  return bytes;
}

}  // namespace frambit
