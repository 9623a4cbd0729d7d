// The development backend's accounts end to end: the built server as a child process, talked to by the
// application's own client (and by raw requests where a check needs headers or tokens of its own).

#include "devserver_process.h"

#include "quorvane/api/quorvane_api_exception.h"
#include "support/task_runner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// Expected for a wrong password and for an unknown user name alike, so the answer does not tell
// which names exist.
const QString kWrongCredentials = QStringLiteral("Código de empresa, usuario o contraseña incorrectos.");

// Runs a call that must be refused and hands back its exception, so that a test can check the
// status, message or detail in one expression. Exceptions of other types pass through. The task is
// moved because a QCoro task cannot be copied.
template<typename T> QuorvaneApiException failure(QCoro::Task<T> task)
{
    try {
        run(std::move(task));
    } catch (const QuorvaneApiException &e) {
        return e;
    }
    // qFail records the failure but does not leave the calling test, so an exception still has to
    // be returned for the caller's expression to go on with.
    QTest::qFail("the call succeeded but was expected to fail", __FILE__, __LINE__);
    return QuorvaneApiException(QStringLiteral("<succeeded>"));
}

QString receiptToken(char fill)
{
    // Different letters give tokens of the same form and length but different value, so 'a' and
    // 'b' tell a known receipt from an unknown one.
    return QString(43, QLatin1Char(fill));
}

// The form of a registration that the backend accepts, for the bundle of `legal`.
CompanyRegistrationForm registration(const QJsonObject &legal)
{
    CompanyRegistrationForm form;
    form.companyName = QStringLiteral("Logística Norte");
    form.taxId = QStringLiteral("B98765432");
    form.address = QString();
    form.ownerName = QStringLiteral("Nuria Norte");
    form.username = QStringLiteral("nuria");
    form.password = QStringLiteral("Norte-Clave-1");
    form.termsAccepted = true;
    form.privacyAcknowledged = true;
    form.authorityConfirmed = true;
    // The version, language and hash come from the server's own answer. The server compares them
    // with its current documents, and a form with other values is refused with 409, as
    // refusesRegistrations shows.
    form.legalVersion = legal.value("version").toString();
    form.legalLanguage = legal.value("language").toString();
    form.legalBundleHash = legal.value("bundle_hash").toString();
    form.ownerEmail = QStringLiteral("nuria@norte.example");
    form.language = QStringLiteral("es");
    // The two keys differ from each other and from the password. Making the second one equal to
    // the password is enough for a 422.
    form.recoveryOne = QStringLiteral("primera-clave-1");
    form.recoveryTwo = QStringLiteral("segunda-clave-2");
    form.secondOwnerFullName = QStringLiteral("Pablo Norte");
    form.secondOwnerUsername = QStringLiteral("pablo");
    form.secondOwnerPassword = QStringLiteral("Pablo-Clave-2");
    return form;
}

} // namespace

// Each test function starts a server of its own, one per row in the table-driven ones, so that a
// lock-out, a spent invitation or a deleted account stays with the test that caused it. The tests
// rely on the demo company DEMO01 and on fixed member numbers in it: 3 is conductor, 4 is
// conductora and 5 is the contractor in review. Requests through a ClientHandle use the tokens the
// client keeps; server.request sends exactly the token it is given.
class DevserverAccountsTest : public QObject
{
    Q_OBJECT

private slots:
    void signInAsEachRole_data();
    void signInAsEachRole();
    void serverDecidesWhoMayDoWhat_data();
    void serverDecidesWhoMayDoWhat();
    void renewsAnExpiredAccessToken();
    void refreshTokensRotateAndSignOutRevokes();
    void wrongPasswordsLockTheAccountOut();
    void registersACompanyWithTwoOwners();
    void refusesRegistrations_data();
    void refusesRegistrations();
    void contractorJoinsByInvitation();
    void contractorDocumentsAreUploadedReviewedAndApproved();
    void recoversThePasswordWithAKey();
    void deletesAnAccountSignedOutAndSignedIn();
};

void DevserverAccountsTest::signInAsEachRole_data()
{
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("role");
    QTest::addColumn<bool>("companyMember"); // false: a contractor waiting for review

    QTest::newRow("owner") << "owner"
                           << "owner" << true;
    QTest::newRow("dispatcher") << "trafico"
                                << "dispatcher" << true;
    QTest::newRow("driver") << "conductor"
                            << "driver" << true;
    QTest::newRow("second driver") << "conductora"
                                   << "driver" << true;
    // Signing in works and reports the role although the membership is still pending; what is
    // limited is what the session may reach afterwards.
    QTest::newRow("contractor in review") << "autonomo"
                                          << "contractor" << false;
}

void DevserverAccountsTest::signInAsEachRole()
{
    QFETCH(QString, username);
    QFETCH(QString, role);
    QFETCH(bool, companyMember);
    DevserverProcess server;
    QVERIFY(server.started());
    ClientHandle client = server.client();

    // The client trims and upper-cases the code; the server matches the user name without regard to case.
    const QJsonObject session = run(client->login(" demo01 ", kDemoPassword, username.toUpper()));
    QCOMPARE(session.value("membership").toObject().value("role").toString(), role);
    QCOMPARE(session.value("company").toObject().value("code").toString(), QStringLiteral("DEMO01"));

    const QJsonObject claims = tokenClaims(session.value("access_token").toString());
    QCOMPARE(claims.value("iss").toString(), QStringLiteral("quorvane"));
    QCOMPARE(claims.value("aud").toString(), QStringLiteral("quorvane-api"));
    QVERIFY(!claims.value("sub").toString().isEmpty());
    // The token carries the member number as text while the session has it as a number, so the
    // number is turned into text before comparing.
    QCOMPARE(claims.value("mid").toString(), QString::number(session["membership"].toObject()["id"].toInt()));
    QVERIFY(claims.value("exp").toDouble() > QDateTime::currentSecsSinceEpoch() + 600);

    if (companyMember) {
        const QJsonObject me = run(client->get("/me"));
        QCOMPARE(me.value("role").toString(), role);
        // The sign-in used the upper-case name; the answer gives the name as it is stored.
        QCOMPARE(me.value("username").toString(), username);
        QVERIFY(!me.contains("password"));
        QCOMPARE(run(client->get("/company/current")).value("name").toString(), QStringLiteral("Transportes Demo"));
    } else {
        // Refused as a company member (403, never 401, which would end the session), admitted as a contractor.
        QCOMPARE(failure(client->get("/me")).status, 403);
        QCOMPARE(failure(client->get("/company/current")).status, 403);
        // Two refusals with 403 have just gone through the client, and it must still hold its
        // session for the contractor call below.
        QVERIFY(client->signedIn());
        const QJsonObject contractor = run(client->get("/contractors/session"));
        QCOMPARE(contractor["membership"].toObject()["state"].toString(), QStringLiteral("pending_review"));
        // The default of true makes a missing field fail the check; with the usual default it
        // would pass as false.
        QCOMPARE(contractor["membership"].toObject()["documents_approved"].toBool(true), false);
        QCOMPARE(contractor["company"].toObject()["name"].toString(), QStringLiteral("Transportes Demo"));
    }
}

void DevserverAccountsTest::serverDecidesWhoMayDoWhat_data()
{
    QTest::addColumn<QString>("username"); // empty: no token; "forged": a token with a changed payload
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");

    // The rows tell three refusals apart: 401 when the token proves nobody, 403 when the member is
    // known but the role does not allow the call, and 404 when the role is allowed but the target
    // does not exist for it.
    QTest::newRow("no token") << "" << QByteArray("GET") << "/me" << 401;
    QTest::newRow("forged token") << "forged" << QByteArray("GET") << "/me" << 401;
    QTest::newRow("driver reviews") << "conductor" << QByteArray("GET") << "/contractors/review/5" << 403;
    // The documents of member 5 are not approved at this point, which gives an allowed reviewer
    // 409. The driver gets 403, so the role is judged before the state of the review.
    QTest::newRow("driver approves") << "conductor" << QByteArray("POST") << "/contractors/review/5/approve" << 403;
    QTest::newRow("driver invites") << "conductor" << QByteArray("POST") << "/contractors/invitations" << 403;
    QTest::newRow("contractor invites") << "autonomo" << QByteArray("POST") << "/contractors/invitations" << 403;
    QTest::newRow("contractor reviews self") << "autonomo" << QByteArray("GET") << "/contractors/review/5" << 403;
    QTest::newRow("driver reads documents") << "conductor" << QByteArray("GET") << "/contractors/documents" << 403;
    QTest::newRow("driver reads a file") << "conductor" << QByteArray("GET") << "/contractors/documents/1/file" << 403;
    QTest::newRow("owner as contractor") << "owner" << QByteArray("GET") << "/contractors/session" << 403;
    // A dispatcher may review, but member 3 is a driver and not a contractor, so there is nothing
    // to review under that number.
    QTest::newRow("review of a driver") << "trafico" << QByteArray("GET") << "/contractors/review/3" << 404;
    QTest::newRow("dispatcher reviews") << "trafico" << QByteArray("GET") << "/contractors/review/5" << 200;
    // The same path gives a driver 403 three rows up or so in this table; here the contractor asks
    // for its own document.
    QTest::newRow("contractor's own file") << "autonomo" << QByteArray("GET") << "/contractors/documents/1/file" << 200;
}

void DevserverAccountsTest::serverDecidesWhoMayDoWhat()
{
    QFETCH(QString, username);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(int, status);
    DevserverProcess server;
    QVERIFY(server.started());

    QString token;
    if (username == QLatin1String("forged")) {
        // A driver's token whose payload claims to be the owner, signature unchanged.
        const QStringList parts = server.signIn("conductor").value("access_token").toString().split('.');
        // The parts are joined again because tokenClaims takes a whole token. Only the payload in
        // the middle is then changed.
        QJsonObject claims = tokenClaims(parts.join('.'));
        claims["mid"] = "1";
        claims["sub"] = "1";
        // Encoded like a real token part, URL-safe and without padding, so that the token stays
        // well formed and the refusal comes from the signature in parts[2], which still belongs to
        // the old payload.
        token = parts[0] + '.'
            + QString::fromLatin1(QJsonDocument(claims)
                                      .toJson(QJsonDocument::Compact)
                                      .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))
            + '.' + parts[2];
    } else if (!username.isEmpty()) {
        token = server.signIn(username).value("access_token").toString();
        // An empty token would be answered with 401, and the row would then fail on its status
        // without showing that the sign-in was the cause.
        QVERIFY(!token.isEmpty());
    }
    // Each row sends this body, though only the invitation rows have a use for it. The e-mail is
    // well formed, so those rows are refused for the role and not with a 422 for the input.
    const RawAnswer answer = server.request(method, path, QJsonObject { { "email", "x@demo.example" } }, token);
    QCOMPARE(answer.status, status);
}

void DevserverAccountsTest::renewsAnExpiredAccessToken()
{
    // Access tokens live for one second here, so the test can wait for the expiry instead of
    // altering a token.
    DevserverProcess server({ "--access-ttl", "1" });
    QVERIFY(server.started());
    ClientHandle client = server.client();
    const QJsonObject session = run(client->login("DEMO01", kDemoPassword, "trafico"));
    // Kept for the raw polling below. Asking through the client would renew the token and hide the
    // refusal the test waits for.
    const QString firstAccess = session.value("access_token").toString();
    const QString firstRefresh = session.value("refresh_token").toString();

    // The server refuses the access token once its second has passed.
    QTRY_COMPARE_WITH_TIMEOUT(server.request("GET", "/me", {}, firstAccess).status, 401, 10000);

    // The client renews it (one refresh) and the call goes through with the new token.
    QCOMPARE(run(client->get("/me")).value("username").toString(), QStringLiteral("trafico"));
    // Read from the client's store and not from the session object, because the renewed pair is
    // what a later start of the program would find there.
    const QString secondRefresh = client.stored("quorvane_refresh_token").value_or(QString());
    QVERIFY(!secondRefresh.isEmpty());
    // Each renewal also replaces the refresh token. A client that kept the first one would present
    // a spent token next time, which ends the session.
    QVERIFY(secondRefresh != firstRefresh);
    QVERIFY(client.stored("quorvane_access_token").value_or(QString()) != firstAccess);
    QVERIFY(client->signedIn());
    // The server's log confirms that the client went through the refresh call and did not sign in
    // again.
    QVERIFY(server.output().contains("POST /api/auth/refresh 200"));
}

void DevserverAccountsTest::refreshTokensRotateAndSignOutRevokes()
{
    DevserverProcess server;
    QVERIFY(server.started());
    const QJsonObject first = server.signIn("owner");
    const QString r1 = first.value("refresh_token").toString();

    // Renewal needs no access token; the refresh token in the body is enough. From here on r1 is
    // spent, and r2 and a2 are the valid pair.
    const RawAnswer renewed = server.request("POST", "/auth/refresh", QJsonObject { { "refresh_token", r1 } });
    QCOMPARE(renewed.status, 200);
    const QString r2 = renewed.json().value("refresh_token").toString();
    const QString a2 = renewed.json().value("access_token").toString();
    QVERIFY(!r2.isEmpty() && r2 != r1);
    // Shows that a2 works before the spent token returns, so that its 401 further down can only
    // come from the session having ended.
    QCOMPARE(server.request("GET", "/me", {}, a2).status, 200);

    // The spent token comes back: refused, and the whole session ends (its newer tokens too).
    QCOMPARE(server.request("POST", "/auth/refresh", QJsonObject { { "refresh_token", r1 } }).status, 401);
    // r2 was never used, and before r1 came back it would have been renewed. The order matters:
    // sent before r1, it would be exchanged for a new pair.
    QCOMPARE(server.request("POST", "/auth/refresh", QJsonObject { { "refresh_token", r2 } }).status, 401);
    // An access token ends with its session and not just at its expiry time, so the server looks
    // the session up on such a call.
    QCOMPARE(server.request("GET", "/me", {}, a2).status, 401);
    QCOMPARE(server.request("POST", "/auth/refresh", QJsonObject { { "refresh_token", "unknown" } }).status, 401);

    // Signing out through the client ends its session on the server.
    ClientHandle client = server.client();
    const QJsonObject session = run(client->login("DEMO01", kDemoPassword, "owner"));
    run(client->logout());
    QVERIFY(!client->signedIn());
    // The token is taken from the session object because the client is signed out by now. It has
    // not expired, so the 401 comes from the sign-out.
    QCOMPARE(server.request("GET", "/me", {}, session.value("access_token").toString()).status, 401);
    QCOMPARE(server
                 .request("POST", "/auth/refresh",
                     QJsonObject { { "refresh_token", session.value("refresh_token").toString() } })
                 .status,
        401);

    // Another session of the same member is not affected.
    const QJsonObject other = server.signIn("owner");
    QCOMPARE(server.request("GET", "/me", {}, other.value("access_token").toString()).status, 200);
}

void DevserverAccountsTest::wrongPasswordsLockTheAccountOut()
{
    // Two seconds are long enough to observe the lock-out and short enough to wait for its end.
    DevserverProcess server({ "--lockout-seconds", "2" });
    QVERIFY(server.started());
    ClientHandle client = server.client();

    // Four attempts, numbered 1 to 4, get the ordinary 401. The fifth wrong password for the same
    // user, sent after this loop, is the one that locks.
    for (int attempt = 1; attempt < 5; ++attempt) {
        const QuorvaneApiException refused = failure(client->login("DEMO01", "Wrong-Pass-1", "conductor"));
        QCOMPARE(refused.status, 401);
        QCOMPARE(refused.message, kWrongCredentials);
    }
    // An unknown user name answers exactly like a wrong password.
    QCOMPARE(failure(client->login("DEMO01", "Wrong-Pass-1", "nadie")).message, kWrongCredentials);

    const QuorvaneApiException locked = failure(client->login("DEMO01", "Wrong-Pass-1", "conductor"));
    QCOMPARE(locked.status, 429);
    // The waiting time equals the --lockout-seconds given above, and the message is built from the
    // same number.
    QCOMPARE(locked.retryAfter, std::optional<qint64>(2));
    QCOMPARE(locked.message, QStringLiteral("Espera 2 segundos antes de reintentar."));

    // Locked: even the right password is refused by the server (raw, past the client's own cooldown).
    const RawAnswer refused = server.request("POST", "/auth/login",
        QJsonObject { { "company_code", "DEMO01" }, { "username", "conductor" }, { "password", kDemoPassword } });
    // The password is right, yet the answer is 429 and not 200: while the lock-out lasts, the
    // password makes no difference.
    QCOMPARE(refused.status, 429);
    QVERIFY(!refused.header("Retry-After").isEmpty());
    // The lock-out is per account: another member signs in.
    QVERIFY(!server.signIn("conductora").isEmpty());
    // And it ends.
    QTRY_VERIFY_WITH_TIMEOUT(!server.signIn("conductor").isEmpty(), 10000);

    // The log has one line per request and never a password or a token.
    const QString log = server.output();
    QVERIFY(log.contains("POST /api/auth/login 429"));
    QVERIFY(!log.contains(kDemoPassword));
    QVERIFY(!log.contains("Wrong-Pass-1"));
    // The header of a JSON web token starts with a brace and a quote, which Base64 turns into
    // "eyJ", so this one search finds such tokens whatever they contain.
    QVERIFY(!log.contains("eyJ"));
}

void DevserverAccountsTest::registersACompanyWithTwoOwners()
{
    DevserverProcess server;
    QVERIFY(server.started());
    ClientHandle client = server.client();
    // The documents are read without signing in, since nobody has an account before the
    // registration.
    const QJsonObject legal = run(client->legalDocuments("es"));
    const QJsonObject answer = run(client->registerCompany(registration(legal)));
    const QString code = answer.value("company").toObject().value("code").toString();
    // The server chooses the company code, and the owners need it to sign in, so the answer is
    // where the test gets it from.
    QCOMPARE(code.size(), 6);
    QVERIFY(code != QLatin1String("DEMO01"));
    // A missing field counts as true here and fails the check.
    QCOMPARE(answer.value("email_queued").toBool(true), false); // no e-mail leaves the development backend

    // As an owner this member may review contractors, so the 404 for member 5 below comes from the
    // border between companies and not from the role.
    const QJsonObject owner = run(client->login(code, "Norte-Clave-1", "nuria"));
    QCOMPARE(owner["membership"].toObject()["role"].toString(), QStringLiteral("owner"));
    // The first owner chose this password in the form and may keep it, unlike the second owner
    // further down.
    QCOMPARE(owner["membership"].toObject()["initial_password_change_required"].toBool(), false);
    QCOMPARE(run(client->get("/company/current")).value("name").toString(), QStringLiteral("Logística Norte"));
    // Both recovery keys came with the registration form, and neither has been used.
    QCOMPARE(run(client->get("/auth/recovery/status")).value("remaining").toInt(), 2);
    // Another company's contractor is out of reach.
    QCOMPARE(failure(client->get("/contractors/review/5")).status, 404);

    // The second owner must change the password chosen for it; the change ends its sessions.
    ClientHandle second = server.client();
    const QJsonObject pablo = run(second->login(code, "Pablo-Clave-2", "pablo"));
    QCOMPARE(pablo["membership"].toObject()["initial_password_change_required"].toBool(), true);
    // A wrong current password is answered with 400 and not 401, because a 401 would count as a
    // lost session. The attempt changes nothing: the same change succeeds right after it.
    QCOMPARE(failure(second->post("/auth/change-password",
                         QJsonObject { { "current_password", "Wrong-Pass-9" }, { "new_password", "Pablo-Nueva-3" } }))
                 .status,
        400);
    run(second->post("/auth/change-password",
        QJsonObject { { "current_password", "Pablo-Clave-2" }, { "new_password", "Pablo-Nueva-3" } }));
    // Sent raw with the token from before the change, because the client would react to the 401 by
    // itself.
    QCOMPARE(server.request("GET", "/me", {}, pablo.value("access_token").toString()).status, 401);
    QCOMPARE(failure(second->login(code, "Pablo-Clave-2", "pablo")).status, 401);
    const QJsonObject again = run(second->login(code, "Pablo-Nueva-3", "pablo"));
    // The flag is cleared by the change, so the second sign-in no longer asks for one.
    QCOMPARE(again["membership"].toObject()["initial_password_change_required"].toBool(), false);
}

void DevserverAccountsTest::refusesRegistrations_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("status");
    // Empty rows expect an answer without a code, so an unexpected code fails them too.
    QTest::addColumn<QString>("code"); // detail code, when the answer has one

    // 409 stands for a form that clashes with what the server holds, such as its current documents
    // or a registered e-mail. 422 stands for a form that is wrong by itself.
    QTest::newRow("documents changed") << "hash" << 409 << "";
    QTest::newRow("old version") << "version" << 409 << "";
    // The change writes the demo owner's address partly in capitals, so the row also shows that
    // e-mails are compared without regard to case.
    QTest::newRow("e-mail registered") << "email" << 409 << "email_already_registered";
    QTest::newRow("weak password") << "password" << 422 << "";
    QTest::newRow("terms not accepted") << "terms" << 422 << "";
    // The second name becomes " NURIA ", which equals the first owner's "nuria" once blanks and
    // case are ignored.
    QTest::newRow("same owners") << "owners" << 422 << "";
    QTest::newRow("key equals password") << "key" << 422 << "";
}

void DevserverAccountsTest::refusesRegistrations()
{
    QFETCH(QString, change);
    QFETCH(int, status);
    QFETCH(QString, code);
    DevserverProcess server;
    QVERIFY(server.started());
    ClientHandle client = server.client();
    // Starts from the form that registersACompanyWithTwoOwners gets accepted and changes one
    // field, so the refusal belongs to that field. A change name that no branch knows would leave
    // the form valid, and failure would then report the success.
    CompanyRegistrationForm form = registration(run(client->legalDocuments("es")));
    if (change == "hash")
        form.legalBundleHash = QStringLiteral("0000");
    else if (change == "version")
        form.legalVersion = QStringLiteral("2019.1");
    else if (change == "email")
        form.ownerEmail = QStringLiteral("OWNER@demo.invalid");
    else if (change == "password")
        form.password = QStringLiteral("sinmayuscula1");
    else if (change == "terms")
        form.termsAccepted = false;
    else if (change == "owners")
        form.secondOwnerUsername = QStringLiteral(" NURIA ");
    else if (change == "key")
        form.recoveryTwo = form.password;

    const QuorvaneApiException refused = failure(client->registerCompany(form));
    QCOMPARE(refused.status, status);
    // An answer without details is read as an empty object, whose missing code is the empty string
    // that most rows expect.
    QCOMPARE(refused.detail.value_or(QJsonObject()).value("code").toString(), code);
    // Nothing was created: the owner cannot sign in anywhere.
    QCOMPARE(server
                 .request("POST", "/auth/login",
                     QJsonObject { { "company_code", "DEMO01" }, { "username", "nuria" }, { "password", "x" } })
                 .status,
        401);
}

void DevserverAccountsTest::contractorJoinsByInvitation()
{
    DevserverProcess server;
    QVERIFY(server.started());
    ClientHandle client = server.client();

    // The blanks around the code are ignored, as they may come along when a code is pasted. The
    // preview needs no session and does not use the invitation up, since the join below still
    // works with it.
    const QJsonObject preview = run(client->previewContractorInvitation(" INVITA-DEMO01 "));
    QCOMPARE(preview.value("company_name").toString(), QStringLiteral("Transportes Demo"));
    QCOMPARE(preview.value("email").toString(), QStringLiteral("nuevo.autonomo@demo.invalid"));
    QCOMPARE(failure(client->previewContractorInvitation("NO-EXISTE")).status, 404);

    // The empty telephone is accepted, so that field is optional.
    QJsonObject body { { "code", "INVITA-DEMO01" }, { "full_name", "Eva Autónoma" }, { "username", "eva" },
        { "password", "Eva-Clave-12" }, { "preferred_language", "fr" }, { "telephone", "" }, { "plate", "7777XYZ" } };
    // Refused before the valid request on purpose: the same code must still work afterwards, which
    // shows that a failed join leaves the invitation unspent.
    QJsonObject weak = body;
    weak["password"] = "corta";
    QCOMPARE(failure(client->joinContractor(weak)).status, 422);
    const QJsonObject joined = run(client->joinContractor(body));
    // The contractor typed only the invitation code, so the company code needed for signing in has
    // to come from this answer.
    QCOMPARE(joined.value("company_code").toString(), QStringLiteral("DEMO01"));
    // An invitation serves once.
    QCOMPARE(failure(client->joinContractor(body)).status, 404);

    const QJsonObject session = run(client->login("DEMO01", "Eva-Clave-12", "eva"));
    const QJsonObject membership = session.value("membership").toObject();
    QCOMPARE(membership.value("role").toString(), QStringLiteral("contractor"));
    // Joining creates an account that can sign in at once but waits for review. That is why the
    // company call below gets 403 while the document list is open to it, and empty.
    QCOMPARE(membership.value("state").toString(), QStringLiteral("pending_review"));
    QCOMPARE(membership.value("preferred_language").toString(), QStringLiteral("fr"));
    QCOMPARE(failure(client->get("/me")).status, 403);
    QVERIFY(run(client->getList("/contractors/documents")).isEmpty());

    // Traffic invites another contractor; the code works for preview straight away.
    ClientHandle traffic = server.client();
    run(traffic->login("DEMO01", kDemoPassword, "trafico"));
    QCOMPARE(
        failure(traffic->post("/contractors/invitations", QJsonObject { { "email", "no es correo" } })).status, 422);
    // The address is sent with blanks around it, and the preview at the end must show it without
    // them.
    const QJsonObject invitation = run(traffic->post(
        "/contractors/invitations", QJsonObject { { "email", " otro@demo.example " }, { "language", "ro" } }));
    const QString newCode = invitation.value("invitation_code").toString();
    QVERIFY(newCode.size() >= 10);
    // The link ends in the code exactly as it was returned, so the code holds nothing that would
    // have to be escaped in a query.
    QVERIFY(invitation.value("invitation_url").toString().endsWith("/registro?codigo=" + newCode));
    QCOMPARE(run(client->previewContractorInvitation(newCode)).value("email").toString(),
        QStringLiteral("otro@demo.example"));
}

void DevserverAccountsTest::contractorDocumentsAreUploadedReviewedAndApproved()
{
    DevserverProcess server;
    QVERIFY(server.started());
    ClientHandle contractor = server.client();
    run(contractor->login("DEMO01", kDemoPassword, "autonomo"));

    // Little more than the PDF signature and an end mark. The server looks at the content and not
    // just at the declared type: plain text sent as application/pdf is refused below.
    const QByteArray pdf = "%PDF-1.4\n% identidad\n%%EOF\n";
    // The colons of the time are written as %3A in the query and must come back decoded. The file
    // name is a full Windows path, of which the server keeps the last part, "dni.pdf".
    const QJsonObject uploaded
        = run(contractor->upload(pdf, "/contractors/documents?kind=identity_proof&valid_until=2031-12-31T22%3A59%3A59Z",
            "C:\\escaneos\\dni.pdf", "application/pdf"));
    QCOMPARE(uploaded.value("status").toString(), QStringLiteral("pending_review"));
    QCOMPARE(uploaded.value("filename").toString(), QStringLiteral("dni.pdf"));
    QCOMPARE(uploaded.value("valid_until").toString(), QStringLiteral("2031-12-31T22:59:59Z"));
    // The server gives the number as text, ready to be put into the paths below.
    const QString id = uploaded.value("id").toString();
    // The contractor reads the file back by its own path, and the reviewer later reads the same
    // bytes through the review path.
    QCOMPARE(run(contractor->getProtectedBytes("/contractors/documents/" + id + "/file")), pdf);
    QCOMPARE(run(contractor->getList("/contractors/documents")).size(), 5);
    // Not a PDF, PNG or JPEG, or an unknown kind: refused.
    QCOMPARE(failure(contractor->upload("texto plano", "/contractors/documents?kind=itv", "a.pdf", "application/pdf"))
                 .status,
        422);
    QCOMPARE(
        failure(contractor->upload(pdf, "/contractors/documents?kind=passport", "a.pdf", "application/pdf")).status,
        422);

    ClientHandle traffic = server.client();
    run(traffic->login("DEMO01", kDemoPassword, "owner"));
    const QJsonArray documents = run(traffic->get("/contractors/review/5")).value("documents").toArray();
    QCOMPARE(documents.size(), 5);
    QVERIFY(run(traffic->getProtectedBytes("/contractors/review/5/documents/1/file")).startsWith("%PDF"));
    QCOMPARE(run(traffic->getProtectedBytes("/contractors/review/5/documents/" + id + "/file")), pdf);
    // The owner is allowed to approve, so this is 409 and not 403: the state of the documents
    // stands in the way.
    QCOMPARE(failure(traffic->post("/contractors/review/5/approve")).status, 409); // nothing approved yet

    // Walks through the list read before any decision, so each document is decided once.
    // Everything but the identity proof is accepted.
    for (const QJsonValue &value : documents) {
        const QJsonObject document = value.toObject();
        const bool accept = document.value("kind").toString() != QLatin1String("identity_proof");
        const QJsonObject decided
            = run(traffic->post("/contractors/review/5/documents/" + document.value("id").toString(),
                QJsonObject { { "accepted", accept } }));
        QCOMPARE(decided.value("status").toString(), accept ? QStringLiteral("approved") : QStringLiteral("rejected"));
    }
    // Succeeds although the identity proof was rejected in the loop, so a rejected document of
    // that kind does not hold the approval back. A refusal would throw out of run and fail the
    // test.
    run(traffic->post("/contractors/review/5/approve"));

    // The contractor is now a company member.
    const QJsonObject me = run(contractor->get("/me"));
    QCOMPARE(me.value("state").toString(), QStringLiteral("active"));
    QCOMPARE(me.value("documents_approved").toBool(), true);
}

void DevserverAccountsTest::recoversThePasswordWithAKey()
{
    DevserverProcess server;
    QVERIFY(server.started());
    ClientHandle client = server.client();
    run(client->login("DEMO01", kDemoPassword, "owner"));
    // Two equal keys are refused even with the right password, and the two different ones sent
    // next are accepted.
    QCOMPARE(failure(client->post("/auth/recovery/setup",
                         QJsonObject { { "current_password", kDemoPassword }, { "recovery_one", "misma-clave-1" },
                             { "recovery_two", "misma-clave-1" } }))
                 .status,
        422);
    run(client->post("/auth/recovery/setup",
        QJsonObject { { "current_password", kDemoPassword }, { "recovery_one", "clave-uno-111" },
            { "recovery_two", "clave-dos-222" } }));
    // Both keys are unused. The count is read again after one recovery, when it has to be 1.
    QCOMPARE(run(client->get("/auth/recovery/status")).value("remaining").toInt(), 2);
    // The recovery e-mail: honestly unavailable, since no e-mail leaves the development backend.
    const QJsonObject email = run(client->get("/auth/email/status"));
    QCOMPARE(email.value("email").toString(), QStringLiteral("owner@demo.invalid"));
    QCOMPARE(email.value("available").toBool(true), false);
    run(client->logout());

    // Company code and user name are written in the other case on purpose; the recovery finds the
    // account regardless, like the sign-in.
    const QJsonObject reset { { "company_code", "demo01" }, { "username", "OWNER" },
        { "recovery_password", "clave-uno-111" }, { "new_password", "Recuperada-9" } };
    QJsonObject wrongKey = reset;
    wrongKey["recovery_password"] = "clave-mala-000";
    // A wrong key is answered with 400 and spends nothing, since the right key works in the next
    // call.
    QCOMPARE(failure(client->recoverPassword(wrongKey)).status, 400);
    run(client->recoverPassword(reset));
    // The recovery replaces the password, so the old one is now refused like any wrong password.
    QCOMPARE(failure(client->login("DEMO01", kDemoPassword, "owner")).status, 401);
    run(client->login("DEMO01", "Recuperada-9", "owner"));
    // Two keys less the one just used leave 1.
    QCOMPARE(run(client->get("/auth/recovery/status")).value("remaining").toInt(), 1);
    run(client->logout());
    // Each key serves once.
    QCOMPARE(failure(client->recoverPassword(reset)).status, 400);
    // The e-mail road answers alike for any address.
    QCOMPARE(run(client->requestEmailRecovery("", "nadie@demo.example", "es")).value("status").toString(),
        QStringLiteral("accepted"));
}

void DevserverAccountsTest::deletesAnAccountSignedOutAndSignedIn()
{
    DevserverProcess server;
    QVERIFY(server.started());
    // Opened before the deletion, so that its token can show afterwards that running sessions end
    // as well.
    const QJsonObject openSession = server.signIn("conductor");
    ClientHandle client = server.client(); // never signed in

    // Without a session the server needs the company code and user name to find the account, and
    // the password to prove the request. The receipt token is chosen by the caller, who can later
    // ask for the status with it.
    QJsonObject body { { "current_password", kDemoPassword }, { "confirm", true },
        { "receipt_token", receiptToken('a') }, { "company_code", " demo01 " }, { "username", "conductor" } };
    // Neither this request nor the unconfirmed one touches the account: the complete request sent
    // after them still finds it and accepts the password.
    QJsonObject wrong = body;
    wrong["current_password"] = "Wrong-Pass-1";
    QCOMPARE(failure(client->requestAccountDeletion(wrong)).status, 401);
    QJsonObject unconfirmed = body;
    unconfirmed["confirm"] = false;
    QCOMPARE(failure(client->requestAccountDeletion(unconfirmed)).status, 422);

    const QJsonObject receipt = run(client->requestAccountDeletion(body));
    QCOMPARE(receipt.value("status").toString(), QStringLiteral("processing"));
    // Number 3 belongs to conductor and is given as text, so the array holds the string "3".
    QCOMPARE(receipt.value("member_ids").toArray(), QJsonArray { "3" });
    QVERIFY(receipt.value("retained_categories").toArray().contains("work_time_records"));
    QVERIFY(QDateTime::fromString(receipt.value("due_at").toString(), Qt::ISODate).isValid());

    // Looked up by its token without a session; an unknown token is not found.
    QCOMPARE(run(client->accountDeletionStatus(receiptToken('a'))), receipt);
    QCOMPARE(failure(client->accountDeletionStatus(receiptToken('b'))).status, 404);
    // The account is gone: its open session ended and it cannot sign in.
    QCOMPARE(server.request("GET", "/me", {}, openSession.value("access_token").toString()).status, 401);
    // A deleted account is answered with the same 401 as a wrong password.
    QCOMPARE(failure(client->login("DEMO01", kDemoPassword, "conductor")).status, 401);

    // Signed in, the request checks the current password and needs no company code.
    ClientHandle member = server.client();
    run(member->login("DEMO01", kDemoPassword, "conductora"));
    // The signed-out request gets 401 for a wrong password, but here it is 400, which leaves the
    // member's session intact. The receipt token 'c' is not taken by the refused request, since
    // the next one uses it again.
    QCOMPARE(failure(member->post("/auth/account-deletion/request",
                         QJsonObject { { "current_password", "Wrong-Pass-1" }, { "confirm", true },
                             { "receipt_token", receiptToken('c') } }))
                 .status,
        400);
    const QJsonObject own = run(member->post("/auth/account-deletion/request",
        QJsonObject {
            { "current_password", kDemoPassword }, { "confirm", true }, { "receipt_token", receiptToken('c') } }));
    // The member comes from the session, as the body names no user: 4 is conductora.
    QCOMPARE(own.value("member_ids").toArray(), QJsonArray { "4" });
    // Asked through the client that never signed in, so a receipt made in a session can also be
    // read without one.
    QCOMPARE(
        run(client->accountDeletionStatus(receiptToken('c'))).value("status").toString(), QStringLiteral("processing"));
}

int main(int argc, char **argv)
{
    // The event loop behind the child process and the network calls needs an application object
    // before any test runs. A QCoreApplication is enough, as nothing here shows a window.
    QCoreApplication app(argc, argv);
    DevserverAccountsTest test;
    // The result is the number of failed tests, so the process exits with 0 only when all of them
    // passed.
    return QTest::qExec(&test, argc, argv);
}

#include "devserver_accounts_test.moc"
