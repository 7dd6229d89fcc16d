// frambit-screenshot FILE.png [FOLDER]: renders the main window as it opens
// into a PNG, so the layout can be looked at without a display
// (QT_QPA_PLATFORM=offscreen). With a FOLDER, the file list shows that
// folder as thumbnails, as after a recovery into it.

#include <QApplication>
#include <QPixmap>
#include <QToolButton>

#include <cstdio>

#include "window/main_window.h"
#include "window/qt_desktop.h"
#include "window/shell_list.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: frambit-screenshot FILE.png [FOLDER]\n");
    return 2;
  }
  frambit::QtDesktop desktop;
  frambit::TfrmMain frmMain(desktop);
  frmMain.show();
  if (argc == 3) {
    frmMain.findChild<frambit::ShellList*>("Shelllist")->ShowFolder(QString::fromLocal8Bit(argv[2]));
    frmMain.findChild<QToolButton*>("ThumbnailBtn")->click();
  }
  // Lets the file list read its folder before the picture is taken.
  for (int pass = 0; pass < 20; ++pass) QApplication::processEvents(QEventLoop::AllEvents, 50);
  if (!frmMain.grab().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
