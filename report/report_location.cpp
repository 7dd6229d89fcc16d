/*
 * Picks the first numbered set of report names in the output folder whose page, data and picture
 * folder are each either absent or recognised as written by this program, by looking for the
 * generator mark in the first bytes of an existing page or data file.
 */
#include "report/report_location.h"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>

#include "platform/user_error.h"
#include "report/report_texts.h"

namespace frambit {
namespace {

namespace fs = std::filesystem;

constexpr int kMostReports = 1000;
// Both marks stand near the start of what this program writes.
constexpr std::size_t kMarkWithinBytes = 4096;

bool Missing(const fs::path& path) {
  std::error_code error;
  // symlink_status is used so a link, even a dangling one, counts as present; an entry whose
  // status cannot be read is also not missing.
  return fs::symlink_status(path, error).type() == fs::file_type::not_found;
}

ReportLocation Numbered(const std::string& folder, int number) {
  // Number 1 gives report.html, report.json and report; number 2 gives report-2.html and so on.
  const std::string stem = number == 1 ? "report" : "report-" + std::to_string(number);
  return {folder, stem + ".html", stem + ".json", stem};
}

}  // namespace

bool IsOurReportFile(const std::string& path) {
  std::error_code error;
  if (fs::symlink_status(path, error).type() != fs::file_type::regular) return false;
  std::ifstream in(path, std::ios::binary);
  std::string start(kMarkWithinBytes, '\0');
  in.read(start.data(), static_cast<std::streamsize>(start.size()));
  start.resize(static_cast<std::size_t>(in.gcount()));
  return start.find(kPageMark) != std::string::npos || start.find(kDataMark) != std::string::npos;
}

ReportLocation ChooseReportLocation(const std::string& outputFolder) {
  for (int number = 1; number <= kMostReports; ++number) {
    const ReportLocation location = Numbered(outputFolder, number);
    const bool pageFree = Missing(location.PagePath());
    const bool dataFree = Missing(location.DataPath());
    const bool pageOurs = !pageFree && IsOurReportFile(location.PagePath());
    const bool dataOurs = !dataFree && IsOurReportFile(location.DataPath());
    if ((!pageFree && !pageOurs) || (!dataFree && !dataOurs)) continue;
    std::error_code error;
    const fs::file_type pictures = fs::symlink_status(location.PicturesPath(), error).type();
    // An existing picture folder is accepted only beside a page or data file of ours, so with both
    // files absent it blocks the number.
    const bool picturesOurs = pictures == fs::file_type::directory && (pageOurs || dataOurs);
    if (pictures == fs::file_type::not_found || picturesOurs) return location;
  }
  throw UserError(fmt::format(texts::kTooManyReports, kMostReports, outputFolder));
}

}  // namespace frambit
