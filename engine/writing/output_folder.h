#pragma once

#include <string>

#include "platform/output_file.h"

namespace frambit {

// Throws UserError, naming the folder, when a session must not write into
// it: it does not exist and cannot be made, it cannot be written, or writing
// into it would write into the bytes of the target (targetPath; nothing to
// compare when empty), where the videos still to be recovered lie. Makes
// nothing, so a session refused later leaves nothing behind.
void CheckOutputFolder(const std::string& folder, const std::string& targetPath);

// CheckOutputFolder, then makes the folder when it is missing.
void MakeOutputFolder(const std::string& folder, const std::string& targetPath);

// MakeOutputFolder, then opens the folder for the session's files.
platform::OutputFolder OpenOutputFolder(const std::string& folder, const std::string& targetPath);

}  // namespace frambit
