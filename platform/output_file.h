#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace frambit::platform {

// A folder the program writes files into, opened once: the files are made
// relative to this descriptor, so a folder renamed, replaced by a link or
// unmounted in the meantime never sends them elsewhere (an open folder also
// keeps its file system from being unmounted).
class OutputFolder {
 public:
  // Follows links in the path itself: it is the folder the user chose.
  // Throws CannotOpenError "Cannot open file "<path>". <reason>".
  explicit OutputFolder(std::string path);
  // Flushes the folder's entries to stable storage, quietly, when files
  // were made in it since the last Sync.
  ~OutputFolder();
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;

  // Flushes the names of the files made in the folder to stable storage.
  // Throws UserError naming the folder.
  void Sync();

  // True when the entry `name` of this folder, itself and not what a link
  // there points to, is the file at `path`.
  bool Holds(const std::string& name, const std::string& path) const;

  // The largest file the folder's file system can store, as its type tells:
  // 4 GiB - 1 on FAT. INT64_MAX where no limit is known; a limit met anyway
  // shows as a write failure (EFBIG).
  std::int64_t LargestFileBytes() const;

  // True once the folder itself was removed.
  bool Gone() const;

  const std::string& Path() const { return path_; }

 private:
  friend class OutputFile;
  std::string path_;
  int descriptor_ = -1;
  bool unsynced_ = false;
};

// A file the program creates (or cuts to length 0). It is written either
// front to back (Write, Close), where every write is complete or throws, so
// a full disk is never a silent short file; or in place (the positional
// calls), which return 0 or the system's error number and leave the
// deciding to the caller, so a full disk can pause a session instead of
// ending it.
//
// The file is never reached through a symbolic link: a link of its name is
// replaced by the new file, and what it points to is left untouched. So is
// anything else of that name that is not a regular file of one name only
// (a hard link's other names keep their bytes); a folder of that name is an
// error.
class OutputFile {
 public:
  // Holds no file.
  OutputFile() = default;
  // The file `name` in folder, which must outlive it. Throws CannotOpenError
  // "Cannot open file "<folder>/<name>". <reason>".
  OutputFile(OutputFolder& folder, const std::string& name);
  // The file at path, made in its folder as above. The folder's new entry
  // is not flushed: a file that must survive a power cut is made through
  // an OutputFolder.
  explicit OutputFile(std::string path);
  // A file in folder that has no name: nobody sees it, and its space is
  // given back when it is closed or the program ends, however it ends.
  // Throws CannotOpenError naming the folder.
  static OutputFile Unnamed(OutputFolder& folder);
  ~OutputFile();
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Throws UserError naming the file, the reason and the bytes written so far.
  void Write(std::span<const std::byte> bytes);

  // Whether Close waits until the file is on stable storage. Cached is for
  // files that are made again from what the program still has (a report's
  // pictures): they skip the flush, and a delayed write error of theirs can
  // go unnoticed.
  enum class Durability { Flushed, Cached };

  // Flushes the file to stable storage (unless Cached) and closes it: only
  // then does it count as written. Throws like Write when the system
  // reports a failure (a delayed write error, a quota). The destructor
  // closes quietly.
  void Close(Durability durability = Durability::Flushed);

  // Writes all of bytes at offset, or fails. A failed write may leave part
  // of them behind; writing the same bytes at the same place again is safe.
  int WriteAt(std::int64_t offset, std::span<const std::byte> bytes);
  // Reads back exactly out.size() bytes; EIO when the file is shorter.
  int ReadAt(std::int64_t offset, std::span<std::byte> out) const;
  int Truncate(std::int64_t size);
  // Starts writing the bytes [offset, offset + length) to the disk in the
  // background, so that the Sync that makes them durable waits less.
  void StartWriteback(std::int64_t offset, std::int64_t length);
  // Flushes the file to stable storage; it stays open.
  int Sync();
  // Removes the file's name, if it still leads to this file, and closes it.
  void Discard();
  // False once the file's name is gone, as when its folder was removed
  // while the file was being written.
  bool Linked() const;

  // Empty for an unnamed file.
  const std::string& Path() const { return path_; }
  long long BytesWritten() const { return bytesWritten_; }

 private:
  OutputFile(std::string path, int descriptor) : path_(std::move(path)), descriptor_(descriptor) {}
  void Create(int folderDescriptor, const std::string& name);

  std::string path_;
  int descriptor_ = -1;
  long long bytesWritten_ = 0;
  const OutputFolder* folder_ = nullptr;  // where the name is, for Discard
  std::string name_;
};

}  // namespace frambit::platform
