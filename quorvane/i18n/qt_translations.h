#pragma once

#include <QString>

namespace quorvane {

// Qt's own texts (the context menus of text fields, the standard buttons of file and message dialogs) in the
// interface language: loads Qt's translations for the current language now and again whenever it changes. A
// language Qt has no translation for shows Qt's English texts. Safe to call more than once.
void followQtTranslations();

// The language whose Qt translations are installed; empty when none is.
QString installedQtTranslationLanguage();

} // namespace quorvane
