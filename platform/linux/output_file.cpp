#include "platform/output_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/platform_texts.h"
#include "platform/system_error_text.h"
#include "platform/user_error.h"

namespace frambit::platform {
namespace {

std::string WriteFailureText(const std::string& path, int errorCode, long long bytesWritten) {
  return fmt::format(texts::kWriteFailed, path, SystemErrorText(errorCode), bytesWritten);
}

int OpenFolder(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

// A descriptor for writing the regular file `name` of the folder, cut to
// length 0, or -1 with errno set. Nothing is opened through a link, and no
// byte of another file is cut away:
//   - a symbolic link (ELOOP under O_NOFOLLOW) is removed and the file made anew;
//   - so are a FIFO (ENXIO without a reader; O_NONBLOCK keeps the open from
//     waiting for one), a device node or a socket, and a regular file that
//     has other names too, found by fstat on what was opened before
//     anything is cut;
//   - a folder of that name fails with EISDIR.
// Someone who makes the name anew between the removal and O_EXCL costs one
// more round.
int CreateReplacing(int folder, const char* name) {
  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds; ++round) {
    const int existing = ::openat(folder, name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (existing >= 0) {
      struct stat info {};
      if (::fstat(existing, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1) {
        if (::ftruncate(existing, 0) == 0 && ::fcntl(existing, F_SETFL, 0) == 0) return existing;
        const int error = errno;
        ::close(existing);
        errno = error;
        return -1;
      }
      ::close(existing);
    } else if (errno != ELOOP && errno != ENXIO) {
      return -1;
    }
    if (::unlinkat(folder, name, 0) != 0 && errno != ENOENT) return -1;
    const int made = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
    if (made >= 0 || errno != EEXIST) return made;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

OutputFolder::OutputFolder(std::string path) : path_(std::move(path)) {
  descriptor_ = OpenFolder(path_);
  if (descriptor_ < 0) throw UserError(CannotOpenText(path_, errno));
}

OutputFolder::~OutputFolder() {
  if (unsynced_) ::fsync(descriptor_);
  ::close(descriptor_);
}

void OutputFolder::Sync() {
  unsynced_ = false;
  if (::fsync(descriptor_) != 0) throw UserError(fmt::format(texts::kFolderSyncFailed, path_, SystemErrorText(errno)));
}

bool OutputFolder::Holds(const std::string& name, const std::string& path) const {
  struct stat entry {}, file {};
  if (::fstatat(descriptor_, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || ::stat(path.c_str(), &file) != 0)
    return false;
  return entry.st_dev == file.st_dev && entry.st_ino == file.st_ino;
}

OutputFile::OutputFile(OutputFolder& folder, const std::string& name) : path_(folder.Path() + "/" + name) {
  Create(folder.descriptor_, name);
  folder.unsynced_ = true;
}

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  const std::filesystem::path file(path_);
  const int folder = OpenFolder(file.has_parent_path() ? file.parent_path().string() : ".");
  if (folder < 0) throw UserError(CannotOpenText(path_, errno));
  try {
    Create(folder, file.filename().string());
  } catch (...) {
    ::close(folder);
    throw;
  }
  ::close(folder);
}

void OutputFile::Create(int folderDescriptor, const std::string& name) {
  descriptor_ = CreateReplacing(folderDescriptor, name.c_str());
  if (descriptor_ < 0) throw UserError(CannotOpenText(path_, errno));
}

OutputFile::~OutputFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

void OutputFile::Write(std::span<const std::byte> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(descriptor_, bytes.data() + done, bytes.size() - done);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
      bytesWritten_ += put;
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else {
      // write() returning 0 for a non-empty request means no room is left.
      throw UserError(WriteFailureText(path_, put < 0 ? errno : ENOSPC, bytesWritten_));
    }
  }
}

void OutputFile::Close(Durability durability) {
  const int descriptor = descriptor_;
  descriptor_ = -1;
  // A delayed write error (a full thin disk, a pulled stick) shows here.
  const int syncError = durability == Durability::Cached || ::fsync(descriptor) == 0 ? 0 : errno;
  const int closeError = ::close(descriptor) == 0 || errno == EINTR ? 0 : errno;
  if (const int error = syncError != 0 ? syncError : closeError; error != 0)
    throw UserError(WriteFailureText(path_, error, bytesWritten_));
}

}  // namespace frambit::platform
