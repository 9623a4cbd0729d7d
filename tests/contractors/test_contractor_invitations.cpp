/*
 * Drives InviteContractorPage through its widgets against the fixture's fake backend, then
 * compares the requests that arrived with what the page shows. A press of the create button either
 * stops at the address check, with no request, or posts address and language and turns the answer
 * into a status line, a code and a link. While a request is open the page reports sending(), and
 * tests wait on that flag before reading results.
 */
#include "contractor_test_support.h"
#include "contractor_tests.h"

#include "quorvane/auth/contractor_invitations_page.h"
#include "quorvane/i18n/ui_strings.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// Gives null when no QLabel below the page has this object name. Callers dereference the result
// directly, so the names here must match those the page sets.
QLabel *label(QWidget *page, const char *name)
{
    return page->findChild<QLabel *>(QString::fromLatin1(name));
}

} // namespace

class InviteContractorTest : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this after each test function and each data row. The language is set through a
    // static call and outlives a page, and the expected texts are Spanish.
    void cleanup() { UiStrings::setCurrentLanguage("es"); }

    void invalidAddressIsNeverSent_data()
    {
        QTest::addColumn<QString>("email");
        QTest::newRow("empty") << "";
        QTest::newRow("no domain dot") << "ana@transportes";
        QTest::newRow("two dots") << "ana..ruiz@example.com";
    }
    void invalidAddressIsNeverSent()
    {
        QFETCH(QString, email);
        ContractorFixture f;
        auto *page = f.push(new InviteContractorPage(f.api.get()));
        auto *field = page->findChild<QLineEdit *>("emailField");
        field->setText(email);
        QTest::mouseClick(buttonWithText(page, "Crear invitación"), Qt::LeftButton);
        // Lets the event loop run, so that a request sent by mistake would reach the backend
        // before the count is read.
        QTest::qWait(20);
        QCOMPARE(f.backend.requestCount(), 0);
        QVERIFY(label(page, "emailError")->isVisible());
        QCOMPARE(label(page, "emailError")->text(), QString("Introduce un correo electrónico válido."));
        QCOMPARE(QApplication::focusWidget(), field);
        QVERIFY(!page->sending());
    }

    // The status line and the closing hint always show; code, copy and link only when the answer has them.
    void answerIsShown_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("statusLine");
        QTest::addColumn<bool>("hasCode");
        QTest::addColumn<bool>("hasUrl");
        QTest::newRow("sent with code and link")
            << R"({"status": "sent", "invitation_code": "K7-22", "invitation_url": "https://app.example/r?codigo=K7-22"})"
            << "Invitación enviada por correo." << true << true;
        QTest::newRow("queued, code only") << R"({"status": "queued", "invitation_code": "K7-22"})"
                                           << "Invitación preparada para enviar por correo." << true << false;
        QTest::newRow("no e-mail, link only")
            << R"({"status": "disabled", "invitation_url": "https://app.example/x"})"
            << "Invitación creada. Comparte el código de forma privada." << false << true;
    }
    void answerIsShown()
    {
        QFETCH(QString, answer);
        QFETCH(QString, statusLine);
        QFETCH(bool, hasCode);
        QFETCH(bool, hasUrl);
        ContractorFixture f;
        f.signIn();
        const QJsonObject reply = object(answer.toUtf8().constData());
        f.backend.on("POST", "/contractors/invitations",
            [reply](const FakeRequest &) { return FakeResponse::json(200, reply); });
        auto *page = f.push(new InviteContractorPage(f.api.get()));
        // The padding must be gone from the posted address while its capitals stay, as the body
        // compared below shows.
        page->findChild<QLineEdit *>("emailField")->setText("  Ana.Ruiz@Example.com ");
        auto *languages = page->findChild<QComboBox *>("languageChoice");
        QCOMPARE(languages->currentData().toString(), QString("es"));
        // Choosing a language other than the preselected "es" proves that the request carries the
        // combo box's data and not its starting value.
        languages->setCurrentIndex(languages->findData("de"));
        QTest::mouseClick(buttonWithText(page, "Crear invitación"), Qt::LeftButton);
        // The click must set the flag before it returns; otherwise the wait on the next line would
        // pass at once, before any answer.
        QVERIFY(page->sending());
        QTRY_VERIFY(!page->sending());

        const QList<FakeRequest> sent = f.requestsTo("POST", "/contractors/invitations");
        QCOMPARE(sent.size(), 1);
        // Comparing the whole object also fails on an extra key, not just on a wrong value.
        QCOMPARE(sent[0].jsonObject(), (QJsonObject { { "email", "Ana.Ruiz@Example.com" }, { "language", "de" } }));
        QCOMPARE(label(page, "statusLabel")->text(), statusLine);
        QVERIFY(label(page, "statusLabel")->isVisible());
        QCOMPARE(label(page, "codeLabel")->isVisible(), hasCode);
        QCOMPARE(buttonWithText(page, "Copiar código") != nullptr, hasCode);
        QCOMPARE(label(page, "urlLabel")->isVisible(), hasUrl);
        QVERIFY(labelShown(page,
            "En la pantalla de acceso: «Soy autónomo · Tengo una invitación». Después deberá subir sus documentos para "
            "revisión."));
        if (hasCode) {
            QCOMPARE(label(page, "codeLabel")->text(), QString("K7-22"));
            QTest::mouseClick(buttonWithText(page, "Copiar código"), Qt::LeftButton);
            QCOMPARE(QGuiApplication::clipboard()->text(), QString("K7-22"));
        }
    }

    void secondPressWhileSendingCreatesNothing()
    {
        ContractorFixture f;
        f.signIn();
        f.backend.on("POST", "/contractors/invitations", [](const FakeRequest &) {
            // The delay keeps the first request open while the second send() is made; with an
            // immediate answer the two might not overlap.
            return FakeResponse::json(200, QJsonObject { { "status", "sent" }, { "invitation_code", "A1" } })
                .withDelay(100);
        });
        auto *page = f.push(new InviteContractorPage(f.api.get()));
        page->findChild<QLineEdit *>("emailField")->setText("ana@example.com");
        QAbstractButton *create = buttonWithText(page, "Crear invitación");
        QTest::mouseClick(create, Qt::LeftButton);
        QVERIFY(!create->isEnabled());
        // A direct call bypasses the disabled button, so the page itself has to turn it down.
        page->send(); // as a second press that reached the page before the button was disabled
        QTRY_VERIFY(!page->sending());
        QTest::qWait(20);
        QCOMPARE(f.requestsTo("POST", "/contractors/invitations").size(), 1);
    }

    void refusalKeepsTheInput()
    {
        ContractorFixture f;
        f.signIn();
        f.backend.on("POST", "/contractors/invitations", [](const FakeRequest &) {
            return FakeResponse::json(409, object(R"({"detail": "Ya existe una invitación activa."})"));
        });
        auto *page = f.push(new InviteContractorPage(f.api.get()));
        page->findChild<QLineEdit *>("emailField")->setText("ana@example.com");
        // The checks below don't wait, so they need run() to return after send() has finished.
        run(page->send());
        QCOMPARE(page->errorText().value_or(""), QString("Ya existe una invitación activa."));
        // errorText() holds the server's detail as received, while the label shows it passed
        // through UiStrings::serverError.
        QCOMPARE(label(page, "errorLabel")->text(), UiStrings::serverError("Ya existe una invitación activa."));
        QVERIFY(label(page, "errorLabel")->isVisible());
        QVERIFY(!page->invitation());
        QCOMPARE(page->findChild<QLineEdit *>("emailField")->text(), QString("ana@example.com"));
        QVERIFY(page->findChild<QLineEdit *>("emailField")->isEnabled());
    }
};

CONTRACTOR_TEST(InviteContractorTest)
#include "test_contractor_invitations.moc"
