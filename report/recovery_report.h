#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/byte_range.h"
#include "engine/sessions/scan_session.h"
#include "engine/session_state.h"
#include "engine/session_view.h"
#include "report/media_probe.h"
#include "report/report_location.h"

namespace frambit {

// What the face knows of the session beyond its summary.
struct ReportRequest {
  std::string outputFolder;
  std::string command;  // the command's caption, e.g. "恢复"
  std::string target;   // as the user chose it
  std::vector<std::string> samples;
  bool verify = false;  // decode every frame of every file
  // Files examined at once: -1 for one per processor core, 0 for each on
  // the calling thread, in turn.
  int examinationThreads = -1;
};

// A picture of a file, relative to the page's folder.
struct ReportPicture {
  std::string path;
  int width = 0;
  int height = 0;
};

struct ReportedFile {
  std::string name;  // e.g. "1.AVI"
  std::string path;
  std::int64_t bytes = 0;
  // The stretches of the target the file's data came from, in file order.
  std::vector<ByteRange> pieces;
  bool examined = false;  // false when the report was stopped before it
  MediaFacts facts;
  // None when the file gave none: the page shows the placeholder instead.
  std::vector<ReportPicture> pictures;

  bool PlaysCleanly() const { return examined && facts.playsCleanly; }
};

struct RecoveryReport {
  ReportLocation location;
  ReportPicture placeholder;  // written only when a file has no picture
  std::vector<ReportedFile> files;
  bool stopped = false;  // "停止" during the report: the files after it are unexamined
  bool verified = false;
  std::string writtenAt;  // local time, "2024-05-01 14:03:09"
  double seconds = 0;
};

// The report phase after a session that started (summary.started): examines
// every file the session wrote and writes the page, its data and the
// pictures into the output folder, never over a file another program left
// there. It is a busy period of its own with its own progress (one step per
// file) and obeys the stop command: the files not yet examined are listed
// without facts, and the report is written all the same. Throws UserError
// when the report's files cannot be written.
RecoveryReport WriteRecoveryReport(SessionState& state, SessionView& view, const ScanSummary& summary,
                                   const ReportRequest& request);

}  // namespace frambit
