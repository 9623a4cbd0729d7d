// Qt's own texts follow the interface language: a text field's context menu speaks the member's language.

#include "quorvane/i18n/qt_translations.h"
#include "quorvane/i18n/ui_strings.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QtTest>

#include <memory>

using namespace quorvane;

// Switches the interface language through UiStrings and checks which words Qt's own widgets then
// show. The first test compares one Qt text across languages, starting from Italian so that a
// leftover catalogue would show. The second opens real widgets in Romanian and looks for English
// texts taken from the project's JSON catalogue. Both depend on followQtTranslations and on the
// current language, which is shared by the whole process, so cleanup puts it back between tests.
class TstQtTranslations : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this after each test function and each data row, also after a failed one, so a
    // row never leaves its language to the next.
    void cleanup() { UiStrings::setCurrentLanguage(QStringLiteral("es")); }

    void qtTextsFollowTheLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("translated");
        QTest::newRow("es") << "es" << true;
        QTest::newRow("de") << "de" << true;
        QTest::newRow("fr") << "fr" << true;
        QTest::newRow("pl") << "pl" << true;
        // Qt ships no Romanian: the project's own texts stand in for its catalogue.
        QTest::newRow("ro") << "ro" << true;
        // English is Qt's own language: its texts as written, never the language chosen before.
        QTest::newRow("en") << "en" << false;
    }
    void qtTextsFollowTheLanguage()
    {
        QFETCH(QString, language);
        QFETCH(bool, translated);
        // Italian comes first so that there is an earlier catalogue to get rid of. The check on
        // "&Undo" proves that it took effect; without it the "en" row could pass with nothing ever
        // installed.
        UiStrings::setCurrentLanguage(QStringLiteral("it"));
        followQtTranslations();
        QVERIFY(QCoreApplication::translate("QLineEdit", "&Undo") != QStringLiteral("&Undo"));

        // followQtTranslations is not called again here: changing the language alone has to
        // replace Qt's texts.
        UiStrings::setCurrentLanguage(language);
        const QString undo = QCoreApplication::translate("QLineEdit", "&Undo");
        // The Italian text is read from Qt's own translations folder by a translator that is never
        // installed, so it does not depend on the language now in force.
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
        // The caller owns the menu Qt returns, hence the unique_ptr. It is created after the
        // language change, since its texts are translated when it is built.
        std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
        QStringList texts;
        for (QAction *action : menu->actions())
            texts << action->text().section(QLatin1Char('\t'), 0, 0); // without the shortcut
        QVERIFY2(texts.contains(undo), qPrintable(texts.join(QLatin1Char('|'))));
    }

    void romanianMemberMeetsNoEnglish()
    {
        // Every English text of the Qt widgets that the project translates itself.
        QFile file(QStringLiteral(":/assets/qt_translations/qtbase_ro.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The file maps a context to an object of English text and Romanian text. Malformed JSON
        // gives an empty object, which the size check below turns into a failure.
        const QJsonObject contexts = QJsonDocument::fromJson(file.readAll()).object();
        QSet<QString> english;
        for (auto context = contexts.begin(); context != contexts.end(); ++context) {
            const QJsonObject texts = context.value().toObject();
            for (auto text = texts.begin(); text != texts.end(); ++text) {
                // Words that are the same in both languages are left out, as seeing them proves
                // nothing. The mnemonic goes too: "&Undo" is stored as "Undo".
                if (text.value().toString() != text.key())
                    english.insert(QString(text.key()).remove(QLatin1Char('&')).trimmed());
            }
        }
        QVERIFY(english.size() > 50);

        UiStrings::setCurrentLanguage(QStringLiteral("ro"));
        followQtTranslations();
        QStringList found;
        // Shown texts are reduced the same way as the stored ones, so "&Undo\tCtrl+Z" becomes
        // "Undo". Only a whole text counts as a match, not an English word inside a longer one.
        const auto check = [&](const QString &shown, const char *where) {
            const QString bare = shown.section(QLatin1Char('\t'), 0, 0).remove(QLatin1Char('&')).trimmed();
            if (english.contains(bare))
                found << QStringLiteral("%1: %2").arg(QLatin1String(where), bare);
        };

        // The file dialog the program opens to attach or save a file.
        QFileDialog dialog(nullptr, QString(), QDir::tempPath());
        // A native dialog would have no Qt child widgets to search, so Qt's own must be asked for
        // before it is shown.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        check(dialog.windowTitle(), "title");
        for (QLabel *label : dialog.findChildren<QLabel *>())
            check(label->text(), "label");
        for (QAbstractButton *button : dialog.findChildren<QAbstractButton *>()) {
            check(button->text(), "button");
            check(button->toolTip(), "tooltip");
        }
        for (QComboBox *combo : dialog.findChildren<QComboBox *>()) {
            for (int i = 0; i < combo->count(); ++i)
                check(combo->itemText(i), "choice");
        }
        for (QHeaderView *header : dialog.findChildren<QHeaderView *>()) {
            for (int i = 0; i < header->count(); ++i)
                check(header->model()->headerData(i, header->orientation()).toString(), "column");
        }
        for (QAction *action : dialog.findChildren<QAction *>())
            check(action->text(), "action");
        QVERIFY(!dialog.findChildren<QLabel *>().isEmpty());

        // The menus of a text field and of a text box, and a standard button.
        QLineEdit field(QStringLiteral("text"));
        std::unique_ptr<QMenu> fieldMenu(field.createStandardContextMenu());
        QPlainTextEdit box(QStringLiteral("text"));
        std::unique_ptr<QMenu> boxMenu(box.createStandardContextMenu());
        for (QMenu *menu : { fieldMenu.get(), boxMenu.get() }) {
            QVERIFY(!menu->actions().isEmpty());
            for (QAction *action : menu->actions())
                check(action->text(), "menu");
        }
        QDialogButtonBox buttons(QDialogButtonBox::Cancel | QDialogButtonBox::Save);
        for (QAbstractButton *button : buttons.buttons())
            check(button->text(), "standard button");
        // Matches are gathered and reported together, so one run names all the English texts
        // found.
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QStringLiteral(" | "))));
    }
};

QTEST_MAIN(TstQtTranslations)
#include "tst_qt_translations.moc"
