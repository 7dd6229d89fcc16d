#pragma once

#include <string>
#include <vector>

#include "platform/input_stream.h"

namespace frambit {

// The whole of a small file, such as a captured sample header. Throws
// UserError "Cannot open file ..." when it cannot be read.
std::vector<std::byte> ReadWholeFile(const std::string& path, const platform::InputOpener& openInput);

// The header captured from the sample at samplePath, whole. Throws UserError
// naming the user's sample, not the cache file, when it cannot be read.
std::vector<std::byte> ReadSampleHeader(const std::string& headerPath, const std::string& samplePath,
                                        const platform::InputOpener& openInput);

}  // namespace frambit
