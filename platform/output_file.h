#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace frambit::platform {

// A file the program creates (or cuts to length 0). It is written either
// front to back (Write, Close), or in place: the positional calls, which
// return 0 or the system's error number and leave the deciding to the
// caller, so a full disk can pause a session instead of ending it.
class OutputFile {
 public:
  // Holds no file.
  OutputFile() = default;
  // Throws CannotOpenError "Cannot open file "<path>". <reason>".
  explicit OutputFile(std::string path);
  // A file in folder that has no name: nobody sees it, and its space is
  // given back when it is closed or the program ends, however it ends.
  // Throws CannotOpenError naming the folder.
  static OutputFile Unnamed(const std::string& folder);
  ~OutputFile();
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Throws UserError naming the file, the reason and the bytes written so far.
  void Write(std::span<const std::byte> bytes);

  // Flushes and closes; throws like Write when the system reports a late
  // failure (a delayed write error or a quota). The destructor closes quietly.
  void Close();

  // Writes all of bytes at offset, or fails. A failed write may leave part
  // of them behind; writing the same bytes at the same place again is safe.
  int WriteAt(std::int64_t offset, std::span<const std::byte> bytes);
  // Reads back exactly out.size() bytes; EIO when the file is shorter.
  int ReadAt(std::int64_t offset, std::span<std::byte> out) const;
  int Truncate(std::int64_t size);
  // Makes the contents durable (fsync); the file stays open.
  int Sync();
  // Removes the file's name, if it has one, and closes it.
  void Discard();
  // False once the file's name is gone, as when its folder was removed
  // while the file was being written.
  bool Linked() const;

  // Empty for an unnamed file.
  const std::string& Path() const { return path_; }
  long long BytesWritten() const { return bytesWritten_; }

 private:
  OutputFile(std::string path, int descriptor) : path_(std::move(path)), descriptor_(descriptor) {}

  std::string path_;
  int descriptor_ = -1;
  long long bytesWritten_ = 0;
};

// True when both paths name the same file (same device and inode). Used to
// refuse writing an output file over the recovery target itself.
bool SameFile(const std::string& first, const std::string& second);

// The largest file the file system that holds folder can store, as its
// type tells: 4 GiB - 1 on FAT. INT64_MAX where no limit is known; a limit
// met anyway shows as a write failure (EFBIG).
std::int64_t LargestFileBytes(const std::string& folder);

}  // namespace frambit::platform
