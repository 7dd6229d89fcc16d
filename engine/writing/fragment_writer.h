#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/byte_range.h"
#include "engine/session_state.h"
#include "engine/session_view.h"
#include "platform/input_stream.h"
#include "platform/output_file.h"

namespace frambit {

// One file a session wrote, and the stretches of the target its data came
// from, in the order they follow one another in the file.
struct RecoveredFile {
  std::string path;
  std::vector<ByteRange> pieces;
};

struct FragmentOutput {
  std::vector<RecoveredFile> files;  // in the order they were written
  std::int32_t filesWritten = 0;
  std::int64_t bytesWritten = 0;    // headers included
  std::int64_t unreadableBytes = 0;  // target bytes written as zeros
};

// Joins the sorted hits into runs, each hit to the next when the next begins
// where its chunk ends (or one pad byte later), and writes every run as
// 1.AVI, 2.AVI, ... into outputFolder: the sample header, then the target's
// bytes from the run's first hit up to the hit that closes it. Existing files
// of those names are replaced. Each file is on stable storage before it
// counts as written, and the folder's entries once at the end. The target is
// only ever read. Throws UserError when the header, the target or an output
// file fails; files finished before stay complete, and a file cut short is
// named in the message.
FragmentOutput WriteFragments(SessionState& state, SessionView& view, const std::string& sourcePath,
                              platform::OutputFolder& outputFolder,
                              const platform::InputOpener& openInput = platform::OpenInput);

}  // namespace frambit
