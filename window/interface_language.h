#pragma once

#include <QLocale>

namespace frambit {

// The language the window speaks: Simplified Chinese, whatever the
// system's locale.
QLocale InterfaceLocale();

// Makes the interface's locale the application's default, so the file list
// sorts and compares as a Chinese file manager does (numbered names in
// natural order: 2.AVI before 10.AVI), and loads Qt's own Chinese texts, so
// the file list's column headers and the buttons of the standard dialogs
// and message boxes speak Chinese too. Call once, after the application is
// made and before any window. False when Qt's translations are not
// installed (qt6-translations-l10n): those texts then stay English.
bool InstallInterfaceLanguage();

}  // namespace frambit
