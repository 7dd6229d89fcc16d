#include "platform/output_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <utility>

#include "platform/system_error_text.h"
#include "platform/user_error.h"

namespace frambit::platform {
namespace {

std::string WriteFailureText(const std::string& path, int errorCode, long long bytesWritten) {
  return "写入文件 \"" + path + "\" 失败: " + platform::SystemErrorText(errorCode) + "。该文件不完整（只写入了 " +
         std::to_string(bytesWritten) + " 字节）。";
}

}  // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  descriptor_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (descriptor_ < 0) {
    const int error = errno;
    throw CannotOpenError(platform::CannotOpenText(path_, error), error);
  }
}

OutputFile OutputFile::Unnamed(const std::string& folder) {
  int descriptor = ::open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
  // Not every file system has nameless files (FAT has none): a name that is
  // removed at once does the same.
  for (int attempt = 0; descriptor < 0 && attempt < 100; ++attempt) {
    const std::string name = folder + "/.frambit-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    descriptor = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor >= 0) {
      ::unlink(name.c_str());
    } else if (errno != EEXIST) {
      break;
    }
  }
  if (descriptor < 0) {
    const int error = errno;
    throw CannotOpenError(platform::CannotOpenText(folder, error), error);
  }
  return OutputFile(std::string(), descriptor);
}

OutputFile::~OutputFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)),
      descriptor_(std::exchange(other.descriptor_, -1)),
      bytesWritten_(other.bytesWritten_) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    path_ = std::move(other.path_);
    descriptor_ = std::exchange(other.descriptor_, -1);
    bytesWritten_ = other.bytesWritten_;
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

void OutputFile::Close() {
  const int descriptor = descriptor_;
  descriptor_ = -1;
  if (::close(descriptor) != 0 && errno != EINTR) throw UserError(WriteFailureText(path_, errno, bytesWritten_));
}

int OutputFile::WriteAt(std::int64_t offset, std::span<const std::byte> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::pwrite(descriptor_, bytes.data() + done, bytes.size() - done,
                                 static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (put > 0) {
      done += static_cast<std::size_t>(put);
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else {
      return put < 0 ? errno : ENOSPC;
    }
  }
  bytesWritten_ += static_cast<long long>(done);
  return 0;
}

int OutputFile::ReadAt(std::int64_t offset, std::span<std::byte> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = ::pread(descriptor_, out.data() + done, out.size() - done,
                                static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (got > 0) {
      done += static_cast<std::size_t>(got);
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      return got < 0 ? errno : EIO;
    }
  }
  return 0;
}

int OutputFile::Truncate(std::int64_t size) {
  while (::ftruncate(descriptor_, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int OutputFile::Sync() { return ::fsync(descriptor_) == 0 ? 0 : errno; }

void OutputFile::Discard() {
  // Only the name that still leads to this very file is removed.
  struct stat mine {}, named {};
  if (!path_.empty() && ::fstat(descriptor_, &mine) == 0 && ::lstat(path_.c_str(), &named) == 0 &&
      mine.st_dev == named.st_dev && mine.st_ino == named.st_ino)
    ::unlink(path_.c_str());
  if (descriptor_ >= 0) ::close(std::exchange(descriptor_, -1));
}

bool OutputFile::Linked() const {
  struct stat info {};
  return ::fstat(descriptor_, &info) == 0 && info.st_nlink > 0;
}

bool SameFile(const std::string& first, const std::string& second) {
  struct stat a {}, b {};
  if (::stat(first.c_str(), &a) != 0 || ::stat(second.c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::int64_t LargestFileBytes(const std::string& folder) {
  struct statfs info {};
  if (::statfs(folder.c_str(), &info) != 0) return std::numeric_limits<std::int64_t>::max();
  // FAT keeps a file's size in 32 bits. (glibc's _PC_FILESIZEBITS answers
  // 32 for every type it does not know, tmpfs and exFAT among them, so only
  // the type itself is trusted.)
  if (info.f_type == MSDOS_SUPER_MAGIC) return (std::int64_t{1} << 32) - 1;
  return std::numeric_limits<std::int64_t>::max();
}

}  // namespace frambit::platform
