// frambit-fuse-medium: serves a disk image through FUSE the way a card in a
// reader serves it: at a fixed rate, without the page cache, optionally with
// bad ranges. The benchmark times sessions against `cat` on it; the tests use
// its bad ranges.
//
//   frambit-fuse-medium IMAGE MOUNTPOINT [--rate MB/s] [--latency-us N]
//                       [--bad OFFSET:LENGTH]... [--reply-max BYTES]
//
// The mount point shows two read-only files: the image under its own name
// (holes and all, when it is sparse),
// and ".stats" ("served_bytes N", "requests N", "failed_requests N"), which
// counts what the medium delivered, so a caller can tell how often each byte
// was read. It runs in the foreground until `fusermount3 -u MOUNTPOINT`.
//
// The medium:
// - --rate: one transfer at a time at this many MB/s (10^6 bytes); requests
//   that arrive together queue behind each other, as on a card. 0: no limit.
// - --latency-us: the time a request waits before its transfer starts; it
//   overlaps with other requests' transfers, so only a reader that keeps
//   several requests in flight hides it.
// - --bad: a request that touches the range fails whole with EIO, as a disk
//   command that meets a bad sector does.
// - --reply-max: no reply carries more than this many bytes; the kernel hands
//   a short reply to the reader as a short read, ending anywhere.

#define FUSE_USE_VERSION 31

#include <fcntl.h>
#include <fuse.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Medium {
  int image = -1;
  std::int64_t size = 0;
  std::string name;  // "/" + the image's file name
  double bytesPerSecond = 0;
  std::chrono::microseconds latency{0};
  std::vector<std::pair<std::int64_t, std::int64_t>> bad;  // [from, to)
  std::size_t replyMax = 0;

  std::mutex mutex;
  Clock::time_point busyUntil{};
  std::int64_t servedBytes = 0;
  std::int64_t requests = 0;
  std::int64_t failedRequests = 0;
};

Medium medium;
constexpr char kStatsName[] = "/.stats";

std::string StatsText() {
  const std::lock_guard lock(medium.mutex);
  return "served_bytes " + std::to_string(medium.servedBytes) + "\nrequests " + std::to_string(medium.requests) +
         "\nfailed_requests " + std::to_string(medium.failedRequests) + "\n";
}

void* Init(fuse_conn_info*, fuse_config* config) {
  config->direct_io = 1;  // no page cache: every read reaches the medium
  config->kernel_cache = 0;
  config->attr_timeout = 0;
  config->entry_timeout = 0;
  return nullptr;
}

int GetAttr(const char* path, struct stat* info, fuse_file_info*) {
  std::memset(info, 0, sizeof *info);
  if (std::strcmp(path, "/") == 0) {
    info->st_mode = S_IFDIR | 0555;
    info->st_nlink = 2;
    return 0;
  }
  info->st_nlink = 1;
  info->st_mode = S_IFREG | 0444;
  if (path == medium.name) {
    info->st_size = medium.size;
    return 0;
  }
  if (std::strcmp(path, kStatsName) == 0) {
    info->st_size = static_cast<off_t>(StatsText().size());
    return 0;
  }
  return -ENOENT;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
  if (std::strcmp(path, "/") != 0) return -ENOENT;
  fill(buffer, ".", nullptr, 0, FUSE_FILL_DIR_PLUS);
  fill(buffer, "..", nullptr, 0, FUSE_FILL_DIR_PLUS);
  fill(buffer, medium.name.c_str() + 1, nullptr, 0, FUSE_FILL_DIR_PLUS);
  fill(buffer, kStatsName + 1, nullptr, 0, FUSE_FILL_DIR_PLUS);
  return 0;
}

int Open(const char* path, fuse_file_info* file) {
  if (path != medium.name && std::strcmp(path, kStatsName) != 0) return -ENOENT;
  if ((file->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  file->direct_io = 1;
  return 0;
}

int Read(const char* path, char* out, std::size_t size, off_t offset, fuse_file_info*) {
  if (std::strcmp(path, kStatsName) == 0) {
    const std::string text = StatsText();
    if (offset >= static_cast<off_t>(text.size())) return 0;
    const std::size_t count = std::min(size, text.size() - static_cast<std::size_t>(offset));
    std::memcpy(out, text.data() + offset, count);
    return static_cast<int>(count);
  }
  if (path != medium.name) return -ENOENT;
  if (offset >= medium.size) return 0;
  std::size_t count = std::min<std::size_t>(size, static_cast<std::size_t>(medium.size - offset));
  if (medium.replyMax > 0) count = std::min(count, medium.replyMax);
  const std::int64_t end = offset + static_cast<std::int64_t>(count);
  const bool failed = std::any_of(medium.bad.begin(), medium.bad.end(),
                                  [&](const auto& range) { return range.first < end && range.second > offset; });
  Clock::time_point done;
  {
    const std::lock_guard lock(medium.mutex);
    ++medium.requests;
    const Clock::time_point start = std::max(Clock::now() + medium.latency, medium.busyUntil);
    done = start;
    if (failed) {
      ++medium.failedRequests;
    } else {
      medium.servedBytes += static_cast<std::int64_t>(count);
      if (medium.bytesPerSecond > 0)
        done += std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(count) / medium.bytesPerSecond));
      medium.busyUntil = done;
    }
  }
  std::this_thread::sleep_until(done);
  if (failed) return -EIO;
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::pread(medium.image, out + got, count - got, offset + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? -errno : static_cast<int>(got);
    got += static_cast<std::size_t>(n);
  }
  return static_cast<int>(got);
}

// SEEK_DATA and SEEK_HOLE answer as the image file does, so a sparse image
// stays sparse on the medium.
off_t Seek(const char* path, off_t offset, int whence, fuse_file_info*) {
  if (path != medium.name) return -ESPIPE;
  const off_t result = ::lseek(medium.image, offset, whence);
  return result < 0 ? -errno : result;
}

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: frambit-fuse-medium IMAGE MOUNTPOINT [--rate MB/s] [--latency-us N] "
               "[--bad OFFSET:LENGTH]... [--reply-max BYTES]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) Usage();
  const std::string image = argv[1];
  const std::string mountPoint = argv[2];
  for (int i = 3; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) Usage();
    const char* value = argv[++i];
    if (option == "--rate") {
      medium.bytesPerSecond = std::atof(value) * 1e6;
    } else if (option == "--latency-us") {
      medium.latency = std::chrono::microseconds(std::atoll(value));
    } else if (option == "--bad") {
      long long from = 0;
      long long length = 0;
      if (std::sscanf(value, "%lld:%lld", &from, &length) != 2 || from < 0 || length <= 0) Usage();
      medium.bad.emplace_back(from, from + length);
    } else if (option == "--reply-max") {
      medium.replyMax = static_cast<std::size_t>(std::atoll(value));
    } else {
      Usage();
    }
  }
  medium.image = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (medium.image < 0 || ::fstat(medium.image, &info) != 0) {
    std::perror(image.c_str());
    return 1;
  }
  medium.size = info.st_size;
  medium.name = "/" + image.substr(image.find_last_of('/') + 1);

  fuse_operations operations{};
  operations.init = Init;
  operations.getattr = GetAttr;
  operations.readdir = ReadDir;
  operations.open = Open;
  operations.read = Read;
  operations.lseek = Seek;
  std::string programName = "frambit-fuse-medium";
  std::string foreground = "-f";
  std::string optionsFlag = "-o";
  std::string options = "ro,fsname=frambit-medium";
  std::vector<char*> fuseArguments{programName.data(), foreground.data(), optionsFlag.data(), options.data(),
                                   const_cast<char*>(mountPoint.c_str())};
  return fuse_main(static_cast<int>(fuseArguments.size()), fuseArguments.data(), &operations, nullptr);
}
