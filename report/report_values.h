#pragma once

#include <string>

#include "report/recovery_report.h"

namespace frambit {

// "m:ss.s", and "h:mm:ss" from an hour on.
std::string DurationText(double seconds);

// The short table of the files for a terminal: name, duration, frames,
// sound, plays; one line each under a line of headings. Columns line up for
// Chinese headings too (a CJK character takes two cells).
std::string FileTable(const RecoveryReport& report);

}  // namespace frambit
