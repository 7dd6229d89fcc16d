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

// What "智能恢复" did on the way from runs to clips.
struct ClipCounts {
  std::int32_t piecesJoined = 0;           // seams made between pieces of one clip
  std::int64_t framesDroppedAtStarts = 0;  // pictures before a file's first that decodes on its own
  // One line for each run of no sample's camera, which was not written
  // behind a wrong header: what it is, how much, where.
  std::vector<std::string> unmatchedRuns;
  std::int32_t keptWhole = 0;         // clips copied as the camera wrote them: their own header and index survived
  std::int32_t ownHeaders = 0;        // files rebuilt behind the clip's own surviving header
  std::int32_t approximateSeeks = 0;  // files of a codec whose key frames nothing here reads
  std::int64_t staleHeaders = 0;      // chunk headers in the padding of other clips: stale data, no file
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
  ClipCounts clips;  // smart's account
};

// Thrown when the user chose to stop at an output problem; what() says
// what the problem was. Every file finished before it stays as it is.
class OutputStopped : public UserError {
 public:
  using UserError::UserError;
};

class SessionOutput;

// A file of the output being written in place. Every call succeeds or
// throws OutputStopped: a failure pauses the session and asks the user
// (SessionOutput). A file that is not finished is removed when it goes, so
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

 private:
  friend class SessionOutput;
  RunFile(SessionOutput& output, platform::OutputFile file, std::int32_t number, platform::OutputFolder& folder);

  SessionOutput& output_;
  platform::OutputFile file_;
  std::int32_t number_;  // 0 for a scratch file
  platform::OutputFolder* folder_;
  std::int64_t size_ = 0;
  bool open_ = true;
};

// Where one session's recovered files go: 1.AVI, 2.AVI, ... in the output
// folder, replacing files of those names, never the target. When a write
// fails the session pauses here and the user is asked
// (SessionView::AskOutputProblem): going on retries, after the files being
// written were moved to the other folder if one was chosen; stopping
// removes them and throws OutputStopped.
//
// The pieces other writers build on: a RunFile is written in place
// (WriteAt: a header patched at the end, indexes appended), read back,
// truncated back (tentative bytes undone), and finished; the largest file
// tells when a run must go on in a new file (parts).
class SessionOutput {
 public:
  // folder: the output folder the session opened. largestFileBytes 0: as
  // the folder's file system allows.
  SessionOutput(SessionView& view, platform::OutputFolder& folder, std::string sourcePath,
                std::int64_t largestFileBytes = 0);
  ~SessionOutput();
  SessionOutput(const SessionOutput&) = delete;
  SessionOutput& operator=(const SessionOutput&) = delete;

  // <next number>.AVI, new or cut to length 0.
  std::unique_ptr<RunFile> CreateNumbered();
  // A nameless file beside them for bytes not yet known to belong in one.
  std::unique_ptr<RunFile> CreateScratch();
  // Flushes the names of the files made to stable storage.
  void Sync();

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
  // Moves every open file that is not in the current folder, or whose
  // name went with its folder, into the current folder.
  void Reattach();
  void Forget(RunFile& file);
  std::string NumberedName(std::int32_t number) const;

  SessionView& view_;
  platform::OutputFolder* folder_;
  // Folders the user chose while the session was paused; files point into them.
  std::vector<std::unique_ptr<platform::OutputFolder>> chosenFolders_;
  std::string sourcePath_;
  std::int64_t largestFileBytes_;
  bool largestFromFolder_;
  std::int32_t lastNumber_ = 0;
  std::vector<RunFile*> open_;
  FragmentOutput output_;
};

}  // namespace frambit
