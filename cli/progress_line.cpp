/*
 * Builds the progress line. Fields are joined two blanks apart, and the least important field is
 * dropped and the rest rejoined until the line fits the columns; whatever still overflows is cut.
 */
#include "cli/progress_line.h"

#include <algorithm>

#include "cli/text_width.h"

namespace frambit::cli {
namespace {

constexpr char kGap[] = "  ";

std::string Join(const std::vector<ProgressField>& fields) {
  std::string line;
  for (const ProgressField& field : fields) {
    if (!line.empty()) line += kGap;
    line += field.text;
  }
  return line;
}

}  // namespace

std::string FitProgressLine(std::vector<ProgressField> fields, int columns) {
  std::string line = Join(fields);
  if (columns <= 0) return line;
  // Each pass drops one field, and among equal importances the first one goes. For example,
  // importances 4,1,3,2 lose the 1 and then the 2, and at least one field always stays.
  while (fields.size() > 1 && DisplayColumns(line) > columns) {
    fields.erase(std::min_element(fields.begin(), fields.end(), [](const ProgressField& a, const ProgressField& b) {
      return a.importance < b.importance;
    }));
    line = Join(fields);
  }
  return CutToColumns(line, columns);
}

}  // namespace frambit::cli
