/*
 * Builds the report's HTML page as one string: a head with the generator mark and an inline style,
 * a summary table of the session, then a card per file. Text from the session and the files is
 * escaped with Escaped, and file and picture paths are percent-encoded by Address before going
 * into src and href. Cards reuse the placeholder picture for files without pictures, and show the
 * probed facts only for files that were examined and opened.
 */
#include "report/report_page.h"

#include <fmt/format.h>

#include <cctype>

#include "engine/reading/bad_map.h"
#include "report/report_location.h"
#include "report/report_texts.h"
#include "report/report_values.h"

namespace frambit {
namespace {

// Kept inside the page: it must show the same with no network.
constexpr char kStyle[] = R"(body { font-family: "WenQuanYi Micro Hei", "Noto Sans CJK SC", "Microsoft YaHei", sans-serif;
  margin: 24px; background: #f4f4f0; color: #222; }
h1 { font-size: 22px; margin: 0 0 12px; }
table.summary { border-collapse: collapse; margin-bottom: 20px; }
table.summary th { text-align: left; font-weight: normal; color: #555; padding: 2px 16px 2px 0; vertical-align: top; }
table.summary td { padding: 2px 0; }
p.note { color: #a60; }
.files { display: flex; flex-wrap: wrap; gap: 16px; }
.file { background: #fff; border: 1px solid #c8c8c8; border-radius: 6px; padding: 10px; width: 330px; }
.file.bad { border-color: #c33; }
.file h2 { font-size: 16px; margin: 0 0 8px; }
.pictures { display: flex; flex-wrap: wrap; gap: 6px; margin-bottom: 6px; }
.pictures img { display: block; max-width: 320px; height: auto; background: #ddd; }
dl { display: grid; grid-template-columns: auto 1fr; gap: 2px 12px; margin: 0; font-size: 14px; }
dt { color: #555; }
dd { margin: 0; }
.problem { color: #b00; }
.good { color: #080; })";

// Replaces &, <, >, double and single quotes with entities, for text and quoted attributes;
// everything else, including non-ASCII bytes, is copied.
std::string Escaped(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&#39;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

// A relative address of a file or picture: its bytes percent-encoded
// except letters, digits and - . _ /.
std::string Address(const std::string& relativePath) {
  std::string address;
  for (const char c : relativePath) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '/') {
      address += c;
    } else {
      // A space becomes %20, and each byte of a multibyte character is encoded on its own.
      address += fmt::format("%{:02X}", byte);
    }
  }
  return address;
}

std::string Ranges(const std::vector<ByteRange>& ranges) {
  std::string list;
  for (const ByteRange& range : ranges)
    list += (list.empty() ? "" : "<br>") +
            Escaped(fmt::format(texts::kPieceValue, range.offsetBytes, range.EndBytes(), range.lengthBytes));
  // A file without pieces shows a dash instead of an empty cell.
  return list.empty() ? "-" : list;
}

// The unreadable byte count, then the ranges, a page's worth of them.
std::string UnreadableValue(const ScanSummary& summary) {
  // At most this many ranges are asked for from UnreadableRangesText.
  constexpr std::size_t kMostRanges = 100;
  std::string value = fmt::format(texts::kBytesValue, summary.unreadableBytes);
  const std::string ranges = UnreadableRangesText(summary.unreadableRanges, kMostRanges, "\n");
  // Splits the newline-separated text into lines, escaping each and joining them with <br>; the
  // last line has no newline, so find returns npos and substr takes the rest, which also ends the
  // loop. An empty range text adds nothing.
  for (std::size_t at = 0; at < ranges.size();) {
    const std::size_t end = ranges.find('\n', at);
    value += "<br>" + Escaped(ranges.substr(at, end - at));
    at = end == std::string::npos ? ranges.size() : end + 1;
  }
  return value;
}

std::string SummaryRow(const char* label, const std::string& valueHtml) {
  return fmt::format("<tr><th>{}</th><td>{}</td></tr>\n", label, valueHtml);
}

std::string Fact(const char* label, const std::string& valueHtml) {
  return fmt::format("<dt>{}</dt><dd>{}</dd>", label, valueHtml);
}

std::string Picture(const ReportPicture& picture, const std::string& alt) {
  return fmt::format("<img src=\"{}\" width=\"{}\" height=\"{}\" alt=\"{}\">", Address(picture.path), picture.width,
                     picture.height, Escaped(alt));
}

std::string FileCard(const ReportedFile& file, const RecoveryReport& report) {
  const MediaFacts& facts = file.facts;
  const bool good = file.PlaysCleanly();
  // Cards of files that do not play cleanly get the extra bad class, drawn with a red border by
  // the style.
  std::string card = fmt::format("<section class=\"file{}\">\n<h2><a href=\"{}\">{}</a></h2>\n<div class=\"pictures\">",
                                 good ? "" : " bad", Address(file.name), Escaped(file.name));
  // The placeholder path is set whenever any file has no pictures, so it is available here.
  if (file.pictures.empty()) card += Picture(report.placeholder, file.name);
  for (const ReportPicture& picture : file.pictures) card += Picture(picture, file.name);
  card += "</div>\n<dl>";
  // Duration, frames, size, codec and sound appear only for files that were examined and opened;
  // others show just the playing state and sources.
  if (file.examined && facts.opened) {
    card += Fact(texts::kDurationColumn, DurationText(facts.durationSeconds));
    card += Fact(texts::kFramesColumn, std::to_string(facts.videoFrames));
    // A width of 0 means no picture size was read and shows as a dash.
    card += Fact(texts::kPictureColumn, facts.width > 0 ? fmt::format("{} × {}", facts.width, facts.height) : "-");
    card += Fact(texts::kCodecColumn, Escaped(facts.videoCodec.empty() ? "-" : facts.videoCodec));
    card += Fact(texts::kSoundColumn, facts.HasSound() ? std::string(texts::kYes) + " (" + Escaped(facts.soundCodec) + ")"
                                                       : std::string(texts::kNo));
  }
  // For a file that does not play cleanly the problem text is shown, which for an unexamined file
  // is the not-examined text.
  card += Fact(texts::kPlaysColumn, good ? fmt::format("<span class=\"good\">{}</span>", texts::kPlaysCleanly)
                                         : fmt::format("<span class=\"problem\">{}</span>", Escaped(facts.problem)));
  card += Fact(texts::kSourceColumn, Ranges(file.pieces));
  card += fmt::format("</dl>\n</section>\n");
  return card;
}

}  // namespace

std::string RenderReportPage(const ScanSummary& summary, const ReportRequest& request, const RecoveryReport& report) {
  // The generator mark comes right after the charset meta, well within the bytes IsOurReportFile
  // reads.
  std::string page = fmt::format(
      "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n{}\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>{}</title>\n"
      "<style>\n{}\n</style>\n</head>\n<body>\n<h1>{}</h1>\n<table class=\"summary\">\n",
      kPageMark, texts::kReportTitle, kStyle, texts::kReportTitle);
  std::string samples;
  for (const std::string& sample : request.samples) samples += (samples.empty() ? "" : "<br>") + Escaped(sample);
  int playing = 0;
  // Counts the files that play cleanly for the files summary row.
  for (const ReportedFile& file : report.files) playing += file.PlaysCleanly() ? 1 : 0;
  page += SummaryRow(texts::kCommandLabel,
                     Escaped(request.command) + (summary.stopped ? std::string(texts::kSessionStopped) : ""));
  page += SummaryRow(texts::kTargetLabel, Escaped(request.target));
  page += SummaryRow(texts::kSampleLabel, samples.empty() ? "-" : samples);
  page += SummaryRow(texts::kScannedLabel, fmt::format(texts::kBytesValue, summary.bytesScanned));
  page += SummaryRow(texts::kChunksLabel, std::to_string(summary.hitCount));
  page += SummaryRow(texts::kUnreadableLabel, UnreadableValue(summary));
  page += SummaryRow(texts::kTimeLabel,
                     fmt::format(texts::kTimeValue, summary.scanSeconds, summary.outputSeconds, report.seconds));
  // The verified note is appended only when the report was asked to verify.
  page += SummaryRow(texts::kFilesLabel, fmt::format(texts::kFilesValue, report.files.size(), playing) +
                                             (report.verified ? texts::kVerifiedNote : ""));
  page += SummaryRow(texts::kWrittenAtLabel, Escaped(report.writtenAt));
  page += "</table>\n";
  // The stopped note tells the reader that later cards lack facts.
  if (report.stopped) page += fmt::format("<p class=\"note\">{}</p>\n", texts::kExaminationStopped);
  // An empty file list gets a sentence instead of an empty card area.
  if (report.files.empty()) page += fmt::format("<p>{}</p>\n", texts::kNoFilesWritten);
  page += "<div class=\"files\">\n";
  for (const ReportedFile& file : report.files) page += FileCard(file, report);
  page += "</div>\n</body>\n</html>\n";
  return page;
}

}  // namespace frambit
