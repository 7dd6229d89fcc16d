/*
 * Finds and makes the folders the program writes into, and wraps path operations so their failures
 * become UserError texts. MakeCacheDirectory lists candidate places in order: beside the
 * executable, the user's cache root, the temp directory, then /dev/shm. It skips any place whose
 * storage WritesIntoTarget says overlaps the target and returns the first folder made; the reason
 * each place failed goes into the final error. NearestExistingFolder lets CheckWritableDirectory
 * judge a folder that does not exist yet by the first ancestor that does.
 */
#include "platform/program_paths.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/platform_texts.h"
#include "platform/storage_overlap.h"
#include "platform/system_error_text.h"
#include "platform/user_error.h"

namespace frambit::platform {
namespace {

namespace fs = std::filesystem;

fs::path ProgramDirectory() {
  std::error_code error;
  const auto executable = fs::read_symlink("/proc/self/exe", error);
  // If /proc/self/exe cannot be read, the current folder stands in for the program's folder.
  return error ? fs::current_path() : executable.parent_path();
}

std::optional<fs::path> UserCacheRoot() {
  // XDG_CACHE_HOME counts only when it is absolute; otherwise HOME/.cache is used, and with
  // neither there is no user place.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && *xdg == '/') return xdg;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return fs::path(home) / ".cache";
  return std::nullopt;
}

// <root>/<process id>, mode 0700, with the root made as needed.
std::string MakeProcessFolder(const fs::path& root) {
  MakeDirectories(root.string());
  const fs::path folder = root / std::to_string(::getpid());
  // EEXIST is accepted, so a folder of the same process id is reused; the access check below still
  // requires that it be writable and searchable.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) throw UserError(CannotOpenText(folder.string(), errno));
  if (::access(folder.c_str(), W_OK | X_OK) != 0) throw UserError(CannotOpenText(folder.string(), errno));
  return folder.string();
}

// A new folder of this user's alone in a folder anyone may write, where a
// name chosen in advance could be taken by someone else first.
std::string MakePrivateFolder(const fs::path& shared) {
  std::string pattern = (shared / "frambit-XXXXXX").string();
  // mkdtemp fills in the six X's in place, so pattern becomes the path of the folder it made.
  if (::mkdtemp(pattern.data()) == nullptr) throw UserError(CannotOpenText(shared.string(), errno));
  return pattern;
}

}  // namespace

std::string MakeCacheDirectory(const std::string& targetPath) {
  struct Place {
    fs::path root;
    std::string (*make)(const fs::path&);
  };
  std::vector<Place> places;
  // "Beside the program" works for a portable copy; one in /usr never
  // writes there, not even as root: /usr holds what packages install.
  if (const fs::path beside = ProgramDirectory() / "Cache"; !beside.string().starts_with("/usr/"))
    places.push_back({beside, MakeProcessFolder});
  if (const auto user = UserCacheRoot()) places.push_back({*user / "frambit" / "Cache", MakeProcessFolder});
  std::error_code noTemp;
  places.push_back({fs::temp_directory_path(noTemp), MakePrivateFolder});
  places.push_back({"/dev/shm", MakePrivateFolder});
  std::string tried;
  for (const Place& place : places) {
    // The reasons of failed places are joined with "\r" in the final message.
    if (!tried.empty()) tried += "\r";
    // A place on the target's own bytes is skipped, so cache writes cannot alter the target.
    if (!targetPath.empty() && WritesIntoTarget(place.root.string(), targetPath)) {
      tried += fmt::format(texts::kCachePlaceOnTarget, place.root.string());
      continue;
    }
    try {
      // Only a UserError moves on to the next place; any other exception leaves the function.
      return place.make(place.root);
    } catch (const UserError& failure) {
      tried += failure.what();
    }
  }
  throw UserError(fmt::format(texts::kNoCachePlace, tried));
}

void MakeDirectories(const std::string& path) {
  std::error_code error;
  fs::create_directories(path, error);
  if (error) throw UserError(CannotOpenText(path, error.value()));
}

std::string NearestExistingFolder(const std::string& path) {
  std::error_code error;
  fs::path folder = fs::absolute(path, error).lexically_normal();
  if (error) return "";
  // A trailing slash leaves an empty filename, so "/a/b/" is walked from "/a/b".
  if (folder.filename().empty()) folder = folder.parent_path();
  for (;;) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) return folder.string();
    // Any error other than a missing part returns "" with errno still set, and so does a failed
    // root; CheckWritableDirectory reports that errno.
    if ((errno != ENOENT && errno != ENOTDIR) || folder == folder.root_path()) return "";
    folder = folder.parent_path();
  }
}

void CheckWritableDirectory(const std::string& path) {
  const std::string existing = NearestExistingFolder(path);
  if (existing.empty()) throw UserError(CannotOpenText(path, errno));
  struct stat info {};
  if (::stat(existing.c_str(), &info) != 0) throw UserError(CannotOpenText(path, errno));
  // For /a/f/x with f a regular file, stat on x fails with ENOTDIR, the walk stops at f, and f is
  // rejected here.
  if (!S_ISDIR(info.st_mode)) throw UserError(CannotOpenText(path, ENOTDIR));
  if (::access(existing.c_str(), W_OK | X_OK) != 0) throw UserError(CannotOpenText(path, errno));
}

void ReplaceFile(const std::string& from, const std::string& to) {
  std::error_code error;
  fs::rename(from, to, error);
  if (error) throw UserError(CannotOpenText(to, error.value()));
}

void RemoveQuietly(const std::string& path) {
  std::error_code ignored;
  // Every error is ignored, including a path that does not exist.
  fs::remove(path, ignored);
}

}  // namespace frambit::platform
