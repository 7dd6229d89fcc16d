#pragma once

#include <string>

#include "report/recovery_report.h"

namespace frambit {

// report.json: what the page shows, for scripts. Paths of pictures are
// relative to the folder the file lies in, like the page's.
std::string RenderReportData(const ScanSummary& summary, const ReportRequest& request, const RecoveryReport& report);

}  // namespace frambit
