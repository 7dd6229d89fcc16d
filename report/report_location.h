#pragma once

#include <string>

namespace frambit {

// Where a report goes in the output folder: the page, its data for
// scripts, and the folder of its pictures, side by side:
//   report.html  report.json  report/       the first that is free or ours
//   report-2.html report-2.json report-2/   when one of those belongs to
//                                            another program, and so on.
struct ReportLocation {
  std::string folder;  // the output folder
  std::string pageName;
  std::string dataName;
  std::string picturesName;

  std::string PagePath() const { return folder + "/" + pageName; }
  std::string DataPath() const { return folder + "/" + dataName; }
  std::string PicturesPath() const { return folder + "/" + picturesName; }
};

// The first set of names none of whose entries belongs to someone else: an
// entry is free when it does not exist, and ours when it is a page or data
// file this program wrote (a plain file, never a link) or the picture
// folder beside one. Throws UserError when a thousand names are taken.
ReportLocation ChooseReportLocation(const std::string& outputFolder);

// Whether the file at path is a report page or report data of this program.
bool IsOurReportFile(const std::string& path);

// The marks that tell a report of this program, in its page and its data.
inline constexpr char kPageMark[] = "<meta name=\"generator\" content=\"Frambit\">";
inline constexpr char kDataMark[] = "\"generator\": \"Frambit\"";

}  // namespace frambit
