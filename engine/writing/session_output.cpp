/*
 * RunFile sends each file operation through SessionOutput::Retry, which turns a nonzero error code
 * into a problem text and calls Pause until the attempt succeeds. Pause asks the view what to do.
 * Stopping discards every open file and throws OutputStopped. Going on may open another folder,
 * and Reattach copies each open file's bytes into it before the attempt is retried. SessionOutput
 * keeps raw pointers to its open RunFiles in open_: a RunFile adds itself when built and removes
 * itself when destroyed. Number 0 marks a scratch file, which gets no writeback, is not counted in
 * the output and is reported under its folder's path.
 */
#include "engine/writing/session_output.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "engine/texts.h"
#include "engine/writing/output_folder.h"
#include "platform/system_error_text.h"

namespace frambit {
namespace {

// Size of the buffer Reattach copies through: a 3 MiB file moves in three reads and three writes.
constexpr std::int64_t kCopyPieceBytes = 1 << 20;

// Each hint belongs to distinct error codes, so at most one applies; any other code gets an empty
// hint.
std::string ProblemText(const std::string& where, int errorCode) {
  const char* hint = "";
  if (errorCode == ENOSPC || errorCode == EDQUOT) hint = texts::kOutputDiskFull;
  if (errorCode == EFBIG) hint = texts::kOutputFileTooLarge;
  if (errorCode == ENOENT) hint = texts::kOutputFolderGone;
  return fmt::format(texts::kOutputProblem, where, platform::SystemErrorText(errorCode), hint);
}

}  // namespace

// Registering in open_ lets Pause and Reattach reach every file still being written.
RunFile::RunFile(SessionOutput& output, platform::OutputFile file, std::int32_t number, platform::OutputFolder& folder)
    : output_(output), file_(std::move(file)), number_(number), folder_(&folder) {
  output_.open_.push_back(this);
}

// Forget must run even for a finished file, or SessionOutput would keep a dangling pointer.
RunFile::~RunFile() {
  if (open_) file_.Discard();
  output_.Forget(*this);
}

void RunFile::WriteAt(std::int64_t offset, std::span<const std::byte> bytes) {
  output_.Retry(*this, [&](platform::OutputFile& file) { return file.WriteAt(offset, bytes); });
  // size_ is the furthest end, not a sum: writing 10 bytes at 0 and then 4 bytes at 2 leaves it at
  // 10.
  size_ = std::max(size_, offset + static_cast<std::int64_t>(bytes.size()));
  // The disk takes the bytes while the scan goes on, so the flush that
  // finishes the file has little left to wait for.
  if (number_ != 0) file_.StartWriteback(offset, static_cast<std::int64_t>(bytes.size()));
}

void RunFile::ReadAt(std::int64_t offset, std::span<std::byte> out) {
  output_.Retry(*this, [&](platform::OutputFile& file) { return file.ReadAt(offset, out); });
}

void RunFile::Truncate(std::int64_t size) {
  output_.Retry(*this, [&](platform::OutputFile& file) { return file.Truncate(size); });
  size_ = size;
}

// Linked is checked inside the attempt, so a retry after the folder was made again or moved checks
// again. ENOENT leads to the folder-gone hint.
void RunFile::Finish(std::vector<ByteRange> pieces) {
  output_.Retry(*this, [&](platform::OutputFile& file) {
    // A folder removed while its file was written takes the file with it.
    if (number_ != 0 && !file.Linked()) return ENOENT;
    return file.Sync();
  });
  open_ = false;
  const std::string path = file_.Path();
  // Drops the handle, so a later Discard from the destructor or from Pause has nothing of this
  // file left to remove.
  file_ = platform::OutputFile();
  // Scratch files are synced but never join the output's files or counts.
  if (number_ == 0) return;
  FragmentOutput& output = output_.output_;
  ++output.filesWritten;
  output.bytesWritten += size_;
  output.files.push_back({path, std::move(pieces)});
}

// A limit of 0 or less takes the folder's own, and largestFromFolder_ lets Pause ask the new
// folder again when the folder changes.
SessionOutput::SessionOutput(SessionView& view, platform::OutputFolder& folder, std::string sourcePath,
                             std::int64_t largestFileBytes)
    : view_(view),
      folder_(&folder),
      sourcePath_(std::move(sourcePath)),
      largestFileBytes_(largestFileBytes > 0 ? largestFileBytes : folder.LargestFileBytes()),
      largestFromFolder_(largestFileBytes <= 0) {}

SessionOutput::~SessionOutput() {
  // Files still open belong to writers that outlive the output only by
  // mistake; they are removed like every unfinished file.
  for (RunFile* file : open_) {
    file->file_.Discard();
    file->open_ = false;
  }
}

std::string SessionOutput::NumberedName(std::int32_t number) const { return std::to_string(number) + ".AVI"; }

// The number is taken once, before the loop, so a failed open that pauses and retries keeps the
// same name and skips no number.
std::unique_ptr<RunFile> SessionOutput::CreateNumbered() {
  const std::int32_t number = ++lastNumber_;
  // Holds is checked inside the loop because Pause may have switched folder_ to one that holds the
  // target.
  for (;;) {
    const std::string name = NumberedName(number);
    // Truncating the target would destroy the medium we rescue.
    if (folder_->Holds(name, sourcePath_))
      throw UserError(fmt::format(texts::kOutputIsTarget, folder_->Path() + "/" + name, sourcePath_));
    try {
      return std::unique_ptr<RunFile>(new RunFile(*this, platform::OutputFile(*folder_, name), number, *folder_));
    } catch (const CannotOpenError& failure) {
      Pause(ProblemText(folder_->Path() + "/" + name, failure.errorCode));
    }
  }
}

std::unique_ptr<RunFile> SessionOutput::CreateScratch() {
  for (;;) {
    try {
      return std::unique_ptr<RunFile>(new RunFile(*this, platform::OutputFile::Unnamed(*folder_), 0, *folder_));
    } catch (const CannotOpenError& failure) {
      Pause(ProblemText(folder_->Path(), failure.errorCode));
    }
  }
}

void SessionOutput::Sync() { folder_->Sync(); }

// The attempt receives file.file_ afresh on each round, so after Reattach swapped in the moved
// file the retry goes to the new copy.
void SessionOutput::Retry(RunFile& file, const Attempt& attempt) {
  for (;;) {
    const int error = attempt(file.file_);
    if (error == 0) return;
    Pause(ProblemText(file.number_ != 0 ? file.file_.Path() : file.folder_->Path(), error));
  }
}

void SessionOutput::Pause(std::string text) {
  // Kept apart from text, so stoppedBy reports the first problem even after a failed folder change
  // replaced the text shown.
  const std::string problem = text;
  for (;;) {
    const SessionView::OutputAnswer answer = view_.AskOutputProblem(text);
    if (!answer.goOn) {
      for (RunFile* file : open_) {
        file->file_.Discard();
        file->open_ = false;
      }
      output_.stoppedBy = problem;
      throw OutputStopped(problem);
    }
    try {
      // The folder chosen now, or the same one opened anew when it was
      // removed and made again meanwhile.
      const std::string path = answer.folder.empty() ? folder_->Path() : answer.folder;
      // The old folder is never freed here: files still point at it until Reattach moves them, and
      // chosenFolders_ keeps every opened folder alive.
      if (path != folder_->Path() || folder_->Gone()) {
        // Another folder is held to the first one's rules: never on the target.
        if (path != folder_->Path()) MakeOutputFolder(path, sourcePath_);
        chosenFolders_.push_back(std::make_unique<platform::OutputFolder>(path));
        folder_ = chosenFolders_.back().get();
        if (largestFromFolder_) largestFileBytes_ = folder_->LargestFileBytes();
      }
      Reattach();
      return;
    } catch (const OutputStopped&) {
      throw;
    } catch (const UserError& failure) {
      text = failure.what();
    }
  }
}

// Moves files by copying what was written so far (the target is not read
// again) and removing the old copy.
void SessionOutput::Reattach() {
  // A closed file is skipped. A file already in the current folder stays, unless it is named and
  // its name went with a removed folder.
  for (RunFile* file : open_) {
    if (!file->open_) continue;
    const bool named = file->number_ != 0;
    if (file->folder_ == folder_ && (!named || file->file_.Linked())) continue;
    const std::string name = NumberedName(file->number_);
    const std::string path = folder_->Path() + "/" + name;
    if (named && folder_->Holds(name, sourcePath_))
      throw UserError(fmt::format(texts::kOutputIsTarget, path, sourcePath_));
    platform::OutputFile moved = named ? platform::OutputFile(*folder_, name) : platform::OutputFile::Unnamed(*folder_);
    // The buffer is at most one piece; for an empty file it is 0 and the loop does not run.
    std::vector<std::byte> piece(static_cast<std::size_t>(std::min(file->size_, kCopyPieceBytes)));
    for (std::int64_t at = 0; at < file->size_;) {
      const auto length = static_cast<std::size_t>(std::min<std::int64_t>(kCopyPieceBytes, file->size_ - at));
      const std::span<std::byte> part(piece.data(), length);
      if (const int error = file->file_.ReadAt(at, part); error != 0)
        throw UserError(ProblemText(named ? file->file_.Path() : file->folder_->Path(), error));
      if (const int error = moved.WriteAt(at, part); error != 0) throw UserError(ProblemText(path, error));
      at += static_cast<std::int64_t>(length);
    }
    // The old copy goes only after every byte is copied, so a failure midway leaves the file as it
    // was.
    file->file_.Discard();
    file->file_ = std::move(moved);
    file->folder_ = folder_;
  }
}

void SessionOutput::Forget(RunFile& file) { open_.erase(std::remove(open_.begin(), open_.end(), &file), open_.end()); }

}  // namespace frambit
