#pragma once

#include <string>
#include <vector>

#include "platform/input_stream.h"

namespace frambit {

// The whole of a small file, such as a captured sample header. Throws
// UserError "Cannot open file ..." when it cannot be read.
std::vector<std::byte> ReadWholeFile(const std::string& path, const platform::InputOpener& openInput);

}  // namespace frambit
