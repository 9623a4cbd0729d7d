// The development backend's staff administration against the built server: who may write on whom, the input
// rules, account creation, the password reset under the lock-out and the user guide's reading.

#include "devserver/devserver_process.h"
#include "support/task_runner.h"

#include <QJsonArray>
#include <QTest>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// The demo company's members.
enum Member { Owner = 1, Dispatcher = 2, Driver = 3, SecondDriver = 4, SecondDispatcher = 12, OtherCompany = 11 };

// Fills the two place markers in turn, so path(Driver, "/silence") gives
// "/staff/members/3/silence". The tail must bring its own leading slash.
QString path(int id, const QString &tail)
{
    return QStringLiteral("/staff/members/%1%2").arg(id).arg(tail);
}

} // namespace

// Qt Test runs the slots in the order they are declared, all against the one server in m_server.
// What a slot writes is still there for the next ones, so moving a slot or changing its accounts
// can alter later answers.
class DevserverStaffTest : public QObject
{
    Q_OBJECT

private slots:
    // A failure here makes Qt Test skip the other slots, so they can rely on a running server and
    // three filled tokens.
    void initTestCase()
    {
        QVERIFY2(m_server.started(), qPrintable(m_server.output()));
        m_owner = m_server.signIn(QStringLiteral("owner")).value("access_token").toString();
        m_dispatcher = m_server.signIn(QStringLiteral("trafico")).value("access_token").toString();
        m_driver = m_server.signIn(QStringLiteral("conductor")).value("access_token").toString();
        // A reply without an access token reads as an empty string. Stopping here shows a failed
        // sign-in as such, not as wrong statuses in later rows.
        QVERIFY(!m_owner.isEmpty() && !m_dispatcher.isEmpty() && !m_driver.isEmpty());
    }

    // Each row is one request with its expected status. The rows run in this order on the same
    // server, so those expecting 200 leave their change behind for the rows below.
    void writes_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<int>("status");
        // The accepted period, shared by the silence rows so that only caller and target decide
        // their status. The row that sends 10 checks the period itself.
        const QJsonObject fifteen { { "minutes", 15 } };
        QTest::newRow("driver lists staff") << "driver" << QByteArray("GET") << "/staff" << QJsonObject() << 403;
        QTest::newRow("dispatcher silences owner")
            << "dispatcher" << QByteArray("POST") << path(Owner, "/silence") << fifteen << 403;
        QTest::newRow("dispatcher silences dispatcher")
            << "dispatcher" << QByteArray("POST") << path(SecondDispatcher, "/silence") << fifteen << 403;
        QTest::newRow("owner silences dispatcher")
            << "owner" << QByteArray("POST") << path(SecondDispatcher, "/silence") << fifteen << 200;
        // The owner's own rank is not enough when the target is the Owner member.
        QTest::newRow("owner silences owner")
            << "owner" << QByteArray("POST") << path(Owner, "/silence") << fifteen << 403;
        QTest::newRow("dispatcher silences driver")
            << "dispatcher" << QByteArray("POST") << path(Driver, "/silence") << fifteen << 200;
        QTest::newRow("ten minutes") << "dispatcher" << QByteArray("POST") << path(Driver, "/silence")
                                     << QJsonObject { { "minutes", 10 } } << 422;
        // Even the owner gets 404 here, not 403, so the answer does not confirm that the member
        // exists.
        QTest::newRow("another company's driver")
            << "owner" << QByteArray("POST") << path(OtherCompany, "/silence") << fifteen << 404;
        // The reason is two spaces, not an empty string, so the row passes only if a blank text is
        // refused as well.
        QTest::newRow("empty reason") << "owner" << QByteArray("POST") << path(SecondDriver, "/block")
                                      << QJsonObject { { "reason", "  " } } << 422;
        QTest::newRow("reason of 2001") << "owner" << QByteArray("POST") << path(SecondDriver, "/block")
                                        << QJsonObject { { "reason", QString(2001, 'x') } } << 422;
        // Name and telephone are the same as in the next row, which expects 200, so the identity
        // number alone causes this 422.
        QTest::newRow("identity by pattern")
            << "owner" << QByteArray("PATCH") << path(Driver, "/profile")
            << QJsonObject { { "full_name", "Carlos Conductor" }, { "telephone", "" }, { "identity_number", "12.34" } }
            << 422;
        QTest::newRow("empty identity") << "owner" << QByteArray("PATCH") << path(Driver, "/profile")
                                        << QJsonObject { { "full_name", "Carlos Conductor" }, { "telephone", "" },
                                               { "identity_number", "" } }
                                        << 200;
        QTest::newRow("short name") << "owner" << QByteArray("PATCH") << path(Driver, "/profile")
                                    << QJsonObject { { "full_name", "C" }, { "telephone", "" } } << 422;
        QTest::newRow("coordinator by a dispatcher")
            << "dispatcher" << QByteArray("POST") << "/staff/accounts"
            << QJsonObject { { "username", "nuevo" }, { "full_name", "Nuevo Coord" }, { "password", "Secreto12" },
                   { "telephone", "" }, { "role", "dispatcher" } }
            << 403;
        // Differs only in its capital from "conductor", which signs in above, so user names must
        // be compared without regard to case.
        QTest::newRow("taken user name") << "owner" << QByteArray("POST") << "/staff/accounts"
                                         << QJsonObject { { "username", "Conductor" }, { "full_name", "Otro" },
                                                { "password", "Secreto12" }, { "telephone", "" },
                                                { "role", "dispatcher" } }
                                         << 409;
        QTest::newRow("dispatcher edits the owner")
            << "dispatcher" << QByteArray("PATCH") << QStringLiteral("/members/%1").arg(Owner)
            << QJsonObject { { "telephone", "1" } } << 403;
    }
    void writes()
    {
        QFETCH(QString, who);
        QFETCH(QByteArray, method);
        QFETCH(QString, target);
        QFETCH(QJsonObject, body);
        QFETCH(int, status);
        // Any name other than "owner" or "dispatcher" falls through to the driver's token, a
        // misspelt one included.
        const QString token = who == "owner" ? m_owner : who == "dispatcher" ? m_dispatcher : m_driver;
        const RawAnswer answer = m_server.request(method, target, body, token);
        QVERIFY2(answer.status == status, answer.body.constData());
        // When the detail is a list, its first entry must say where the bad field is. An empty
        // list fails too, since its first() is undefined. A detail of another shape is left
        // unchecked.
        if (status == 422 && answer.json().value("detail").isArray())
            QVERIFY(answer.json().value("detail").toArray().first().toObject().value("loc").isArray());
    }

    void createMemberTakenEmail()
    {
        // The user name is still free, so only the email can clash. The default QJsonValue sends
        // the plate as JSON null.
        const QJsonObject body { { "username", "nuevo1" }, { "full_name", "Nuevo Uno" },
            { "email", "owner@demo.invalid" }, { "password", "Secreto12" }, { "plate", QJsonValue() },
            { "role", "driver" }, { "preferred_language", "es" } };
        RawAnswer taken = m_server.request("POST", "/members", body, m_dispatcher);
        QCOMPARE(taken.status, 409);
        // A taken user name also answers 409, so the code is what tells the two cases apart.
        QCOMPARE(taken.json().value("detail").toObject().value("code").toString(),
            QStringLiteral("email_already_registered"));
        QJsonObject fresh = body;
        fresh.insert("email", "nuevo1@demo.invalid");
        fresh.insert("plate", "AB12CD");
        // Reuses the user name of the refused request, so 201 also shows that the refusal left no
        // half-made account behind.
        const RawAnswer created = m_server.request("POST", "/members", fresh, m_dispatcher);
        QCOMPARE(created.status, 201);
        QCOMPARE(created.json()["temporary_password_set"].toBool(), true);
        QCOMPARE(created.json().value("company").toObject().value("code").toString(), QStringLiteral("DEMO01"));
        // The new driver signs in with the typed password.
        QVERIFY(!m_server.signIn(QStringLiteral("nuevo1"), QStringLiteral("Secreto12")).isEmpty());
    }

    void resetPassword()
    {
        const QString reset = QStringLiteral("/members/%1/reset-password");
        const QJsonObject wrong { { "current_password", "Mala12345" }, { "new_password", "Nueva1234" } };
        // One wrong password gives 400 but must not lock the dispatcher out, because the same
        // token has to succeed below.
        QCOMPARE(m_server.request("POST", reset.arg(SecondDriver), wrong, m_dispatcher).status, 400);
        const QJsonObject right { { "current_password", kDemoPassword }, { "new_password", "Nueva1234" } };
        // The driver's trip runs: no reset during the shift.
        QCOMPARE(m_server.request("POST", reset.arg(Driver), right, m_dispatcher).status, 409);
        // Same caller and body as the request refused with 409, so only the target member differs.
        // The new password stays in force for the rest of the run.
        QCOMPARE(m_server.request("POST", reset.arg(SecondDriver), right, m_dispatcher).status, 200);
        QVERIFY(!m_server.signIn(QStringLiteral("conductora"), QStringLiteral("Nueva1234")).isEmpty());
    }

    void blockedMemberIsSignedOut()
    {
        // A separate account is used, so the block does not touch the three shared tokens.
        const QString token = m_server.signIn(QStringLiteral("libre")).value("access_token").toString();
        QCOMPARE(m_server.request("GET", "/me", {}, token).status, 200);
        // Member 14 has to be the account signed in above, or its token would not stop working.
        QCOMPARE(
            m_server.request("POST", path(14, "/block"), QJsonObject { { "reason", "Prueba" } }, m_owner).status, 200);
        // The token was issued before the block and worked a moment ago, so the server must check
        // the block on each request, not just at sign-in.
        QCOMPARE(m_server.request("GET", "/me", {}, token).status, 401);
        QCOMPARE(m_server.request("POST", path(14, "/unblock"), {}, m_owner).status, 200);
    }

    void guideReading()
    {
        const RawAnswer guide = m_server.request("GET", "/help/user-guide?language=pl", {}, m_driver);
        QCOMPARE(guide.status, 200);
        QVERIFY(guide.json()["sections"].isArray());
        // Needs a driver who has not confirmed yet, so no earlier slot may confirm the guide with
        // this token.
        QCOMPARE(m_server.request("GET", "/help/user-guide/reading", {}, m_driver).json()["confirmed"].toBool(), false);
        // The version is the served one and only the hash is wrong, so the 409 comes from the
        // hash.
        QJsonObject body { { "version", guide.json()["version"] }, { "guide_hash", "otra" }, { "language", "pl" },
            { "confirmed", true } };
        QCOMPARE(m_server.request("POST", "/help/user-guide/reading", body, m_driver).status, 409);
        body.insert("guide_hash", guide.json()["guide_hash"]);
        const RawAnswer confirmed = m_server.request("POST", "/help/user-guide/reading", body, m_driver);
        QCOMPARE(confirmed.status, 200);
        QCOMPARE(confirmed.json()["confirmed"].toBool(), true);
        // Reads the confirmation back in a new request, which shows that it was stored and not
        // merely echoed by the POST.
        QCOMPARE(m_server.request("GET", "/help/user-guide/reading", {}, m_driver).json()["guide_hash"],
            guide.json()["guide_hash"]);
    }

private:
    // Nothing here starts the server explicitly; initTestCase only asks whether it is up.
    DevserverProcess m_server;
    // The three tokens are empty until initTestCase fills them, and no other slot changes them.
    QString m_owner;
    QString m_dispatcher;
    QString m_driver;
};

QTEST_MAIN(DevserverStaffTest)
#include "devserver_staff_test.moc"
