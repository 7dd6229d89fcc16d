/*
 * Shows the engine's progress and messages on standard error and turns Ctrl-C into the stop
 * command. The engine sets a range and then feeds values through SetProgress. DrawProgress, at
 * most every 250 ms, builds weighted fields, fits them to the terminal width and rewrites the line
 * in place. ShowMessage and SetTimerEnabled(false) erase that line first, so text never lands on
 * top of it. BeginReport switches both the fields and the stop message to the report phase.
 */
#include "cli/terminal_view.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "cli/progress_line.h"
#include "engine/sessions/scan_session.h"
#include "engine/texts.h"
#include "platform/console.h"

namespace frambit::cli {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(250);
constexpr double kGaugeUnitBytes = 1024.0;

std::string MinutesSeconds(double seconds) {
  // Rounds to the nearest second before splitting, so 89.6 s becomes 90 and is shown as 1:30.
  const auto whole = static_cast<long long>(seconds + 0.5);
  return fmt::format("{}:{:02}", whole / 60, whole % 60);
}

}  // namespace

TerminalView::TerminalView(SessionState& state, std::string target, std::string outputFolder)
    : state_(state),
      target_(std::move(target)),
      outputFolder_(std::move(outputFolder)),
      drawProgress_(platform::ErrorStreamIsTerminal()) {}

void TerminalView::SetProgressRange(std::int64_t minimum, std::int64_t maximum) {
  rangeSet_ = true;
  // Only the span is kept, and DrawProgress divides the given value by it. The phase clock
  // restarts here, so speed and remaining time measure this phase alone.
  maximum_ = maximum - minimum;
  value_ = 0;
  phaseStart_ = std::chrono::steady_clock::now();
}

void TerminalView::SetProgress(std::int64_t value) {
  value_ = value;
  DrawProgress();
}

void TerminalView::ShowFragmentCount(std::int64_t count) { hits_ = count; }

void TerminalView::ShowMessage(const std::string& text) {
  ClearProgressLine();
  std::string shown = text;
  // Carriage returns become newlines, so a message cannot jump back to column zero and overwrite
  // itself the way the progress line does.
  std::replace(shown.begin(), shown.end(), '\r', '\n');
  std::fprintf(stderr, "%s\n", shown.c_str());
}

void TerminalView::ProcessMessages() {
  // stopRequested_ makes the first Ctrl-C send the stop command and print its message only once,
  // however often this is polled afterwards.
  if (platform::InterruptRequested() && !stopRequested_) {
    stopRequested_ = true;
    ShowMessage(reporting_ ? "停止: 其余文件不再检查，报告照常写出。再按一次 Ctrl-C 立即退出。"
                           : "停止: 扫描在当前块之后结束，已找到的碎片照常写出。再按一次 Ctrl-C 立即退出（正在写的文件将不完整）。");
    StopBtnClick(state_, *this);
  }
}

SessionView::OutputAnswer TerminalView::AskOutputProblem(const std::string& text) {
  ShowMessage(text);
  // With no terminal input there is no one to answer, so the empty answer stops the session.
  if (!platform::InputIsTerminal()) {
    ShowMessage("没有终端可以作答，会话就此停止；已写完的文件都完整保留。");
    return {};
  }
  ShowMessage("腾出空间后按回车继续；或输入另一个保存路径再按回车，在那里继续；按 Ctrl-C 停止（已写完的文件都完整保留）。");
  const std::optional<std::string> line = platform::ReadLineUnlessInterrupted();
  // nullopt means Ctrl-C came while waiting, so the session stops. An empty line keeps the folder,
  // while a typed path becomes the folder that OutputFolderText returns from now on.
  if (!line) return {};
  if (!line->empty()) outputFolder_ = *line;
  return {true, *line};
}

void TerminalView::SetTimerEnabled(bool enabled) {
  if (!enabled) ClearProgressLine();
}

void TerminalView::DrawProgress() {
  if (!drawProgress_ || !rangeSet_) return;
  const auto now = std::chrono::steady_clock::now();
  // Throttles redraws to one per kRedrawInterval; calls in between only store the value.
  if (now - lastDraw_ < kRedrawInterval) return;
  lastDraw_ = now;
  // When the range span is zero or less, the fraction stays 0, which also leaves the remaining
  // time as --:--.
  const double fraction = maximum_ > 0 ? std::clamp(static_cast<double>(value_) / static_cast<double>(maximum_), 0.0, 1.0) : 0.0;
  const double elapsed = std::chrono::duration<double>(now - phaseStart_).count();
  std::vector<ProgressField> fields;
  if (reporting_) {
    fields = {{fmt::format("生成报告 {:5.1f}%", fraction * 100), 2}, {fmt::format("{}/{} 个文件", value_, maximum_), 1}};
  } else {
    // Each progress unit counts as 1024 bytes. For example, 500000 units in 10 s gives
    // 500000*1024/10/1e6 ≈ 51.2 MB/s.
    const double megabytesPerSecond = elapsed > 0 ? static_cast<double>(value_) * kGaugeUnitBytes / elapsed / 1e6 : 0.0;
    // Extrapolates the rate so far: 25% done after 60 s leaves 60*0.75/0.25 = 180 s, shown as
    // 3:00.
    const std::string remaining = fraction > 0 ? MinutesSeconds(elapsed * (1 - fraction) / fraction) : "--:--";
    // A narrow terminal loses the speed first, then the hits, then the
    // remaining time; the percentage stays.
    fields = {{fmt::format("扫描 {:5.1f}%", fraction * 100), 4},
              {fmt::format("{:8.1f} MB/s", megabytesPerSecond), 1},
              {"剩余时间: " + remaining, 3},
              {fmt::format("{}{}", texts::kFragmentCountPrefix, hits_), 2}};
  }
  // The last column stays free: a character written there makes some
  // terminals wrap to a new line.
  const int columns = platform::ErrorStreamColumns();
  // A width of 0 or 1 means no limit; otherwise one column less than the width is used.
  const std::string line = FitProgressLine(std::move(fields), columns > 1 ? columns - 1 : 0);
  // \r returns to column zero, and \033[K erases whatever a longer earlier line left behind.
  std::fprintf(stderr, "\r%s\033[K", line.c_str());
  std::fflush(stderr);
  // Lets ClearProgressLine do nothing when no line is on screen.
  lineShown_ = true;
}

void TerminalView::ClearProgressLine() {
  if (!lineShown_) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  lineShown_ = false;
}

}  // namespace frambit::cli
