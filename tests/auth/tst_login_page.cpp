// The sign-in page against the fake backend: sign-in and its failures, the interface language, the saved company
// code and user name, the registration form with its checks, legal acceptance and answers, and the deletion receipt
// link.

#include "auth_test_support.h"

#include "quorvane/api/quorvane_api.h"
#include "quorvane/ui/gradient_button.h"
#include "quorvane/auth/account_deletion_page.h"
#include "quorvane/auth/auth_form_parts.h"
#include "quorvane/auth/auth_neighbour_pages.h"
#include "quorvane/auth/legal_documents_page.h"
#include "quorvane/auth/login_page.h"
#include "quorvane/auth/password_recovery_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QPushButton>

#include <QCoro/QCoroTimer>

using namespace quorvane;
using namespace quorvane::test;
using F = LoginPage::Field;

namespace {

// Builds the answer that the fake backend gives for the legal documents. The hash is derived from
// the version, so "2026.1" yields "hash-2026.1", and the registration test later expects exactly
// that pair in the request body. Changing the pattern here means changing the expectation there.
QJsonObject legalRecord(const QString &language, bool available = true, const QString &version = "2026.1")
{
    QJsonObject record { { "language", language }, { "version", version }, { "bundle_hash", "hash-" + version },
        { "status", "approved" },
        { "content",
            QJsonObject { { "summary", "Resumen " + version },
                { "terms", QJsonObject { { "title", "Términos" }, { "sections", QJsonArray {} } } } } } };
    // With `available` false the key is left out, which is not the same as storing false. The page
    // tells the two apart when a registration is submitted, so a test that needs an explicit false
    // inserts it into the record itself.
    if (available)
        record.insert("registration_available", true);
    return record;
}

// A store whose reads wait until the test opens it, and that tells which keys are being read.
class GatedStorage : public MemorySecureStorage
{
public:
    // The gate stays open once a test sets it. Reads already waiting go on at their next poll, and
    // later reads pass without waiting.
    bool open = false;
    // Keys are appended and never taken out, so this lists reads that were started, including
    // those that have finished, with one entry for each read of the same key.
    QStringList waiting;
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        // The key is recorded before the first suspension. A test can therefore see that several
        // reads are under way together while none of them has an answer.
        waiting.append(key);
        // Polling with a timer needs a running event loop, so the waiting reads make progress
        // while the test sits in a QTRY_ macro or another wait that processes events.
        while (!open)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        // The base class is asked after the gate opens, so the answer reflects what the store
        // holds at that moment and not when the read was requested.
        std::optional<QString> value = co_await MemorySecureStorage::read(key);
        co_return value;
    }
};

// Screen fixture with a sign-in page already shown on it. What the page reports through its
// callbacks is kept here, so a test can check the session, how often sign-in completed and which
// languages were chosen.
struct LoginScreen : ScreenFixture
{
    // Both callbacks write to this object through the captured `this`, so the fixture has to stay
    // at one address for as long as the page can call back. `expired` is handed on to the page
    // unchanged.
    explicit LoginScreen(bool expired = false)
    {
        page = new LoginPage(
            api.api.get(),
            [this](QJsonObject s) {
                session = s;
                // The count is kept beside the session because a second callback would overwrite
                // the first session unnoticed. Comparing with 1 or 0 shows exactly how often
                // sign-in completed.
                ++logins;
            },
            [this](QString code) { languages << code; }, expired);
        show(page);
    }
    QLineEdit *edit(F which) const { return page->edit(which); }
    // Fills the first owner's form with values that pass the field checks. The surrounding spaces
    // are deliberate: they let a test see which values are trimmed before sending. The address is
    // empty because it is optional. The acceptance boxes and the second owner are left alone, and
    // a test that wants one bad field changes it after this call.
    void fillRegistration()
    {
        edit(F::CompanyName)->setText("Transportes Norte");
        edit(F::TaxId)->setText(" B12345678 ");
        edit(F::Address)->setText("");
        edit(F::OwnerName)->setText("Ana Pérez ");
        edit(F::Username)->setText(" ana");
        edit(F::Password)->setText("Secreta123");
        edit(F::RepeatPassword)->setText("Secreta123");
        edit(F::RecoveryOne)->setText(" clave-uno-1");
        edit(F::RecoveryTwo)->setText("clave-dos-2");
        edit(F::Email)->setText("ana@example.com ");
    }
    LoginPage *page = nullptr;
    QJsonObject session;
    int logins = 0;
    QStringList languages;
};

// A secure storage that counts the reads of each key.
class CountingStorage : public MemorySecureStorage
{
public:
    // This is a plain function that returns the base class's task, so the read is counted at the
    // call itself. `operator[]` starts a new key at zero, which makes the first read count as 1.
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        ++reads[key];
        return MemorySecureStorage::read(key);
    }
    QHash<QString, int> reads;
};

} // namespace

// Drives the sign-in page as a member would, or through its own methods, and checks both what it
// shows and what it sends. A test normally prepares the backend answers, builds a screen, acts,
// and then waits with a QTRY_ macro, because replies arrive through the event loop. The recorded
// requests are read after that wait. Checks made straight after a call, without a wait, assert
// that the page changed its state before returning.
class TestLoginPage : public QObject
{
    Q_OBJECT
private slots:
    // The interface language is shared by the whole process. Qt Test runs this before each test
    // function, so the Spanish texts expected below don't depend on which test ran earlier.
    void init() { UiStrings::setCurrentLanguage(QStringLiteral("es")); }
    // A failed check returns from its test function at once, but Qt Test still runs this
    // afterwards. A test that switched to English or German therefore leaves nothing behind, even
    // when it fails.
    void cleanup() { UiStrings::setCurrentLanguage(QStringLiteral("es")); }

    void signsInWithTheFieldsAsTyped()
    {
        LoginScreen s;
        s.api.backend.on("POST", "/auth/login", [](const FakeRequest &) {
            return FakeResponse::json(200,
                QJsonObject { { "access_token", tokenExpiringIn(3600) }, { "refresh_token", "r1" },
                    { "membership", QJsonObject { { "id", "12" }, { "role", "driver" } } },
                    { "company", QJsonObject { { "id", "3" } } } });
        });
        // The values carry spaces and a lower-case code to show how each field is normalised. Real
        // key events are used here, so the path from typing to the request is covered as well.
        typeInto(s.edit(F::CompanyCode), " demo1 ");
        typeInto(s.edit(F::Username), " ana ");
        typeInto(s.edit(F::Password), "Secreta123 ");
        // Enter in the password field signs in.
        QTest::keyClick(s.edit(F::Password), Qt::Key_Return);
        // The callback comes after the reply has been handled, so by then the request is recorded
        // and the company code below can be looked up in the store.
        QTRY_COMPARE(s.logins, 1);
        const QJsonObject body = s.requestsTo("POST", "/auth/login").value(0).jsonObject();
        // " demo1 " is trimmed and put in capitals, " ana " is only trimmed, and the password
        // keeps its trailing space, since a space may be part of a password.
        QCOMPARE(body.value("company_code").toString(), QStringLiteral("DEMO1"));
        QCOMPARE(body.value("username").toString(), QStringLiteral("ana"));
        QCOMPARE(body.value("password").toString(), QStringLiteral("Secreta123 "));
        QCOMPARE(s.session.value("membership").toObject().value("id").toString(), QStringLiteral("12"));
        // The saved code is the normalised one that was sent, not the text in the field. Saved
        // user names are looked up under a key built from this code.
        QCOMPARE(s.api.stored("quorvane_company_code"), std::optional<QString>("DEMO1"));
    }

    void wrongPasswordShowsTheBackendTextTranslated()
    {
        // The language is set before the screen is built, so the page is in English from the start
        // while the backend still answers in Spanish. The check below then proves that the
        // backend's sentence was translated.
        UiStrings::setCurrentLanguage(QStringLiteral("en"));
        LoginScreen s;
        s.api.backend.on("POST", "/auth/login", [](const FakeRequest &) {
            return detailError(401, QStringLiteral("Código de empresa, usuario o contraseña incorrectos."));
        });
        s.edit(F::CompanyCode)->setText("DEMO1");
        s.edit(F::Username)->setText("ana");
        s.edit(F::Password)->setText("wrong");
        s.page->submit();
        // No event has been processed since submit(), so this holds only if the page marks itself
        // busy before it returns. That early mark is what keeps a quick second submit from sending
        // another request.
        QVERIFY(s.page->busy);
        QVERIFY(s.find<QPushButton>("login-busy")->isVisibleTo(s.window.get()));
        QTRY_VERIFY(!s.page->busy);
        QCOMPARE(shown(s.page->generalProblemLabel()), QStringLiteral("Wrong company code, user name or password."));
        QCOMPARE(s.logins, 0);
        // The rejected password stays in the field, so the member can correct it instead of typing
        // it all again.
        QCOMPARE(s.edit(F::Password)->text(), QStringLiteral("wrong"));
        // Typing in a field does not clear a general problem; a new attempt replaces it.
        QVERIFY(s.find<GradientButton>("login-submit")->isVisibleTo(s.window.get()));
    }

    void emptyFieldsAreSentAndTheRefusalShown()
    {
        LoginScreen s;
        s.api.backend.on("POST", "/auth/login", [](const FakeRequest &) {
            return detailError(422, QStringLiteral("Código de empresa, usuario o contraseña incorrectos."));
        });
        // All fields are empty, and the request still goes out once with an empty company code. In
        // sign-in mode the page leaves the judgement to the backend, unlike registration, which
        // checks its form first.
        s.page->submit();
        QTRY_VERIFY(!shown(s.page->generalProblemLabel()).isEmpty());
        QCOMPARE(s.requestsTo("POST", "/auth/login").size(), 1);
        QCOMPARE(s.requestsTo("POST", "/auth/login").value(0).jsonObject().value("company_code").toString(), "");
    }

    void lockedOutMemberSeesTheCooldownText()
    {
        UiStrings::setCurrentLanguage(QStringLiteral("en"));
        LoginScreen s;
        s.api.backend.on("POST", "/auth/login", [](const FakeRequest &) {
            // The wait is given twice: in the sentence, which the page shows translated, and in
            // the Retry-After header in seconds.
            return detailError(429, QStringLiteral("Espera 60 segundos antes de reintentar."))
                .withHeader("Retry-After", "60");
        });
        s.edit(F::Password)->setText("x");
        s.page->submit();
        QTRY_VERIFY(!s.page->busy);
        // The backend sends a finished sentence with 60 in it, and the page must match it to the
        // template with the placeholder to translate it. The expected text comes from the same
        // template, so the next check makes sure that the number itself is shown.
        QCOMPARE(shown(s.page->generalProblemLabel()), quorvane::tr("Espera {0} segundos antes de reintentar.", 60));
        QVERIFY(shown(s.page->generalProblemLabel()).contains(QStringLiteral("60")));
        // The next attempt is refused by the client's cooldown without reaching the backend.
        s.page->submit();
        QTRY_VERIFY(!s.page->busy);
        QVERIFY(!shown(s.page->generalProblemLabel()).isEmpty());
        QCOMPARE(s.requestsTo("POST", "/auth/login").size(), 1);
    }

    void sessionExpiredNotice()
    {
        LoginScreen expired(true);
        QCOMPARE(shown(expired.find<QLabel>("session-expired-notice")), QStringLiteral("Vuelve a iniciar sesión."));
        LoginScreen fresh(false);
        // On a fresh start the notice isn't created at all, so the lookup gives null. A hidden
        // label would fail this check.
        QVERIFY(!fresh.find<QLabel>("session-expired-notice"));
    }

    void savedCompanyCodeAndUserName()
    {
        LoginScreen s;
        QVERIFY(s.edit(F::CompanyCode)->text().isEmpty());
        QVERIFY(s.edit(F::Username)->text().isEmpty());

        // A user name is read for the saved company code only.
        run(s.api.storage.write("quorvane_company_code", QStringLiteral("DEMO1")));
        run(s.api.storage.write("quorvane_username_DEMO1", QStringLiteral("ana")));
        // A second user name under another company serves as a decoy. Finding "ana" and not "luis"
        // shows that the key is built from the saved code DEMO1.
        run(s.api.storage.write("quorvane_username_OTHER", QStringLiteral("luis")));
        // The first page was built while the store was empty, so a new page on the same client is
        // needed to pick up the values just written. Its callbacks are empty because nobody signs
        // in here.
        auto *second = new LoginPage(s.api.api.get(), {}, {}, false);
        s.navigator->setRoot(second);
        QTRY_COMPARE(second->edit(F::CompanyCode)->text(), QStringLiteral("DEMO1"));
        QTRY_COMPARE(second->edit(F::Username)->text(), QStringLiteral("ana"));
    }

    // The three stored settings are asked for at once, and a late answer never overwrites what the member typed.
    void storedSettingsNeverOverwriteTyping()
    {
        // Declared before the client that points to it, so it is destroyed after that client. The
        // same order puts the client before the screen, whose page uses it.
        GatedStorage storage;
        run(storage.MemorySecureStorage::write("quorvane_company_code", QStringLiteral("DEMO1")));
        run(storage.MemorySecureStorage::write("quorvane_username_DEMO1", QStringLiteral("ana")));
        // Used for its backend alone. The page under test gets a separate client, because the
        // storage has to be chosen when a client is built.
        ApiFixture fixture;
        QuorvaneApiOptions options;
        options.baseUrl = fixture.backend.baseUrl().toString();
        options.extraCaPem = FakeBackend::caCertificatePem();
        options.storage = &storage;
        QuorvaneApi api(options);
        LoginScreen s;
        auto *page = new LoginPage(&api, {}, {}, false);
        s.navigator->push(page);
        // The receipt, the company code and the user name are all being read before any answer.
        QTRY_VERIFY(storage.waiting.contains(QStringLiteral("quorvane_company_code")));
        // Checked without a further wait: if the reads ran one after another, the closed gate
        // would hold the first and this key would not be listed yet.
        QVERIFY(storage.waiting.contains(QStringLiteral("quorvane_deletion_receipt")));
        // Typed while the gate is closed, so the stored DEMO1 is certain to arrive after the
        // member's own text.
        QTest::keyClicks(page->edit(F::CompanyCode), QStringLiteral("OTRA"));
        storage.open = true;
        // The name is stored under DEMO1, so its arrival shows that the lookup used the saved code
        // and not the typed OTRA. The untouched field is filled, while the edited one keeps its
        // text.
        QTRY_COMPARE(page->edit(F::Username)->text(), QStringLiteral("ana"));
        QCOMPARE(page->edit(F::CompanyCode)->text(), QStringLiteral("OTRA"));
        // Takes the page off the navigator while the local client and storage it uses still exist.
        s.navigator->pop();
    }

    void languageMenuChangesTheInterfaceLanguage()
    {
        LoginScreen s;
        QVERIFY(s.find<QComboBox>("login-language-es"));
        auto *menu = s.find<QComboBox>("login-language-es");
        QCOMPARE(menu->count(), 8);
        QCOMPARE(menu->currentData().toString(), QStringLiteral("es"));
        // QComboBox emits `activated` for a choice made by the user and not for an index set from
        // code, so the test emits the signal itself to stand for the click.
        menu->setCurrentIndex(menu->findData("de"));
        emit menu->activated(menu->currentIndex());
        QCOMPARE(UiStrings::currentLanguage, QStringLiteral("de"));
        QCOMPARE(s.languages, QStringList { "de" });
        // The menu's object name ends in the current language code, so it changes from
        // "login-language-es" to "login-language-de". A lookup by the old name would no longer
        // describe the menu.
        QVERIFY(s.find<QComboBox>("login-language-de"));
        QCOMPARE(s.page->field(F::Password)->labelText(), QStringLiteral("Passwort"));
        QCOMPARE(s.find<QPushButton>("login-recovery-link")->text(), QStringLiteral("Passwort wiederherstellen"));
        // An empty choice is ignored.
        s.page->chooseLanguage(QString());
        QCOMPARE(s.languages.size(), 1);
    }

    void busyDisablesMenusAndLinksButNotTheFieldsOrTheLegalLink()
    {
        LoginScreen s;
        // The reply never comes, which keeps the page busy for the rest of the test and leaves
        // time to look at each control.
        s.api.backend.on("POST", "/auth/login", [](const FakeRequest &) { return FakeResponse::stall(); });
        s.page->submit();
        QVERIFY(s.page->busy);
        QVERIFY(!s.find<QComboBox>("login-language-es")->isEnabled());
        for (const char *name : { "login-mode-link", "login-contractor-link", "login-guide-link", "login-recovery-link",
                 "login-deletion-link" })
            QVERIFY2(!s.find<QPushButton>(name)->isEnabled(), name);
        QVERIFY(s.find<QPushButton>("login-legal-link")->isEnabled());
        QVERIFY(s.edit(F::Username)->isEnabled());
        // The first action of the password field is the one that reveals its text. It is disabled
        // while the field itself stays open for typing.
        QVERIFY(!s.edit(F::Password)->actions().first()->isEnabled());
        // A second submit while busy sends nothing more.
        s.page->submit();
        QVERIFY(s.api.backend.waitForRequests(1));
        // A missing request can't be waited for. After the first one has arrived, this pause gives
        // a wrongly sent second one time to show up before the count is taken.
        QTest::qWait(50);
        QCOMPARE(s.requestsTo("POST", "/auth/login").size(), 1);
    }

    void legalLinkOpensTheDocumentsOrShowsTheLoadError()
    {
        LoginScreen s;
        bool fail = true;
        s.api.backend.on("GET", "/legal/current", [&fail](const FakeRequest &r) {
            // The page asks for Spanish and receives a record marked "en". The status is 200, so
            // the refusal comes from the page comparing languages and not from a failed request.
            if (fail)
                return FakeResponse::json(200, legalRecord("en")); // wrong language: refused
            return FakeResponse::json(200, legalRecord(r.query.value("language")));
        });
        s.page->openLegal("terms");
        QTRY_VERIFY(!s.page->legalLoading && s.page->legalLoadError);
        QCOMPARE(
            *s.page->legalLoadError, QStringLiteral("No se pudo cargar la documentación legal. Vuelve a intentarlo."));
        QCOMPARE(shown(s.find<QLabel>("login-legal-error")), *s.page->legalLoadError);
        // The depth is still 1, so a failed load opens no documents page and the error appears on
        // the sign-in page itself.
        QCOMPARE(s.navigator->depth(), 1);
        QCOMPARE(s.requestsTo("GET", "/legal/current").value(0).query.value("language"), QStringLiteral("es"));

        fail = false;
        // The earlier failure isn't final: asking again loads again. The other document name shows
        // that the choice is carried through the load to the page that opens.
        s.page->openLegal("privacy");
        QTRY_COMPARE(s.navigator->depth(), 2);
        auto *legal = qobject_cast<LegalDocumentsPage *>(s.top());
        QVERIFY(legal);
        QCOMPARE(legal->currentDocument(), QStringLiteral("privacy"));
    }

    void registrationChecksTheFormBeforeTheDocuments()
    {
        LoginScreen s;
        s.api.backend.on("GET", "/legal/current",
            [](const FakeRequest &r) { return FakeResponse::json(200, legalRecord(r.query.value("language"))); });
        s.find<QPushButton>("login-mode-link")->click();
        QVERIFY(s.page->registrationMode);
        // Waiting for the documents first leaves the form as the sole reason for a refusal in the
        // steps below.
        QTRY_VERIFY(s.page->legalDocuments);
        QVERIFY(s.find<QCheckBox>("accept-company-terms")->isVisibleTo(s.window.get()));

        // The first failing check shows at its field; nothing is sent.
        s.fillRegistration();
        // "B1" has two characters and the check wants at least five. The rest of the form is
        // valid, so this is the first check to fail.
        s.edit(F::TaxId)->setText("B1");
        s.page->submit();
        QTRY_VERIFY(s.page->problem);
        QCOMPARE(s.page->problem->field, s.edit(F::TaxId));
        QCOMPARE(s.page->field(F::TaxId)->errorText(), QStringLiteral("El NIF/CIF debe tener al menos 5 caracteres."));
        QVERIFY(s.edit(F::TaxId)->hasFocus());
        QVERIFY(shown(s.page->generalProblemLabel()).isEmpty());
        // Typing in that field removes the problem at the first change.
        QTest::keyClick(s.edit(F::TaxId), Qt::Key_2);
        QVERIFY(!s.page->problem);
        QVERIFY(s.page->field(F::TaxId)->errorText().isEmpty());

        // The boxes come last: terms, then privacy.
        s.fillRegistration();
        s.page->submit();
        QTRY_VERIFY(s.page->problem);
        QCOMPARE(s.page->problem->target, static_cast<QWidget *>(s.page->termsBox()));
        QCOMPARE(shown(s.find<QLabel>("terms-problem")),
            QStringLiteral("Acepta los términos y confirma que representas a la empresa."));
        s.page->termsBox()->click();
        QVERIFY(!s.page->problem);
        s.page->submit();
        QTRY_VERIFY(s.page->problem);
        QCOMPARE(shown(s.find<QLabel>("privacy-problem")),
            QStringLiteral("Confirma que has leído la información de privacidad."));
        // Covers all three submits above: each was stopped on the page, before the registration
        // request.
        QCOMPARE(s.requestsTo("POST", "/auth/register-company").size(), 0);
    }

    void registrationIsRefusedWhileTheDocumentsLoadOrRegistrationIsClosed()
    {
        LoginScreen s;
        s.api.backend.on("GET", "/legal/current", [](const FakeRequest &r) {
            // The delay keeps the page in its loading state long enough for the submit below.
            // `available` is false, so the key is missing once the record does arrive.
            return FakeResponse::json(200, legalRecord(r.query.value("language"), false)).withDelay(300);
        });
        s.page->setRegistrationMode(true);
        // The form is filled because its checks run before the one for the documents. The boxes
        // stay unticked, which shows that the state of the documents is checked before acceptance.
        s.fillRegistration();
        s.page->submit();
        QTRY_VERIFY(s.page->problem);
        QCOMPARE(s.page->problem->message, QStringLiteral("Se están cargando los documentos. Espera un momento."));
        QCOMPARE(shown(s.find<QLabel>("legal-problem")), s.page->problem->message);
        QTRY_VERIFY(s.page->legalDocuments);
        // Without the key the section says registration is closed, and submitting adds the same message.
        QCOMPARE(
            shown(s.find<QLabel>("legal-unavailable")), QStringLiteral("El alta pública todavía no está habilitada."));
        s.page->submit();
        QTRY_COMPARE(s.page->problem->message, QStringLiteral("El alta pública todavía no está habilitada."));
        QCOMPARE(s.page->problem->target, s.page->legalSection());
        QCOMPARE(shown(s.find<QLabel>("legal-problem")), QStringLiteral("El alta pública todavía no está habilitada."));
        QCOMPARE(s.requestsTo("POST", "/auth/register-company").size(), 0);

        // With registration_available false the notice is there and no second copy is added.
        LoginScreen closed;
        closed.api.backend.on("GET", "/legal/current", [](const FakeRequest &r) {
            QJsonObject record = legalRecord(r.query.value("language"));
            // Overwrites the true that the helper put in, giving a record with the key present and
            // false.
            record.insert("registration_available", false);
            return FakeResponse::json(200, record);
        });
        closed.page->setRegistrationMode(true);
        QTRY_VERIFY(closed.page->legalDocuments);
        closed.fillRegistration();
        closed.page->submit();
        QTRY_VERIFY(closed.page->problem);
        QVERIFY(!shown(closed.find<QLabel>("legal-unavailable")).isEmpty());
        // The submit is refused and the problem is set, but its own label stays empty because the
        // notice in the section already says the same.
        QVERIFY(shown(closed.find<QLabel>("legal-problem")).isEmpty());
    }

    void successfulRegistrationShowsTheCodeAndReturnsToSignIn()
    {
        LoginScreen s;
        s.api.backend.on("GET", "/legal/current",
            [](const FakeRequest &r) { return FakeResponse::json(200, legalRecord(r.query.value("language"))); });
        s.api.backend.on("POST", "/auth/register-company", [](const FakeRequest &) {
            return FakeResponse::json(
                200, QJsonObject { { "company", QJsonObject { { "code", "NORTE7" } } }, { "email_queued", true } });
        });
        s.page->setRegistrationMode(true);
        QTRY_VERIFY(s.page->legalDocuments);
        s.fillRegistration();
        // The second owner's fields are sent when this is on. The name is given with spaces, so
        // the nested object can be checked for trimming too.
        s.page->setSecondOwnerWanted(true);
        s.edit(F::SecondOwnerName)->setText(" Luis Gil ");
        s.edit(F::SecondOwnerUsername)->setText("luis");
        s.edit(F::SecondOwnerPassword)->setText("Otra1234x");
        s.edit(F::SecondOwnerRepeat)->setText("Otra1234x");
        s.page->termsBox()->click();
        s.page->privacyBox()->click();
        s.page->submit();
        // The page leaves registration mode after a successful answer, so this wait also
        // guarantees that the request can be read below.
        QTRY_VERIFY(!s.page->registrationMode);

        const QJsonObject body = s.requestsTo("POST", "/auth/register-company").value(0).jsonObject();
        // Registration happens before there is an account, so the request must carry no session
        // token.
        QVERIFY(!s.requestsTo("POST", "/auth/register-company").value(0).hasHeader("Authorization"));
        QCOMPARE(body.value("company_name").toString(), QStringLiteral("Transportes Norte"));
        QCOMPARE(body.value("tax_id").toString(), QStringLiteral("B12345678"));
        QCOMPARE(body.value("address").toString(), QString());
        // A missing key would also read as an empty string in the line above. This check proves
        // that the empty address is really sent.
        QVERIFY(body.contains("address"));
        QCOMPARE(body.value("owner_name").toString(), QStringLiteral("Ana Pérez"));
        QCOMPARE(body.value("username").toString(), QStringLiteral("ana"));
        QCOMPARE(
            body.value("recovery_one").toString(), QStringLiteral(" clave-uno-1")); // checked trimmed, sent as typed
        QCOMPARE(body.value("owner_email").toString(), QStringLiteral("ana@example.com"));
        QCOMPARE(body.value("terms_accepted").toBool(), true);
        QCOMPARE(body.value("authority_confirmed").toBool(), true);
        QCOMPARE(body.value("privacy_acknowledged").toBool(), true);
        // Version, hash and language repeat the record that was on screen, so the acceptance is
        // tied to the exact documents the member saw.
        QCOMPARE(body.value("legal_version").toString(), QStringLiteral("2026.1"));
        QCOMPARE(body.value("legal_bundle_hash").toString(), QStringLiteral("hash-2026.1"));
        QCOMPARE(body.value("legal_language").toString(), QStringLiteral("es"));
        QCOMPARE(body.value("language").toString(), QStringLiteral("es"));
        QCOMPARE(body.value("second_owner").toObject().value("full_name").toString(), QStringLiteral("Luis Gil"));

        QCOMPARE(s.page->registeredCompanyCode, std::optional<QString>("NORTE7"));
        QVERIFY(s.page->companyCodeBanner()->isVisibleTo(s.window.get()));
        QCOMPARE(s.edit(F::CompanyCode)->text(), QStringLiteral("NORTE7"));
        // The page keeps the text as typed, with its leading space, although "ana" was sent. Code,
        // user name and password stay, so the member can sign in straight away.
        QCOMPARE(s.edit(F::Username)->text(), QStringLiteral(" ana"));
        QCOMPARE(s.edit(F::Password)->text(), QStringLiteral("Secreta123"));
        // Fields that serve registration alone are emptied, so recovery answers and the second
        // owner's details don't linger in a hidden form.
        QVERIFY(s.edit(F::RecoveryOne)->text().isEmpty());
        QVERIFY(s.edit(F::RepeatPassword)->text().isEmpty());
        QVERIFY(s.edit(F::SecondOwnerName)->text().isEmpty());
        QVERIFY(!s.page->secondOwnerWanted);
        QVERIFY(s.edit(F::CompanyCode)->isVisibleTo(s.window.get()));
        QVERIFY(s.edit(F::Password)->isVisibleTo(s.window.get()));
    }

    void registrationFailures()
    {
        LoginScreen s;
        // The handlers read these values at the moment a request arrives, so a test can change the
        // next answer without registering the handler again. Atomics are used because the handlers
        // and the test both touch them.
        std::atomic<int> version { 1 };
        std::atomic<int> answer { 409 };
        s.api.backend.on("GET", "/legal/current", [&version](const FakeRequest &r) {
            return FakeResponse::json(
                200, legalRecord(r.query.value("language"), true, QStringLiteral("v%1").arg(version.load())));
        });
        s.api.backend.on("POST", "/auth/register-company", [&answer](const FakeRequest &) {
            if (answer == 409)
                return detailError(
                    409, QStringLiteral("Los documentos legales han cambiado. Revísalos y acéptalos de nuevo."));
            // Here the detail is an object with a code and a message, where the 409 has plain
            // text. The code is what lets the page place the message at a particular field.
            return FakeResponse::json(400,
                QJsonObject { { "detail",
                    QJsonObject { { "code", "email_already_registered" },
                        { "message", "Ese correo electrónico ya está registrado." } } } });
        });
        s.page->setRegistrationMode(true);
        QTRY_VERIFY(s.page->legalDocuments);
        s.fillRegistration();
        s.page->termsBox()->click();
        s.page->privacyBox()->click();

        // 409: the documents are loaded again and must be accepted anew.
        version = 2;
        s.page->submit();
        QTRY_VERIFY(!s.page->busy && s.page->problem);
        QCOMPARE(shown(s.page->generalProblemLabel()),
            QStringLiteral("Los documentos legales han cambiado. Revísalos y acéptalos de nuevo."));
        QCOMPARE(s.page->legalDocuments->value("version").toString(), QStringLiteral("v2"));
        // Acceptance of v1 must not count for v2, so both the stored flags and the box itself are
        // reset. The form stays open with its contents.
        QVERIFY(!s.page->termsAccepted && !s.page->privacyAcknowledged);
        QVERIFY(!s.page->termsBox()->isChecked());
        QVERIFY(s.page->registrationMode);

        // An e-mail address already registered is reported at the e-mail field.
        answer = 400;
        // Both boxes were cleared by the reload. Without these clicks the submit would stop at the
        // terms check and the new answer would never be requested.
        s.page->termsBox()->click();
        s.page->privacyBox()->click();
        // Taken after the reload caused by the 409, so the comparison at the end shows that a
        // refusal over the e-mail address loads no documents.
        const int loads = s.requestsTo("GET", "/legal/current").size();
        s.page->submit();
        QTRY_VERIFY(!s.page->busy && s.page->problem);
        QCOMPARE(s.page->problem->field, s.edit(F::Email));
        QCOMPARE(s.page->field(F::Email)->errorText(), QStringLiteral("Ese correo electrónico ya está registrado."));
        QVERIFY(shown(s.page->generalProblemLabel()).isEmpty());
        QCOMPARE(s.requestsTo("GET", "/legal/current").size(), loads);
    }

    void languageChangeWhileTheDocumentsLoadReloadsInTheNewLanguage()
    {
        LoginScreen s;
        s.api.backend.on("GET", "/legal/current", [](const FakeRequest &r) {
            return FakeResponse::json(200, legalRecord(r.query.value("language"))).withDelay(200);
        });
        s.page->setRegistrationMode(true);
        QVERIFY(s.page->legalLoading);
        // The Spanish load is still pending, held by the 200 ms delay. The page has to start a
        // French one and must not let the older answer take its place.
        s.page->chooseLanguage("fr");
        QCOMPARE(s.page->legalLanguage, QStringLiteral("fr"));
        QTRY_VERIFY(s.page->legalDocuments);
        QCOMPARE(s.page->legalDocuments->value("language").toString(), QStringLiteral("fr"));
        // The Spanish request, made first, may still reach the backend after the French one.
        QStringList asked;
        for (const FakeRequest &r : s.requestsTo("GET", "/legal/current"))
            asked << r.query.value("language");
        // Just the French requests are counted, as the order and arrival of the abandoned Spanish
        // one are not fixed.
        QCOMPARE(asked.count(QStringLiteral("fr")), 1);

        // In sign-in mode with nothing loaded, a language change loads nothing.
        LoginScreen idle;
        idle.page->chooseLanguage("it");
        QCoreApplication::processEvents(); // a reload would start from here
        QVERIFY(!idle.page->legalLoading && !idle.page->legalDocuments);
        QCOMPARE(idle.requestsTo("GET", "/legal/current").size(), 0);
        QCOMPARE(idle.page->legalLanguage, QStringLiteral("it"));
    }

    void registrationModeKeysOnlyMoveToTheNextField()
    {
        LoginScreen s;
        s.api.backend.on("GET", "/legal/current",
            [](const FakeRequest &r) { return FakeResponse::json(200, legalRecord(r.query.value("language"))); });
        s.page->setRegistrationMode(true);
        // Keyboard focus needs an active window, so this comes before the field is focused and the
        // key is sent.
        s.window->activateWindow();
        s.edit(F::Password)->setFocus();
        QTest::keyClick(s.edit(F::Password), Qt::Key_Return);
        QCOMPARE(s.requestsTo("POST", "/auth/register-company").size(), 0);
        QVERIFY(!s.page->busy);
        // The secret of one field is revealed alone and hidden again by a mode switch.
        s.edit(F::Password)->actions().first()->trigger();
        QCOMPARE(s.edit(F::Password)->echoMode(), QLineEdit::Normal);
        QCOMPARE(s.edit(F::RepeatPassword)->echoMode(), QLineEdit::Password);
        s.page->setRegistrationMode(false);
        QCOMPARE(s.edit(F::Password)->echoMode(), QLineEdit::Password);
    }

    void unTickingTheSecondOwnerEmptiesItsFields()
    {
        LoginScreen s;
        s.page->setRegistrationMode(true);
        s.find<QCheckBox>("add-second-owner")->click();
        QVERIFY(s.page->secondOwnerWanted);
        s.edit(F::SecondOwnerName)->setText("Luis");
        s.edit(F::SecondOwnerPassword)->setText("x");
        // The first click unticks the box and the second ticks it again. The fields must come back
        // empty, so the clearing happens on unticking and the old values are not kept for later.
        s.find<QCheckBox>("add-second-owner")->click();
        s.find<QCheckBox>("add-second-owner")->click();
        QVERIFY(s.edit(F::SecondOwnerName)->text().isEmpty());
        QVERIFY(s.edit(F::SecondOwnerPassword)->text().isEmpty());
    }

    void contractorAndGuideLinksOpenTheirPages()
    {
        // These hooks are shared by the process. The originals are kept and put back at the end,
        // so other tests open the usual pages.
        const auto savedJoin = AuthNeighbourPages::contractorJoin;
        const auto savedGuide = AuthNeighbourPages::userGuide;
        QStringList opened;
        AuthNeighbourPages::contractorJoin
            = [&opened](QuorvaneApi *, AuthNeighbourPages::SessionCallback onLogin, QString code) -> QWidget * {
            // Each hook writes its arguments as text. With no code and a callback present this
            // gives "join:" + "" + ":login", that is "join::login"; the guide opened from here
            // gives "guide:all:out".
            opened << "join:" + code + (onLogin ? ":login" : "");
            return new QWidget;
        };
        AuthNeighbourPages::userGuide = [&opened](QuorvaneApi *, QString role, bool signedIn) -> QWidget * {
            opened << "guide:" + role + (signedIn ? ":in" : ":out");
            return new QWidget;
        };
        {
            // The inner block ends the screen before the hooks are restored, so the pages made by
            // the replacements are gone by then.
            LoginScreen s;
            s.find<QPushButton>("login-contractor-link")->click();
            QTRY_COMPARE(s.navigator->depth(), 2);
            s.navigator->pop();
            QTRY_COMPARE(s.navigator->depth(), 1);
            s.find<QPushButton>("login-guide-link")->click();
            QTRY_COMPARE(s.navigator->depth(), 2);
        }
        AuthNeighbourPages::contractorJoin = savedJoin;
        AuthNeighbourPages::userGuide = savedGuide;
        QCOMPARE(opened, (QStringList { "join::login", "guide:all:out" }));
    }

    // The window closes over the deletion page opened from the sign-in page (the application quits, the root changes
    // screens): what followed the deletion page reads nothing more through the client, whose owner may be gone too.
    void deletionPageClosedWithItsWindowLeavesTheClientAlone()
    {
        // The base fixture is used because the page needs a client of its own, built on the
        // storage that counts reads.
        ScreenFixture s;
        CountingStorage storage;
        QuorvaneApiOptions options;
        options.baseUrl = s.api.backend.baseUrl().toString();
        options.extraCaPem = FakeBackend::caCertificatePem();
        options.storage = &storage;
        QuorvaneApi api(options);
        auto *page = new LoginPage(&api, {}, {}, false);
        s.show(page);
        const QString key = QString::fromLatin1(QuorvaneApi::deletionReceiptKey);
        // The page reads the receipt once when it opens. This count of 1 is the baseline for the
        // final check.
        QTRY_COMPARE(storage.reads.value(key), 1);
        s.find<QPushButton>("login-deletion-link")->click();
        QTRY_COMPARE(s.navigator->depth(), 2);
        // Destroys the window with both pages in it while the sign-in page is still waiting for
        // the deletion page to close.
        s.window.reset();
        // The navigator's end resumes its waiters through the event queue.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        // When the deletion page closes normally, the sign-in page reads the receipt again. A
        // count of 2 would mean that this happened after the window was gone.
        QCOMPARE(storage.reads.value(key), 1);
    }

    void deletionLinkOffersTheReceiptAfterARequest()
    {
        LoginScreen s;
        s.edit(F::CompanyCode)->setText("DEMO1");
        s.edit(F::Username)->setText("ana");
        QVERIFY(!s.find<QPushButton>("login-receipt-link")->isVisibleTo(s.window.get()));
        s.find<QPushButton>("login-deletion-link")->click();
        QTRY_COMPARE(s.navigator->depth(), 2);
        auto *deletion = qobject_cast<AccountDeletionPage *>(s.top());
        QVERIFY(deletion);
        QCOMPARE(deletion->companyCode()->text(), QStringLiteral("DEMO1"));
        QCOMPARE(deletion->username()->text(), QStringLiteral("ana"));
        // Saved straight through the client, which stands in for a completed deletion request
        // without filling in that page.
        run(s.api.api->saveDeletionReceipt(QStringLiteral("token-1")));
        // Returning to the sign-in page makes it read the receipt again, and with a token found
        // the hidden link appears.
        s.navigator->pop();
        QTRY_VERIFY(s.find<QPushButton>("login-receipt-link")->isVisibleTo(s.window.get()));
        QCOMPARE(s.page->deletionReceiptToken, std::optional<QString>("token-1"));

        // The recovery link passes the typed company code and user name.
        s.find<QPushButton>("login-recovery-link")->click();
        QTRY_COMPARE(s.navigator->depth(), 2);
        auto *recovery = qobject_cast<PasswordRecoveryPage *>(s.top());
        QVERIFY(recovery);
        QCOMPARE(recovery->company()->text(), QStringLiteral("DEMO1"));
        QCOMPARE(recovery->user()->text(), QStringLiteral("ana"));
    }
};

// Supplies main() with an application object and runs the private slots as tests. The class is
// declared in a .cpp file, so its generated meta-object code has to be included below it.
QTEST_MAIN(TestLoginPage)
#include "tst_login_page.moc"
