#pragma once

#include <QHash>
#include <QString>

namespace frambit {

// The newest report of this program in a folder: its page and the first
// picture of every file it lists, by file name, as absolute paths. Empty
// when the folder holds no report of ours (a report of another program is
// never taken).
struct FolderReport {
  QString page;
  QHash<QString, QString> pictures;
};

FolderReport ReadFolderReport(const QString& folder);

}  // namespace frambit
