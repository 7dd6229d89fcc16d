/*
 * Routes every user action of the main window through RunCommand, which counts the commands in
 * progress, shows any std::exception in a message box and closes the window once a close was asked
 * for while commands ran. The window also answers the session's view calls (progress, messages,
 * questions, enabling controls), which the engine's free functions make on *this while sharing
 * session_ with the window. A scan runs inside the command that started it and pumps events
 * through ProcessMessages, so other commands, and close requests, can arrive while it runs.
 * Dialogs and message boxes go through desktop_, and the target menu keeps its entries in
 * targetMenu_, found again by the index stored in each action.
 */
#include "window/main_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrl>

#include "engine/reading/free_space_session.h"
#include "engine/writing/output_folder.h"
#include "engine/sessions/sample_capture.h"
#include "engine/sessions/scan_session.h"
#include "engine/sessions/smart_session.h"
#include "engine/texts.h"
#include "report/recovery_report.h"
#include "window/click_label.h"
#include "window/desktop.h"
#include "window/online_commands.h"
#include "window/product_info.h"
#include "window/progress_gauge.h"
#include "window/remaining_time.h"
#include "window/shell_list.h"
#include "window/thumbnail_list.h"
#include "window/window_texts.h"

namespace frambit {
namespace {

// Engine texts arrive as UTF-8 std::string; fromStdString decodes them as UTF-8.
QString Text(const std::string& utf8) { return QString::fromStdString(utf8); }

// The closing message of "智能恢复" describes at most this many runs of no
// sample's camera.
constexpr std::size_t kListedUnmatchedRuns = 10;

// The pictures of the target menu by the entries' image index.
QStyle::StandardPixmap TargetIcon(int imageIndex) {
  // Only indices 19 and 18 have their own picture; any other index, including a negative one, gets
  // the computer icon.
  switch (imageIndex) {
    case 19: return QStyle::SP_DialogOpenButton;
    case 18: return QStyle::SP_DriveHDIcon;
    default: return QStyle::SP_ComputerIcon;
  }
}

}  // namespace

// Uses SystemSources() as the recovery sources; the other constructor takes them from the caller.
TfrmMain::TfrmMain(Desktop& desktop, QWidget* parent) : TfrmMain(desktop, SystemSources(), parent) {}

// BuildWindow must run first: the target menu, the connections and the event filter all use the
// widgets it creates.
TfrmMain::TfrmMain(Desktop& desktop, RecoverySources sources, QWidget* parent)
    : QMainWindow(parent), desktop_(desktop), sources_(std::move(sources)) {
  setWindowTitle(ApplicationTitle());
  QGuiApplication::setApplicationDisplayName(ApplicationTitle());
  BuildWindow();
  BuildTargetMenu();
  ConnectCommands();
  Source->installEventFilter(this);
  // Before an output folder is chosen the list shows the user's home.
  Shelllist->ShowFolder(QDir::homePath());
}

QString TfrmMain::ApplicationTitle() const {
  return QString::fromUtf8(texts::kCaptionPrefix) + QString::fromUtf8(product::kProductSiteName);
}

// Wraps a member handler so that calling it goes through RunCommand, giving each connected command
// the same counting and failure handling.
void TfrmMain::ConnectCommands() {
  const auto command = [this](void (TfrmMain::*handler)()) {
    return [this, handler] { RunCommand([this, handler] { (this->*handler)(); }); };
  };
  connect(RunBtn, &QToolButton::clicked, this, command(&TfrmMain::RunBtnClick));
  connect(N9, &QAction::triggered, this, command(&TfrmMain::N9Click));
  connect(N10, &QAction::triggered, this, command(&TfrmMain::N10Click));
  connect(N11, &QAction::triggered, this, command(&TfrmMain::N11Click));
  connect(PauseBtn, &QToolButton::clicked, this, command(&TfrmMain::PauseBtnClick));
  connect(StopBtn, &QToolButton::clicked, this, command(&TfrmMain::StopBtnClick));
  connect(BtnSelectAll, &QToolButton::clicked, this, command(&TfrmMain::BtnSelectAllClick));
  connect(SaveBtn, &QToolButton::clicked, this, command(&TfrmMain::SaveBtnClick));
  connect(pop, &QMenu::aboutToShow, this, command(&TfrmMain::RecBtnDropDown));
  connect(pop, &QMenu::triggered, this, [this](QAction* item) { RunCommand([this, item] { TargetItemClick(item); }); });
  connect(ExitBtn, &QToolButton::clicked, this, command(&TfrmMain::ExitBtnClick));
  connect(N2, &QAction::triggered, this, command(&TfrmMain::N2Click));
  connect(RzBitBtn1, &QAbstractButton::clicked, this, command(&TfrmMain::RzBitBtn1Click));
  connect(UpdateBtn, &QToolButton::clicked, this, command(&TfrmMain::UpdateBtnClick));
  connect(Update1, &QAction::triggered, this, command(&TfrmMain::Update1Click));
  connect(SupportBtn, &QToolButton::clicked, this, command(&TfrmMain::SupportBtnClick));
  connect(helpBtn, &QToolButton::clicked, this, command(&TfrmMain::helpBtnClick));
  connect(N4, &QAction::triggered, this, command(&TfrmMain::N4Click));
  connect(N5, &QAction::triggered, this, command(&TfrmMain::N5Click));
  connect(RzBitBtn2, &QAbstractButton::clicked, this, command(&TfrmMain::RzBitBtn2Click));
  connect(RzBitBtn3, &QAbstractButton::clicked, this, command(&TfrmMain::RzBitBtn3Click));
  connect(sLabelFX1, &ClickLabel::clicked, this, command(&TfrmMain::sLabelFX1Click));
  connect(sLabelFX2, &ClickLabel::clicked, this, command(&TfrmMain::sLabelFX2Click));
  connect(BtnMoveLeft, &QToolButton::clicked, this, command(&TfrmMain::BtnMoveLeftClick));
  connect(Shelllist, &ShellList::FolderChanged, this, command(&TfrmMain::ShelllistChange));
  connect(ThumbnailBtn, &QToolButton::clicked, this, command(&TfrmMain::ThumbnailBtnClick));
  connect(ReportBtn, &QToolButton::clicked, this, command(&TfrmMain::ReportBtnClick));
  // Capturing by reference is sound only because RunCommand calls the lambda before returning,
  // while path and handled still live.
  connect(Shelllist, &ShellList::OpenRequested, this, [this](const QString& path, bool* handled) {
    RunCommand([&] { ShelllistDblClickOpen(path, handled); });
  });
  // The box reports every change, also one made by code, and never stays checked.
  connect(bScanFree, &QCheckBox::toggled, this, [this](bool checked) {
    // Unchecking, as ClearScanFreeOnly and SetScanFree(false) do, runs nothing; only a change to
    // checked starts the free-space action.
    if (checked) frambit::bScanFreeClick(*this);
  });
  connect(ElapsedTime, &QTimer::timeout, this, command(&TfrmMain::ElapsedTimeTimer));
}

template <typename Command>
void TfrmMain::RunCommand(Command command) {
  // A nesting depth, not a flag: while a scan pumps events, a second command can start and finish
  // inside the first.
  ++runningCommands_;
  try {
    command();
  } catch (const std::exception& failure) {
    ShowFailure(failure);
  }
  --runningCommands_;
  // Only the outermost command closes; close() then reaches closeEvent with the counter at zero
  // and is accepted.
  if (runningCommands_ == 0 && closePending_) close();
}

void TfrmMain::ShowFailure(const std::exception& failure) {
  desktop_.ShowInformation(this, ApplicationTitle(), QString::fromUtf8(failure.what()));
}

// --- SessionView ---

void TfrmMain::SetProgressRange(std::int64_t minimum, std::int64_t maximum) { gg->SetRange(minimum, maximum); }

void TfrmMain::SetProgress(std::int64_t value) { gg->SetPosition(value); }

void TfrmMain::ShowFragmentCount(std::int64_t count) {
  SegLabel->setText(QString::fromUtf8(texts::kFragmentCountPrefix) + QString::number(count));
}

void TfrmMain::ShowMessage(const std::string& text) {
  // Engine texts break lines with '\r'; each becomes '\n' so the box shows the lines apart.
  desktop_.ShowInformation(this, ApplicationTitle(), Text(text).replace(QLatin1Char('\r'), QLatin1Char('\n')));
}

bool TfrmMain::AskContinue() {
  return desktop_.AskOkCancel(this, QString::fromUtf8(texts::kPauseCaption), QString::fromUtf8(texts::kPauseQuestion));
}

void TfrmMain::ProcessMessages() { QCoreApplication::processEvents(); }

// Loops until an answer is settled: choosing another folder and then cancelling the folder dialog
// shows the same question again. GoOn continues with no new folder, Stop returns a
// default-constructed answer, and a chosen folder is shown in the window before being handed back.
SessionView::OutputAnswer TfrmMain::AskOutputProblem(const std::string& text) {
  const QString question = Text(text).replace(QLatin1Char('\r'), QLatin1Char('\n')) + QStringLiteral("\n\n") +
                           QString::fromUtf8(texts::kOutputPausedHint);
  for (;;) {
    switch (desktop_.AskOutputChoice(this, QString::fromUtf8(texts::kOutputPausedCaption), question)) {
      case Desktop::OutputChoice::GoOn:
        return {true, {}};
      case Desktop::OutputChoice::Stop:
        return {};
      case Desktop::OutputChoice::OtherFolder:
        if (const auto chosen = desktop_.ChooseFolder(this, QString::fromUtf8(texts::kBrowseFolderTitle))) {
          ShowOutputFolder(*chosen);
          return {true, chosen->toStdString()};
        }
    }
  }
}

std::string TfrmMain::SourceText() { return Source->text().toStdString(); }

std::string TfrmMain::OutputFolderText() { return Edit1->text().toStdString(); }

void TfrmMain::ClearScanFreeOnly() { bScanFree->setChecked(false); }

// PauseBtn and StopBtn are not in the list, so a running scan can still be paused or stopped while
// the other commands are disabled.
void TfrmMain::SetCommandsEnabled(bool enabled) {
  for (QWidget* control : std::initializer_list<QWidget*>{Source, bScanFree, Edit1, ToolBoxBtn, RecBtn, SaveBtn,
                                                           RunBtn, UpdateBtn, SupportBtn, BtnSelectAll})
    control->setEnabled(enabled);
}

void TfrmMain::SetTimerEnabled(bool enabled) {
  if (enabled) {
    ElapsedTime->start();
  } else {
    ElapsedTime->stop();
  }
}

void TfrmMain::ResetTimeCaption() { TimeLabel->setText(QString::fromUtf8(texts::kTimeCaptionPrefix)); }

void TfrmMain::RefreshFileList() {
  Shelllist->Refresh();
  Thumbnails->Reload();
}

// Each tick adds one to the session's elapsed count and asks for an estimate from the gauge's
// position and maximum; when RemainingSeconds gives none, the label keeps its last text.
void TfrmMain::ElapsedTimeTimer() {
  ++session_.ElapsedSeconds;
  const auto remaining = RemainingSeconds(gg->Position(), gg->Maximum(), session_.ElapsedSeconds);
  if (!remaining) return;
  TimeLabel->setText(QString::fromUtf8(texts::kTimeCaptionPrefix) + Text(FormatMinSec(*remaining)));
}

// --- Commands ---

void TfrmMain::RunBtnClick() { ReportSession(frambit::RunBtnClick(session_, *this), texts::kRunCaption); }

void TfrmMain::N9Click() { ReportSession(frambit::N9Click(session_, *this), texts::kFullDiskCaption); }

void TfrmMain::N10Click() { ReportSession(frambit::N10Click(session_, *this), texts::kFreeSpaceCaption); }

// Its closing message counts the clips, as frambit-cli's summary does.
void TfrmMain::N11Click() {
  // The clip summary appears only for a session that started, before the report is written; the
  // report gets every sample, not just the first.
  const ScanSummary summary = RunSmartSession(session_, *this);
  if (summary.started) ShowMessage(ClipSummaryText(summary.output, kListedUnmatchedRuns));
  ReportSession(summary, texts::kSmartCaption, samplePaths_);
}

// Passes at most the first sample: {a, b, c} gives {a}, and an empty list gives an empty one.
void TfrmMain::ReportSession(const ScanSummary& summary, const char* caption) {
  // The carving commands used the first sample.
  ReportSession(summary, caption, {samplePaths_.begin(), samplePaths_.begin() + (samplePaths_.empty() ? 0 : 1)});
}

void TfrmMain::ReportSession(const ScanSummary& summary, const char* caption, const std::vector<std::string>& samples) {
  // A session stopped at an output problem leaves the report out: it would
  // meet the same full disk.
  if (!summary.started || !summary.output.stoppedBy.empty()) return;
  // The output folder and target are read back from the window's fields at the time of the report.
  WriteRecoveryReport(session_, *this, summary, {OutputFolderText(), caption, SourceText(), samples, false});
}

void TfrmMain::PauseBtnClick() { frambit::PauseBtnClick(session_, *this); }

void TfrmMain::StopBtnClick() { frambit::StopBtnClick(session_, *this); }

// Several samples may be chosen at once: "智能恢复" gives each camera's
// runs its own; the other commands take the first.
void TfrmMain::BtnSelectAllClick() {
  // The callback returns an empty list on cancel; otherwise the first chosen file becomes the
  // start path of the next file dialog.
  frambit::BtnSelectAllClick(session_, *this, [this]() -> std::vector<std::string> {
    const std::vector<QString> chosen = desktop_.ChooseFiles(this, lastChosenFile_);
    if (chosen.empty()) return {};
    lastChosenFile_ = chosen.front();
    std::vector<std::string> paths;
    for (const QString& path : chosen) paths.push_back(path.toStdString());
    return paths;
  });
  // The window's copy changes only when the session holds samples, so an empty session list leaves
  // the earlier choice in place.
  if (!session_.SamplePaths.empty()) samplePaths_ = session_.SamplePaths;
}

// A folder on the chosen target, or one that cannot be written, is refused
// at once (ShowFailure) and the earlier choice stays; the scan checks it
// again against the target it will read.
void TfrmMain::SaveBtnClick() {
  const auto chosen = desktop_.ChooseFolder(this, QString::fromUtf8(texts::kBrowseFolderTitle));
  if (!chosen) return;
  // CheckOutputFolder is called before anything is shown, so when it throws the edit, list and
  // label keep the earlier folder.
  CheckOutputFolder(chosen->toStdString(), session_.SourcePath);
  ShowOutputFolder(*chosen);
}

// Keeps three places in step: the edit is what OutputFolderText reads for sessions and reports,
// the list shows the folder's content and Destination names it.
void TfrmMain::ShowOutputFolder(const QString& folder) {
  Edit1->setText(folder);
  Shelllist->ShowFolder(folder);
  Destination->setText(folder);
}

void TfrmMain::RecBtnDropDown() {
  ProcessMessages();
  BuildTargetMenu();
}

void TfrmMain::SourceMouseDown(Qt::MouseButton button) {
  ProcessMessages();
  if (button == Qt::RightButton) BuildTargetMenu();
}

// Each opening examines the volumes and disks afresh, so media inserted or
// removed since the last opening show up.
void TfrmMain::BuildTargetMenu() {
  // Cleared first so that rebuilding on each opening does not pile up old entries.
  pop->clear();
  // Separators stay in targetMenu_ too, so the index stored in each action is its position in this
  // vector.
  targetMenu_ = frambit::BuildTargetMenu(sources_);
  for (std::size_t i = 0; i < targetMenu_.size(); ++i) {
    const TargetMenuEntry& entry = targetMenu_[i];
    if (entry.kind == TargetKind::Separator) {
      pop->addSeparator();
      continue;
    }
    QAction* item = pop->addAction(style()->standardIcon(TargetIcon(entry.imageIndex)), Text(entry.caption));
    item->setObjectName(Text(entry.key));
    // The index, not a pointer, links the action to its entry; TargetItemClick looks it up again.
    item->setData(static_cast<qulonglong>(i));
  }
}

void TfrmMain::TargetItemClick(QAction* item) {
  // Choosing a target forgets the last chosen file, so the next file dialog starts with no path.
  lastChosenFile_.clear();
  const auto index = static_cast<std::size_t>(item->data().toULongLong());
  // An index past the current menu is ignored rather than read.
  if (index >= targetMenu_.size()) return;
  frambit::TargetItemClick(targetMenu_[index], session_, *this, sources_);
}

void TfrmMain::SourceChange() { frambit::SourceChange(session_, *this, sources_); }

// Typing never changes the chosen target; keys that type nothing still move
// the cursor.
bool TfrmMain::SourceKeyPress(const QKeyEvent& key) { return !key.text().isEmpty(); }

void TfrmMain::SetSourceText(const std::string& text) { Source->setText(Text(text)); }

// Enables and checks together; checking fires toggled, so setting true also runs the free-space
// action connected in ConnectCommands.
void TfrmMain::SetScanFree(bool enabledAndChecked) {
  bScanFree->setEnabled(enabledAndChecked);
  bScanFree->setChecked(enabledAndChecked);
}

std::optional<std::string> TfrmMain::ChooseImageFile() {
  // An empty start path lets the dialog open with no file chosen; the choice is remembered for the
  // sample dialog.
  const auto chosen = desktop_.ChooseFile(this, QString());
  if (!chosen) return std::nullopt;
  lastChosenFile_ = *chosen;
  return chosen->toStdString();
}

// Only asks to close; during a scan the close waits until the scan's command returns.
void TfrmMain::ExitBtnClick() { close(); }

void TfrmMain::N2Click() {
  // Setting the stop flag first makes a running scan end, so the close deferred by closeEvent can
  // happen.
  session_.StopFlag = true;
  close();
}

void TfrmMain::RzBitBtn1Click() { ShowMessage(texts::kStartScanHint); }

// The menu items run their button's action even while the button is
// disabled, so the update check and the help stay at hand during a scan.
void TfrmMain::UpdateBtnClick() {
  // With no online commands set, this and the other online actions do nothing.
  if (online_) online_->CheckForUpdate(this);
}

void TfrmMain::Update1Click() { UpdateBtnClick(); }

void TfrmMain::SupportBtnClick() {
  if (online_) online_->OpenProductSite(this);
}

void TfrmMain::helpBtnClick() {
  if (online_) online_->OpenHelp(this);
}

void TfrmMain::N4Click() { helpBtnClick(); }

void TfrmMain::N5Click() {
  if (online_) online_->OpenCompanySite(this);
}

void TfrmMain::RzBitBtn2Click() {
  if (online_) online_->RequestSupport(this);
}

void TfrmMain::RzBitBtn3Click() { SupportBtnClick(); }

void TfrmMain::sLabelFX1Click() {
  if (online_) online_->OpenServiceChat(this);
}

void TfrmMain::sLabelFX2Click() { SupportBtnClick(); }

// Moves the list one folder up.
void TfrmMain::BtnMoveLeftClick() { Shelllist->GoUp(1); }

void TfrmMain::ThumbnailBtnClick() {
  // The checked toggle button shows the thumbnails, the unchecked one the file list.
  ListPages->setCurrentWidget(ThumbnailBtn->isChecked() ? static_cast<QWidget*>(Thumbnails)
                                                         : static_cast<QWidget*>(Shelllist));
}

void TfrmMain::ReportBtnClick() {
  // An empty page means the current folder holds no report to show.
  const FolderReport report = ReadFolderReport(Shelllist->CurrentFolderPath());
  if (report.page.isEmpty()) {
    ShowMessage(texts::kNoReportHere);
    return;
  }
  desktop_.OpenInBrowser(QUrl::fromLocalFile(report.page));
}

void TfrmMain::ShelllistChange() { Destination->setText(Shelllist->CurrentFolderPath()); }

void TfrmMain::ShelllistDblClickOpen(const QString& path, bool* handled) {
  const QString name = QFileInfo(path).fileName();
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  // The extension keeps its dot and is lowercased: "a.B.XYZ" gives ".xyz", and a name without a
  // dot gives an empty one.
  const QString extension = dot < 0 ? QString() : name.mid(dot).toLower();
  if (extension != QLatin1String(texts::kDatabaseExtension)) return;
  // A cancel marks the request handled so the list does not open the file; OK leaves handled as
  // the caller set it.
  if (!desktop_.AskOkCancel(this, QString::fromUtf8(texts::kDatabaseCaption), QString::fromUtf8(texts::kDatabaseQuestion)))
    *handled = true;
}

// --- Closing ---

void TfrmMain::closeEvent(QCloseEvent* event) {
  // A scan runs inside the command that started it: the window stays until
  // that command has returned, and then closes (RunCommand).
  if (runningCommands_ > 0) {
    // Remembered so RunCommand can close once the last command returns.
    closePending_ = true;
    event->ignore();
    return;
  }
  // The tray icon is hidden before the window goes so it does not stay in the notification area.
  if (Tray) Tray->hide();
  event->accept();
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
  // A mouse press on Source is handled and then still passed to the base filter, so the field gets
  // the click as usual.
  if (watched == Source && event->type() == QEvent::MouseButtonPress) {
    const Qt::MouseButton button = static_cast<QMouseEvent*>(event)->button();
    RunCommand([this, button] { SourceMouseDown(button); });
  } else if (watched == Source && event->type() == QEvent::KeyPress && SourceKeyPress(*static_cast<QKeyEvent*>(event))) {
    // Swallows keys that type text, so the field's text, and thus the target, never changes by
    // typing.
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

// The hide is posted by a zero-delay timer instead of being done inside the state-change handling.
void TfrmMain::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // With a notification area, a minimized window leaves the taskbar and
  // comes back by a double-click on the tray icon.
  if (event->type() == QEvent::WindowStateChange && Tray && isMinimized())
    QTimer::singleShot(0, this, &QWidget::hide);
}

}  // namespace frambit
