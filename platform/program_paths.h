#pragma once

#include <string>

namespace frambit::platform {

// Makes a folder of this process's own for captured sample headers and
// returns its path: the first of these places where it can be made and
// where writing does not write into the target (WritesIntoTarget; any place
// will do for an empty targetPath):
//   - "Cache" beside the program, which suits a portable copy (never for a
//     program installed in /usr);
//   - $XDG_CACHE_HOME/frambit/Cache (~/.cache/frambit/Cache);
//   - a private folder (mode 0700) in the temporary folder ($TMPDIR or /tmp);
//   - a private folder in /dev/shm, which lives in memory.
// So every user can capture a sample, also one whose home cannot be written
// or lies on the disk being rescued. Programs that run side by side never
// take each other's header. Throws UserError naming the places tried.
std::string MakeCacheDirectory(const std::string& targetPath);

// Creates the folder and its missing parents. Throws UserError
// "Cannot open file "<path>". <reason>" when it cannot.
void MakeDirectories(const std::string& path);

// Throws UserError "Cannot open file "<path>". <reason>" when files cannot
// be made in the folder: it, or when it is missing the nearest folder above
// it that exists (where it would be made), is no folder or cannot be
// written. Makes nothing.
void CheckWritableDirectory(const std::string& path);

// The folder itself when it exists, else the nearest folder above it that
// does, as an absolute path; empty when not even the root can be seen.
std::string NearestExistingFolder(const std::string& path);

// The folder itself when it exists, else the nearest folder above it that
// does, as an absolute path; empty when not even the root can be seen.
std::string NearestExistingFolder(const std::string& path);

// Renames from over to, replacing it in one step. Throws UserError.
void ReplaceFile(const std::string& from, const std::string& to);

// Removes a file or an empty folder; one that is missing, or a folder that
// is not empty, is left as it is without complaint.
void RemoveQuietly(const std::string& path);

}  // namespace frambit::platform
