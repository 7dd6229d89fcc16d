#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/byte_range.h"
#include "engine/session_view.h"
#include "platform/output_file.h"
#include "platform/user_error.h"

namespace frambit {

// One file a session wrote, and the stretches of the target its data came
// from, in the order they follow one another in the file.
struct RecoveredFile {
  std::string path;
  std::vector<ByteRange> pieces;
};

struct FragmentOutput {
  std::vector<RecoveredFile> files;  // in the order they were finished
  std::int32_t filesWritten = 0;
  std::int64_t bytesWritten = 0;     // headers and indexes included
  // Target bytes that only the output read (the scan skipped them) and
  // that could not be read: they are in the files as zeros.
  std::int64_t unreadableBytes = 0;
  // When the user stopped the session at an output problem: what it was.
  std::string stoppedBy;
};

// Thrown when the user chose to stop at an output problem; what() says
// what the problem was. Every file finished before it stays as it is.
class OutputStopped : public UserError {
 public:
  using UserError::UserError;
};

class OutputFolder;

// A file of the output being written in place. Every call succeeds or
// throws OutputStopped: a failure pauses the session and asks the user
// (OutputFolder). A file that is not finished is removed when it goes, so
// no half-written file is ever left behind.
class RunFile {
 public:
  ~RunFile();
  RunFile(const RunFile&) = delete;
  RunFile& operator=(const RunFile&) = delete;

  void WriteAt(std::int64_t offset, std::span<const std::byte> bytes);
  // Appends at Size().
  void Append(std::span<const std::byte> bytes) { WriteAt(size_, bytes); }
  // Reads back bytes written before.
  void ReadAt(std::int64_t offset, std::span<std::byte> out);
  void Truncate(std::int64_t size);
  // Where the furthest write ended, or what Truncate left.
  std::int64_t Size() const { return size_; }
  // Makes a numbered file durable and closes it; it joins the session's
  // output with the target stretches its data came from.
  void Finish(std::vector<ByteRange> pieces);
  // The file's path as it is now; empty for a scratch file.
  const std::string& Path() const { return file_.Path(); }

 private:
  friend class OutputFolder;
  RunFile(OutputFolder& folder, platform::OutputFile file, std::int32_t number, std::string folderPath);

  OutputFolder& folder_;
  platform::OutputFile file_;
  std::int32_t number_;  // 0 for a scratch file
  std::string folderPath_;
  std::int64_t size_ = 0;
  bool open_ = true;
};

// Where one session's recovered files go: <folder>/1.AVI, 2.AVI, ...
// replacing files of those names, never the target. When a write fails the
// session pauses here and the user is asked (SessionView::AskOutputProblem):
// going on retries, after the files being written were moved to the other
// folder if one was chosen; stopping removes them and throws OutputStopped.
class OutputFolder {
 public:
  // largestFileBytes 0: as the folder's file system allows.
  OutputFolder(SessionView& view, std::string folder, std::string sourcePath, std::int64_t largestFileBytes = 0);
  ~OutputFolder();
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;

  // <folder>/<next number>.AVI, new or cut to length 0.
  std::unique_ptr<RunFile> CreateNumbered();
  // A nameless file beside them for bytes not yet known to belong in one.
  std::unique_ptr<RunFile> CreateScratch();

  // The largest file the output may hold; a run longer than that is
  // written in parts.
  std::int64_t LargestFileBytes() const { return largestFileBytes_; }
  FragmentOutput& Output() { return output_; }
  const FragmentOutput& Output() const { return output_; }

 private:
  friend class RunFile;
  using Attempt = std::function<int(platform::OutputFile&)>;
  // Runs attempt until it succeeds, asking the user after every failure.
  void Retry(RunFile& file, const Attempt& attempt);
  // Asks what to do about the problem; returns when the user goes on.
  void Pause(std::string text);
  // Moves every open file whose folder is not the current one, or whose
  // name is gone with its folder, into the current folder.
  void Reattach();
  void Forget(RunFile& file);
  std::string NumberedPath(std::int32_t number) const;

  SessionView& view_;
  std::string path_;
  std::string sourcePath_;
  std::int64_t largestFileBytes_;
  std::int32_t lastNumber_ = 0;
  std::vector<RunFile*> open_;
  FragmentOutput output_;
};

}  // namespace frambit
