// The shell's own menu and what it opens, against the in-process fake backend: the entries per role, sign-out from
// the menu and from the settings page, the own photo, the language sheet, settings, the personal summary, the legal
// documents and the first-use guide.

#include "shell/shell_fixture.h"

#include "platform/dialogs.h"
#include "platform/file_dialogs.h"
#include "platform/navigator.h"
#include "platform/overlay.h"
#include "platform/secure_storage.h"
#include "platform/transient_message.h"
#include "quorvane/shell/authenticated_shell.h"
#include "quorvane/staff/profile_settings_page.h"
#include "quorvane/media/member_avatar.h"
#include "quorvane/shell/shell_menu_quick_start.h"
#include "quorvane/i18n/quorvane_i18n.h"
#include "quorvane/i18n/ui_strings.h"

#include <QAction>
#include <QAtomicInt>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// The id and the code appear again as text in the tests: "5" is the company part of the guide's
// progress key, and "SUR" ends the name of the stored user name and is the guide's companyCode.
const QJsonObject company { { "id", 5 }, { "code", "SUR" }, { "name", "Transportes Sur" } };

// Opens the shell like ShellFixture::open, recording the languages the shell hands to the root (which applies them).
// The first-use guide, which a traffic member gets after the first frame, is marked done first unless `guideDue`.
AuthenticatedShell *openShell(
    ShellFixture &fx, const QJsonObject &membership, QStringList *languages = nullptr, bool guideDue = false)
{
    // Written before the shell exists, because the shell offers the guide by itself after its
    // first frame. Marked too late, an overlay would lie over the tests that open the shell as
    // owner or dispatcher.
    if (!guideDue)
        run(QuickStartProgress::complete(QStringLiteral("5"), membership.value("id").toString()));
    // The logout callback refers to the fixture and the language callback holds the caller's list
    // pointer, so both have to outlive the shell. Logouts are just counted: no sign-in screen
    // takes the shell's place here.
    fx.shell = new AuthenticatedShell(
        fx.f.api.get(), membership, company, [&fx]() { ++fx.logouts; },
        [languages](const QString &code) {
            if (languages)
                languages->append(code);
            // Does the root's part of a language change. Without it the shell would report the new
            // code while the interface stayed in the old language.
            UiStrings::setCurrentLanguage(code);
        },
        manualTimings);
    // The size is fixed before the host is shown, as the language sheet's height is later checked
    // against half of it.
    fx.navigator->host()->resize(1000, 700);
    fx.navigator->setRoot(fx.shell);
    fx.navigator->host()->show();
    // On failure QTRY_VERIFY returns without a value, which does not compile in a function
    // returning a pointer; the lambda gives it a void function to leave. Waiting for the start's
    // refresh and offers lets a test count requests from a quiet state.
    [&] { QTRY_VERIFY(fx.shell->started() && !fx.shell->refreshing() && !fx.shell->loadingOffers()); }();
    return fx.shell;
}

// Empty when no message is up, so the tests can use it both to compare a text and to check that
// nothing was said.
QString messageShown(ShellFixture &fx)
{
    TransientMessage *message = TransientMessage::current(fx.navigator->host());
    return message ? message->text() : QString();
}

QString currentPageName(ShellFixture &fx)
{
    QWidget *page = fx.navigator->currentPage();
    return page ? page->objectName() : QString();
}

// Walks the whole log and keeps the latest match, so a repeated request hides the earlier one.
// Without a match it returns a default request, which is why the tests also count the requests
// where that matters.
FakeRequest lastRequest(ShellFixture &fx, const QString &method, const QString &path)
{
    FakeRequest found;
    for (const FakeRequest &r : fx.f.backend.requests())
        if (r.method == method && r.path == path)
            found = r;
    return found;
}

// Null until the button exists, so it can be polled. It does not look at visibility; a caller that
// may meet a button of a closing overlay checks that itself.
QPushButton *buttonNamed(ShellFixture &fx, const QString &name)
{
    return fx.navigator->host()->findChild<QPushButton *>(name);
}

} // namespace

// Tests open the shell through openShell(), run one menu entry or the operation behind it, and
// check the page or sheet, the logged requests, the message and ownProfile(). The last stays empty
// until the member's own data has changed, so an empty value shows that a cancelled or failed
// action left no trace.
class TestShellMenu : public QObject
{
    Q_OBJECT

private slots:
    // Runs after each data row, also after a failed one. The scripted file dialog answers capture
    // locals of the test by reference, so they must be dropped once the test has returned, and the
    // language goes back to the Spanish that the other tests compare with.
    void cleanup()
    {
        UiStrings::setCurrentLanguage(QStringLiteral("es"));
        FileDialogs::clearTestAnswers();
    }

    // ---- The menu ----------------------------------------------------------------------------------------------

    void menuEntriesFollowTheRole_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("summary");
        QTest::newRow("driver") << "driver" << true;
        QTest::newRow("contractor") << "contractor" << true;
        // A member without a role gets the same entries as a driver, with the personal summary
        // included.
        QTest::newRow("no role") << "" << true;
        QTest::newRow("owner") << "owner" << false;
        QTest::newRow("dispatcher") << "dispatcher" << false;
    }

    void menuEntriesFollowTheRole()
    {
        QFETCH(QString, role);
        QFETCH(bool, summary);
        ShellFixture fx;
        AuthenticatedShell *shell = openShell(fx, member(role));
        // The order matters, as the whole list is compared: the summary comes after the common
        // entries, and the empty string marks the divider before logout.
        QStringList expected { "locations", "offline-files", "settings", "language", "guide", "legal" };
        if (summary)
            expected << "summary";
        expected << ""
                 << "logout";
        QCOMPARE(shell->ownMenuEntries(), expected);

        // The button opens a menu with the same entries, labelled, and a divider before "Cerrar sesión".
        QToolButton *button = shell->ownMenu();
        // Setting a parent hides a widget, so show() has to follow before the button can be
        // clicked. The shell then also owns the button.
        button->setParent(shell);
        button->show();
        QCOMPARE(button->toolTip(), QStringLiteral("Más opciones"));
        button->click();
        QMenu *menu = nullptr;
        QTRY_VERIFY((menu = button->findChild<QMenu *>("ownMenuPopup")));
        QStringList values;
        QStringList labels;
        for (QAction *action : menu->actions()) {
            // Separators are turned into empty strings, which gives the popup's actions the same
            // form as ownMenuEntries() and lets one expected list serve for both.
            values << (action->isSeparator() ? QString() : action->data().toString());
            labels << action->text();
        }
        QCOMPARE(values, expected);
        QCOMPARE(labels.first(), QStringLiteral("Mapa de ubicaciones"));
        QCOMPARE(labels.last(), QStringLiteral("Cerrar sesión"));
        QCOMPARE(labels.contains(QStringLiteral("Resumen personal")), summary);

        // A choice runs its entry: the user guide, for the member's role and signed in.
        for (QAction *action : menu->actions())
            if (action->data().toString() == QLatin1String("guide"))
                action->trigger();
        QTRY_COMPARE(currentPageName(fx), QStringLiteral("userGuidePage"));
        // The guide is filtered by the shell's role; in the "no role" row both sides are empty.
        QCOMPARE(fx.navigator->currentPage()->property("roleFilter").toString(), shell->role());
        QVERIFY(fx.navigator->currentPage()->property("signedIn").toBool());
        fx.navigator->pop();
    }

    void menuOpensPagesAndIgnoresEntriesNotOffered()
    {
        ShellFixture fx;
        AuthenticatedShell *shell = openShell(fx, member("owner"));
        auto task = shell->runOwnMenuEntry(QStringLiteral("locations"));
        QTRY_COMPARE(currentPageName(fx), QStringLiteral("sharedLocationsPage"));
        fx.navigator->pop();
        // The task of a page entry ends when its page is closed, so waiting for it shows that the
        // shell noticed the pop before the next entry is run.
        QTRY_VERIFY(task.isReady());
        auto files = shell->runOwnMenuEntry(QStringLiteral("offline-files"));
        QTRY_COMPARE(currentPageName(fx), QStringLiteral("localLibraryPage"));
        fx.navigator->pop();
        QTRY_VERIFY(files.isReady());
        // The summary is not offered to traffic: asking for it does nothing.
        run(shell->runOwnMenuEntry(QStringLiteral("summary")));
        QCOMPARE(fx.count("GET", "/trips"), 1); // the start's refresh of the day, nothing more
        QVERIFY(!fx.navigator->host()->findChild<QWidget *>("personalSummarySheet"));
    }

    // ---- Sign-out ----------------------------------------------------------------------------------------------

    void signOutForgetsTheUserOnlyFromTheMenu_data()
    {
        QTest::addColumn<bool>("fromMenu");
        QTest::newRow("menu forgets the user name") << true;
        QTest::newRow("settings page keeps it") << false;
    }

    void signOutForgetsTheUserOnlyFromTheMenu()
    {
        QFETCH(bool, fromMenu);
        ShellFixture fx;
        // Sets up a remembered sign-in. The user name is stored per company, under a key that ends
        // in the company code SUR.
        run(fx.f.storage.write(QStringLiteral("quorvane_company_code"), QStringLiteral("SUR")));
        run(fx.f.storage.write(QStringLiteral("quorvane_username_SUR"), QStringLiteral("ana")));
        AuthenticatedShell *shell = openShell(fx, member("driver"));
        // Only the settings branch has a page whose task outlives the sign-out, hence the
        // optional. It is also how the end of the test knows which branch ran.
        std::optional<QCoro::Task<>> settings;
        if (fromMenu) {
            run(shell->runOwnMenuEntry(QStringLiteral("logout")));
        } else {
            fx.f.backend.on("POST", "/auth/change-password",
                [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject { { "status", "ok" } }); });
            settings.emplace(shell->openOwnSettings());
            QTRY_COMPARE(currentPageName(fx), QStringLiteral("profileSettingsPage"));
            // A changed own password signs out.
            auto *page = qobject_cast<ProfileSettingsPage *>(fx.navigator->currentPage());
            // Both copies of the new password have to agree for the form to be sent; the call to
            // password() then submits it.
            page->currentPassword()->setText(QStringLiteral("Vieja1234"));
            page->newPassword()->setText(QStringLiteral("Nueva1234"));
            page->repeatPassword()->setText(QStringLiteral("Nueva1234"));
            page->password();
        }
        QTRY_COMPARE(fx.logouts, 1);
        // The shell stopped everything before the client signed out.
        QVERIFY(shell->disposed());
        QVERIFY(shell->disposeSteps().contains(QStringLiteral("pushService")));
        QCOMPARE(fx.count("POST", "/auth/logout"), 1);
        QVERIFY(!fx.f.stored(QStringLiteral("quorvane_access_token")));
        // From the menu the stored name must be gone, so has_value() is false. After a password
        // change it must still be there, so that the member can sign in again without typing it.
        QCOMPARE(fx.f.stored(QStringLiteral("quorvane_username_SUR")).has_value(), !fromMenu);
        if (settings) {
            // The fixture's logout callback only counts, so the settings page is still on top
            // after the sign-out. Popping it lets the task finish, and the empty profile shows
            // that a password change is not taken for a saved profile.
            fx.navigator->pop();
            QTRY_VERIFY(settings->isReady());
            QVERIFY(!shell->ownProfile());
        }
    }

    // ---- Own photo ---------------------------------------------------------------------------------------------

    void photoIsLoadedAtStartAndFailuresAreSilent()
    {
        ShellFixture fx;
        fx.f.backend.on("GET", "/members/{id}/photo", [](const FakeRequest &r) {
            // The body is built from the id in the path, so "photo-of-12" proves that the shell
            // asked for the signed-in member's photo.
            return FakeResponse::bytes(200, "image/jpeg", "photo-of-" + r.pathParam("id").toUtf8());
        });
        AuthenticatedShell *shell = openShell(fx, member("driver"));
        QTRY_COMPARE(shell->ownPhoto(), QByteArray("photo-of-12"));

        // A member without a photo (404) keeps what is shown, without a message.
        fx.f.backend.on("GET", "/members/{id}/photo", [](const FakeRequest &) {
            return FakeResponse::json(404, QJsonObject { { "detail", "Sin foto" } });
        });
        run(shell->loadPhoto());
        // The bytes from the first load are still held: a failed reload does not clear the photo.
        QCOMPARE(shell->ownPhoto(), QByteArray("photo-of-12"));
        QVERIFY2(messageShown(fx).isEmpty(), qPrintable(messageShown(fx)));
    }

    void headerAvatarSharesTheOwnPhotoDownload()
    {
        ShellFixture fx;
        fx.f.backend.on("GET", "/members/{id}/photo",
            [](const FakeRequest &) { return FakeResponse::bytes(200, "image/jpeg", "photo"); });
        AuthenticatedShell *shell = openShell(fx, member("driver"));
        QTRY_COMPARE(shell->ownPhoto(), QByteArray("photo"));
        // Gives the header avatar time to send a request of its own. The exact count of one below
        // then means that the shell and the avatar share one download.
        QTest::qWait(50);
        QCOMPARE(fx.count("GET", "/members/12/photo"), 1);

        // A new frame's avatar shows the photo the shell holds, without asking again.
        shell->goSection(ShellSection::chat);
        shell->goSection(ShellSection::home);
        shell->goSection(ShellSection::offers);
        QTest::qWait(50);
        QCOMPARE(fx.count("GET", "/members/12/photo"), 1);
    }

    void changingThePhoto()
    {
        ShellFixture fx;
        // Counts the photo reads. fetchAndAddOrdered returns the old value, so the first read
        // answers "photo-1" and the second "photo-2", which tells a fresh download from the bytes
        // already held. The shared pointer keeps the counter alive for the handler.
        auto reads = std::make_shared<QAtomicInt>(0);
        fx.f.backend.on("GET", "/members/{id}/photo", [reads](const FakeRequest &) {
            return FakeResponse::bytes(
                200, "image/png", "photo-" + QByteArray::number(reads->fetchAndAddOrdered(1) + 1));
        });
        fx.f.backend.on("POST", "/me/photo", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonObject { { "photo_version", "v2" } });
        });
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("yo.webp"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("new-photo-bytes");
        // Closing writes the buffered bytes to disk; the shell reads the file by its path later
        // on.
        file.close();
        QStringList offered;
        bool multipleAsked = false;
        // Takes the place of the system's file picker, records what the shell asked for and
        // answers with the prepared file.
        FileDialogs::setTestAnswers({ [&](const QStringList &extensions, bool multiple) {
                                         offered = extensions;
                                         multipleAsked = multiple;
                                         return QStringList { path };
                                     },
            {} });
        AuthenticatedShell *shell = openShell(fx, member("driver"));
        // The start's own download is awaited before the spy is created and the photo is changed,
        // so that "photo-2" can come only from the read after the upload.
        QTRY_COMPARE(shell->ownPhoto(), QByteArray("photo-1"));
        QSignalSpy revisions(&MemberPhotoRevisions::instance(), &MemberPhotoRevisions::changed);

        run(shell->choosePhoto());
        QCOMPARE(offered, QStringList({ "jpg", "jpeg", "png", "webp" }));
        QVERIFY(!multipleAsked);
        QCOMPARE(fx.count("POST", "/me/photo"), 1);
        const FakeRequest upload = lastRequest(fx, "POST", "/me/photo");
        const FakeMultipartPart *part = upload.part(QStringLiteral("file"));
        QVERIFY(part);
        QCOMPARE(part->fileName, QStringLiteral("yo.webp"));
        // The part is sent with the general type although the name ends in .webp: the shell does
        // not derive the type from the file name.
        QCOMPARE(part->contentType, QStringLiteral("application/octet-stream"));
        QCOMPARE(part->data, QByteArray("new-photo-bytes"));
        // The answer lacks has_profile_photo: the profile says it has one, with the answer's version.
        QVERIFY(shell->ownProfile());
        QCOMPARE(shell->ownProfile()->value("has_profile_photo"), QJsonValue(true));
        QCOMPARE(shell->ownProfile()->value("photo_version"), QJsonValue("v2"));
        // The rest of the profile comes from the membership, so the upload adds the two photo
        // fields without losing the name.
        QCOMPARE(shell->ownProfile()->value("full_name"), QJsonValue("Ana Ruiz"));
        // Every avatar of the member is told, and the own photo is read again.
        QCOMPARE(revisions.count(), 1);
        QCOMPARE(revisions.first().first().toString(), QStringLiteral("12"));
        // A revision that is no longer empty is what marks the member's earlier photo as out of
        // date for the avatars.
        QVERIFY(!MemberPhotoRevisions::instance().revision(QStringLiteral("12")).isEmpty());
        // The second read has already ended when choosePhoto() finishes, so no polling is needed.
        QCOMPARE(shell->ownPhoto(), QByteArray("photo-2"));
        QVERIFY(messageShown(fx).isEmpty());
    }

    void photoChangeThatDoesNotHappen_data()
    {
        QTest::addColumn<QString>("pick"); // "cancel", "too big"
        QTest::addColumn<int>("uploadStatus");
        QTest::addColumn<bool>("message");
        QTest::newRow("picker cancelled") << "cancel" << 200 << false;
        QTest::newRow("file over 10 MB") << "too big" << 200 << true;
        QTest::newRow("upload refused") << "ok" << 413 << true;
    }

    void photoChangeThatDoesNotHappen()
    {
        QFETCH(QString, pick);
        QFETCH(int, uploadStatus);
        QFETCH(bool, message);
        ShellFixture fx;
        // The status is captured by value for the handler. In the first two rows it plays no part,
        // because no upload is sent.
        fx.f.backend.on("POST", "/me/photo", [uploadStatus](const FakeRequest &) {
            return FakeResponse::json(uploadStatus, QJsonObject { { "detail", "Foto demasiado grande" } });
        });
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("big.jpg"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 10 MB is taken as 10 × 1024 × 1024 = 10,485,760 bytes, and the big file is one byte over
        // that. The other rows write 10 bytes.
        file.write(QByteArray(pick == QLatin1String("too big") ? 10'485'761 : 10, 'x'));
        file.close();
        FileDialogs::setTestAnswers({ [&](const QStringList &, bool) {
                                         return pick == QLatin1String("cancel") ? QStringList() : QStringList { path };
                                     },
            {} });
        AuthenticatedShell *shell = openShell(fx, member("driver"));
        run(shell->choosePhoto());
        // The size is checked before anything is sent: a cancelled picker and the big file give no
        // request, while the small file gives one, which the backend answers with 413.
        QCOMPARE(fx.count("POST", "/me/photo"), pick == QLatin1String("ok") ? 1 : 0);
        QVERIFY(!shell->ownProfile());
        // Cancelling is the member's own decision and stays silent; the two refusals are
        // explained.
        QCOMPARE(!messageShown(fx).isEmpty(), message);
    }

    // ---- Language ----------------------------------------------------------------------------------------------

    void languageSheetListsTheLanguages()
    {
        ShellFixture fx;
        AuthenticatedShell *shell = openShell(fx, member("contractor"));
        // Switched after the shell is open and without its own language change, so the title and
        // the mark can be right only if the sheet reads the current language when it opens.
        UiStrings::setCurrentLanguage(QStringLiteral("it"));
        auto task = shell->chooseLanguage();
        QWidget *sheet = nullptr;
        QTRY_VERIFY((sheet = fx.navigator->host()->findChild<QWidget *>("languageSheet")));
        QVERIFY(sheet->findChild<QWidget *>("sheetDragHandle"));
        QCOMPARE(sheet->findChild<QLabel *>("sheetTitle")->text(), QuorvaneI18n::get("it", "change_language"));
        // The host is 700 high, so the sheet has to be at least 350.
        QVERIFY(sheet->height() >= fx.navigator->host()->height() / 2);
        QStringList names;
        QStringList checked;
        for (QPushButton *entry : sheet->findChildren<QPushButton *>()) {
            // The current language carries a check mark in its text. It is stripped from a copy,
            // so one list of plain names fits whichever language is in use.
            names << entry->text().remove(QStringLiteral("✓")).trimmed();
            // The mark is checked through the property, which must be set on the Italian entry and
            // on no other.
            if (entry->property("current").toBool())
                checked << entry->property("code").toString();
        }
        QCOMPARE(names,
            QStringList({ "Español", "Română", "English", "Français", "Italiano", "Български", "Deutsch", "Polski" }));
        QCOMPARE(checked, QStringList { "it" });
        // Closed without a choice: nothing is sent.
        closeOverlay(sheet);
        QTRY_VERIFY(task.isReady());
        QCOMPARE(fx.count("PATCH", "/me/language"), 0);
    }

    void choosingALanguage_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("applied");
        QTest::newRow("another language") << "de" << QJsonObject { { "preferred_language", "de" } } << "de";
        // An answer without preferred_language is still a success, and the chosen code is used in
        // its place.
        QTest::newRow("answer without the language") << "ro" << QJsonObject {} << "ro";
        // English is chosen but the backend says French, so French is applied, stored in the
        // profile and used for the message.
        QTest::newRow("the answer's language wins") << "en" << QJsonObject { { "preferred_language", "fr" } } << "fr";
        // Choosing the language already in use is not skipped: the request, the callback and the
        // message are expected here too.
        QTest::newRow("the language in use") << "es" << QJsonObject { { "preferred_language", "es" } } << "es";
    }

    void choosingALanguage()
    {
        QFETCH(QString, chosen);
        QFETCH(QJsonObject, answer);
        QFETCH(QString, applied);
        ShellFixture fx;
        fx.f.backend.on(
            "PATCH", "/me/language", [answer](const FakeRequest &) { return FakeResponse::json(200, answer); });
        QStringList languages;
        AuthenticatedShell *shell = openShell(fx, member("driver"), &languages);
        auto task = shell->chooseLanguage();
        QPushButton *entry = nullptr;
        // Entries are named after their code, for example language-de, which keeps the lookup
        // independent of the language shown.
        QTRY_VERIFY((entry = buttonNamed(fx, QStringLiteral("language-") + chosen)));
        entry->click();
        QTRY_VERIFY(task.isReady());
        QCOMPARE(fx.count("PATCH", "/me/language"), 1);
        // The request names its field "language", while the answer and the profile use
        // "preferred_language".
        QCOMPARE(lastRequest(fx, "PATCH", "/me/language").jsonObject(), QJsonObject({ { "language", chosen } }));
        // The callback receives one code, the one finally applied. It does not get the chosen code
        // first and a correction after it.
        QCOMPARE(languages, QStringList { applied });
        QCOMPARE(shell->ownProfile()->value("preferred_language").toString(), applied);
        QCOMPARE(shell->ownProfile()->value("full_name").toString(), QStringLiteral("Ana Ruiz"));
        // The message is already in the new language, so the language has to be applied before the
        // text is looked up.
        QCOMPARE(messageShown(fx), QuorvaneI18n::get(applied, "language_saved"));
    }

    void failedLanguageChangeKeepsTheLanguage()
    {
        ShellFixture fx;
        fx.f.backend.on("PATCH", "/me/language", [](const FakeRequest &) {
            return FakeResponse::json(400, QJsonObject { { "detail", "Idioma no válido" } });
        });
        QStringList languages;
        AuthenticatedShell *shell = openShell(fx, member("driver"), &languages);
        auto task = shell->chooseLanguage();
        QPushButton *entry = nullptr;
        QTRY_VERIFY((entry = buttonNamed(fx, QStringLiteral("language-pl"))));
        entry->click();
        QTRY_VERIFY(task.isReady());
        // The root is told only after the backend has accepted the change, so a refused one needs
        // no way back.
        QVERIFY(languages.isEmpty());
        QCOMPARE(UiStrings::currentLanguage, QStringLiteral("es"));
        QVERIFY(!shell->ownProfile());
        QCOMPARE(messageShown(fx), UiStrings::serverError(QStringLiteral("Idioma no válido")));
    }

    // ---- Settings ----------------------------------------------------------------------------------------------

    void settingsPage_data()
    {
        QTest::addColumn<QVariant>("result");
        QTest::addColumn<QString>("name");
        // The result carries a new name, which the shell must take over; the invalid result of the
        // other row must leave name and profile as they were.
        QTest::newRow("saved profile") << QVariant(
            QJsonObject { { "id", "12" }, { "role", "driver" }, { "full_name", "Ana María Ruiz" } })
                                       << "Ana María Ruiz";
        QTest::newRow("closed without saving") << QVariant() << "Ana Ruiz";
    }

    void settingsPage()
    {
        QFETCH(QVariant, result);
        QFETCH(QString, name);
        ShellFixture fx;
        AuthenticatedShell *shell = openShell(fx, member("driver"));
        auto task = shell->runOwnMenuEntry(QStringLiteral("settings"));
        QTRY_COMPARE(currentPageName(fx), QStringLiteral("profileSettingsPage"));
        QWidget *page = fx.navigator->currentPage();
        // With no changed own profile yet, the page is given the membership the shell was opened
        // with.
        QCOMPARE(page->property("profile").toJsonObject(), member("driver"));
        QCOMPARE(page->property("ownProfile"), QVariant(true));
        QCOMPARE(page->property("activeShift"), QVariant(false));
        fx.navigator->pop(result);
        QTRY_VERIFY(task.isReady());
        QCOMPARE(shell->name(), name);
        // The shell holds an own profile exactly when the page returned one.
        QCOMPARE(shell->ownProfile().has_value(), result.isValid());
        QCOMPARE(fx.logouts, 0);
    }

    // ---- Personal summary --------------------------------------------------------------------------------------

    void personalSummary_data()
    {
        QTest::addColumn<QJsonArray>("trips");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("no trips") << QJsonArray {}
                                  << QStringList { "Viajes totales: 0", "Cerrados: 0", "Viajes abiertos: 0",
                                         "Cancelados: 0" };
        QJsonArray mixed;
        // An empty status becomes a trip without that field. The six trips are two closed, one
        // cancelled, one open, one in progress and one without a status; the last two are in no
        // group, so the groups add up to 4 while the total is 6.
        for (const char *status : { "closed", "closed", "cancelled", "open", "in_progress", "" })
            mixed.append(*status ? QJsonObject { { "status", status } } : QJsonObject {});
        QTest::newRow("in progress and missing count only in the total")
            << mixed << QStringList { "Viajes totales: 6", "Cerrados: 2", "Viajes abiertos: 1", "Cancelados: 1" };
    }

    void personalSummary()
    {
        QFETCH(QJsonArray, trips);
        QFETCH(QStringList, lines);
        ShellFixture fx;
        AuthenticatedShell *shell = openShell(fx, member("contractor"));
        // Registered after the shell has opened, so the start's own request for the day's trips is
        // over and this answer goes to the summary.
        fx.f.backend.on("GET", "/trips", [trips](const FakeRequest &) { return FakeResponse::json(200, trips); });
        auto task = shell->runOwnMenuEntry(QStringLiteral("summary"));
        QWidget *sheet = nullptr;
        QTRY_VERIFY((sheet = fx.navigator->host()->findChild<QWidget *>("personalSummarySheet")));
        QVERIFY(sheet->findChild<QWidget *>("sheetDragHandle"));
        QCOMPARE(sheet->findChild<QLabel *>("sheetTitle")->text(), QStringLiteral("Resumen personal"));
        QStringList shown;
        // The four labels are read in the order of the expected lines, whatever order the sheet
        // has created them in.
        for (const char *name : { "summaryTotal", "summaryClosed", "summaryOpen", "summaryCancelled" })
            shown << sheet->findChild<QLabel *>(name)->text();
        QCOMPARE(shown, lines);
        QCOMPARE(sheet->findChild<QLabel *>("summaryNote")->text(),
            QStringLiteral("Datos calculados con tus viajes guardados en Quorvane."));
        QVERIFY(lastRequest(fx, "GET", "/trips").query.isEmpty()); // all trips, not those of a day
        closeOverlay(sheet);
        QTRY_VERIFY(task.isReady());
    }

    void personalSummaryFailureIsShown()
    {
        ShellFixture fx;
        AuthenticatedShell *shell = openShell(fx, member("driver"));
        fx.f.backend.on("GET", "/trips", [](const FakeRequest &) {
            return FakeResponse::json(403, QJsonObject { { "detail", "Sin permiso" } });
        });
        // The task ends without anybody closing a sheet, since on a failed request none is opened
        // and the message takes its place.
        run(shell->showPersonalSummary());
        QVERIFY(!fx.navigator->host()->findChild<QWidget *>("personalSummarySheet"));
        QCOMPARE(messageShown(fx), UiStrings::serverError(QStringLiteral("Sin permiso")));
    }

    // ---- Legal documents ---------------------------------------------------------------------------------------

    void legalDocumentsOpenOnce()
    {
        ShellFixture fx;
        fx.f.backend.on("GET", "/legal/current", [](const FakeRequest &) {
            return FakeResponse::json(200,
                QJsonObject { { "status", "approved" }, { "language", "es" },
                    { "content", QJsonObject { { "terms", QJsonObject { { "title", "Condiciones" } } } } } })
                .withDelay(100);
        });
        AuthenticatedShell *shell = openShell(fx, member("driver"));
        // The answer is delayed by 100 ms, which keeps this first call waiting for the backend
        // while the second one is made.
        auto first = shell->runOwnMenuEntry(QStringLiteral("legal"));
        auto second = shell->runOwnMenuEntry(QStringLiteral("legal")); // a quick second tap
        // The second call ends at once because the first has already marked the documents as
        // opening. Without that mark two requests would go out and two pages would be stacked.
        QVERIFY(second.isReady());
        QTRY_COMPARE(currentPageName(fx), QStringLiteral("legal-documents-page"));
        QCOMPARE(fx.count("GET", "/legal/current"), 1);
        QCOMPARE(lastRequest(fx, "GET", "/legal/current").query.value("language"), QStringLiteral("es"));
        // While the page is open another tap does nothing.
        QVERIFY(shell->legalOpening());
        run(shell->openLegalDocuments());
        QCOMPARE(fx.count("GET", "/legal/current"), 1);
        // The page's user-guide action opens the guide over it.
        buttonNamed(fx, QStringLiteral("legal-guide"))->click();
        QTRY_COMPARE(currentPageName(fx), QStringLiteral("userGuidePage"));
        // The guide lies over the documents, so the first pop returns to them, and the one after
        // it ends the first call's task.
        fx.navigator->pop();
        QTRY_COMPARE(currentPageName(fx), QStringLiteral("legal-documents-page"));
        fx.navigator->pop();
        QTRY_VERIFY(first.isReady());
        // The mark covers the whole time from the tap to the closing of the page, and is lifted
        // only then.
        QVERIFY(!shell->legalOpening());
    }

    void legalDocumentsFailure()
    {
        ShellFixture fx;
        fx.f.backend.on("GET", "/legal/current", [](const FakeRequest &) {
            return FakeResponse::json(404, QJsonObject { { "detail", "Sin documentos" } });
        });
        AuthenticatedShell *shell = openShell(fx, member("driver"));
        run(shell->openLegalDocuments());
        QCOMPARE(messageShown(fx), UiStrings::serverError(QStringLiteral("Sin documentos")));
        // The mark has to be lifted after a failure as well; if it stayed set, the entry would do
        // nothing for the rest of the session.
        QVERIFY(!shell->legalOpening());
        QCOMPARE(fx.navigator->depth(), 1);
    }

    // ---- First-use guide ---------------------------------------------------------------------------------------

    void quickGuideIsOfferedOnlyWhenDue_data()
    {
        QTest::addColumn<QString>("role");
        // Progress is stored by company and member, so each row, like each of the guide tests
        // below, uses its own member id. A guide completed in one of them then cannot decide
        // whether it is offered in another.
        QTest::addColumn<QString>("memberId");
        QTest::addColumn<bool>("completedOnDevice");
        QTest::addColumn<bool>("offered");
        QTest::newRow("dispatcher, not done") << "dispatcher"
                                              << "41" << false << true;
        QTest::newRow("owner, done on this device") << "owner"
                                                    << "42" << true << false;
        QTest::newRow("driver") << "driver"
                                << "43" << false << false;
        QTest::newRow("contractor") << "contractor"
                                    << "44" << false << false;
    }

    void quickGuideIsOfferedOnlyWhenDue()
    {
        QFETCH(QString, role);
        QFETCH(QString, memberId);
        QFETCH(bool, completedOnDevice);
        QFETCH(bool, offered);
        // Written straight to the storage under the key the shell will look up, with the same
        // value that finishing the guide leaves there.
        if (completedOnDevice)
            run(SecureStorage::instance().write(QuickStartProgress::storageKey("5", memberId), QStringLiteral("done")));
        ShellFixture fx;
        // The shell offers the guide by itself once its first frame is drawn.
        AuthenticatedShell *shell = openShell(fx, member(role, memberId), nullptr, true);
        if (offered) {
            QWidget *guide = nullptr;
            QTRY_VERIFY((guide = fx.navigator->host()->findChild<QWidget *>("quickStartGuide")));
            QCOMPARE(guide->property("companyCode").toString(), QStringLiteral("SUR"));
            QVERIFY(shell->quickGuideOpen());
            closeOverlay(guide);
            QTRY_VERIFY(!shell->quickGuideOpen());
        } else {
            // Asks once more explicitly, so the result does not depend on whether the shell's own
            // attempt after the first frame has run yet.
            run(shell->maybeStartQuickGuide());
            QVERIFY(!shell->quickGuideOpen());
            QVERIFY(!Overlay::anyOpenIn(fx.navigator->host()));
        }
    }

    void quickGuideNotOfferedOverAPageOrAwayFromHome()
    {
        ShellFixture fx;
        AuthenticatedShell *shell = openShell(fx, member("owner", "45"), nullptr, true);
        QTRY_VERIFY(shell->quickGuideOpen());
        // Closed without being finished, the guide stays due. The refusals that follow therefore
        // come from the section and from the page on top, not from a stored completion.
        closeOverlay(fx.navigator->host()->findChild<QWidget *>("quickStartGuide"));
        QTRY_VERIFY(!shell->quickGuideOpen());
        shell->goSection(ShellSection::chat);
        run(shell->maybeStartQuickGuide());
        QVERIFY(!shell->quickGuideOpen());
        shell->goSection(ShellSection::home);
        // A plain widget is enough: what counts is that something lies over the shell, not which
        // page it is.
        auto pushed = fx.navigator->push(new QWidget);
        run(shell->maybeStartQuickGuide());
        QVERIFY(!shell->quickGuideOpen());
        fx.navigator->pop();
        QTRY_VERIFY(pushed.isReady());
    }

    void walkingThroughTheGuide()
    {
        ShellFixture fx;
        AuthenticatedShell *shell = openShell(fx, member("owner", "46"), nullptr, true);
        QWidget *guide = nullptr;
        QTRY_VERIFY((guide = fx.navigator->host()->findChild<QWidget *>("quickStartGuide")));
        // The guide points at a widget by its object name. The check after it makes sure that the
        // shell really has a widget of that name.
        QCOMPARE(guide->property("target").toString(), AuthenticatedShell::driversButtonKey);
        QVERIFY(shell->findChild<QWidget *>(AuthenticatedShell::driversButtonKey));
        // A second start while it shows does nothing.
        run(shell->startQuickStart());
        QCOMPARE(fx.navigator->host()->findChildren<QWidget *>("quickStartGuide").size(), 1);

        // Leaving the first step opens the members section with a fresh staff directory.
        QPushButton *next = buttonNamed(fx, QStringLiteral("quickStartNext"));
        next->click();
        QTRY_COMPARE(guide->property("step").toInt(), 2);
        QCOMPARE(shell->section(), ShellSection::members);
        // The generation has risen to 1: the step asks for a new directory instead of reusing an
        // existing one.
        QCOMPARE(shell->directoryGeneration(), 1);
        QCOMPARE(guide->property("target").toString(), AuthenticatedShell::directoryKey);
        // Presses on from step 2 until the last step is shown. Each new step is awaited before the
        // next click, so that no click falls into a change of step.
        for (int step = 2; step < quickStartSteps; ++step) {
            next->click();
            QTRY_COMPARE(guide->property("step").toInt(), step + 1);
        }
        QCOMPARE(next->text(), QStringLiteral("He entendido"));
        // On the last step the same button finishes the guide, and this is what stores the
        // completion.
        next->click();
        QTRY_VERIFY(!shell->quickGuideOpen());
        // Polled, as the completion may reach the storage a little after the guide has closed.
        QTRY_COMPARE(run(SecureStorage::instance().read(QuickStartProgress::storageKey("5", "46"))),
            std::optional<QString>(QStringLiteral("done")));

        // Completed: not offered again.
        shell->goSection(ShellSection::home);
        // An overlay that is still closing could itself keep the guide away, so it has to be gone
        // before the refusal can be put down to the completion.
        QTRY_VERIFY(!Overlay::anyOpenIn(fx.navigator->host()));
        run(shell->maybeStartQuickGuide());
        QVERIFY(!shell->quickGuideOpen());
    }

    void guideLeftEarlyIsOfferedAgain()
    {
        ShellFixture fx;
        AuthenticatedShell *shell = openShell(fx, member("dispatcher", "47"), nullptr, true);
        QTRY_VERIFY(shell->quickGuideOpen());
        closeOverlay(fx.navigator->host()->findChild<QWidget *>("quickStartGuide"));
        QTRY_VERIFY(!shell->quickGuideOpen());
        QVERIFY(!run(QuickStartProgress::completed("5", "47")));
        // The raw entry is checked as well as completed(): leaving early must store nothing at
        // all, not merely some value other than "done".
        QVERIFY(!run(SecureStorage::instance().read(QuickStartProgress::storageKey("5", "47"))));

        // Offered again; Esc does not end it.
        auto again = shell->maybeStartQuickGuide();
        QPushButton *next = nullptr;
        // The button of the first guide may still exist while its overlay is being removed, so the
        // new one has to be visible as well as found.
        QTRY_VERIFY((next = buttonNamed(fx, QStringLiteral("quickStartNext"))) && next->isVisible());
        QTest::keyClick(next, Qt::Key_Escape);
        QCoreApplication::processEvents();
        // The guide's task is still running after the key press, so Escape has closed neither the
        // overlay nor the guide.
        QVERIFY(!again.isReady());
        closeOverlay(next);
        QTRY_VERIFY(again.isReady());
        QVERIFY(!shell->quickGuideOpen());
        QVERIFY(!run(QuickStartProgress::completed("5", "47")));

        // The staff directory's start action shows it without the completion check.
        run(QuickStartProgress::complete("5", "47"));
        // The guide has just been marked complete, so maybeStartQuickGuide() would refuse. This
        // call is the member's explicit wish and opens it all the same.
        auto direct = shell->startQuickStart();
        QTRY_VERIFY(shell->quickGuideOpen());
        QWidget *guide = nullptr;
        QTRY_VERIFY((guide = fx.navigator->host()->findChild<QWidget *>("quickStartGuide")) && guide->isVisible());
        closeOverlay(guide);
        QTRY_VERIFY(direct.isReady());
    }

    void progressKeysDoNotCollide()
    {
        // Joined by a bare underscore both pairs would read 1_2_3, and one member's progress would
        // count for another in a different company. The key has to keep the border between its two
        // parts.
        QVERIFY(QuickStartProgress::storageKey("1_2", "3") != QuickStartProgress::storageKey("1", "2_3"));
        run(QuickStartProgress::complete("7", "8"));
        QVERIFY(run(QuickStartProgress::completed("7", "8")));
        // The same company with another member is not complete: progress belongs to the pair, not
        // to the company.
        QVERIFY(!run(QuickStartProgress::completed("7", "9")));
    }
};

QTEST_MAIN(TestShellMenu)
#include "test_shell_menu.moc"
