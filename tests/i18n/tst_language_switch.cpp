// The interface language changed while a screen is shown, with an error on it: afterwards no text of the screen
// (labels, buttons, tooltips, dialog titles, error lines) is still in the old language. One row per main screen.

#include "auth/auth_test_support.h"
#include "shell/shell_fixture.h"

#include "quorvane/auth/account_security_page.h"
#include "quorvane/auth/contractor_invitations_page.h"
#include "quorvane/auth/login_page.h"
#include "quorvane/i18n/translation_table.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/media/local_library_page.h"
#include "quorvane/shell/shell_menu_quick_start.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QtTest>

#include <algorithm>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// Puts a screen up in one language with a message on it, switches the interface language while it
// is shown, and then searches the visible texts for remains of the old language. The translation
// table supplies what counts as old: texts the new language does not use, compared whole or as
// patterns when they have placeholders. Both tests follow the same order: set the language, build
// the screen, wait for its message, switch, wait again, and only then collect the leftovers. The
// fake backend returns this one message for its failures, so the expected error text can be
// computed from it in either language.
const QString backendMessage = QStringLiteral("La contraseña actual no es correcta.");

// The texts of the old language that the new one writes differently, whole and with placeholders.
struct OldLanguage
{
    // The three lists are read in parallel: index i is the same table row in each of them.
    OldLanguage(const QString &from, const QString &to)
    {
        const QStringList &keys = TranslationTable::keys();
        const QStringList &oldTexts = TranslationTable::list(from);
        const QStringList &newTexts = TranslationTable::list(to);
        const QSet<QString> current(newTexts.cbegin(), newTexts.cend());
        static const QRegularExpression placeholder(QStringLiteral("\\{[0-9]+\\}"));
        for (int i = 0; i < keys.size(); ++i) {
            const QString &old = oldTexts[i];
            // A text that the new language uses for any row is skipped too, not just one unchanged
            // in its own row; otherwise a correct new text would be reported as a leftover.
            if (old == newTexts[i] || current.contains(old))
                continue;
            if (!old.contains(placeholder)) {
                whole.insert(old);
            } else {
                QString literal = old;
                literal.remove(placeholder);
                // Patterns with little fixed text would match unrelated texts. "{0} km" keeps only
                // "km", 2 characters, and is left out; "{0} archivos" keeps 8 and is used.
                if (literal.trimmed().size() >= 6)
                    filled << UiStrings::pattern(old);
            }
        }
    }
    // Whole texts need an exact match, found by a hash lookup; the patterns are tried only when
    // that fails.
    bool contains(const QString &text) const
    {
        if (whole.contains(text))
            return true;
        return std::any_of(filled.cbegin(), filled.cend(),
            [&text](const QRegularExpression &pattern) { return pattern.match(text).hasMatch(); });
    }
    QSet<QString> whole;
    QList<QRegularExpression> filled;
};

// Every text a member can see or hover in the window: visible labels, buttons and their tooltips, placeholders.
QStringList textsOn(QWidget *window)
{
    QStringList texts;
    for (QLabel *label : window->findChildren<QLabel *>()) {
        // isVisibleTo asks whether the widget would show if the window did, so the result does not
        // depend on the window itself being on screen, while widgets under a hidden parent are
        // left out.
        if (label->isVisibleTo(window))
            texts << label->text() << label->toolTip();
    }
    for (QAbstractButton *button : window->findChildren<QAbstractButton *>()) {
        if (button->isVisibleTo(window))
            texts << button->text() << button->toolTip();
    }
    for (QLineEdit *edit : window->findChildren<QLineEdit *>()) {
        if (edit->isVisibleTo(window))
            texts << edit->placeholderText();
    }
    // Widgets without a text or tooltip add empty strings. Dropping them also means that looking
    // for an empty text always fails.
    texts.removeAll(QString());
    return texts;
}

// The texts (or their parts between " · " and line breaks) still in the old language.
QStringList leftovers(QWidget *window, const OldLanguage &old)
{
    QStringList found;
    static const QRegularExpression separators(QStringLiteral(" · |\\n"));
    for (const QString &text : textsOn(window)) {
        // The whole text comes first, because an old text may itself contain a separator and would
        // not be recognised once split.
        if (old.contains(text)) {
            found << text;
            continue;
        }
        for (const QString &part : text.split(separators, Qt::SkipEmptyParts)) {
            // The full text is recorded rather than the part, so the failure message shows where
            // it was seen. "A · B" with both parts old is added twice, hence the removal of
            // duplicates below.
            if (old.contains(part.trimmed()))
                found << text;
        }
    }
    found.removeDuplicates();
    return found;
}

// Needs a widget text, tooltip or placeholder equal to `text` as a whole; a longer label that
// merely contains it does not count.
bool visibleText(QWidget *window, const QString &text)
{
    return textsOn(window).contains(text);
}

} // namespace

class TstLanguageSwitch : public QObject
{
    Q_OBJECT

private slots:
    // The current language outlives a single row, so each row starts from "es" whatever the one
    // before it selected; cleanup resets it even after a failed check.
    void init() { UiStrings::setCurrentLanguage(QStringLiteral("es")); }
    void cleanup() { UiStrings::setCurrentLanguage(QStringLiteral("es")); }

    void screenFollowsTheSwitch_data();
    void screenFollowsTheSwitch();
    void shellSectionsFollowTheSwitch_data();
    void shellSectionsFollowTheSwitch();
};

// Six screens in two language pairs give 12 rows. The screen names are compared as strings in the
// test body; a name that matches no branch there leaves the expected text empty, and the row fails
// at the first visibility check.
void TstLanguageSwitch::screenFollowsTheSwitch_data()
{
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    for (const char *screen : { "sign-in, backend error", "sign-in, field error", "account security",
             "offline files", "contractor invitation", "first-use guide" }) {
        QTest::addRow("%s, es to de", screen) << screen << "es"
                                             << "de";
        QTest::addRow("%s, ro to en", screen) << screen << "ro"
                                             << "en";
    }
}

void TstLanguageSwitch::screenFollowsTheSwitch()
{
    QFETCH(QString, screen);
    QFETCH(QString, from);
    QFETCH(QString, to);
    // Set before the page is built, so that its first texts are in the old language.
    UiStrings::setCurrentLanguage(from);
    ScreenFixture s;
    s.api.signIn(tokenExpiringIn(3600, QStringLiteral("12")));
    QWidget *window = s.window.get();
    // The screen, with an error (or its message) on it in the old language.
    QString error;
    if (screen.startsWith(QLatin1String("sign-in"))) {
        auto *page = new LoginPage(s.api.api.get(), {}, {}, false);
        s.show(page);
        if (screen.endsWith(QLatin1String("backend error"))) {
            // The answer is registered before submit(), which needs it to produce the error.
            s.api.backend.on(
                "POST", "/auth/login", [](const FakeRequest &) { return detailError(401, backendMessage); });
            page->edit(LoginPage::Field::CompanyCode)->setText(QStringLiteral("DEMO1"));
            page->edit(LoginPage::Field::Username)->setText(QStringLiteral("ana"));
            page->edit(LoginPage::Field::Password)->setText(QStringLiteral("Secreta123"));
            page->submit();
            error = UiStrings::serverError(backendMessage);
        } else {
            // Registration with its fields empty: a local message at the first field.
            page->setRegistrationMode(true);
            page->submit();
            QTRY_VERIFY(page->problem && page->problem->field);
            error = page->problem->message;
        }
    } else if (screen == QLatin1String("account security")) {
        s.api.backend.on("GET", "/auth/recovery/status",
            [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject { { "remaining", 1 } }); });
        s.api.backend.on("GET", "/auth/email/status",
            [](const FakeRequest &) { return detailError(500, backendMessage); });
        s.api.backend.on(
            "POST", "/auth/recovery/setup", [](const FakeRequest &) { return detailError(400, backendMessage); });
        auto *page = new AccountSecurityPage(s.api.api.get());
        s.show(page);
        // Two errors are wanted here, one in the email panel and one on the page. They carry the
        // same message, so the visibility check below could be met by either alone; the separate
        // waits make sure both are present before the switch.
        QTRY_VERIFY(page->emailPanel()->error);
        page->save();
        QTRY_VERIFY(!page->busy && page->error);
        error = UiStrings::serverError(backendMessage);
    } else if (screen == QLatin1String("offline files")) {
        auto *page = new LocalLibraryPage(s.api.api.get());
        s.show(page);
        // This screen has no failing request; the notice of an empty library serves as the message
        // to follow.
        error = quorvane::tr("No hay archivos guardados en este dispositivo.");
    } else if (screen == QLatin1String("contractor invitation")) {
        s.api.backend.on("POST", "/contractors/invitations",
            [](const FakeRequest &) { return detailError(400, backendMessage); });
        auto *page = new InviteContractorPage(s.api.api.get());
        s.show(page);
        page->findChild<QLineEdit *>()->setText(QStringLiteral("ana@example.com"));
        page->send();
        error = UiStrings::serverError(backendMessage);
    } else if (screen == QLatin1String("first-use guide")) {
        auto *page = new QWidget;
        s.show(page);
        showQuickStartGuide(page, QStringLiteral("DEMO1"), QString(), {}, QString());
        error = quorvane::tr("Abre Conductores");
    }
    // Proves that the message was on screen in the old language; without it, a screen that never
    // showed the message could still seem to follow the switch.
    QTRY_VERIFY2(
        visibleText(window, error), qPrintable(error + QStringLiteral(" not in: ") + textsOn(window).join(u'|')));

    UiStrings::setCurrentLanguage(to);
    // The error is still there, in the new language, and nothing is left in the old one.
    QTRY_VERIFY2(visibleText(window, UiStrings::owned(error)),
        qPrintable(UiStrings::owned(error) + QStringLiteral(" not in: ") + textsOn(window).join(u'|')));
    // Looked at once, without retrying, so the wait above must come first to give the screen time
    // to change.
    const QStringList left = leftovers(window, OldLanguage(from, to));
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QStringLiteral(" | "))));
}

void TstLanguageSwitch::shellSectionsFollowTheSwitch_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("section");
    const QStringList sections { ShellSection::home, ShellSection::profile, ShellSection::journeys,
        ShellSection::members, ShellSection::offers, ShellSection::notifications, ShellSection::chat };
    // Four roles by seven sections give 28 rows.
    for (const char *role : { "owner", "dispatcher", "driver", "contractor" }) {
        for (const QString &section : sections)
            QTest::addRow("%s, %s", role, qPrintable(section)) << role << section;
    }
}

void TstLanguageSwitch::shellSectionsFollowTheSwitch()
{
    QFETCH(QString, role);
    QFETCH(QString, section);
    ShellFixture fx;
    // Only trips and members are made to fail here, so whether a section shows the error depends
    // on what it loads.
    fx.f.backend.on("GET", "/trips", [](const FakeRequest &) { return detailError(500, backendMessage); });
    fx.f.backend.on("GET", "/members", [](const FakeRequest &) { return detailError(500, backendMessage); });
    AuthenticatedShell *shell = fx.open(member(role));
    shell->goSection(section);
    // The first load has to end before the texts are examined, or errorShown could be read too
    // early.
    QTRY_VERIFY(!shell->refreshing());
    QWidget *window = fx.navigator->host();
    const QString before = UiStrings::serverError(backendMessage);
    // Remembered before the switch, since it decides what to wait for afterwards: the translated
    // error, or just the end of a reload.
    const bool errorShown = visibleText(window, before);

    UiStrings::setCurrentLanguage(QStringLiteral("de"));
    // A section that reloads in the new language shows the error again once its request has failed.
    if (errorShown) {
        // Computed after the switch, because serverError answers in the language current at the
        // time of the call.
        const QString after = UiStrings::serverError(backendMessage);
        QTRY_VERIFY2(visibleText(window, after),
            qPrintable(after + QStringLiteral(" not in: ") + textsOn(window).join(u'|')));
    } else {
        QTRY_VERIFY(!shell->refreshing());
    }
    const QStringList left = leftovers(window, OldLanguage(QStringLiteral("es"), QStringLiteral("de")));
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QStringLiteral(" | "))));
}

// Widgets need a full QApplication, which this macro creates before running the tests.
QTEST_MAIN(TstLanguageSwitch)
#include "tst_language_switch.moc"
