/*
 * Checks and prepares the folder a session writes into, each step building on the one before.
 * Checking refuses folders that cannot be written or that lie on the target, making adds the
 * directories, and opening hands the folder back.
 */
#include "engine/writing/output_folder.h"

#include <fmt/format.h>

#include "engine/texts.h"
#include "platform/program_paths.h"
#include "platform/storage_overlap.h"
#include "platform/user_error.h"

namespace frambit {

void CheckOutputFolder(const std::string& folder, const std::string& targetPath) {
  platform::CheckWritableDirectory(folder);
  if (!targetPath.empty() && platform::WritesIntoTarget(folder, targetPath))
    throw UserError(fmt::format(texts::kOutputOnTarget, folder, targetPath));
}

void MakeOutputFolder(const std::string& folder, const std::string& targetPath) {
  CheckOutputFolder(folder, targetPath);
  // This is reached only after the check passes, so a refused folder is never created.
  platform::MakeDirectories(folder);
}

platform::OutputFolder OpenOutputFolder(const std::string& folder, const std::string& targetPath) {
  MakeOutputFolder(folder, targetPath);
  return platform::OutputFolder(folder);
}

}  // namespace frambit
