/*
 * Finds the program's data files by trying the folder beside the executable, then
 * ../share/frambit, then ../share, and builds the program icon from the icon theme's size folders
 * found that way.
 */
#include "window/program_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace frambit {

QString ProgramFilePath(const QString& programFolder, const QString& relativePath) {
  const QString candidates[] = {programFolder + QStringLiteral("/") + relativePath,
                                programFolder + QStringLiteral("/../share/frambit/") + relativePath,
                                programFolder + QStringLiteral("/../share/") + relativePath};
  // The first candidate that exists wins and is returned absolute and cleaned. When none exists,
  // the plain path beside the executable is returned, so callers still get a path for a missing
  // file.
  for (const QString& candidate : candidates)
    if (QFileInfo::exists(candidate)) return QDir::cleanPath(QFileInfo(candidate).absoluteFilePath());
  return candidates[0];
}

QString ProgramFilePath(const QString& relativePath) {
  return ProgramFilePath(QCoreApplication::applicationDirPath(), relativePath);
}

QIcon ProgramIcon() {
  // The pictures of the icon theme's size folders (16x16, 32x32, ...).
  const QDir theme(ProgramFilePath(QStringLiteral("icons/hicolor")));
  QIcon icon;
  // Each size folder that holds the picture adds one file. A theme folder that doesn't exist lists
  // nothing, so the icon stays null.
  for (const QString& size : theme.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    const QString picture = theme.filePath(size + QStringLiteral("/apps/frambit.png"));
    if (QFileInfo::exists(picture)) icon.addFile(picture);
  }
  return icon;
}

}  // namespace frambit
