/*
 * Takes ContractorJoinPage through its chain of requests against a fake backend: preview an
 * invitation, join with it, then log in with the company code that the join returned. A successful
 * preview fills previewRecord() and reveals the form, so tests that fill the form wait for it
 * first. The helpers register the backend's answers and must run before the page is built, because
 * a page given a code sends its preview without a press. Other tests stop the chain at one step
 * and check that later requests are not sent and that typed input survives.
 */
#include "contractor_test_support.h"
#include "contractor_tests.h"

#include "quorvane/auth/contractor_join_page.h"
#include "quorvane/i18n/ui_strings.h"
#include "ui/plain_text_checks.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <atomic>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// Two invitations of two companies; any other code is refused.
void serveInvitations(FakeBackend &backend)
{
    backend.on("POST", "/contractors/invitations/preview", [](const FakeRequest &r) {
        const QString code = r.jsonObject().value("code").toString();
        if (code == "INV-A")
            return FakeResponse::json(
                200, object(R"({"company_name": "Transportes Alba", "email": "ana@example.com"})"));
        if (code == "INV-B")
            return FakeResponse::json(200, object(R"({"company_name": "Beta Cargo", "email": "ana@example.com"})"));
        return FakeResponse::json(404, object(R"({"detail": "Invitación no válida o caducada."})"));
    });
    // Answers without checking the code: INV-A gives ALBA and anything else gives BETA. The
    // company code in the later login therefore reveals which invitation was joined.
    backend.on("POST", "/contractors/join", [](const FakeRequest &r) {
        const QString code = r.jsonObject().value("code").toString();
        return FakeResponse::json(200, QJsonObject { { "company_code", code == "INV-A" ? "ALBA" : "BETA" } });
    });
}

// The access token here is the value the join test looks for in the session handed to its
// callback.
QJsonObject sessionAnswer()
{
    return object(R"({"access_token": "access-new", "refresh_token": "refresh-new",
        "membership": {"id": "31", "role": "contractor", "state": "pending_review"},
        "company": {"id": "4", "name": "Transportes Alba"}})");
}

// Without a counter every login succeeds. With one, fetch_sub returns the value before
// subtracting: starting at 1, the first login sees 1 and gets a 500, the second sees 0 and gets
// the session. The handler's copy of the shared pointer keeps the counter alive after the caller's
// is gone.
void serveLogin(FakeBackend &backend, std::shared_ptr<std::atomic<int>> failuresLeft = {})
{
    backend.on("POST", "/auth/login", [failuresLeft](const FakeRequest &) {
        if (failuresLeft && failuresLeft->fetch_sub(1) > 0)
            return FakeResponse::json(500, object(R"({"detail": "Servicio no disponible."})"));
        return FakeResponse::json(200, sessionAnswer());
    });
}

QLineEdit *edit(QWidget *page, const char *name)
{
    return page->findChild<QLineEdit *>(QString::fromLatin1(name));
}

// The defaults pass the page's form check, so a test can spoil one value at a time. Telephone and
// plate may stay empty. The code field is left alone, since its content is part of what some tests
// vary.
void fillForm(QWidget *page, const QString &name = "Ana Ruiz", const QString &user = "anaruiz",
    const QString &password = "Camion2026", const QString &telephone = "", const QString &plate = "")
{
    edit(page, "fullNameField")->setText(name);
    edit(page, "usernameField")->setText(user);
    edit(page, "passwordField")->setText(password);
    edit(page, "telephoneField")->setText(telephone);
    edit(page, "plateField")->setText(plate);
}

QLabel *label(QWidget *page, const char *name)
{
    return page->findChild<QLabel *>(QString::fromLatin1(name));
}

} // namespace

// Each private slot is a test, and a slot ending in _data supplies the rows for the slot of the
// same name. Q_OBJECT in a .cpp file is why the matching .moc is included at the end.
class ContractorJoinTest : public QObject
{
    Q_OBJECT
private slots:
    void routeCodePreviewsAtOnce()
    {
        ContractorFixture f;
        serveInvitations(f.backend);
        // The code follows the "#", so by URL rules it belongs to the fragment and not to the
        // query. The page has to find it there; other tests pass the bare code "INV-A" to the same
        // parameter.
        auto *page
            = f.push(new ContractorJoinPage(f.api.get(), {}, "https://app.example/#/autonomos/registro?codigo=INV-A"));
        QTRY_VERIFY(page->previewRecord().has_value());
        QCOMPARE(f.requestsTo("POST", "/contractors/invitations/preview").size(), 1);
        QCOMPARE(f.requestsTo("POST", "/contractors/invitations/preview")[0].jsonObject().value("code").toString(),
            QString("INV-A"));
        QCOMPARE(label(page, "companyLabel")->text(), QString("Empresa: Transportes Alba"));
        QCOMPARE(label(page, "emailLabel")->text(), QString("Correo invitado: ana@example.com"));
        QVERIFY(edit(page, "fullNameField")->isVisible());
    }

    // The invitation's company and address, from a link opened before signing in, are shown as written.
    void previewShowsAsWritten_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("raw");
        // The image path is meant not to exist. Text taken as rich text would lose its tags on
        // screen, while plain text shows them literally.
        QTest::newRow("company") << "company_name" << "<b>Alba</b> <img src=\"/nonexistent/quorvane-test.png\">";
        QTest::newRow("email") << "email" << "<i>ana</i>@example.com";
    }
    void previewShowsAsWritten()
    {
        QFETCH(QString, field);
        QFETCH(QString, raw);
        ContractorFixture f;
        QJsonObject preview { { "company_name", "Transportes Alba" }, { "email", "ana@example.com" } };
        // Inserting under an existing key replaces its value, so each row has markup in one field
        // and an ordinary value in the other.
        preview.insert(field, raw);
        f.backend.on("POST", "/contractors/invitations/preview",
            [preview](const FakeRequest &) { return FakeResponse::json(200, preview); });
        auto *page
            = f.push(new ContractorJoinPage(f.api.get(), {}, "https://app.example/#/autonomos/registro?codigo=INV-A"));
        QTRY_VERIFY(page->previewRecord().has_value());
        // markupProblem returns an empty string when nothing is wrong; otherwise its text becomes
        // the failure message.
        QTRY_VERIFY2(markupProblem(page, raw).isEmpty(), qPrintable(markupProblem(page, raw)));
    }

    void emptyCodePreviewsNothing()
    {
        ContractorFixture f;
        serveInvitations(f.backend);
        auto *page = f.push(new ContractorJoinPage(f.api.get(), {}, ""));
        // A preview started by the constructor may only go out once events run, so the loop gets a
        // turn and a short wait before the count is read.
        QCoreApplication::processEvents();
        QTest::qWait(20);
        QCOMPARE(f.backend.requestCount(), 0);
        QVERIFY(!edit(page, "fullNameField")->isVisible());
        // Pressing the check with an empty field sends nothing either.
        run(page->preview());
        QCOMPARE(f.backend.requestCount(), 0);
    }

    void refusedInvitationKeepsFormHidden()
    {
        ContractorFixture f;
        serveInvitations(f.backend);
        auto *page = f.push(new ContractorJoinPage(f.api.get(), {}, ""));
        // The surrounding spaces must be trimmed: the request is expected to carry "INV-OLD",
        // which the fake backend refuses with a 404.
        edit(page, "codeField")->setText("  INV-OLD ");
        QTest::mouseClick(buttonWithText(page, "Comprobar invitación"), Qt::LeftButton);
        QTRY_VERIFY(!page->busy());
        QCOMPARE(f.requestsTo("POST", "/contractors/invitations/preview")[0].jsonObject().value("code").toString(),
            QString("INV-OLD"));
        QCOMPARE(page->errorText().value_or(""), QString("Invitación no válida o caducada."));
        QCOMPARE(label(page, "errorLabel")->text(), UiStrings::serverError("Invitación no válida o caducada."));
        QVERIFY(label(page, "errorLabel")->isVisible());
        QVERIFY(!edit(page, "fullNameField")->isVisible());
    }

    // The account is created in the company whose invitation was checked and shown, even when the code field was
    // changed afterwards without checking again.
    void joinsThePreviewedCompanyAndSignsIn()
    {
        ContractorFixture f;
        serveInvitations(f.backend);
        serveLogin(f.backend);
        // The callback appends by reference, so a second sign-in would show up as a second entry.
        QList<QJsonObject> logins;
        auto *page = f.push(new ContractorJoinPage(
            f.api.get(), [&logins](QJsonObject session) { logins.append(session); }, "INV-A"));
        QTRY_VERIFY(page->previewRecord().has_value());

        // The field now disagrees with the preview. If join read the field, the backend would
        // answer BETA and the login below would carry that instead of ALBA.
        edit(page, "codeField")->setText("INV-B");
        // Outer spaces are dropped and inner ones kept, so the telephone becomes "600 111 222".
        // The plate is also put in capitals: " 1234 abc" becomes "1234 ABC".
        fillForm(page, "  Ana Ruiz ", " anaruiz ", "Camion2026", " 600 111 222 ", " 1234 abc");
        QTest::mouseClick(buttonWithText(page, "Registrarme y completar documentación"), Qt::LeftButton);
        QTRY_COMPARE(logins.size(), 1);

        const QList<FakeRequest> joins = f.requestsTo("POST", "/contractors/join");
        QCOMPARE(joins.size(), 1);
        QCOMPARE(joins[0].jsonObject(),
            (QJsonObject { { "code", "INV-A" }, { "full_name", "Ana Ruiz" }, { "username", "anaruiz" },
                { "password", "Camion2026" }, { "preferred_language", "es" }, { "telephone", "600 111 222" },
                { "plate", "1234 ABC" } }));
        const QList<FakeRequest> signIns = f.requestsTo("POST", "/auth/login");
        QCOMPARE(signIns.size(), 1);
        QCOMPARE(signIns[0].jsonObject().value("company_code").toString(), QString("ALBA"));
        QCOMPARE(signIns[0].jsonObject().value("username").toString(), QString("anaruiz"));
        QCOMPARE(signIns[0].jsonObject().value("password").toString(), QString("Camion2026"));
        QCOMPARE(logins[0].value("access_token").toString(), QString("access-new"));
        // Every page above the first one is closed, so the root's choice shows.
        QTRY_COMPARE(f.navigator->depth(), 1);
        QVERIFY(f.api->signedIn());
    }

    void formIsCheckedBeforeSending_data()
    {
        QTest::addColumn<QString>("fullName");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        // Lengths count after trimming: " A " has three characters as typed but one that matters,
        // and "an " in the next row has two.
        QTest::newRow("name of one character") << " A "
                                               << "anaruiz"
                                               << "Camion2026";
        QTest::newRow("user name of two characters") << "Ana Ruiz"
                                                     << "an "
                                                     << "Camion2026";
        // Eleven characters with both capitals and small letters, so the missing digit is the one
        // rule this password breaks.
        QTest::newRow("password without a digit") << "Ana Ruiz"
                                                  << "anaruiz"
                                                  << "CamionNuevo";
    }
    void formIsCheckedBeforeSending()
    {
        QFETCH(QString, fullName);
        QFETCH(QString, username);
        QFETCH(QString, password);
        ContractorFixture f;
        serveInvitations(f.backend);
        auto *page = f.push(new ContractorJoinPage(f.api.get(), {}, "INV-A"));
        QTRY_VERIFY(page->previewRecord().has_value());
        fillForm(page, fullName, username, password);
        run(page->join());
        QCOMPARE(page->errorText().value_or(""),
            QString("Completa nombre, usuario y contraseña de al menos 8 caracteres, con mayúscula, minúscula y "
                    "número."));
        QVERIFY(f.requestsTo("POST", "/contractors/join").isEmpty());
        // The refused name stays exactly as typed, spaces included; trimming applies to the check
        // and not to the field.
        QCOMPARE(edit(page, "fullNameField")->text(), fullName);
    }

    // The page goes back to the one below it by its arrow, by Escape and by Alt+Left.
    void thePageGoesBack_data()
    {
        QTest::addColumn<int>("way"); // 0 the arrow, 1 Escape, 2 Alt+Left
        QTest::newRow("arrow") << 0;
        QTest::newRow("escape") << 1;
        QTest::newRow("alt left") << 2;
    }
    void thePageGoesBack()
    {
        QFETCH(int, way);
        ContractorFixture f;
        serveInvitations(f.backend);
        // QPointer turns null if the page is deleted on the way back, where a raw pointer would
        // dangle.
        QPointer<ContractorJoinPage> page = f.push(new ContractorJoinPage(f.api.get(), {}, ""));
        QTRY_COMPARE(f.navigator->currentPage(), page.data());
        auto *back = page->findChild<QPushButton *>("page-back");
        QVERIFY(back && back->isVisible());
        // Focus starts inside a line edit, so the two key presses must reach the page's back
        // action even while the user is typing.
        edit(page, "codeField")->setFocus();
        if (way == 0)
            back->click();
        else if (way == 1)
            QTest::keyClick(edit(page, "codeField"), Qt::Key_Escape);
        else
            QTest::keyClick(edit(page, "codeField"), Qt::Key_Left, Qt::AltModifier);
        QTRY_COMPARE(f.navigator->currentPage(), f.root);
    }

    void openSessionRefusesJoin()
    {
        ContractorFixture f;
        serveInvitations(f.backend);
        // Signing in comes before the page is built. An open session still allows the preview but
        // blocks the join.
        f.signIn();
        auto *page = f.push(new ContractorJoinPage(f.api.get(), {}, "INV-A"));
        QTRY_VERIFY(page->previewRecord().has_value());
        QVERIFY(label(page, "sessionNotice")->isVisible());
        fillForm(page);
        run(page->join());
        QCOMPARE(page->errorText().value_or(""), QString("Cierra la sesión actual antes de registrar otra cuenta."));
        QVERIFY(f.requestsTo("POST", "/contractors/join").isEmpty());
    }

    void refusedJoinKeepsTheFields()
    {
        ContractorFixture f;
        serveInvitations(f.backend);
        // This replaces the join answer that serveInvitations has just registered, so it has to
        // come after that call.
        f.backend.on("POST", "/contractors/join", [](const FakeRequest &) {
            return FakeResponse::json(409, object(R"({"detail": "El usuario ya existe."})"));
        });
        auto *page = f.push(new ContractorJoinPage(f.api.get(), {}, "INV-A"));
        QTRY_VERIFY(page->previewRecord().has_value());
        fillForm(page, "Ana Ruiz", "anaruiz", "Camion2026", "600", "1234ABC");
        run(page->join());
        QCOMPARE(page->errorText().value_or(""), QString("El usuario ya existe."));
        // No company code means no account was created, so the fields stay editable and a further
        // press would have to join again.
        QVERIFY(!page->companyCode());
        QCOMPARE(edit(page, "usernameField")->text(), QString("anaruiz"));
        QCOMPARE(edit(page, "plateField")->text(), QString("1234ABC"));
        QVERIFY(edit(page, "usernameField")->isEnabled());
        QVERIFY(f.requestsTo("POST", "/auth/login").isEmpty());
    }

    // A sign-in that fails after the account was created keeps the company code; pressing again only signs in.
    void failedSignInIsRetriedWithoutJoiningAgain()
    {
        ContractorFixture f;
        serveInvitations(f.backend);
        // One failure is allotted: the login after the join gets the 500, and the login from the
        // second press succeeds.
        serveLogin(f.backend, std::make_shared<std::atomic<int>>(1));
        int logins = 0;
        auto *page = f.push(new ContractorJoinPage(
            f.api.get(), [&logins](QJsonObject) { ++logins; }, "INV-A"));
        QTRY_VERIFY(page->previewRecord().has_value());
        fillForm(page);
        run(page->join());
        // The stored company code is what lets the next press skip the join, which would otherwise
        // ask for the same account twice.
        QCOMPARE(page->companyCode().value_or(""), QString("ALBA"));
        QCOMPARE(page->errorText().value_or(""), QString("Servicio no disponible."));
        QCOMPARE(label(page, "createdLabel")->text(),
            QString("Cuenta creada. Código de empresa: ALBA. Si falla la conexión, pulsa de nuevo para acceder."));
        QVERIFY(label(page, "createdLabel")->isVisible());
        // Only the password can still be corrected; the invitation cannot be checked again.
        QVERIFY(!edit(page, "codeField")->isEnabled());
        QVERIFY(!edit(page, "usernameField")->isEnabled());
        QVERIFY(edit(page, "passwordField")->isEnabled());
        QVERIFY(!buttonWithText(page, "Comprobar invitación")->isEnabled());

        QTest::mouseClick(buttonWithText(page, "Registrarme y completar documentación"), Qt::LeftButton);
        QTRY_COMPARE(logins, 1);
        // Two presses add up to one join and two logins, the failed one and its repeat.
        QCOMPARE(f.requestsTo("POST", "/contractors/join").size(), 1);
        QCOMPARE(f.requestsTo("POST", "/auth/login").size(), 2);
    }
};

CONTRACTOR_TEST(ContractorJoinTest)
#include "test_contractor_join.moc"
