#include "engine/writing/output_folder.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "engine/texts.h"
#include "platform/program_paths.h"
#include "platform/system_error_text.h"

namespace frambit {
namespace {

constexpr std::size_t kCopyPieceBytes = 1 << 20;

std::string ProblemText(const std::string& where, int errorCode) {
  const char* hint = "";
  if (errorCode == ENOSPC || errorCode == EDQUOT) hint = texts::kOutputDiskFull;
  if (errorCode == EFBIG) hint = texts::kOutputFileTooLarge;
  if (errorCode == ENOENT) hint = texts::kOutputFolderGone;
  return fmt::format(texts::kOutputProblem, where, platform::SystemErrorText(errorCode), hint);
}

}  // namespace

RunFile::RunFile(OutputFolder& folder, platform::OutputFile file, std::int32_t number, std::string folderPath)
    : folder_(folder), file_(std::move(file)), number_(number), folderPath_(std::move(folderPath)) {
  folder_.open_.push_back(this);
}

RunFile::~RunFile() {
  if (open_) file_.Discard();
  folder_.Forget(*this);
}

void RunFile::WriteAt(std::int64_t offset, std::span<const std::byte> bytes) {
  folder_.Retry(*this, [&](platform::OutputFile& file) { return file.WriteAt(offset, bytes); });
  size_ = std::max(size_, offset + static_cast<std::int64_t>(bytes.size()));
}

void RunFile::ReadAt(std::int64_t offset, std::span<std::byte> out) {
  folder_.Retry(*this, [&](platform::OutputFile& file) { return file.ReadAt(offset, out); });
}

void RunFile::Truncate(std::int64_t size) {
  folder_.Retry(*this, [&](platform::OutputFile& file) { return file.Truncate(size); });
  size_ = size;
}

void RunFile::Finish(std::vector<ByteRange> pieces) {
  folder_.Retry(*this, [&](platform::OutputFile& file) {
    // A folder removed while its file was written takes the file with it.
    if (number_ != 0 && !file.Linked()) return ENOENT;
    return file.Sync();
  });
  open_ = false;
  file_ = platform::OutputFile();
  if (number_ == 0) return;
  FragmentOutput& output = folder_.output_;
  ++output.filesWritten;
  output.bytesWritten += size_;
  output.files.push_back({folder_.NumberedPath(number_), std::move(pieces)});
}

OutputFolder::OutputFolder(SessionView& view, std::string folder, std::string sourcePath, std::int64_t largestFileBytes)
    : view_(view),
      path_(std::move(folder)),
      sourcePath_(std::move(sourcePath)),
      largestFileBytes_(largestFileBytes > 0 ? largestFileBytes : platform::LargestFileBytes(path_)) {}

OutputFolder::~OutputFolder() {
  // Files still open belong to writers that outlive the folder only by
  // mistake; they are discarded like every unfinished file.
  for (RunFile* file : open_) {
    file->file_.Discard();
    file->open_ = false;
  }
}

std::string OutputFolder::NumberedPath(std::int32_t number) const {
  return path_ + "/" + std::to_string(number) + ".AVI";
}

std::unique_ptr<RunFile> OutputFolder::CreateNumbered() {
  const std::int32_t number = ++lastNumber_;
  for (;;) {
    const std::string path = NumberedPath(number);
    // Truncating the target would destroy the medium we rescue.
    if (platform::SameFile(path, sourcePath_)) throw UserError(fmt::format(texts::kOutputIsTarget, path, sourcePath_));
    try {
      return std::unique_ptr<RunFile>(new RunFile(*this, platform::OutputFile(path), number, path_));
    } catch (const CannotOpenError& failure) {
      Pause(ProblemText(path, failure.errorCode));
    }
  }
}

std::unique_ptr<RunFile> OutputFolder::CreateScratch() {
  for (;;) {
    try {
      return std::unique_ptr<RunFile>(new RunFile(*this, platform::OutputFile::Unnamed(path_), 0, path_));
    } catch (const CannotOpenError& failure) {
      Pause(ProblemText(path_, failure.errorCode));
    }
  }
}

void OutputFolder::Retry(RunFile& file, const Attempt& attempt) {
  for (;;) {
    const int error = attempt(file.file_);
    if (error == 0) return;
    Pause(ProblemText(file.number_ != 0 ? NumberedPath(file.number_) : path_, error));
  }
}

void OutputFolder::Pause(std::string text) {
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
      if (!answer.folder.empty() && answer.folder != path_) {
        platform::EnsureWritableDirectory(answer.folder);
        path_ = answer.folder;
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
void OutputFolder::Reattach() {
  for (RunFile* file : open_) {
    if (!file->open_) continue;
    const bool named = file->number_ != 0;
    if (file->folderPath_ == path_ && (!named || file->file_.Linked())) continue;
    const std::string path = named ? NumberedPath(file->number_) : path_;
    if (named && platform::SameFile(path, sourcePath_))
      throw UserError(fmt::format(texts::kOutputIsTarget, path, sourcePath_));
    platform::OutputFile moved = named ? platform::OutputFile(path) : platform::OutputFile::Unnamed(path_);
    std::vector<std::byte> piece(static_cast<std::size_t>(std::min<std::int64_t>(file->size_, kCopyPieceBytes)));
    for (std::int64_t at = 0; at < file->size_;) {
      const std::span<std::byte> part(piece.data(), static_cast<std::size_t>(std::min<std::int64_t>(
                                                        static_cast<std::int64_t>(piece.size()), file->size_ - at)));
      if (const int error = file->file_.ReadAt(at, part); error != 0) {
        throw UserError(ProblemText(named ? file->file_.Path() : file->folderPath_, error));
      }
      if (const int error = moved.WriteAt(at, part); error != 0) throw UserError(ProblemText(path, error));
      at += static_cast<std::int64_t>(part.size());
    }
    file->file_.Discard();
    file->file_ = std::move(moved);
    file->folderPath_ = path_;
  }
}

void OutputFolder::Forget(RunFile& file) { open_.erase(std::remove(open_.begin(), open_.end(), &file), open_.end()); }

}  // namespace frambit
