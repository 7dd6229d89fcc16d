/*
 * Formats durations and builds the plain-text file table that the command line prints. FileTable
 * turns each reported file into five cells, with dashes for a file that was not examined. It then
 * measures every cell with Cells, in terminal cells rather than bytes, and pads each column to its
 * widest cell. Cells counts one cell per ASCII byte, two per UTF-8 lead byte and none per
 * continuation byte, so "文件" (six bytes) measures four cells.
 */
#include "report/report_values.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <vector>

#include "report/report_texts.h"

namespace frambit {
namespace {

// Terminal cells the UTF-8 text takes: two for every character outside
// ASCII, which in this program's texts are Chinese.
std::size_t Cells(const std::string& text) {
  std::size_t cells = 0;
  for (unsigned char c : text) {
    if (c < 0x80) {
      ++cells;
    } else if ((c & 0xC0) != 0x80) {
      cells += 2;
    }
  }
  return cells;
}

}  // namespace

std::string DurationText(double seconds) {
  // Written as a negated comparison so NaN, as well as zero and negative values, becomes zero.
  if (!(seconds > 0)) seconds = 0;
  // Rounds to tenths before splitting, so 59.96 s gives 600 tenths and prints "1:00.0" rather than
  // "0:60.0".
  const auto tenths = static_cast<long long>(std::llround(seconds * 10));
  const long long wholeSeconds = tenths / 10;
  // From an hour on the tenths are dropped: 3725.4 s gives 37254 tenths, 3725 whole seconds and
  // "1:02:05".
  if (wholeSeconds >= 3600)
    return fmt::format("{}:{:02}:{:02}", wholeSeconds / 3600, wholeSeconds / 60 % 60, wholeSeconds % 60);
  return fmt::format("{}:{:02}.{}", wholeSeconds / 60, wholeSeconds % 60, tenths % 10);
}

std::string FileTable(const RecoveryReport& report) {
  using Row = std::array<std::string, 5>;
  std::vector<Row> rows{{texts::kFileColumn, texts::kDurationColumn, texts::kFramesColumn, texts::kSoundColumn,
                         texts::kPlaysColumn}};
  for (const ReportedFile& file : report.files) {
    // An unexamined file has no facts, so its three fact cells are dashes and the last column says
    // it was not checked.
    if (!file.examined) {
      rows.push_back({file.name, "-", "-", "-", texts::kNotExamined});
      continue;
    }
    rows.push_back({file.name, DurationText(file.facts.durationSeconds), std::to_string(file.facts.videoFrames),
                    file.facts.HasSound() ? texts::kYes : texts::kNo,
                    file.facts.playsCleanly ? texts::kPlays : texts::kDoesNotPlay});
  }
  // The widths start at zero and grow to the largest cell count of each column over all rows,
  // headings included.
  std::array<std::size_t, 5> widths{};
  for (const Row& row : rows)
    for (std::size_t column = 0; column < row.size(); ++column) widths[column] = std::max(widths[column], Cells(row[column]));
  std::string table;
  for (const Row& row : rows) {
    std::string line;
    for (std::size_t column = 0; column < row.size(); ++column) {
      // Names left, numbers right, the rest left.
      const std::string padding(widths[column] - Cells(row[column]), ' ');
      const bool right = column == 1 || column == 2;
      line += right ? padding + row[column] : row[column] + padding;
      if (column + 1 < row.size()) line += "  ";
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    table += line + "\n";
  }
  return table;
}

}  // namespace frambit
