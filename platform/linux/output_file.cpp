#include "platform/output_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <limits>
#include <utility>

#include "platform/platform_texts.h"
#include "platform/system_error_text.h"
#include "platform/user_error.h"

namespace frambit::platform {
namespace {

std::string WriteFailureText(const std::string& path, int errorCode, long long bytesWritten) {
  return fmt::format(texts::kWriteFailed, path, SystemErrorText(errorCode), bytesWritten);
}

// Transfers size bytes at offset through transfer(done, rest, at), a pread
// or pwrite, retrying interrupted and partial transfers. 0, or the error;
// `stuck` when a transfer moves nothing.
template <typename Transfer>
int WholeAt(std::int64_t offset, std::size_t size, int stuck, Transfer transfer) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t moved = transfer(done, size - done, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (moved > 0) {
      done += static_cast<std::size_t>(moved);
    } else if (moved < 0 && errno == EINTR) {
      continue;
    } else {
      return moved < 0 ? errno : stuck;
    }
  }
  return 0;
}

int OpenFolder(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

// A descriptor for reading and writing the regular file `name` of the
// folder, cut to length 0, or -1 with errno set. Nothing is opened through a
// link, and no byte of another file is cut away:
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
    const int existing = ::openat(folder, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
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
    const int made = ::openat(folder, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
    if (made >= 0 || errno != EEXIST) return made;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

OutputFolder::OutputFolder(std::string path) : path_(std::move(path)) {
  descriptor_ = OpenFolder(path_);
  if (descriptor_ < 0) {
    const int error = errno;
    throw CannotOpenError(CannotOpenText(path_, error), error);
  }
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

bool OutputFolder::Gone() const {
  struct stat info {};
  return ::fstat(descriptor_, &info) != 0 || info.st_nlink == 0;
}

std::int64_t OutputFolder::LargestFileBytes() const {
  struct statfs info {};
  if (::fstatfs(descriptor_, &info) != 0) return std::numeric_limits<std::int64_t>::max();
  // FAT keeps a file's size in 32 bits. (glibc's _PC_FILESIZEBITS answers
  // 32 for every type it does not know, tmpfs and exFAT among them, so only
  // the type itself is trusted.)
  if (info.f_type == MSDOS_SUPER_MAGIC) return (std::int64_t{1} << 32) - 1;
  return std::numeric_limits<std::int64_t>::max();
}

OutputFile::OutputFile(OutputFolder& folder, const std::string& name)
    : path_(folder.Path() + "/" + name), folder_(&folder), name_(name) {
  Create(folder.descriptor_, name);
  folder.unsynced_ = true;
}

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  const std::filesystem::path file(path_);
  const int folder = OpenFolder(file.has_parent_path() ? file.parent_path().string() : ".");
  if (folder < 0) {
    const int error = errno;
    throw CannotOpenError(CannotOpenText(path_, error), error);
  }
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
  if (descriptor_ < 0) {
    const int error = errno;
    throw CannotOpenError(CannotOpenText(path_, error), error);
  }
}

OutputFile OutputFile::Unnamed(OutputFolder& folder) {
  int descriptor = ::openat(folder.descriptor_, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
  // Not every file system has nameless files (FAT has none): a name that is
  // removed at once does the same.
  for (int attempt = 0; descriptor < 0 && attempt < 100; ++attempt) {
    const std::string name = ".frambit-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    descriptor = ::openat(folder.descriptor_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor >= 0) {
      ::unlinkat(folder.descriptor_, name.c_str(), 0);
    } else if (errno != EEXIST) {
      break;
    }
  }
  if (descriptor < 0) {
    const int error = errno;
    throw CannotOpenError(CannotOpenText(folder.Path(), error), error);
  }
  return OutputFile(std::string(), descriptor);
}

OutputFile::~OutputFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)),
      descriptor_(std::exchange(other.descriptor_, -1)),
      bytesWritten_(other.bytesWritten_),
      folder_(other.folder_),
      name_(std::move(other.name_)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    path_ = std::move(other.path_);
    descriptor_ = std::exchange(other.descriptor_, -1);
    bytesWritten_ = other.bytesWritten_;
    folder_ = other.folder_;
    name_ = std::move(other.name_);
  }
  return *this;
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

int OutputFile::WriteAt(std::int64_t offset, std::span<const std::byte> bytes) {
  // pwrite() transferring nothing of a non-empty request means no room is left.
  const int error = WholeAt(offset, bytes.size(), ENOSPC, [&](std::size_t done, std::size_t rest, off_t at) {
    return ::pwrite(descriptor_, bytes.data() + done, rest, at);
  });
  if (error == 0) bytesWritten_ += static_cast<long long>(bytes.size());
  return error;
}

int OutputFile::ReadAt(std::int64_t offset, std::span<std::byte> out) const {
  return WholeAt(offset, out.size(), EIO, [&](std::size_t done, std::size_t rest, off_t at) {
    return ::pread(descriptor_, out.data() + done, rest, at);
  });
}

int OutputFile::Truncate(std::int64_t size) {
  while (::ftruncate(descriptor_, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

void OutputFile::StartWriteback(std::int64_t offset, std::int64_t length) {
  // Advice only: a failure shows at the Sync that follows.
  ::sync_file_range(descriptor_, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

int OutputFile::Sync() { return ::fsync(descriptor_) == 0 ? 0 : errno; }

void OutputFile::Discard() {
  // Only a name that still leads to this very file is removed.
  struct stat mine {}, named {};
  if (descriptor_ >= 0 && !path_.empty() && ::fstat(descriptor_, &mine) == 0) {
    const bool same = folder_ != nullptr
                          ? ::fstatat(folder_->descriptor_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0
                          : ::lstat(path_.c_str(), &named) == 0;
    if (same && mine.st_dev == named.st_dev && mine.st_ino == named.st_ino) {
      if (folder_ != nullptr) {
        ::unlinkat(folder_->descriptor_, name_.c_str(), 0);
      } else {
        ::unlink(path_.c_str());
      }
    }
  }
  if (descriptor_ >= 0) ::close(std::exchange(descriptor_, -1));
}

bool OutputFile::Linked() const {
  struct stat info {};
  return ::fstat(descriptor_, &info) == 0 && info.st_nlink > 0;
}

}  // namespace frambit::platform
