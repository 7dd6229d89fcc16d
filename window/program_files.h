#pragma once

#include <QIcon>
#include <QString>

namespace frambit {

// A file that comes with the program, by its path under the program's data
// folder ("help/index.html"). In the build tree the data lies beside the
// executable; an installed program (<prefix>/bin) has it in
// <prefix>/share/frambit, and what it shares with the desktop (the icons)
// in <prefix>/share. The first of these that holds the file; the one beside
// the executable when none does.
QString ProgramFilePath(const QString& relativePath);
// The same, for a program in programFolder.
QString ProgramFilePath(const QString& programFolder, const QString& relativePath);

// The program's icon in every size it comes in; the window and the tray
// show it.
QIcon ProgramIcon();

}  // namespace frambit
