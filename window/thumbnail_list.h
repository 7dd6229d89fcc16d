#pragma once

#include <QHash>
#include <QIcon>
#include <QIdentityProxyModel>
#include <QListView>

#include "window/report_pictures.h"

namespace frambit {

class ShellList;

// The file list's model with the report's pictures as the icons of the
// recovered files; other entries keep their usual icons.
class ReportPictureModel : public QIdentityProxyModel {
  Q_OBJECT

 public:
  using QIdentityProxyModel::QIdentityProxyModel;
  // Takes the pictures of the folder's newest report of ours.
  void ShowReportOf(const QString& folder);
  QVariant data(const QModelIndex& index, int role) const override;
  const FolderReport& Report() const { return report_; }

 private:
  FolderReport report_;
  mutable QHash<QString, QIcon> icons_;
};

// The thumbnail view of the file list: the same folder as Shelllist, as a
// grid of pictures. It shares the list's commands: a double-click opens
// like a double-click in the list, Backspace goes up one folder.
class ThumbnailList : public QListView {
  Q_OBJECT

 public:
  ThumbnailList(ShellList& list, QWidget* parent = nullptr);
  // Follows the list's folder and rereads that folder's report.
  void Reload();
  const ReportPictureModel& Pictures() const { return *pictures_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  ShellList& list_;
  ReportPictureModel* pictures_;
};

}  // namespace frambit
