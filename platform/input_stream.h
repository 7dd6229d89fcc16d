#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace frambit::platform {

// What one read delivered. bytesRead < requested means the stream ended
// (errorCode == 0) or a read failed at offset + bytesRead (errorCode is the
// system's error number, e.g. EIO on a bad sector).
struct ReadOutcome {
  std::size_t bytesRead = 0;
  int errorCode = 0;
  // Every byte came from the system's cache, so it was there before this
  // read, and a scan leaves it there. Only ReadAt of large spans tells.
  bool allCached = false;
};

// A stretch of a stream, in bytes.
struct StreamExtent {
  std::int64_t offsetBytes = 0;
  std::int64_t lengthBytes = 0;
  bool operator==(const StreamExtent&) const = default;
};

// A read-only view of a recovery target or a sample: an image file or a
// block device. Implementations never open anything for writing. ReadAt
// may be called from several threads at once; the other calls come from
// one thread.
class InputStream {
 public:
  virtual ~InputStream() = default;

  // Current length in bytes: the file's size, or a device's exact length.
  virtual std::int64_t Size() = 0;

  // Reads up to out.size() bytes at offsetBytes. Interrupted and partial
  // reads are retried, so a short result always means end of stream or an
  // error; bytes past bytesRead are left as they were.
  virtual ReadOutcome ReadAt(std::int64_t offsetBytes, std::span<std::byte> out) = 0;

  // Reads again after ReadAt failed, around the system's cache where the
  // system allows it: a cached read fails the whole page around a bad
  // sector, this one only the sectors the medium refuses. Any offset and
  // length; it pays to keep to the SectorBytes() grid. Same outcome rules
  // as ReadAt.
  virtual ReadOutcome ReadUncached(std::int64_t offsetBytes, std::span<std::byte> out) {
    return ReadAt(offsetBytes, out);
  }

  // The smallest unit the medium reads or refuses: a device's logical
  // sector size, 512 for a file.
  virtual std::int32_t SectorBytes() { return 512; }

  // The parts of [offsetBytes, offsetBytes + lengthBytes) that hold data,
  // in order. The rest are holes of a sparse file: zeros that were never
  // written and need no reading.
  virtual std::vector<StreamExtent> DataExtents(std::int64_t offsetBytes, std::int64_t lengthBytes) {
    return {{offsetBytes, lengthBytes}};
  }

  // Tells the system that the stream will be read front to back.
  virtual void AdviseSequential() {}

  // Tells the system that these bytes will not be read again, so a scan of
  // a whole disk does not push everything else out of the cache.
  virtual void DropCached(std::int64_t /*offsetBytes*/, std::int64_t /*lengthBytes*/) {}
};

using InputOpener = std::function<std::unique_ptr<InputStream>(const std::string& path)>;

// Opens a regular file or a block device read-only. Throws CannotOpenError
// "Cannot open file "<path>". <reason>" when that is not possible.
std::unique_ptr<InputStream> OpenInput(const std::string& path);

}  // namespace frambit::platform
