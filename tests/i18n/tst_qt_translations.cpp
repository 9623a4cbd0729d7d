// Qt's own texts follow the interface language: a text field's context menu speaks the member's language.

#include "quorvane/i18n/qt_translations.h"
#include "quorvane/i18n/ui_strings.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QtTest>

#include <memory>

using namespace quorvane;

class TstQtTranslations : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { UiStrings::setCurrentLanguage(QStringLiteral("es")); }

    void qtTextsFollowTheLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("translated");
        QTest::newRow("es") << "es" << true;
        QTest::newRow("de") << "de" << true;
        QTest::newRow("fr") << "fr" << true;
        QTest::newRow("pl") << "pl" << true;
        // Qt has no Romanian: its English texts, never the language chosen before.
        QTest::newRow("ro") << "ro" << false;
        QTest::newRow("en") << "en" << false;
    }
    void qtTextsFollowTheLanguage()
    {
        QFETCH(QString, language);
        QFETCH(bool, translated);
        UiStrings::setCurrentLanguage(QStringLiteral("it"));
        followQtTranslations();
        QVERIFY(QCoreApplication::translate("QLineEdit", "&Undo") != QStringLiteral("&Undo"));

        UiStrings::setCurrentLanguage(language);
        const QString undo = QCoreApplication::translate("QLineEdit", "&Undo");
        const QString italian = [] {
            QTranslator italian;
            return italian.load(QLocale(QStringLiteral("it")), QStringLiteral("qt"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath))
                ? italian.translate("QLineEdit", "&Undo")
                : QString();
        }();
        QVERIFY(undo != italian);
        QCOMPARE(undo != QStringLiteral("&Undo"), translated);

        // What a member sees: the context menu of a text field.
        QLineEdit field(QStringLiteral("texto"));
        std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
        QStringList texts;
        for (QAction *action : menu->actions())
            texts << action->text().section(QLatin1Char('\t'), 0, 0); // without the shortcut
        QVERIFY2(texts.contains(undo), qPrintable(texts.join(QLatin1Char('|'))));
    }
};

QTEST_MAIN(TstQtTranslations)
#include "tst_qt_translations.moc"
