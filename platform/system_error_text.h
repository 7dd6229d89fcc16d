#pragma once

#include <string>

namespace frambit::platform {

// The system's reason for an error number, as the user reads it. ENOTBLK
// says that only a regular file or a block device can be read.
std::string SystemErrorText(int errorCode);

// "Cannot open file "<path>". <reason>"
std::string CannotOpenText(const std::string& path, int errorCode);

}  // namespace frambit::platform
