/*
 * Shows the file list's folder as an icon grid whose icons come from the folder's report.
 * ReportPictureModel wraps the ShellList model and replaces the column-0 decoration with the
 * report picture named by the entry's display text, loading each picture once into a cache.
 * ThumbnailList follows FolderChanged, rereads the report and resets its root, and passes
 * double-clicks and Backspace to the list.
 */
#include "window/thumbnail_list.h"

#include <QFileSystemModel>
#include <QKeyEvent>
#include <QPixmap>

#include "window/shell_list.h"

namespace frambit {
namespace {

constexpr QSize kPictureSize(160, 120);

}  // namespace

void ReportPictureModel::ShowReportOf(const QString& folder) {
  // The reset makes views drop icons they already fetched, and the cache is cleared so the new
  // report's pictures get loaded.
  beginResetModel();
  report_ = ReadFolderReport(folder);
  icons_.clear();
  endResetModel();
}

QVariant ReportPictureModel::data(const QModelIndex& index, int role) const {
  if (role == Qt::DecorationRole && index.column() == 0 && !report_.pictures.isEmpty()) {
    const QString name = QIdentityProxyModel::data(index, Qt::DisplayRole).toString();
    const auto picture = report_.pictures.constFind(name);
    if (picture != report_.pictures.constEnd()) {
      auto icon = icons_.find(name);
      // A missing or unreadable picture caches a null icon, so it is not loaded again and the
      // entry falls back to the source icon.
      if (icon == icons_.end()) icon = icons_.insert(name, QIcon(QPixmap(*picture)));
      if (!icon->isNull()) return *icon;
    }
  }
  return QIdentityProxyModel::data(index, role);
}

ThumbnailList::ThumbnailList(ShellList& list, QWidget* parent)
    : QListView(parent), list_(list), pictures_(new ReportPictureModel(this)) {
  pictures_->setSourceModel(&list.Model());
  setModel(pictures_);
  setViewMode(QListView::IconMode);
  setIconSize(kPictureSize);
  // Each cell is 184x160, which leaves room for the wrapped name under the picture.
  setGridSize(kPictureSize + QSize(24, 40));
  setResizeMode(QListView::Adjust);
  setMovement(QListView::Static);
  setWordWrap(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  connect(this, &QAbstractItemView::doubleClicked, this,
          [this](const QModelIndex& index) { list_.OpenItem(pictures_->mapToSource(index)); });
  connect(&list, &ShellList::FolderChanged, this, &ThumbnailList::Reload);
}

void ThumbnailList::Reload() {
  pictures_->ShowReportOf(list_.CurrentFolderPath());
  // The root is set after the reset, which invalidates the previous root, by mapping the list's
  // root through the proxy.
  setRootIndex(pictures_->mapFromSource(list_.rootIndex()));
}

void ThumbnailList::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Backspace) {
    // Backspace is handled here and is not passed on to QListView.
    list_.GoUp(1);
    return;
  }
  QListView::keyPressEvent(event);
}

}  // namespace frambit
