#include "platform/system_error_text.h"

#include <cerrno>
#include <cstring>

#include "platform/platform_texts.h"

namespace frambit::platform {

std::string SystemErrorText(int errorCode) {
  // The system's "Block device required" reads as if only a device would
  // do; it is what OpenInput gives for what is neither a file nor a device.
  if (errorCode == ENOTBLK) return texts::kNoFileOrBlockDevice;
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  return strerror_r(errorCode, buffer, sizeof buffer);
}

std::string CannotOpenText(const std::string& path, int errorCode) {
  return "Cannot open file \"" + path + "\". " + SystemErrorText(errorCode);
}

}  // namespace frambit::platform
