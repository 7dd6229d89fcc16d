#pragma once

#include <string>

#include "report/recovery_report.h"

namespace frambit {

// report.html: one page that any browser shows without network or script.
// The session's summary, then every file as a card with its pictures (or
// the placeholder) and its facts; file names link to the files.
std::string RenderReportPage(const ScanSummary& summary, const ReportRequest& request, const RecoveryReport& report);

}  // namespace frambit
