#include "window/interface_language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace frambit {

QLocale InterfaceLocale() { return QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China); }

bool InstallInterfaceLanguage() {
  QLocale::setDefault(InterfaceLocale());
  // Lives as long as the application, which keeps only a pointer to it.
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (!translator->load(InterfaceLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}

}  // namespace frambit
