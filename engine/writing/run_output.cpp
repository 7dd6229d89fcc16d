/*
 * Helpers the writers share: reading a small file whole, opening a numbered .AVI after refusing
 * the target's own name, and copying a target range into a file piece by piece while the face
 * handles its messages.
 */
#include "engine/writing/run_output.h"

#include <fmt/format.h>

#include "engine/reading/sector_reader.h"
#include "engine/texts.h"
#include "platform/system_error_text.h"
#include "platform/user_error.h"

namespace frambit {
namespace {
constexpr std::int32_t kPieceBytes = 262144;
}

std::vector<std::byte> ReadWholeFile(const std::string& path, const platform::InputOpener& openInput) {
  const auto stream = openInput(path);
  // The buffer is sized by the stream. Resizing to bytesRead drops any tail that a shorter read
  // left unfilled.
  std::vector<std::byte> bytes(static_cast<std::size_t>(stream->Size()));
  const platform::ReadOutcome got = stream->ReadAt(0, bytes);
  if (got.errorCode != 0) throw UserError(platform::CannotOpenText(path, got.errorCode));
  bytes.resize(got.bytesRead);
  return bytes;
}

std::vector<std::byte> ReadSampleHeader(const SessionState& state, const platform::InputOpener& openInput) {
  try {
    return ReadWholeFile(state.SampleHeaderPath, openInput);
  } catch (const UserError& failure) {
    // failure.what() carries the path and the system's reason into the message that names the
    // sample.
    throw UserError(fmt::format(texts::kSampleHeaderLost, state.SamplePath, failure.what()));
  }
}

platform::OutputFile OpenNumberedOutput(platform::OutputFolder& outputFolder, std::int32_t number,
                                        const std::string& sourcePath) {
  const std::string name = std::to_string(number) + ".AVI";
  // The check comes before the OutputFile is made, since making it cuts the file to length 0.
  if (outputFolder.Holds(name, sourcePath))
    throw UserError(fmt::format(texts::kOutputIsTarget, outputFolder.Path() + "/" + name, sourcePath));
  return platform::OutputFile(outputFolder, name);
}

void CopyTargetRange(SessionView& view, platform::InputStream& source, std::int64_t start, std::int64_t length,
                     platform::OutputFile& file, std::vector<std::byte>& scratch, std::int64_t& unreadableBytes,
                     const PieceObserver& observe) {
  std::int64_t written = 0;
  std::int32_t piece = kPieceBytes;
  while (written < length) {
    view.ProcessMessages();
    // Only the last piece is shortened: copying 600000 bytes takes 262144, 262144 and then 75712.
    if (written + piece > length) piece = static_cast<std::int32_t>(length - written);
    const auto bytes = SectorAlignedRead(source, piece, start + written, scratch, unreadableBytes);
    file.Write(bytes);
    if (observe) observe(start + written, bytes);
    written += piece;
  }
}

}  // namespace frambit
