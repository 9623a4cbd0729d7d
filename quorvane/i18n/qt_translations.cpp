/*
 * Keeps one translator for Qt's own texts installed in the application and swaps it when the
 * interface language changes. followQtTranslations() subscribes once to the language signal and
 * calls apply(), which tries Qt's catalogue first and then the JSON table of OwnQtTranslator. The
 * shared state() records the installed translator and its language.
 */
#include "quorvane/i18n/qt_translations.h"

#include "quorvane/i18n/ui_strings.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

namespace quorvane {

namespace {

// Qt's texts in a language Qt ships no catalogue for, from the project's own table
// (assets/qt_translations/qtbase_<language>.json: context -> source text -> translation), answered as Qt's own
// catalogue would answer them.
class OwnQtTranslator : public QTranslator
{
public:
    using QTranslator::QTranslator;

    bool loadTable(const QString &language)
    {
        QFile file(QStringLiteral(":/assets/qt_translations/qtbase_%1.json").arg(language));
        if (!file.open(QIODevice::ReadOnly))
            return false;
        // Broken JSON parses to an empty object, so it ends as an empty table and a false result,
        // as a missing file does.
        const QJsonObject contexts = QJsonDocument::fromJson(file.readAll()).object();
        for (auto context = contexts.begin(); context != contexts.end(); ++context) {
            const QJsonObject texts = context.value().toObject();
            for (auto text = texts.begin(); text != texts.end(); ++text)
                m_texts.insert(context.key() + QChar(0) + text.key(), text.value().toString());
        }
        m_language = language;
        return !m_texts.isEmpty();
    }

    QString translate(const char *context, const char *sourceText, const char * = nullptr, int n = -1) const override
    {
        // The null character between context and source text cannot occur inside either C string,
        // so two different pairs never share a key. An unknown pair gives a null string, which
        // tells Qt to ask its next translator.
        QString text = m_texts.value(QString::fromUtf8(context) + QChar(0) + QString::fromUtf8(sourceText));
        // A count only replaces "%n"; the table holds one text per source, with no choice of
        // plural form.
        if (n >= 0)
            text.replace(QStringLiteral("%n"), QString::number(n));
        return text;
    }

    // The base class looks at its loaded catalogue data, which is absent here, and would report
    // this translator as empty.
    bool isEmpty() const override { return m_texts.isEmpty(); }
    QString language() const { return m_language; }

private:
    QHash<QString, QString> m_texts;
    QString m_language;
};

struct QtTranslationState
{
    // The application object owns the translator and may delete it before this static state goes;
    // the guarded pointer then becomes null instead of dangling.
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
    // The pointer is tested too, since the language can still be set after the translator has been
    // deleted.
    if (s.translator && s.language == language)
        return;
    if (s.translator) {
        QCoreApplication::removeTranslator(s.translator);
        delete s.translator;
    }
    // Cleared before loading, so that when both sources fail installedQtTranslationLanguage()
    // reports none and a later call for the same language tries again.
    s.language.clear();
    QTranslator *translator = new QTranslator(QCoreApplication::instance());
    // "qt_<language>" gathers the translations of every Qt module that has one; a language Qt has none for
    // (Romanian) takes the project's own.
    if (!translator->load(QLocale(language), QStringLiteral("qt"), QStringLiteral("_"),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        auto *own = new OwnQtTranslator(QCoreApplication::instance());
        if (!own->loadTable(language)) {
            delete own;
            return;
        }
        translator = own;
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
        // The application object must exist before the first call: it is the context of the
        // connection, and this flag prevents a second attempt to connect.
        s.following = true;
        // The slot reads currentLanguage instead of a signal argument, so that variable must
        // already hold the new language when the signal is delivered.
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
