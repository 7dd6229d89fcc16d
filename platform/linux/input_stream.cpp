#include "platform/input_stream.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/system_error_text.h"
#include "platform/user_error.h"

namespace frambit::platform {
namespace {

// Below this a read is not worth a second system call to learn whether the
// cache held it.
constexpr std::size_t kCacheProbeBytes = 1 << 20;
// O_DIRECT wants the memory aligned as well; a page satisfies every device.
constexpr std::size_t kDirectAlignment = 4096;

struct AlignedFree {
  void operator()(std::byte* bytes) const { std::free(bytes); }
};

class FileInputStream final : public InputStream {
 public:
  FileInputStream(int descriptor, bool isBlockDevice)
      : descriptor_(descriptor), isBlockDevice_(isBlockDevice) {}
  ~FileInputStream() override {
    ::close(descriptor_);
    if (directDescriptor_ >= 0) ::close(directDescriptor_);
  }
  FileInputStream(const FileInputStream&) = delete;
  FileInputStream& operator=(const FileInputStream&) = delete;

  std::int64_t Size() override {
    if (isBlockDevice_) {
      // The exact device length; a geometry product or a file system's
      // usable size would leave the tail of the medium unscanned.
      std::uint64_t bytes = 0;
      return ::ioctl(descriptor_, BLKGETSIZE64, &bytes) == 0 ? static_cast<std::int64_t>(bytes) : 0;
    }
    struct stat info {};
    return ::fstat(descriptor_, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : 0;
  }

  ReadOutcome ReadAt(std::int64_t offsetBytes, std::span<std::byte> out) override {
    ReadOutcome outcome;
    if (out.size() >= kCacheProbeBytes && probeCache_.load(std::memory_order_relaxed)) {
      // RWF_NOWAIT returns only what the cache holds (and starts reading the
      // rest); all of it means the bytes were cached before the scan came.
      iovec part{out.data(), out.size()};
      const ssize_t got = ::preadv2(descriptor_, &part, 1, static_cast<off_t>(offsetBytes), RWF_NOWAIT);
      if (got > 0) outcome.bytesRead = static_cast<std::size_t>(got);
      if (outcome.bytesRead == out.size()) {
        outcome.allCached = true;
        return outcome;
      }
      if (got < 0 && errno == EOPNOTSUPP) probeCache_.store(false, std::memory_order_relaxed);
    }
    ReadInto(descriptor_, offsetBytes, out, outcome);
    return outcome;
  }

  ReadOutcome ReadUncached(std::int64_t offsetBytes, std::span<std::byte> out) override {
    if (!OpenDirect()) return ReadAt(offsetBytes, out);
    // Widen to whole sectors, read them into an aligned buffer, hand back
    // the part asked for.
    const auto sector = static_cast<std::int64_t>(SectorBytes());
    const std::int64_t start = offsetBytes - offsetBytes % sector;
    const std::int64_t wantedEnd = offsetBytes + static_cast<std::int64_t>(out.size());
    const std::int64_t end = (wantedEnd + sector - 1) / sector * sector;
    const auto total = static_cast<std::size_t>(end - start);
    if (total > directCapacity_) {
      const std::size_t capacity = (total + kDirectAlignment - 1) / kDirectAlignment * kDirectAlignment;
      directBuffer_.reset(static_cast<std::byte*>(std::aligned_alloc(kDirectAlignment, capacity)));
      directCapacity_ = directBuffer_ ? capacity : 0;
      if (!directBuffer_) return ReadAt(offsetBytes, out);
    }
    ReadOutcome whole;
    ReadInto(directDescriptor_, start, {directBuffer_.get(), total}, whole);
    if (whole.errorCode == EINVAL) {
      // The file system does not take direct reads of this size after all.
      ::close(directDescriptor_);
      directDescriptor_ = -1;
      directRefused_ = true;
      return ReadAt(offsetBytes, out);
    }
    const auto head = static_cast<std::size_t>(offsetBytes - start);
    ReadOutcome outcome;
    outcome.errorCode = whole.errorCode;
    outcome.bytesRead = whole.bytesRead > head ? std::min(whole.bytesRead - head, out.size()) : 0;
    if (outcome.bytesRead == out.size()) outcome.errorCode = 0;
    std::memcpy(out.data(), directBuffer_.get() + head, outcome.bytesRead);
    return outcome;
  }

  std::int32_t SectorBytes() override {
    int bytes = 0;
    if (isBlockDevice_ && ::ioctl(descriptor_, BLKSSZGET, &bytes) == 0 && bytes > 0) return bytes;
    return 512;
  }

  std::vector<StreamExtent> DataExtents(std::int64_t offsetBytes, std::int64_t lengthBytes) override {
    const std::vector<StreamExtent> whole{{offsetBytes, lengthBytes}};
    if (isBlockDevice_) return whole;
    std::vector<StreamExtent> extents;
    const std::int64_t end = offsetBytes + lengthBytes;
    for (std::int64_t position = offsetBytes; position < end;) {
      const off_t data = ::lseek(descriptor_, static_cast<off_t>(position), SEEK_DATA);
      if (data < 0) {
        if (errno == ENXIO) break;  // nothing but a hole up to the end of the file
        return whole;               // the file system cannot tell
      }
      if (data >= end) break;
      off_t hole = ::lseek(descriptor_, data, SEEK_HOLE);
      if (hole < 0) return whole;
      hole = std::min<off_t>(hole, static_cast<off_t>(end));
      extents.push_back({data, hole - data});
      position = hole;
    }
    return extents;
  }

  void AdviseSequential() override { ::posix_fadvise(descriptor_, 0, 0, POSIX_FADV_SEQUENTIAL); }

  void DropCached(std::int64_t offsetBytes, std::int64_t lengthBytes) override {
    ::posix_fadvise(descriptor_, static_cast<off_t>(offsetBytes), static_cast<off_t>(lengthBytes),
                    POSIX_FADV_DONTNEED);
  }

 private:
  // pread until out is full, the stream ends or a read fails, from
  // outcome.bytesRead on.
  static void ReadInto(int descriptor, std::int64_t offsetBytes, std::span<std::byte> out, ReadOutcome& outcome) {
    while (outcome.bytesRead < out.size()) {
      const ssize_t got = ::pread(descriptor, out.data() + outcome.bytesRead, out.size() - outcome.bytesRead,
                                  static_cast<off_t>(offsetBytes + static_cast<std::int64_t>(outcome.bytesRead)));
      if (got > 0) {
        outcome.bytesRead += static_cast<std::size_t>(got);
      } else if (got == 0) {
        break;  // end of the file or device
      } else if (errno != EINTR) {
        outcome.errorCode = errno;
        break;
      }
    }
  }

  // A second descriptor on the same file, opened read-only with O_DIRECT
  // the first time it is needed.
  bool OpenDirect() {
    if (directDescriptor_ >= 0) return true;
    if (directRefused_) return false;
    const std::string self = "/proc/self/fd/" + std::to_string(descriptor_);
    directDescriptor_ = ::open(self.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    directRefused_ = directDescriptor_ < 0;
    return !directRefused_;
  }

  int descriptor_;
  bool isBlockDevice_;
  std::atomic<bool> probeCache_{true};
  int directDescriptor_ = -1;
  bool directRefused_ = false;
  std::unique_ptr<std::byte, AlignedFree> directBuffer_;
  std::size_t directCapacity_ = 0;
};

}  // namespace

std::unique_ptr<InputStream> OpenInput(const std::string& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    const int error = errno;
    throw CannotOpenError(platform::CannotOpenText(path, error), error);
  }
  struct stat info {};
  int refusal = 0;
  if (::fstat(descriptor, &info) != 0) {
    refusal = errno;
  } else if (S_ISDIR(info.st_mode)) {
    refusal = EISDIR;
  } else if (!S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode)) {
    refusal = ENOTBLK;
  }
  if (refusal != 0) {
    ::close(descriptor);
    throw CannotOpenError(platform::CannotOpenText(path, refusal), refusal);
  }
  return std::make_unique<FileInputStream>(descriptor, S_ISBLK(info.st_mode));
}

}  // namespace frambit::platform
