// frambit: the recovery window.
//
//   frambit                      opens the window
//   frambit --screenshot FILE    renders the window as it opens into the PNG
//                                FILE and ends (with QT_QPA_PLATFORM=offscreen
//                                no display is needed)
//     --thumbnails FOLDER        with the file list showing FOLDER as
//                                thumbnails, as after a recovery into it

#include <QApplication>
#include <QCommandLineParser>
#include <QPixmap>
#include <QToolButton>

#include <cstdio>

#include "frambit_version.h"
#include "online/online_services.h"
#include "window/interface_language.h"
#include "window/main_window.h"
#include "window/program_files.h"
#include "window/qt_desktop.h"
#include "window/shell_list.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QApplication::setApplicationVersion(QString::fromUtf8(frambit::kVersionTag));
  // Ties the window to its menu entry (frambit.desktop) and so to its icon.
  QGuiApplication::setDesktopFileName(QStringLiteral("frambit"));
  QApplication::setWindowIcon(frambit::ProgramIcon());
  frambit::InstallInterfaceLanguage();

  QCommandLineParser parser;
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption screenshot(QStringLiteral("screenshot"), QStringLiteral("把打开的窗口保存为 PNG 图片后退出。"),
                                      QStringLiteral("FILE"));
  parser.addOption(screenshot);
  const QCommandLineOption thumbnails(QStringLiteral("thumbnails"),
                                      QStringLiteral("截图时文件列表以缩略图显示这个文件夹。"), QStringLiteral("FOLDER"));
  parser.addOption(thumbnails);
  parser.process(application);

  frambit::QtDesktop desktop;
  frambit::TfrmMain frmMain(desktop);
  // Made after the window, which names the application the support window's
  // messages are captioned with.
  frambit::OnlineServices online(desktop);
  frmMain.SetOnlineCommands(online);
  frmMain.show();
  if (parser.isSet(screenshot)) {
    if (parser.isSet(thumbnails)) {
      frmMain.findChild<frambit::ShellList*>(QStringLiteral("Shelllist"))->ShowFolder(parser.value(thumbnails));
      frmMain.findChild<QToolButton*>(QStringLiteral("ThumbnailBtn"))->click();
    }
    // Lets the file list read its folder before the picture is taken.
    for (int pass = 0; pass < 20; ++pass) QApplication::processEvents(QEventLoop::AllEvents, 50);
    const QString picture = parser.value(screenshot);
    if (frmMain.grab().save(picture, "PNG")) return 0;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(picture));
    return 1;
  }
  return application.exec();
}
