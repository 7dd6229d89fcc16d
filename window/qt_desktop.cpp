/*
 * Implements the Desktop interface with Qt's static file dialogs, message boxes and
 * QDesktopServices. The choosers turn a cancelled dialog's empty result into an empty optional or
 * an empty vector. The question boxes map the clicked button back to a plain answer.
 */
#include "window/qt_desktop.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include "window/window_texts.h"

namespace frambit {

std::optional<QString> QtDesktop::ChooseFolder(QWidget* owner, const QString& title) {
  // The tree starts at the file-system root, where every folder a user may
  // pick lies below. QFileDialog returns "/" for the root and no trailing
  // slash for any other folder.
  const QString chosen = QFileDialog::getExistingDirectory(owner, title, QDir::rootPath(), QFileDialog::ShowDirsOnly);
  // A cancelled dialog returns an empty string, which is reported here as no choice.
  if (chosen.isEmpty()) return std::nullopt;
  return chosen;
}

std::optional<QString> QtDesktop::ChooseFile(QWidget* owner, const QString& startPath) {
  const QString chosen = QFileDialog::getOpenFileName(owner, QString(), startPath);
  if (chosen.isEmpty()) return std::nullopt;
  return chosen;
}

std::vector<QString> QtDesktop::ChooseFiles(QWidget* owner, const QString& startPath) {
  const QStringList chosen = QFileDialog::getOpenFileNames(owner, QString(), startPath);
  // Cancelling gives an empty list, so the vector is empty too; the order is the dialog's.
  return {chosen.begin(), chosen.end()};
}

void QtDesktop::ShowInformation(QWidget* owner, const QString& caption, const QString& text) {
  QMessageBox::information(owner, caption, text, QMessageBox::Ok);
}

bool QtDesktop::AskOkCancel(QWidget* owner, const QString& caption, const QString& text) {
  // Ok is the default button, and any answer other than Ok, including Cancel or Escape, gives
  // false.
  return QMessageBox::question(owner, caption, text, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok) ==
         QMessageBox::Ok;
}

Desktop::OutputChoice QtDesktop::AskOutputChoice(QWidget* owner, const QString& caption, const QString& text) {
  // The box starts with no standard buttons, so only the three added below can be clicked.
  QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::NoButton, owner);
  QPushButton* goOn = box.addButton(QString::fromUtf8(texts::kGoOnButton), QMessageBox::AcceptRole);
  QPushButton* otherFolder = box.addButton(QString::fromUtf8(texts::kOtherFolderButton), QMessageBox::ActionRole);
  QPushButton* stop = box.addButton(QString::fromUtf8(texts::kStopCaption), QMessageBox::RejectRole);
  // Enter picks GoOn and Escape picks Stop.
  box.setDefaultButton(goOn);
  box.setEscapeButton(stop);
  box.exec();
  // Buttons are compared by pointer. Closing the box counts as the escape button, so anything
  // other than GoOn or OtherFolder ends as Stop.
  if (box.clickedButton() == goOn) return OutputChoice::GoOn;
  if (box.clickedButton() == otherFolder) return OutputChoice::OtherFolder;
  return OutputChoice::Stop;
}

// The local path becomes a file URL, so the desktop opens it with the program associated with it;
// whether opening succeeded is not reported.
void QtDesktop::OpenWithAssociation(const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

void QtDesktop::OpenInBrowser(const QUrl& address) { QDesktopServices::openUrl(address); }

}  // namespace frambit
