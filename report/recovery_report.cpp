/*
 * Runs the report phase: it claims a report location, clears old pictures, and probes every
 * recovered file through ParallelProbe while keeping progress and the face's messages going. It
 * writes each file's pictures, then the placeholder if any file lacks one, and finally the JSON
 * data and the HTML page. The per-file loop takes facts strictly in ascending index, which
 * ParallelProbe requires. Busy state and progress are reset on both the normal and the throwing
 * path.
 */
#include "report/recovery_report.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <regex>

#include "engine/busy_cycle.h"
#include "platform/output_file.h"
#include "platform/program_paths.h"
#include "report/parallel_probe.h"
#include "report/report_json.h"
#include "report/report_page.h"
#include "report/report_texts.h"

namespace frambit {
namespace {

namespace fs = std::filesystem;

constexpr char kPlaceholderName[] = "placeholder.jpg";

using Durability = platform::OutputFile::Durability;

void WriteWholeFile(platform::OutputFolder& folder, const std::string& name, std::span<const std::byte> bytes,
                    Durability durability) {
  platform::OutputFile file(folder, name);
  file.Write(bytes);
  file.Close(durability);
}

// The page and its data are flushed like the recovered files; the pictures,
// which only show what the files hold, are not: a flush each would cost more
// than making them.
void WriteWholeFile(platform::OutputFolder& folder, const std::string& name, const std::string& text) {
  WriteWholeFile(folder, name, std::as_bytes(std::span(text)), Durability::Flushed);
}

// The picture folder exists and holds none of the pictures an earlier
// report of ours left there, which would otherwise outlive their files.
void PreparePictureFolder(const ReportLocation& location) {
  platform::MakeDirectories(location.PicturesPath());
  // Matches only names this code writes, digits, a dash and a picture number, or the placeholder:
  // a file such as 3-2.jpg is removed, holiday.jpg is left.
  static const std::regex ourPicture(R"(\d+-\d+\.jpg|placeholder\.jpg)");
  // Errors while listing or checking entries are ignored, so a missing or unreadable folder just
  // removes nothing.
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(location.PicturesPath(), error)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file(error) && std::regex_match(name, ourPicture))
      platform::RemoveQuietly(entry.path().string());
  }
}

std::string LocalTimeNow() {
  const std::time_t now = std::time(nullptr);
  char text[32] = {};
  // If localtime fails the text stays empty rather than holding garbage.
  if (const std::tm* local = std::localtime(&now)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", local);
  return text;
}

std::int64_t FileBytes(const std::string& path) {
  std::error_code error;
  const auto bytes = fs::file_size(path, error);
  // An unreadable or missing file reports 0 bytes instead of failing the report.
  return error ? 0 : static_cast<std::int64_t>(bytes);
}

// Takes the file's facts and writes its pictures as <stem>-1.jpg, <stem>-2.jpg.
void Describe(ReportedFile& reported, MediaFacts facts, const RecoveryReport& report,
              platform::OutputFolder& pictures) {
  reported.examined = true;
  const std::string stem = fs::path(reported.name).stem().string();
  for (std::size_t i = 0; i < facts.pictures.size(); ++i) {
    // For 12.AVI the stem is 12, giving 12-1.jpg and 12-2.jpg.
    const std::string name = stem + "-" + std::to_string(i + 1) + ".jpg";
    WriteWholeFile(pictures, name, facts.pictures[i].jpeg, Durability::Cached);
    reported.pictures.push_back({report.location.picturesName + "/" + name, facts.pictures[i].width,
                                 facts.pictures[i].height});
  }
  facts.pictures.clear();  // written; the report keeps their names
  reported.facts = std::move(facts);
}

}  // namespace

RecoveryReport WriteRecoveryReport(SessionState& state, SessionView& view, const ScanSummary& summary,
                                   const ReportRequest& request) {
  const auto start = std::chrono::steady_clock::now();
  RecoveryReport report;
  report.location = ChooseReportLocation(request.outputFolder);
  report.verified = request.verify;
  const std::vector<RecoveredFile>& files = summary.output.files;
  BeginBusy(state, view);
  // Cleared so a stop pressed during the session does not end the report before it starts.
  state.StopFlag = false;
  try {
    PreparePictureFolder(report.location);
    platform::OutputFolder folder(report.location.folder);
    platform::OutputFolder pictures(report.location.PicturesPath());
    view.SetProgressRange(0, static_cast<std::int64_t>(files.size()));
    std::vector<std::string> paths;
    for (const RecoveredFile& file : files) paths.push_back(file.path);
    ParallelProbe examination(std::move(paths), request.verify,
                                  request.examinationThreads < 0 ? ParallelProbe::DefaultThreads()
                                                                : static_cast<unsigned>(request.examinationThreads));
    // Serves as the pump for Take: it keeps the face answering and tells the probe to stop once
    // the user asked.
    const auto keepGoing = [&] {
      view.ProcessMessages();
      return !state.StopFlag;
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
      view.ProcessMessages();
      view.SetProgress(static_cast<std::int64_t>(i));
      ReportedFile& reported = report.files.emplace_back();
      reported.path = files[i].path;
      reported.name = fs::path(files[i].path).filename().string();
      reported.pieces = files[i].pieces;
      reported.bytes = FileBytes(files[i].path);
      MediaFacts facts = examination.Take(i, keepGoing);
      // A stopped result, or one whose probe was interrupted, leaves examined false, so the file
      // is listed with the not-examined text and the whole report is marked stopped.
      if (!facts.stopped) Describe(reported, std::move(facts), report, pictures);
      if (!reported.examined) {
        report.stopped = true;
        reported.facts.problem = texts::kNotExamined;
      }
    }
    view.SetProgress(static_cast<std::int64_t>(files.size()));
    bool placeholderNeeded = false;
    // The placeholder is written only when some file has no picture, and must be settled before
    // the data and the page, which both name it.
    for (const ReportedFile& reported : report.files) placeholderNeeded |= reported.pictures.empty();
    if (placeholderNeeded) {
      const Thumbnail placeholder = PlaceholderThumbnail();
      report.placeholder = {report.location.picturesName + "/" + kPlaceholderName, placeholder.width, placeholder.height};
      WriteWholeFile(pictures, kPlaceholderName, placeholder.jpeg, Durability::Cached);
    }
    report.writtenAt = LocalTimeNow();
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    WriteWholeFile(folder, report.location.dataName, RenderReportData(summary, request, report));
    WriteWholeFile(folder, report.location.pageName, RenderReportPage(summary, request, report));
    pictures.Sync();
    // Sync is called on both folders only after all their files were written and closed.
    folder.Sync();
  } catch (...) {
    view.SetProgress(0);
    EndBusy(state, view);
    throw;
  }
  view.SetProgress(0);
  EndBusy(state, view);
  return report;
}

}  // namespace frambit
