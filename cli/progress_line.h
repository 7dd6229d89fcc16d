#pragma once

#include <string>
#include <vector>

namespace frambit::cli {

// One part of the progress line, and how much the user would miss it: the
// higher, the longer it stays when the terminal is narrow.
struct ProgressField {
  std::string text;
  int importance;
};

// The fields in their order, two blanks apart, in at most `columns` terminal
// columns: the least important fields are left out until the rest fits, and
// a single field that is still too wide is cut. No limit when columns is 0.
std::string FitProgressLine(std::vector<ProgressField> fields, int columns);

}  // namespace frambit::cli
