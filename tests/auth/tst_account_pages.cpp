// The account screens around the sign-in page against the fake backend: the legal documents viewer, the first
// password change, password recovery, account deletion with its receipt, the recovery e-mail and keys, and the saved
// session unlock.

#include "auth_test_support.h"

#include "platform/overlay.h"
#include "platform/transient_message.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/auth/account_deletion_page.h"
#include "quorvane/auth/account_security_page.h"
#include "quorvane/auth/initial_password_change_page.h"
#include "quorvane/auth/legal_documents_page.h"
#include "quorvane/auth/password_recovery_page.h"
#include "quorvane/auth/saved_account_unlock_page.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QPushButton>
#include <QTabBar>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// Builds a legal record whose provider block is uneven on purpose: a number as tax_id, a boolean
// as country, an empty address and no commercial register. legalViewerFactsNoticeAndTabs() checks
// how each of these is shown.
QJsonObject legalBundle(const QString &language, const QJsonValue &status)
{
    QJsonObject record { { "language", language }, { "version", 7 }, { "bundle_hash", "h" },
        { "content",
            QJsonObject { { "summary", "Resumen del paquete" },
                { "terms",
                    QJsonObject { { "title", "Condiciones" },
                        { "sections", QJsonArray { QJsonArray { "1. Objeto", "Texto del objeto." } } } } },
                { "privacy", QJsonObject { { "title", "Privacidad de datos" }, { "sections", QJsonArray {} } } },
                { "dpa", QJsonObject { { "title", "Encargo" }, { "sections", QJsonArray {} } } } } },
        { "provider",
            QJsonObject {
                { "legal_name", "Quorvane S.L." }, { "tax_id", 12345 }, { "country", true }, { "address", "" } } } };
    // Just an undefined value leaves the key out. A default-constructed QJsonValue is null, not
    // undefined, so passing one stores a status of null.
    if (!status.isUndefined())
        record.insert("status", status);
    return record;
}

// Mixes a number and a string in member_ids, as both forms can carry an id. There is no
// local_cleanup_pending here, so where a page shows that flag, the client has added it.
QJsonObject receipt(const QString &status)
{
    return QJsonObject { { "status", status }, { "due_at", "2026-02-01T10:00:00Z" },
        { "retained_categories", QJsonArray { "work_time_records", "other" } },
        { "member_ids", QJsonArray { 12, "13" } } };
}

// A coroutine that completes at once, for callbacks that must return a task but have nothing to
// wait for.
QCoro::Task<> finished()
{
    co_return;
}

} // namespace

// Each test sets up its own ScreenFixture with client, backend, window and navigator. QTRY checks
// wait for answers, while plain checks right after a call cover what must happen before control
// returns.
class TestAccountPages : public QObject
{
    Q_OBJECT
private slots:
    // The interface language is static state shared by all tests. legalViewerShowsTheBundle()
    // changes it, and the expected Spanish texts elsewhere depend on its being put back.
    void init() { UiStrings::setCurrentLanguage(QStringLiteral("es")); }
    void cleanup() { UiStrings::setCurrentLanguage(QStringLiteral("es")); }

    // ---- Legal documents ------------------------------------------------------------------------------------------

    void legalViewerShowsTheBundle_data()
    {
        // The first column is the language of the record, the second that of the interface. They
        // differ in the last row, which shows which of the two decides the labels.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("interface");
        QTest::addColumn<QString>("providerLine");
        QTest::addColumn<QString>("tab");
        QTest::newRow("spanish record") << "es"
                                        << "es"
                                        << "Prestador: Quorvane S.L."
                                        << "Términos";
        QTest::newRow("english record") << "en"
                                        << "en"
                                        << "Provider: Quorvane S.L."
                                        << "Terms";
        // A Romanian record shows the Spanish labels passed through the translation: in the interface language.
        QTest::newRow("romanian record, german interface") << "ro"
                                                           << "de"
                                                           << "Anbieter: Quorvane S.L."
                                                           << "Bedingungen";
    }
    void legalViewerShowsTheBundle()
    {
        QFETCH(QString, language);
        QFETCH(QString, interface);
        QFETCH(QString, providerLine);
        QFETCH(QString, tab);
        UiStrings::setCurrentLanguage(interface);
        ScreenFixture s;
        int guides = 0;
        // The status "approved" must suppress the pending notice, which is checked below.
        auto *page = new LegalDocumentsPage(legalBundle(language, "approved"), "terms", [&guides]() { ++guides; });
        s.show(page);
        const QStringList texts = page->documentTexts("terms");
        QVERIFY2(texts.contains(providerLine), qPrintable(texts.join(" | ")));
        QCOMPARE(page->tabBar()->tabText(0), tab);
        // The documents' own titles and texts come from the record, so they stay Spanish in every
        // row, also under the German interface.
        QVERIFY(texts.contains("Condiciones"));
        QVERIFY(texts.contains("Resumen del paquete"));
        QVERIFY(!s.find<QLabel>("legal-pending-notice"));
        s.find<QPushButton>("legal-guide")->click();
        QCOMPARE(guides, 1);
    }

    void legalViewerFactsNoticeAndTabs()
    {
        ScreenFixture s;
        // The null status counts as not approved, which brings up the notice. The page is told to
        // open on "dpa", so the first check shows that the argument picks the tab.
        auto *page = new LegalDocumentsPage(legalBundle("es", QJsonValue()), "dpa", {});
        s.show(page);
        QCOMPARE(page->currentDocument(), QStringLiteral("dpa"));
        QCOMPARE(page->tabBar()->count(), 3);
        // The notice, the provider's details and the version line must stand in each document,
        // because a reader may open just one of them.
        for (const QString &doc : LegalDocumentsPage::documentKeys()) {
            const QStringList texts = page->documentTexts(doc);
            QVERIFY2(texts.contains("Información del prestador pendiente de completar."), qPrintable(doc));
            // Values that are not strings are still printed: the number as 12345 and the boolean
            // as "true". An empty address and a missing register entry both become "No indicado".
            QVERIFY(texts.contains("NIF / CIF: 12345"));
            QVERIFY(texts.contains("País: true"));
            QVERIFY(texts.contains("Dirección: No indicado"));
            QVERIFY(texts.contains("Registro mercantil: No indicado"));
            // Put together from version 7 and the language "es", shown in capitals.
            QVERIFY(texts.contains("Versión 7 · ES"));
        }
        // Selecting a tab must also change the current document, here from "dpa" to "terms".
        page->tabBar()->setCurrentIndex(0);
        QCOMPARE(page->currentDocument(), QStringLiteral("terms"));
        QVERIFY(page->documentTexts("terms").contains("1. Objeto"));
    }

    // ---- First password change ------------------------------------------------------------------------------------

    void firstPasswordChangeChecksThenChangesAndSignsOut()
    {
        ScreenFixture s;
        // An hour is far more than the renewal margin, so no token renewal gets mixed in with the
        // requests that are counted.
        s.api.signIn(tokenExpiringIn(3600));
        // Refuses any current password but one, so the test can run a refusal and a success
        // through the same page.
        s.api.backend.on("POST", "/auth/change-password", [](const FakeRequest &r) {
            if (r.jsonObject().value("current_password").toString() != "Inicial123")
                return detailError(400, QStringLiteral("La contraseña actual no es correcta."));
            return FakeResponse::json(200, QJsonObject {});
        });
        int logouts = 0;
        auto *page = new InitialPasswordChangePage(s.api.api.get(), [&logouts]() { ++logouts; });
        s.show(page);

        // Empty fields: the same message under all three, nothing sent.
        page->submit();
        for (AuthField *f : { page->currentPassword(), page->newPassword(), page->repeatPassword() })
            QCOMPARE(f->errorText(), initialPasswordMessage());
        QCOMPARE(s.api.backend.requestCount(), 0);

        // This password has a valid form but is wrong, so it passes the local checks and the
        // refusal has to come from the backend.
        page->currentPassword()->setText("Mala1234");
        page->newPassword()->setText("Nueva1234");
        page->repeatPassword()->setText("Nueva1234");
        page->submit();
        // Checked without waiting: the page must be busy before submit() returns, or a second
        // press could send the request twice.
        QVERIFY(page->busy);
        QVERIFY(page->currentPassword()->edit()->isReadOnly());
        QTRY_VERIFY(!page->busy);
        QCOMPARE(shown(s.find<QLabel>("initial-error")), QStringLiteral("La contraseña actual no es correcta."));
        QCOMPARE(logouts, 0);
        // After a refusal the new password stays in its field, so just the wrong one has to be
        // typed again.
        QCOMPARE(page->newPassword()->text(), QStringLiteral("Nueva1234"));

        page->currentPassword()->setText("Inicial123");
        // Return in the last field must do the same as pressing the button.
        QTest::keyClick(page->repeatPassword()->edit(), Qt::Key_Return);
        QTRY_COMPARE(logouts, 1);
        // The refused attempt is in the log too, so the last request is the one that succeeded.
        const FakeRequest change = s.requestsTo("POST", "/auth/change-password").last();
        QVERIFY(change.header("Authorization").startsWith("Bearer "));
        QCOMPARE(change.jsonObject().value("new_password").toString(), QStringLiteral("Nueva1234"));
        // The page ends the session itself after the change, besides calling back, so the user
        // signs in with the new password.
        QVERIFY(!s.api.api->signedIn());
        // The back action does not leave the page.
        QTest::keyClick(page, Qt::Key_Escape);
        // Escape must not lead past this screen, since the first password has to be changed before
        // anything else.
        QCOMPARE(s.navigator->currentPage(), page);
    }

    void firstPasswordPageSignsOutWithoutChanging()
    {
        ScreenFixture s;
        s.api.signIn(tokenExpiringIn(3600));
        int logouts = 0;
        auto *page = new InitialPasswordChangePage(s.api.api.get(), [&logouts]() { ++logouts; });
        s.show(page);
        s.find<QPushButton>("initial-logout")->click();
        QTRY_COMPARE(logouts, 1);
        QVERIFY(page->busy); // the root replaces the page
        // Leaving through the sign-out button must not send a password change.
        QCOMPARE(s.requestsTo("POST", "/auth/change-password").size(), 0);
    }

    // ---- Password recovery ----------------------------------------------------------------------------------------

    void recoveryByEmail()
    {
        ScreenFixture s;
        s.api.backend.on(
            "POST", "/auth/email/recover", [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject {}); });
        auto *page = new PasswordRecoveryPage(s.api.api.get(), "", "ana");
        s.show(page);
        // The domain has no dot, so the address is refused locally and no request is made.
        page->email()->setText("ana@example");
        page->sendEmail();
        QCOMPARE(page->error, std::optional<QString>("Escribe una dirección de correo electrónico válida."));
        QCOMPARE(s.api.backend.requestCount(), 0);

        // The surrounding spaces must be removed before the address is checked and sent.
        page->email()->setText(" ana@example.com ");
        page->sendEmail();
        QTRY_VERIFY(page->emailSent && !page->busy);
        // The text is worded as a condition, so it does not say whether an account with that
        // address exists.
        QVERIFY(shown(s.find<QLabel>("recovery-sent")).startsWith("Si hay una cuenta con ese correo confirmado"));
        const FakeRequest r = s.requestsTo("POST", "/auth/email/recover").value(0);
        QVERIFY(!r.hasHeader("Authorization"));
        QCOMPARE(r.jsonObject().value("email").toString(), QStringLiteral("ana@example.com"));
        QCOMPARE(r.jsonObject().value("company_code").toString(), QString());
        // Reading a missing key also gives an empty string, so this check is needed to prove that
        // the empty company code is really sent.
        QVERIFY(r.jsonObject().contains("company_code"));
        QCOMPARE(r.jsonObject().value("language").toString(), QStringLiteral("es"));
    }

    void recoveryByKey()
    {
        ScreenFixture s;
        // Atomic, so the test can change it between requests even if the handler runs on another
        // thread.
        std::atomic<bool> refuse { true };
        s.api.backend.on("POST", "/auth/recovery/reset", [&refuse](const FakeRequest &) {
            if (refuse)
                return detailError(
                    400, QStringLiteral("Código de empresa, usuario o clave de recuperación incorrectos."));
            return FakeResponse::json(200, QJsonObject {});
        });
        auto *page = new PasswordRecoveryPage(s.api.api.get(), "DEMO1", "ana");
        s.show(page);
        page->setMode(PasswordRecoveryPage::Mode::Key);
        QCOMPARE(page->company()->text(), QStringLiteral("DEMO1"));
        QVERIFY(page->company()->isVisibleTo(s.window.get()));
        page->key()->setText("clave-uno-1");
        page->newPassword()->setText("Nueva1234");
        // The trailing space makes the two entries differ: passwords are compared exactly as
        // typed, without trimming.
        page->repeatPassword()->setText("Nueva1234 ");
        page->reset();
        QCOMPARE(page->error,
            std::optional<QString>("Repite la nueva contraseña (mínimo 8 caracteres, con mayúscula, "
                                   "minúscula y número)."));
        QCOMPARE(s.api.backend.requestCount(), 0);

        // Reveal a secret, switch modes: hidden again, texts kept.
        page->key()->edit()->actions().first()->trigger();
        QCOMPARE(page->key()->edit()->echoMode(), QLineEdit::Normal);
        // Switching away and back must hide the key that was just revealed and clear the error,
        // while the typed text stays.
        page->setMode(PasswordRecoveryPage::Mode::Email);
        page->setMode(PasswordRecoveryPage::Mode::Key);
        QCOMPARE(page->key()->edit()->echoMode(), QLineEdit::Password);
        QCOMPARE(page->key()->text(), QStringLiteral("clave-uno-1"));
        QVERIFY(!page->error);

        page->repeatPassword()->setText("Nueva1234");
        page->reset();
        QTRY_VERIFY(!page->busy);
        QCOMPARE(
            page->error, std::optional<QString>("Código de empresa, usuario o clave de recuperación incorrectos."));
        // A refused key stays in the field, so that a typing mistake can be corrected.
        QCOMPARE(page->key()->text(), QStringLiteral("clave-uno-1"));

        refuse = false;
        page->reset();
        QTRY_VERIFY(page->done);
        QTRY_VERIFY(!page->busy);
        // The last request is the accepted one; the one before it was refused with the same
        // content.
        const QJsonObject body = s.requestsTo("POST", "/auth/recovery/reset").last().jsonObject();
        QCOMPARE(body.value("company_code").toString(), QStringLiteral("DEMO1"));
        QCOMPARE(body.value("recovery_password").toString(), QStringLiteral("clave-uno-1"));
        QCOMPARE(body.value("new_password").toString(), QStringLiteral("Nueva1234"));
        // Once the password is reset, the key and both passwords must not stay in the form.
        QVERIFY(page->key()->text().isEmpty());
        QVERIFY(page->newPassword()->text().isEmpty());
        QVERIFY(page->repeatPassword()->text().isEmpty());
        QVERIFY(shown(s.find<QLabel>("recovery-done")).startsWith("Contraseña recuperada."));
        // After success the page offers the way back in place of the reset button, so the used key
        // cannot be sent again.
        QVERIFY(s.find<QPushButton>("recovery-back")->isVisibleTo(s.window.get()));
        QVERIFY(!s.find<QPushButton>("recovery-reset")->isVisibleTo(s.window.get()));
    }

    // ---- Account deletion -----------------------------------------------------------------------------------------

    void deletionFormChecks_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<bool>("sent");
        QTest::newRow("complete") << "DEMO1"
                                  << "ana"
                                  << "Secreta123" << true << true;
        // Spaces can be part of a password, so three of them count as filled in, whereas a company
        // code made of spaces in the next row counts as empty.
        QTest::newRow("password of spaces counts") << "DEMO1"
                                                   << "ana"
                                                   << "   " << true << true;
        QTest::newRow("company code of spaces") << "  "
                                                << "ana"
                                                << "Secreta123" << true << false;
        QTest::newRow("no user") << "DEMO1"
                                 << ""
                                 << "Secreta123" << true << false;
        QTest::newRow("not confirmed") << "DEMO1"
                                       << "ana"
                                       << "Secreta123" << false << false;
        QTest::newRow("no password") << "DEMO1"
                                     << "ana"
                                     << "" << true << false;
    }
    void deletionFormChecks()
    {
        QFETCH(QString, code);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, confirm);
        QFETCH(bool, sent);
        ScreenFixture s;
        s.api.backend.on("POST", "/account-deletion/request",
            [](const FakeRequest &) { return FakeResponse::json(200, receipt("received")); });
        auto *page = new AccountDeletionPage(s.api.api.get(), std::nullopt, code, user);
        // An empty page goes first, so the form is pushed on top of something, as it is when
        // opened from another screen.
        s.show(new QWidget);
        s.navigator->push(page);
        page->password()->setText(password);
        if (confirm)
            page->confirmBox()->click();
        page->submit();
        if (sent) {
            QTRY_VERIFY(qobject_cast<DeletionReceiptPage *>(s.top()));
        } else {
            QCOMPARE(page->error, std::optional<QString>("Comprueba la contraseña y confirma la eliminación."));
            // Gives a request that should not exist time to arrive before the count is checked.
            QTest::qWait(20);
            QCOMPARE(s.api.backend.requestCount(), 0);
        }
    }

    void deletionSignedOutGoesWithoutASession()
    {
        ScreenFixture s;
        s.api.backend.on("POST", "/account-deletion/request",
            [](const FakeRequest &) { return FakeResponse::json(200, receipt("processing")); });
        // Not needed for the request itself; it answers the status button pressed on the receipt
        // page further down.
        s.api.backend.on("POST", "/account-deletion/status",
            [](const FakeRequest &) { return FakeResponse::json(200, receipt("processing")); });
        auto *first = new QWidget;
        s.show(first);
        // The surrounding spaces are removed, but the code stays in lower case as " demo1 "
        // becomes "demo1", unlike the sign-in, which sends it in capitals.
        auto *page = new AccountDeletionPage(s.api.api.get(), std::nullopt, " demo1 ", " ana ");
        s.navigator->push(page);
        page->password()->setText("Secreta123");
        page->confirmBox()->click();
        page->submit();
        QTRY_VERIFY(qobject_cast<DeletionReceiptPage *>(s.top()));
        QCOMPARE(s.navigator->depth(), 2); // above the first screen only

        const FakeRequest request = s.requestsTo("POST", "/account-deletion/request").value(0);
        QVERIFY(!request.hasHeader("Authorization"));
        const QJsonObject body = request.jsonObject();
        QCOMPARE(body.value("company_code").toString(), QStringLiteral("demo1"));
        QCOMPARE(body.value("username").toString(), QStringLiteral("ana"));
        QCOMPARE(body.value("current_password").toString(), QStringLiteral("Secreta123"));
        QCOMPARE(body.value("confirm").toBool(), true);
        // The client makes up the receipt token and sends it along, so it can ask for the status
        // even when the answer to the request is lost.
        const QString token = body.value("receipt_token").toString();
        QCOMPARE(token.size(), 43);
        QVERIFY(!token.contains('='));
        // The token is stored as well, so the receipt can be opened again later without the user
        // having copied it.
        QCOMPARE(s.api.stored("quorvane_deletion_receipt"), std::optional<QString>(token));

        auto *receiptPage = qobject_cast<DeletionReceiptPage *>(s.top());
        QCOMPARE(receiptPage->receiptToken, token);
        QCOMPARE(shown(s.find<QLabel>("receipt-token")), token);
        QCOMPARE(shown(s.find<QLabel>("receipt-headline")), QStringLiteral("Eliminación en proceso"));
        // Each category is turned into a readable text: "work_time_records" becomes the first one
        // and "other" the second.
        QCOMPARE(shown(s.find<QLabel>("receipt-retained")),
            QStringLiteral("Datos conservados por obligación legal: Registros laborales, Registros de seguridad y "
                           "aceptación"));
        // Nothing erases the offline files here: the receipt says the cleanup is pending, also after a status lookup.
        QVERIFY(receiptPage->receipt->value("local_cleanup_pending").toBool());
        QVERIFY(!shown(s.find<QLabel>("receipt-cleanup-pending")).isEmpty());
        s.find<QPushButton>("receipt-status")->click();
        QTRY_VERIFY(!receiptPage->loading);
        // Exactly one lookup, from the button: a page opened with a receipt already in hand does
        // not ask again by itself.
        QCOMPARE(s.requestsTo("POST", "/account-deletion/status").size(), 1);
        QVERIFY(!s.requestsTo("POST", "/account-deletion/status").value(0).hasHeader("Authorization"));
        // The status answer does not contain the cleanup flag, so the page must carry it over from
        // the receipt it already had; otherwise the warning would vanish.
        QVERIFY(!shown(s.find<QLabel>("receipt-cleanup-pending")).isEmpty());

        s.find<QPushButton>("receipt-copy")->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), token);
    }

    void deletionSignedOutSendsNoTokenEvenWithOneHeld()
    {
        // The sign-in page after a forced return still holds the refused session's tokens.
        ScreenFixture s;
        s.api.signIn(tokenExpiringIn(3600));
        s.api.backend.on("POST", "/account-deletion/request",
            [](const FakeRequest &) { return FakeResponse::json(200, receipt("received")); });
        s.show(new QWidget);
        // The missing member id is what selects the request without a session, whatever tokens the
        // client still holds.
        auto *page = new AccountDeletionPage(s.api.api.get(), std::nullopt, "DEMO1", "ana");
        s.navigator->push(page);
        page->password()->setText("Secreta123");
        page->confirmBox()->click();
        page->submit();
        QTRY_VERIFY(qobject_cast<DeletionReceiptPage *>(s.top()));
        QCOMPARE(s.requestsTo("POST", "/account-deletion/request").size(), 1);
        QVERIFY(!s.requestsTo("POST", "/account-deletion/request").value(0).hasHeader("Authorization"));
        // The route for signed-in members must stay unused, because it would act for the held
        // session and not for the account typed in.
        QCOMPARE(s.requestsTo("POST", "/auth/account-deletion/request").size(), 0);
    }

    void deletionSignedInUsesTheSessionRoad()
    {
        ScreenFixture s;
        s.api.signIn(tokenExpiringIn(3600));
        QJsonObject answer = receipt("completed");
        // Without the list of ids, the page has to fall back on the member id it was created with,
        // "12".
        answer.remove("member_ids");
        answer.insert("completed_at", "2026-01-20T08:00:00Z");
        s.api.backend.on("POST", "/auth/account-deletion/request",
            [answer](const FakeRequest &) { return FakeResponse::json(200, answer); });
        s.show(new QWidget);
        auto *page = new AccountDeletionPage(s.api.api.get(), QStringLiteral("12"));
        s.navigator->push(page);
        // The session already identifies the account, so the form hides the company code, and the
        // request leaves out code and user name.
        QVERIFY(!page->companyCode()->isVisibleTo(s.window.get()));
        page->password()->setText("Secreta123");
        page->confirmBox()->click();
        page->submit();
        QTRY_VERIFY(qobject_cast<DeletionReceiptPage *>(s.top()));
        const FakeRequest request = s.requestsTo("POST", "/auth/account-deletion/request").value(0);
        QVERIFY(request.header("Authorization").startsWith("Bearer "));
        QVERIFY(!request.jsonObject().contains("company_code"));
        QVERIFY(!request.jsonObject().contains("username"));
        QCOMPARE(s.requestsTo("POST", "/account-deletion/request").size(), 0);
        // Without member_ids the member's own id is erased; the client signed out.
        const std::optional<QString> record = s.api.stored("quorvane_pending_local_erasure");
        // The erasure may already have finished and removed its record, so the content is checked
        // just when there is one.
        if (record)
            QVERIFY2(record->contains("\"12\""), qPrintable(*record));
        QVERIFY(!s.api.api->signedIn());
        QCOMPARE(shown(s.find<QLabel>("receipt-headline")), QStringLiteral("Cuenta eliminada"));
    }

    void deletionWithALostAnswerAsksTheStatus()
    {
        ScreenFixture s;
        std::atomic<bool> registered { true };
        // The request fails with 500 in both halves of the test, so the client cannot tell from it
        // whether the deletion was registered and has to ask with its receipt token.
        s.api.backend.on("POST", "/account-deletion/request",
            [](const FakeRequest &) { return detailError(500, QStringLiteral("boom")); });
        s.api.backend.on("POST", "/account-deletion/status", [&registered](const FakeRequest &) {
            if (!registered)
                return detailError(
                    404, QStringLiteral("No hay ninguna solicitud de eliminación con ese justificante."));
            return FakeResponse::json(200, receipt("received"));
        });
        s.show(new QWidget);
        // The backend registered it: the flow goes on as after a success.
        auto *page = new AccountDeletionPage(s.api.api.get(), std::nullopt, "DEMO1", "ana");
        s.navigator->push(page);
        page->password()->setText("Secreta123");
        page->confirmBox()->click();
        page->submit();
        QTRY_VERIFY(qobject_cast<DeletionReceiptPage *>(s.top()));
        QCOMPARE(shown(s.find<QLabel>("receipt-headline")), QStringLiteral("Solicitud recibida"));

        // It did not: the request's own error shows and the form keeps its input.
        registered = false;
        // Returns to the empty first page, so the second attempt starts from the same place as the
        // first.
        s.navigator->popUntilFirst();
        auto *again = new AccountDeletionPage(s.api.api.get(), std::nullopt, "DEMO1", "ana");
        s.navigator->push(again);
        again->password()->setText("Secreta123");
        again->confirmBox()->click();
        again->submit();
        QTRY_VERIFY(!again->busy && again->error);
        // The user sees the error of the request itself, passed through the usual translation, and
        // not the 404 of the status lookup that followed.
        QCOMPARE(*again->error, UiStrings::serverError(QStringLiteral("boom")));
        QCOMPARE(again->password()->text(), QStringLiteral("Secreta123"));
        QCOMPARE(s.top(), again);
    }

    void receiptOpenedWithATokenLoadsAtOnce()
    {
        ScreenFixture s;
        std::atomic<bool> fail { false };
        s.api.backend.on("POST", "/account-deletion/status", [&fail](const FakeRequest &r) {
            if (fail)
                return FakeResponse::closeConnection();
            QJsonObject answer = receipt("processing");
            // A due date that cannot be read must be shown as a dash instead of failing the page.
            answer.insert("due_at", "pronto");
            // Sends the received token back inside the answer, so the test can see which token the
            // page asked with.
            answer.insert("token_seen", r.jsonObject().value("receipt_token"));
            return FakeResponse::json(200, answer);
        });
        auto *page = new DeletionReceiptPage(s.api.api.get(), "tok");
        s.show(page);
        // Created with a token and no receipt, the page has to look up the status without a button
        // being pressed.
        QTRY_VERIFY(page->receipt);
        QCOMPARE(page->receipt->value("token_seen").toString(), QStringLiteral("tok"));
        QVERIFY(page->receiptLines().contains("Plazo de tramitación: —"));
        QCOMPARE(shown(s.find<QLabel>("receipt-headline")), QStringLiteral("Eliminación en proceso"));
        // The flag is missing from the answer and there is no earlier receipt to take it from, so
        // no cleanup warning appears.
        QVERIFY(shown(s.find<QLabel>("receipt-cleanup-pending")).isEmpty());

        // A failed lookup keeps the receipt and adds the error.
        fail = true;
        page->load();
        QTRY_VERIFY(!page->loading);
        QVERIFY(page->error);
        // The receipt from the first lookup is still true after a failed one, so it stays on
        // screen beside the error.
        QCOMPARE(shown(s.find<QLabel>("receipt-headline")), QStringLiteral("Eliminación en proceso"));
        QVERIFY(!shown(s.find<QLabel>("receipt-error")).isEmpty());

        // The cleanup retry with nothing recorded completes.
        page->retryCleanup();
        // Waits for the key to appear, since a missing key would also read as false in the next
        // check and hide a retry that did nothing.
        QTRY_VERIFY(page->receipt->contains("local_cleanup_pending"));
        QVERIFY(!page->receipt->value("local_cleanup_pending").toBool());
    }

    // ---- Recovery e-mail and keys ---------------------------------------------------------------------------------

    void recoveryEmailPanel()
    {
        ScreenFixture s;
        s.api.signIn(tokenExpiringIn(3600));
        // Counts accepted saves, so the status handler can report the new address as pending once
        // a save went through.
        std::atomic<int> saves { 0 };
        s.api.backend.on("GET", "/auth/email/status", [&saves](const FakeRequest &) {
            return FakeResponse::json(200,
                QJsonObject { { "email", "old@example.com" }, { "verified", true },
                    { "pending_email", saves > 0 ? "new@example.com" : "p@example.com" }, { "available", true } });
        });
        s.api.backend.on("POST", "/auth/email/setup", [&saves](const FakeRequest &r) {
            // The detail is an object with code and message here, not a plain string as in the
            // other errors, so the panel has to take the text out of it.
            if (r.jsonObject().value("email").toString() == "taken@example.com")
                return FakeResponse::json(409,
                    QJsonObject { { "detail",
                        QJsonObject { { "code", "email_already_registered" },
                            { "message", "Ese correo electrónico ya está registrado." } } } });
            ++saves;
            return FakeResponse::json(200, QJsonObject {});
        });
        auto *page = new AccountSecurityPage(s.api.api.get());
        s.show(page);
        RecoveryEmailPanel *panel = page->emailPanel();
        QTRY_VERIFY(panel->status);
        // The address waiting for confirmation is put into the field in preference to the
        // confirmed one, as it is the latest that was entered.
        QCOMPARE(panel->email()->text(), QStringLiteral("p@example.com"));
        QCOMPARE(shown(s.find<QLabel>("recovery-email-confirmed")), QStringLiteral("Confirmado · old@example.com"));
        QCOMPARE(
            shown(s.find<QLabel>("recovery-email-pending")), QStringLiteral("Pendiente de confirmar: p@example.com"));
        QVERIFY(!shown(s.find<QLabel>("recovery-email-explain")).isEmpty());

        // Local checks: the address first, then the password.
        panel->email()->setText("bad");
        panel->save();
        QVERIFY(panel->emailInvalid);
        QCOMPARE(panel->email()->errorText(), QStringLiteral("Escribe una dirección de correo electrónico válida."));
        // Typed with key events because QLineEdit emits textEdited for user input but not for
        // setText(), and the mark on the field must go when the user edits it.
        typeInto(panel->email()->edit(), "new@example.com");
        QVERIFY(!panel->emailInvalid);
        panel->save();
        // The password is checked after the address has passed, so one problem is shown at a time.
        QVERIFY(panel->passwordMissing);
        QCOMPARE(panel->currentPassword()->errorText(), QStringLiteral("Contraseña actual"));
        QCOMPARE(s.requestsTo("POST", "/auth/email/setup").size(), 0);

        panel->currentPassword()->setText("Secreta123");
        panel->save();
        QTRY_VERIFY(panel->confirmationSent && !panel->busy);
        // The password has done its work after a successful save and is cleared; after a refusal
        // it stays, as the end of this test shows.
        QVERIFY(panel->currentPassword()->text().isEmpty());
        QTRY_COMPARE(panel->email()->text(), QStringLiteral("new@example.com"));
        const QJsonObject body = s.requestsTo("POST", "/auth/email/setup").value(0).jsonObject();
        QCOMPARE(body.value("language").toString(), QStringLiteral("es"));

        // An address of another account: under the field and as the panel's error.
        panel->email()->setText("taken@example.com");
        panel->currentPassword()->setText("Secreta123");
        panel->save();
        QTRY_VERIFY(!panel->busy && panel->error);
        // The message stands both at the field and as the panel's error, so it is seen wherever
        // the user looks.
        QCOMPARE(panel->email()->errorText(), QStringLiteral("Ese correo electrónico ya está registrado."));
        QCOMPARE(shown(s.find<QLabel>("recovery-email-error")),
            QStringLiteral("Ese correo electrónico ya está registrado."));
        QCOMPARE(panel->currentPassword()->text(), QStringLiteral("Secreta123"));
    }

    void recoveryEmailNoticeIsRomanian()
    {
        ScreenFixture s;
        s.api.signIn(tokenExpiringIn(3600));
        s.api.backend.on("GET", "/auth/email/status", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonObject { { "available", true } });
        });
        s.api.backend.on(
            "POST", "/auth/email/setup", [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject {}); });
        s.show(new QWidget);

        std::optional<bool> result;
        // Runs the notice in the background and writes its result through the pointer. The test
        // does not await it, because it has to operate the panel while the notice is open; it
        // polls the optional instead.
        auto capture = [](QCoro::Task<bool> task, std::optional<bool> *out) -> QCoro::Task<> { *out = co_await task; };
        capture(showRecoveryEmailNotice(s.top(), s.api.api.get(), "Mesaj"), &result);
        QTRY_VERIFY(s.find<RecoveryEmailPanel>("recovery-email-panel"));
        auto *panel = s.find<RecoveryEmailPanel>("recovery-email-panel");
        // The labels must be Romanian although init() sets the interface to Spanish, so the notice
        // does not follow the interface language.
        QCOMPARE(panel->email()->labelText(), QStringLiteral("E-mail"));
        QCOMPARE(panel->currentPassword()->labelText(), QStringLiteral("Parola actuală"));
        QVERIFY(shown(s.find<QLabel>("recovery-email-explain")).isEmpty()); // compact
        QCOMPARE(s.find<QPushButton>("recovery-email-later")->text(), QStringLiteral("Mai târziu"));

        panel->email()->setText("ana@example.com");
        panel->currentPassword()->setText("Secreta123");
        panel->save();
        // A successful save closes the notice by itself with true; the "later" button below gives
        // false.
        QTRY_VERIFY(result.has_value());
        QCOMPARE(*result, true);
        // The language of the notice also goes to the backend, "ro" here against "es" from the
        // normal panel.
        QCOMPARE(s.requestsTo("POST", "/auth/email/setup").value(0).jsonObject().value("language").toString(),
            QStringLiteral("ro"));

        std::optional<bool> later;
        capture(showRecoveryEmailNotice(s.top(), s.api.api.get(), "Mesaj"), &later);
        QTRY_VERIFY(s.find<QPushButton>("recovery-email-later"));
        s.find<QPushButton>("recovery-email-later")->click();
        QTRY_VERIFY(later.has_value());
        QCOMPARE(*later, false);
    }

    void recoveryKeysSave()
    {
        ScreenFixture s;
        s.api.signIn(tokenExpiringIn(3600));
        // The page also contains the e-mail panel, which asks for its own status, so this request
        // needs an answer too.
        s.api.backend.on(
            "GET", "/auth/email/status", [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject {}); });
        s.api.backend.on("GET", "/auth/recovery/status", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonObject { { "remaining", 1 } });
        });
        s.api.backend.on("POST", "/auth/recovery/setup", [](const FakeRequest &r) {
            if (r.jsonObject().value("current_password").toString().isEmpty())
                return detailError(400, QStringLiteral("La contraseña actual no es correcta."));
            return FakeResponse::json(200, QJsonObject {});
        });
        auto *page = new AccountSecurityPage(s.api.api.get());
        s.show(page);
        QTRY_COMPARE(page->remainingText(), QStringLiteral("Claves disponibles: 1"));
        // An empty current password is still sent; the backend's refusal shows and the keys stay.
        page->keyOne()->setText("clave-uno-1");
        page->keyTwo()->setText("clave-dos-2");
        page->save();
        QTRY_VERIFY(!page->busy && page->error);
        QCOMPARE(*page->error, QStringLiteral("La contraseña actual no es correcta."));
        // Both keys must survive a refusal, as they are secrets the user would otherwise have to
        // type again.
        QCOMPARE(page->keyOne()->text(), QStringLiteral("clave-uno-1"));

        page->currentPassword()->setText("Secreta123");
        page->save();
        QTRY_VERIFY(!page->busy && !page->error);
        // The status handler keeps answering 1, so the 2 has to come from the page itself after
        // saving two keys.
        QCOMPARE(page->remainingText(), QStringLiteral("Claves disponibles: 2"));
        QVERIFY(page->keyOne()->text().isEmpty() && page->currentPassword()->text().isEmpty());
        // The confirmation may be attached to the navigator's host, to the window or to something
        // below it, so any of these places counts.
        QVERIFY(TransientMessage::current(s.navigator->host()) || TransientMessage::current(s.window.get())
            || s.window->findChild<TransientMessage *>());
        QCOMPARE(s.requestsTo("POST", "/auth/recovery/setup").size(), 2);
    }

    // ---- Saved session unlock -------------------------------------------------------------------------------------

    void unlockOnTheDesktop()
    {
        ScreenFixture s;
        // Just the company code is stored, without a user name, which leads to the disabled button
        // and the empty user name checked below.
        run(s.api.storage.write("quorvane_company_code", QStringLiteral("DEMO1")));
        s.api.backend.on("POST", "/auth/login", [](const FakeRequest &) {
            return detailError(401, "Código de empresa, usuario o contraseña incorrectos.");
        });
        int unlocked = 0;
        auto *page = new SavedAccountUnlockPage(s.api.api.get(), {},
            [&unlocked]() {
                ++unlocked;
                return finished();
            },
            {});
        s.show(page);
        // The page reads the company code from storage asynchronously, so it may not be there
        // right after the page is shown.
        QTRY_COMPARE(page->companyCode, QStringLiteral("DEMO1"));
        // No saved user name: "Entrar" stays disabled, the keyboard still sends the password.
        QVERIFY(!s.find<QPushButton>("unlock-enter")->isEnabled());
        QVERIFY(!s.find<QPushButton>("unlock-biometric")->isVisibleTo(s.window.get()));
        QVERIFY(!DeviceBiometrics::available());

        // Asks for the biometric way directly, as its button is hidden. With no biometrics
        // available it must fail with a hint to use the password and must not unlock.
        page->unlock(true);
        QTRY_VERIFY(!page->busy);
        QCOMPARE(page->error, std::optional<QString>("No se pudo verificar la biometría. Puedes usar tu contraseña."));
        QCOMPARE(unlocked, 0);

        page->password()->setText("mala");
        QTest::keyClick(page->password()->edit(), Qt::Key_Return);
        // The count is checked first: the page is also idle before the request starts, so waiting
        // for that alone could pass too early.
        QTRY_VERIFY(s.requestsTo("POST", "/auth/login").size() == 1 && !page->busy);
        // With no saved user name the request goes out with an empty one, and the refusal is left
        // to the backend.
        QCOMPARE(s.requestsTo("POST", "/auth/login").value(0).jsonObject().value("username").toString(), QString());
        QCOMPARE(page->error, std::optional<QString>("Código de empresa, usuario o contraseña incorrectos."));
        // The wrong password stays in the field so it can be corrected.
        QCOMPARE(page->password()->text(), QStringLiteral("mala"));
    }
};

// These tests create widgets and use the clipboard, so they need the full application object and
// not the one without a GUI.
QTEST_MAIN(TestAccountPages)
#include "tst_account_pages.moc"
