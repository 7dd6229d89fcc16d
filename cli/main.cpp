// frambit-cli: the recovery sessions of the window, driven from a terminal.
//
// Exit status: 0 when a session ran to its end (also when it found nothing
// or was stopped with Ctrl-C), 1 when an error or a refused input was
// reported or the session stopped at an output problem (a full disk with
// nobody at a terminal to make room), 2 for a usage error (a missing
// --target, --sample or --output included).

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "cli/command_help.h"
#include "cli/help_options.h"
#include "cli/target_commands.h"
#include "cli/terminal_view.h"
#include "engine/reading/bad_map.h"
#include "engine/reading/free_space_session.h"
#include "engine/writing/output_folder.h"
#include "engine/sessions/sample_capture.h"
#include "engine/sessions/scan_session.h"
#include "engine/sessions/smart_session.h"
#include "engine/texts.h"
#include "frambit_version.h"
#include "platform/console.h"
#include "platform/output_file.h"
#include "platform/user_error.h"
#include "report/recovery_report.h"
#include "report/report_texts.h"
#include "report/report_values.h"

namespace {

using namespace frambit;

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

using SessionHandler = ScanSummary (*)(SessionState&, SessionView&, const ScanOptions&);

struct Request {
  SessionHandler handler = RunBtnClick;
  std::string caption;  // the command's name in the window, for the report
  bool verify = false;       // the report decodes every frame
  std::string target;
  std::vector<std::string> samples;  // smart takes them all; the other commands the first
  std::string output;
  bool keepUnmatched = false;
  std::string badMap;  // where to write the mapfile of what could not be read
};

// The summary names this many unreadable ranges; --bad-map has them all.
constexpr std::size_t kUnreadableRangesPrinted = 20;
// The account of a smart session: every run of no sample's camera is
// listed up to this many.
constexpr std::size_t kListedUnmatchedRuns = 50;

double PerSecond(std::int64_t bytes, double seconds) {
  return seconds > 0 ? static_cast<double>(bytes) / seconds / 1e6 : 0.0;
}

// Where the files went: one line per folder, a folder the user moved to
// during an output problem included.
void PrintWhereTheFilesAre(const std::vector<RecoveredFile>& files) {
  for (std::size_t first = 0; first < files.size();) {
    const std::string folder = std::filesystem::path(files[first].path).parent_path().string();
    std::size_t last = first;
    while (last + 1 < files.size() && std::filesystem::path(files[last + 1].path).parent_path() == folder) ++last;
    std::printf("恢复的文件在: %s (%s 到 %s)\n", folder.c_str(),
                std::filesystem::path(files[first].path).filename().c_str(),
                std::filesystem::path(files[last].path).filename().c_str());
    first = last + 1;
  }
}

void PrintSummary(const ScanSummary& summary, bool smart) {
  if (!summary.output.stoppedBy.empty()) {
    std::printf("已停止: 写出文件时出了问题（见上方说明），扫描到 %lld 字节处停止；没写完的文件已删除，已写完的文件都完整。\n",
                static_cast<long long>(summary.bytesScanned));
  } else if (summary.stopped) {
    std::printf("已停止: 扫描到 %lld 字节处时按要求停止。\n", static_cast<long long>(summary.bytesScanned));
  }
  std::printf("%s", fmt::format("扫描: {} 字节, {:.2f} 秒, {:.1f} MB/s\n", summary.bytesScanned, summary.scanSeconds,
                                PerSecond(summary.bytesScanned, summary.scanSeconds))
                        .c_str());
  std::printf("%s%lld\n", texts::kFragmentCountPrefix, static_cast<long long>(summary.hitCount));
  std::printf("%s", fmt::format("输出: {} 个文件, {} 字节, {:.2f} 秒, {:.1f} MB/s\n", summary.output.filesWritten,
                                summary.output.bytesWritten, summary.outputSeconds,
                                PerSecond(summary.output.bytesWritten, summary.outputSeconds))
                        .c_str());
  std::printf("无法读取: %lld 字节\n", static_cast<long long>(summary.unreadableBytes));
  std::printf("%s", UnreadableRangesText(summary.unreadableRanges, kUnreadableRangesPrinted, "\n").c_str());
  if (smart) {
    std::string account = ClipSummaryText(summary.output, kListedUnmatchedRuns);
    std::replace(account.begin(), account.end(), '\r', '\n');
    std::printf("%s\n", account.c_str());
  }
  PrintWhereTheFilesAre(summary.output.files);
}

// The first input a session lacks, as the window names it; nullptr when
// none is missing.
const char* MissingInput(const Request& request) {
  if (request.target.empty()) return texts::kNoTarget;
  if (request.output.empty()) return texts::kNoOutputFolder;
  if (request.samples.empty()) return texts::kNoSample;
  return nullptr;
}

std::string ParentFolder(const std::string& path) {
  const std::string parent = std::filesystem::path(path).parent_path().string();
  return parent.empty() ? "." : parent;
}

// The mapfile is the user's own file; it must not be the target, nor lie
// on it (its folder is checked like the output folder).
void WriteBadMap(const std::string& path, const SessionState& state, const ScanSummary& summary) {
  platform::OutputFolder folder = OpenOutputFolder(ParentFolder(path), state.SourcePath);
  const std::string name = std::filesystem::path(path).filename().string();
  if (folder.Holds(name, state.SourcePath))
    throw UserError(fmt::format(texts::kOutputIsTarget, path, state.SourcePath));
  const std::string map =
      DdrescueMapfile(state.SourceSize, summary.scannedRanges, summary.unreadableRanges, summary.skippedRanges);
  platform::OutputFile file(folder, name);
  file.Write(std::as_bytes(std::span(map)));
  file.Close();
  folder.Sync();
}

// The report phase: examines the files just written and writes the page
// into the output folder (the one the user moved to during an output
// problem, if so); prints where it is and the table of the files.
void PrintReport(SessionState& state, cli::TerminalView& view, const ScanSummary& summary, const Request& request,
                 bool smart) {
  view.BeginReport();
  // The samples the session used: smart all of them, the other commands the first.
  const std::vector<std::string> samples =
      smart || request.samples.empty() ? request.samples : std::vector<std::string>{request.samples.front()};
  const RecoveryReport report = WriteRecoveryReport(
      state, view, summary, {view.OutputFolderText(), request.caption, request.target, samples, request.verify});
  std::printf("%s\n", fmt::format(texts::kReportAt, report.location.PagePath()).c_str());
  std::printf("%s", FileTable(report).c_str());
}

int RunSession(const Request& request) {
  SessionState state;
  cli::TerminalView view(state, request.target, request.output);
  int status = kExitFailed;
  try {
    // Everything that can be checked before an hours-long scan is checked
    // first, so a typing error does not cost the whole scan; nothing is made
    // before every input is accepted (the session makes the output folder).
    RecoverySources sources = SystemSources();
    cli::ResolveTarget(state, request.target, sources);
    CheckOutputFolder(request.output, state.SourcePath);
    if (!request.badMap.empty()) CheckOutputFolder(ParentFolder(request.badMap), state.SourcePath);
    const bool smart = request.handler == RunSmartSession;
    const std::vector<std::string> samples =
        smart || request.samples.empty() ? request.samples : std::vector<std::string>{request.samples.front()};
    BtnSelectAllClick(state, view, [&] { return samples; });
    if (state.SampleHeaderPath.empty()) return kExitFailed;  // the capture said why
    platform::CatchInterrupt();
    ScanOptions options;
    options.keepUnmatched = request.keepUnmatched;
    const ScanSummary summary = request.handler(state, view, options);
    if (summary.started) {
      PrintSummary(summary, smart);
      if (!request.badMap.empty()) WriteBadMap(request.badMap, state, summary);
      // Stopped at an output problem, not everything found was written, and
      // the report would meet the same full disk.
      if (summary.output.stoppedBy.empty()) {
        PrintReport(state, view, summary, request, smart);
        status = kExitDone;
      }
    }
  } catch (const std::exception& failure) {
    view.ShowMessage(failure.what());
  }
  // A session consumes the sample; one that never started leaves it behind.
  ReleaseSampleHeader(state);
  return status;
}

// "free-runs": the cluster geometry and the free runs a free-space session
// would read, one "first - count" line each.
int PrintFreeRuns(const std::string& target) {
  SessionState state;
  state.SourcePath = target;
  cli::TerminalView view(state, target, texts::kOutputFolderPlaceholder);
  FreeRunList runs;
  if (!LoadFreeRuns(state, view, runs)) return kExitFailed;
  std::printf("SectorsPerCluster: %u\nBytesPerSector: %u\nFreeClusters: %u\nTotalClusters: %u\n",
              state.SectorsPerCluster, state.BytesPerSector, state.FreeClusters, state.TotalClusters);
  std::printf("FirstClusterOffset: %lld\n", static_cast<long long>(runs.firstClusterOffsetBytes));
  for (const FreeRun& run : runs.runs) std::printf("%s\n", FreeRunLine(run).c_str());
  return runs.complete ? kExitDone : kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"", "frambit-cli"};
  cli::DescribeProgram(app, std::string("frambit-cli ") + kVersionTag);
  app.require_subcommand(1);
  Request request;
  struct Command {
    const char* name;
    SessionHandler handler;
  };
  const Command commands[] = {
      {"recover", RunBtnClick},
      {"full-disk", N9Click},
      {"free-space", N10Click},
      {"smart", RunSmartSession},
  };
  for (const Command& command : commands) {
    CLI::App* sub = cli::AddCommand(app, command.name);
    cli::AddOption(*sub, "--target", request.target);
    // Repeated for several cameras; each time one file.
    cli::AddOption(*sub, "--sample", request.samples)->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    cli::AddOption(*sub, "--output", request.output);
    cli::AddOption(*sub, "--bad-map", request.badMap);
    cli::AddFlag(*sub, "--verify", request.verify);
    if (command.handler == RunSmartSession) cli::AddFlag(*sub, "--keep-unmatched", request.keepUnmatched);
    sub->callback([&request, &command] {
      request.handler = command.handler;
      request.caption = std::string(cli::FindCommand(command.name).windowName);
    });
  }
  CLI::App* targets = cli::AddCommand(app, "targets");
  std::string freeRunsTarget;
  CLI::App* freeRuns = cli::AddCommand(app, "free-runs");
  cli::AddOption(*freeRuns, "--target", freeRunsTarget)->required();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (const std::string unknown = cli::UnknownCommand(app, argc, argv); !unknown.empty() && error.get_exit_code() != 0) {
      std::fprintf(stderr, "unknown command: %s\n%s\n", unknown.c_str(), cli::UsageLine().c_str());
      return kExitUsage;
    }
    const int code = app.exit(error);
    return code == 0 ? kExitDone : kExitUsage;
  }
  if (targets->parsed()) {
    RecoverySources sources = SystemSources();
    cli::PrintTargets(sources);
    return kExitDone;
  }
  if (freeRuns->parsed()) return PrintFreeRuns(freeRunsTarget);
  if (const char* missing = MissingInput(request)) {
    const std::string command = app.get_subcommands().front()->get_name();
    std::fprintf(stderr, "%s\n%s\n", missing, cli::CommandUsageLine(cli::FindCommand(command)).c_str());
    return kExitUsage;
  }
  return RunSession(request);
}
