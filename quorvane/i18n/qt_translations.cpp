#include "quorvane/i18n/qt_translations.h"

#include "quorvane/i18n/ui_strings.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

namespace quorvane {

namespace {

struct QtTranslationState
{
    QPointer<QTranslator> translator;
    QString language;
    bool following = false;
};

QtTranslationState &state()
{
    static QtTranslationState s;
    return s;
}

void apply(const QString &language)
{
    QtTranslationState &s = state();
    if (s.translator && s.language == language)
        return;
    if (s.translator) {
        QCoreApplication::removeTranslator(s.translator);
        delete s.translator;
    }
    s.language.clear();
    auto *translator = new QTranslator(QCoreApplication::instance());
    // "qt_<language>" gathers the translations of every Qt module that has one.
    if (!translator->load(QLocale(language), QStringLiteral("qt"), QStringLiteral("_"),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return;
    }
    QCoreApplication::installTranslator(translator);
    s.translator = translator;
    s.language = language;
}

} // namespace

void followQtTranslations()
{
    QtTranslationState &s = state();
    if (!s.following) {
        s.following = true;
        QObject::connect(&UiLanguage::instance(), &UiLanguage::languageChanged, QCoreApplication::instance(),
            []() { apply(UiStrings::currentLanguage); });
    }
    apply(UiStrings::currentLanguage);
}

QString installedQtTranslationLanguage()
{
    return state().language;
}

} // namespace quorvane
