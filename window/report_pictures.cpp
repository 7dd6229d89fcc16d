/*
 * Reads a folder's newest Frambit report: files named report.json or report-*.json, tried newest
 * first, skipping symlinks, unreadable files and other generators' reports. The first one accepted
 * supplies its matching .html page, if that exists, and for each listed file the path of its first
 * picture, joined to the folder.
 */
#include "window/report_pictures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace frambit {

FolderReport ReadFolderReport(const QString& folder) {
  const QDir dir(folder);
  // report.json, report-2.json, ...: the one written last counts.
  const QFileInfoList candidates =
      dir.entryInfoList({QStringLiteral("report.json"), QStringLiteral("report-*.json")}, QDir::Files, QDir::Time);
  for (const QFileInfo& data : candidates) {
    if (data.isSymLink()) continue;
    QFile file(data.filePath());
    if (!file.open(QIODevice::ReadOnly)) continue;
    // Invalid JSON or a non-object gives an empty object, whose generator is empty, so that file
    // is skipped.
    const QJsonObject report = QJsonDocument::fromJson(file.readAll()).object();
    if (report.value(QStringLiteral("generator")).toString() != QStringLiteral("Frambit")) continue;
    FolderReport found;
    // completeBaseName drops only the last suffix, so report-2.json pairs with report-2.html.
    const QString page = dir.filePath(data.completeBaseName() + QStringLiteral(".html"));
    if (QFileInfo(page).isFile()) found.page = page;
    for (const QJsonValue& entry : report.value(QStringLiteral("files")).toArray()) {
      const QJsonObject reported = entry.toObject();
      const QJsonArray pictures = reported.value(QStringLiteral("pictures")).toArray();
      // Files without pictures get no entry and so keep their usual icon.
      if (pictures.isEmpty()) continue;
      const QString picture = pictures.first().toObject().value(QStringLiteral("path")).toString();
      // A repeated name overwrites the earlier entry; filePath leaves an absolute picture path
      // unchanged.
      found.pictures.insert(reported.value(QStringLiteral("name")).toString(), dir.filePath(picture));
    }
    return found;
  }
  // When no report is accepted, the page is empty and there are no pictures.
  return {};
}

}  // namespace frambit
