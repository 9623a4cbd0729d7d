// Session tokens, renewal, forced re-authentication, sign-in and sign-out, and the stored settings.

#include "api_test_support.h"

#include "platform/secure_storage.h"

#include <QJsonArray>
#include <QMutex>
#include <QTest>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// Collects everything the process logs while it lives, to prove that no secret is ever written out.
class LogCapture
{
public:
    // Keeps the handler that was installed before, so the destructor can put it back. All state is
    // static, so keep one capture alive at a time; a second one would overwrite s_previous with
    // this class's own handler. Nothing clears s_text, so its text carries over to a later
    // capture.
    LogCapture() { s_previous = qInstallMessageHandler(&LogCapture::handler); }
    ~LogCapture() { qInstallMessageHandler(s_previous); }
    static QString text()
    {
        // Qt calls a message handler on whichever thread logs, so reading takes the same mutex as
        // writing and returns a copy made under the lock.
        QMutexLocker lock(&s_mutex);
        return s_text;
    }

private:
    // qInstallMessageHandler() takes a plain function pointer, which is why this function and the
    // data it fills are static. Messages are not passed on to the previous handler while the
    // capture lives.
    static void handler(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        QMutexLocker lock(&s_mutex);
        s_text += message + '\n';
    }
    static inline QtMessageHandler s_previous = nullptr;
    static inline QMutex s_mutex;
    static inline QString s_text;
};

// /auth/refresh hands out `access` and "refresh-2" after `delayMs`.
void serveRefresh(FakeBackend &backend, const QString &access, int delayMs = 0)
{
    // The handler runs long after serveRefresh() has returned, so it captures both values by copy.
    // The fixed "refresh-2" lets a test tell the renewed refresh token from the "refresh-1" it
    // started with.
    backend.on("POST", "/auth/refresh", [access, delayMs](const FakeRequest &) {
        return FakeResponse::json(200, QJsonObject { { "access_token", access }, { "refresh_token", "refresh-2" } })
            .withDelay(delayMs);
    });
}

// GET /me answers 200 to `good` and 401 to any other token.
void serveMe(FakeBackend &backend, const QString &good)
{
    // The whole bearer token is compared, so a value that no test hands out, such as "nobody",
    // makes every call fail with 401, even after a renewal.
    backend.on("GET", "/me", [good](const FakeRequest &r) {
        return bearerOf(r) == good ? FakeResponse::json(200, QJsonObject { { "id", "12" } })
                                   : FakeResponse::json(401, QJsonObject { { "detail", "Token caducado" } });
    });
}

// Holds more than the client is expected to cache: signIn() checks that full_name and the
// company's code are dropped from the stored context. "refresh-9" differs from the tokens used for
// renewal, so a test can see that it came from a sign-in.
QJsonObject sessionAnswer(const QString &access)
{
    return QJsonObject { { "access_token", access }, { "refresh_token", "refresh-9" },
        { "membership",
            QJsonObject { { "id", "12" }, { "role", "driver" }, { "state", "active" }, { "documents_approved", true },
                { "full_name", "Ana" } } },
        { "company", QJsonObject { { "id", "c1" }, { "name", "Acme" }, { "code", "ACME" } } } };
}

} // namespace

namespace {
QDateTime frozenNow()
{
    // A function-local static is set on the first call, here from initTestCase(), and keeps that
    // moment for every later call.
    static const QDateTime now = QDateTime::currentDateTimeUtc();
    return now;
}
} // namespace

// Each test builds its own ApiFixture, so backend, storage and client start fresh. What the tests
// share is the frozen clock and the text gathered by LogCapture.
class TestApiSession : public QObject
{
    Q_OBJECT

private slots:
    // The wall clock stands still at one moment for the whole run, so tokens made by the data functions keep
    // exactly the time to expiry they were made with, however slowly the machine runs.
    void initTestCase() { Clock::setNowForTesting(frozenNow()); }
    // The clock is frozen again both before and after each row. The reset in cleanup() matters
    // because Qt Test runs the next test's data function before its init(), and that function
    // already builds tokens from the clock.
    void init() { Clock::setNowForTesting(frozenNow()); }
    void cleanup() { Clock::setNowForTesting(frozenNow()); }
    void cleanupTestCase() { Clock::resetForTesting(); }

    // ---- Renewal ------------------------------------------------------------------------------------------------

    void renewalBeforeExpiry_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("withRefresh");
        QTest::addColumn<bool>("renewed");
        // The rows with 59 s and 61 s left enclose a renewal margin of about a minute: the first
        // token must be renewed before the call, the second must be sent as it is. The frozen
        // clock is what makes a gap of two seconds dependable.
        QTest::newRow("expires in 59 s") << tokenExpiringIn(59) << true << true;
        QTest::newRow("expired an hour ago") << tokenExpiringIn(-3600) << true << true;
        QTest::newRow("expires in 61 s") << tokenExpiringIn(61) << true << false;
        // A token whose expiry cannot be read gives no ground for early renewal, so it is sent
        // unchanged. Such a token is renewed after a 401 instead, as
        // unauthorizedRenewsAndRepeatsOnce() shows.
        QTest::newRow("no expiry readable") << QStringLiteral("opaque-token") << true << false;
        QTest::newRow("exp is not a number") << makeToken(QJsonObject { { "exp", "soon" } }) << true << false;
        // Ten seconds is well inside the margin, but without a refresh token there is nothing to
        // renew with, so the call still goes out with the old token.
        QTest::newRow("no refresh token") << tokenExpiringIn(10) << false << false;
    }
    void renewalBeforeExpiry()
    {
        QFETCH(QString, token);
        QFETCH(bool, withRefresh);
        QFETCH(bool, renewed);
        ApiFixture f;
        f.signIn(token, withRefresh ? std::optional<QString>("refresh-1") : std::nullopt);
        serveRefresh(f.backend, "token-2");
        f.backend.on("GET", "/me", [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject {}); });

        run(f.api->get("/me"));
        QCOMPARE(f.count("POST", "/auth/refresh"), renewed ? 1 : 0);
        // The renewal has to come before the call it serves, so /me is the last request in every
        // row, and when a renewal took place it is the first.
        const FakeRequest me = f.backend.requests().last();
        QCOMPARE(bearerOf(me), renewed ? QStringLiteral("token-2") : token);
        if (renewed) {
            const FakeRequest refresh = f.backend.requests().first();
            QCOMPARE(refresh.jsonObject(), QJsonObject({ { "refresh_token", "refresh-1" } }));
            // The refresh token in the body is the credential here; the expiring access token must
            // not travel with it.
            QVERIFY(!refresh.hasHeader("Authorization"));
            // The backend replaces both tokens on renewal, so both must reach storage. Keeping
            // "refresh-1" there would leave a restarted client with the replaced one.
            QCOMPARE(f.stored("quorvane_access_token"), std::optional<QString>("token-2"));
            QCOMPARE(f.stored("quorvane_refresh_token"), std::optional<QString>("refresh-2"));
        }
    }

    void concurrentCallersShareOneRenewal()
    {
        ApiFixture f;
        f.signIn(tokenExpiringIn(30));
        // With 30 s left every call needs a renewal, and the 150 ms delay keeps the first one in
        // flight while the other nine calls arrive at the same point.
        serveRefresh(f.backend, "token-2", 150);
        f.backend.on("GET", "/items/{n}", [](const FakeRequest &r) {
            return FakeResponse::json(200, QJsonObject { { "token", bearerOf(r) } });
        });
        // A QCoro task starts running when it is created, so all ten calls are under way before
        // the first one is awaited below.
        std::vector<QCoro::Task<QJsonObject>> calls;
        for (int i = 0; i < 10; ++i)
            calls.push_back(f.api->get(QStringLiteral("/items/%1").arg(i)));
        for (auto &call : calls)
            QCOMPARE(run(std::move(call)).value("token").toString(), QStringLiteral("token-2"));
        QCOMPARE(f.count("POST", "/auth/refresh"), 1);
        // Ten calls and one renewal make 11. A higher number would mean that a call went out with
        // the old token and had to be repeated.
        QCOMPARE(f.backend.requestCount(), 11);
    }

    void unauthorizedRenewsAndRepeatsOnce()
    {
        ApiFixture f;
        // "token-1" has no readable expiry, so nothing is renewed in advance and the 401 from /me
        // has to trigger the renewal.
        f.signIn(QStringLiteral("token-1"));
        serveRefresh(f.backend, "token-2");
        serveMe(f.backend, "token-2");
        QCOMPARE(run(f.api->get("/me")).value("id").toString(), QStringLiteral("12"));
        const auto requests = f.backend.requests();
        // The refused call, the renewal and the repeated call, in that order; the caller sees just
        // the final answer.
        QCOMPARE(requests.size(), 3);
        QCOMPARE(bearerOf(requests[0]), QStringLiteral("token-1"));
        QCOMPARE(requests[1].path, QStringLiteral("/auth/refresh"));
        QCOMPARE(bearerOf(requests[2]), QStringLiteral("token-2"));
        QVERIFY(f.api->signedIn());
    }

    void secondUnauthorizedForcesReauthentication()
    {
        ApiFixture f;
        int callbacks = 0;
        f.api->onReauthenticationRequired = [&callbacks]() { ++callbacks; };
        f.signIn(QStringLiteral("token-1"));
        serveRefresh(f.backend, "token-2");
        // No token equals "nobody", so the call is refused again after a successful renewal.
        serveMe(f.backend, "nobody");
        const quint64 generation = f.api->sessionGeneration();

        const QuorvaneApiException e = failure(f.api->get("/me"));
        QCOMPARE(e.message, QStringLiteral("Token caducado")); // the backend's error of the repeated call
        QCOMPARE(e.status.value_or(-1), 401);
        // Two attempts and one renewal: the second 401 must end the call, or a backend that keeps
        // refusing would cause an endless loop.
        QCOMPARE(f.count("GET", "/me"), 2);
        QCOMPARE(f.count("POST", "/auth/refresh"), 1);
        QVERIFY(f.api->reauthenticationRequired());
        QVERIFY(!f.api->signedIn());
        QCOMPARE(f.api->sessionGeneration(), generation + 1);
        // The callback may run later than the failure reaches the caller, so the test waits for
        // it.
        QTRY_COMPARE(callbacks, 1);
        // The tokens stay where they are; only a sign-in or sign-out leaves this state.
        QCOMPARE(f.stored("quorvane_access_token"), std::optional<QString>("token-2"));
    }

    void refusedRenewalForcesReauthentication()
    {
        ApiFixture f;
        int callbacks = 0;
        f.api->onReauthenticationRequired = [&callbacks]() { ++callbacks; };
        // Twenty seconds left puts the renewal ahead of the call. Since /me would answer 200, the
        // failure below can come from the refused renewal alone.
        const QString token = tokenExpiringIn(20);
        f.signIn(token);
        f.backend.on("POST", "/auth/refresh", [](const FakeRequest &) {
            return FakeResponse::json(401, QJsonObject { { "detail", "Sesión revocada" } });
        });
        f.backend.on("GET", "/me", [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject {}); });
        const quint64 generation = f.api->sessionGeneration();

        QuorvaneApiException e = failure(f.api->get("/me"));
        // The caller gets the client's own request to sign in again, not the backend's "Sesión
        // revocada".
        QCOMPARE(e.message, QStringLiteral("Vuelve a iniciar sesión."));
        QCOMPARE(e.status.value_or(-1), 401);
        QVERIFY(f.api->reauthenticationRequired());
        QCOMPARE(f.api->sessionGeneration(), generation + 1);
        QTRY_COMPARE(callbacks, 1);

        // Every later authenticated call fails at once, without a request.
        f.backend.clearLog();
        e = failure(f.api->get("/me"));
        QCOMPARE(e.status.value_or(-1), 401);
        e = failure(f.api->post("/trips"));
        QCOMPARE(e.status.value_or(-1), 401);
        QCOMPARE(f.backend.requestCount(), 0);
        QCOMPARE(f.stored("quorvane_access_token"), std::optional<QString>(token));
        // The two calls that failed locally must not announce the lost session a second time.
        QCOMPARE(callbacks, 1);
    }

    void manyUnauthorizedAnswersCauseOneReauthentication()
    {
        ApiFixture f;
        int callbacks = 0;
        f.api->onReauthenticationRequired = [&callbacks]() { ++callbacks; };
        f.signIn(QStringLiteral("token-1"), std::nullopt); // nothing to renew with
        // The delay of 100 ms keeps all three calls open together, so they belong to the same
        // session generation when the first refusal arrives.
        f.backend.on("GET", "/items/{n}", [](const FakeRequest &) {
            return FakeResponse::json(401, QJsonObject { { "detail", "No" } }).withDelay(100);
        });
        const quint64 generation = f.api->sessionGeneration();
        std::vector<QCoro::Task<QJsonObject>> calls;
        for (int i = 0; i < 3; ++i)
            calls.push_back(f.api->get(QStringLiteral("/items/%1").arg(i)));
        int dropped = 0;
        // The comparison is evaluated before the addition, so each failure adds 1 if its status is
        // 409 and 0 otherwise. Of three calls one reports the refusal itself and two are dropped.
        for (auto &call : calls)
            dropped += failure(std::move(call)).status.value_or(-1) == 409;
        QCOMPARE(dropped, 2); // the first refusal raised the generation: the others' answers are dropped
        QCOMPARE(f.api->sessionGeneration(), generation + 1);
        // A fixed wait instead of QTRY_COMPARE, which would pass as soon as the first callback
        // came and miss a second one.
        QTest::qWait(20);
        QCOMPARE(callbacks, 1);
    }

    void renewalFailures_data()
    {
        QTest::addColumn<int>("kind"); // 0: connection closed, 1: error answer, 2: answer without tokens
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("status");
        // No HTTP answer arrives in this row, so the 503 and its text are supplied by the client.
        QTest::newRow("connection closed")
            << 0 << "Sin conexión con Quorvane. Comprueba Internet o inténtalo después." << 503;
        QTest::newRow("error answer") << 1 << "Mantenimiento" << 500;
        // An answer without a refresh token is treated as no session, although its HTTP status is
        // 200. It reports 401 to the caller but still does not force a new sign-in.
        QTest::newRow("200 without a refresh token") << 2 << "Vuelve a iniciar sesión." << 401;
    }
    void renewalFailures()
    {
        QFETCH(int, kind);
        QFETCH(QString, message);
        QFETCH(int, status);
        ApiFixture f;
        f.signIn(tokenExpiringIn(5));
        f.backend.on("POST", "/auth/refresh", [kind](const FakeRequest &) {
            if (kind == 0)
                return FakeResponse::closeConnection();
            if (kind == 1)
                return FakeResponse::json(500, QJsonObject { { "detail", "Mantenimiento" } });
            return FakeResponse::json(200, QJsonObject { { "access_token", "token-2" } });
        });
        const QuorvaneApiException e = failure(f.api->get("/me"));
        QCOMPARE(e.message, message);
        QCOMPARE(e.status.value_or(-1), status);
        // A failed renewal ends the call: the original request must not be sent with the token
        // that is about to expire.
        QCOMPARE(f.count("GET", "/me"), 0);
        QVERIFY(!f.api->reauthenticationRequired()); // only a refused renewal (401) forces a new sign-in
    }

    void withoutSessionAuthenticatedCallsFail()
    {
        ApiFixture f;
        const QuorvaneApiException e = failure(f.api->get("/me"));
        QCOMPARE(e.message, QStringLiteral("Vuelve a iniciar sesión."));
        // No request was made and no session was refused, so there is no status. That separates
        // this case from the 401 given after a refused renewal.
        QVERIFY(!e.status);
        QCOMPARE(f.backend.requestCount(), 0);
    }

    // ---- Sign-in and sign-out -----------------------------------------------------------------------------------

    void signIn()
    {
        // Declared before the fixture, so it is destroyed after it and also records what the
        // client logs while it is being built and torn down.
        LogCapture logs;
        ApiFixture f;
        const QString access = makeToken(QJsonObject { { "iss", "quorvane" }, { "aud", "quorvane-api" }, { "sub", "7" },
            { "mid", "12" }, { "exp", 4102444800.0 } });
        f.backend.on("POST", "/auth/login",
            [access](const FakeRequest &) { return FakeResponse::json(200, sessionAnswer(access)); });
        // Puts a refresh token in storage as an earlier run would have left it; restore() then
        // loads it, and the sign-in must hand it over as previous_refresh_token.
        run(f.storage.write("quorvane_refresh_token", QStringLiteral("old-refresh")));
        run(f.api->restore());
        const quint64 generation = f.api->sessionGeneration();

        // The arguments are company, password and user. "  acme " must be sent as "ACME" and "
        // ana  " as "ana", while the password keeps its space because every character of it
        // counts.
        const QJsonObject session = run(f.api->login("  acme ", "pa ss", "  ana  "));
        QCOMPARE(session.value("access_token").toString(), access);
        const FakeRequest sent = f.backend.requests().last();
        QVERIFY(!sent.hasHeader("Authorization"));
        QCOMPARE(sent.jsonObject(),
            QJsonObject({ { "company_code", "ACME" }, { "username", "ana" }, { "password", "pa ss" },
                { "previous_refresh_token", "old-refresh" } }));
        QVERIFY(f.api->signedIn());
        QCOMPARE(f.api->sessionGeneration(), generation + 1);
        QCOMPARE(f.stored("quorvane_access_token"), std::optional<QString>(access));
        QCOMPARE(f.stored("quorvane_refresh_token"), std::optional<QString>("refresh-9"));
        QCOMPARE(f.stored("quorvane_company_code"), std::optional<QString>("ACME"));
        // The key contains the company code, so a user name is remembered per company.
        // savedUsername() finds it through the stored company code.
        QCOMPARE(f.stored("quorvane_username_ACME"), std::optional<QString>("ana"));
        QCOMPARE(run(f.api->savedUsername()), std::optional<QString>("ana"));

        const QString scope = f.api->localMediaScope();
        // The scope is derived from the base address and the access token, so it belongs to one
        // account on one backend and can serve as a suffix for storage keys.
        QCOMPARE(scope, QuorvaneApi::mediaScopeForToken(f.api->baseUrl(), access));
        const auto context = run(f.api->cachedSessionContext());
        QVERIFY(context);
        // The cached copy is reduced to the listed fields: full_name is missing here, and code is
        // missing from the company below.
        QCOMPARE(context->value("membership").toObject(),
            QJsonObject(
                { { "id", "12" }, { "role", "driver" }, { "state", "active" }, { "documents_approved", true } }));
        QCOMPARE(context->value("company").toObject(), QJsonObject({ { "id", "c1" }, { "name", "Acme" } }));
        QVERIFY(f.stored("quorvane_session_context_" + scope));

        QVERIFY(!LogCapture::text().contains(access));
        QVERIFY(!LogCapture::text().contains("refresh-9"));
    }

    void signInFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("message");
        QTest::newRow("refused") << 401 << QJsonObject { { "detail", "Credenciales incorrectas" } }
                                 << "Credenciales incorrectas";
        QTest::newRow("no access token") << 200 << QJsonObject { { "refresh_token", "r" } }
                                         << "No se recibió una sesión válida.";
        // An empty token counts the same as a missing one; accepting it would leave a client that
        // seems signed in but has nothing to send.
        QTest::newRow("empty access token")
            << 200 << QJsonObject { { "access_token", "" } } << "No se recibió una sesión válida.";
    }
    void signInFailures()
    {
        QFETCH(int, status);
        QFETCH(QJsonObject, answer);
        QFETCH(QString, message);
        ApiFixture f;
        int callbacks = 0;
        f.api->onReauthenticationRequired = [&callbacks]() { ++callbacks; };
        f.backend.on("POST", "/auth/login", [=](const FakeRequest &) { return FakeResponse::json(status, answer); });
        QCOMPARE(failure(f.api->login("acme", "x", "ana")).message, message);
        QVERIFY(!f.api->signedIn());
        // A failed sign-in must leave no trace in storage, neither a token nor the company code
        // that was typed.
        QVERIFY(!f.stored("quorvane_access_token"));
        QVERIFY(!f.stored("quorvane_company_code"));
        // Leaves time for a wrong callback to arrive. A refused sign-in is an ordinary error, not
        // the loss of a session.
        QTest::qWait(10);
        QCOMPARE(callbacks, 0);
    }

    void signInLeavesRefusedState()
    {
        ApiFixture f;
        f.signIn(tokenExpiringIn(5));
        f.backend.on(
            "POST", "/auth/refresh", [](const FakeRequest &) { return FakeResponse::json(401, QJsonObject {}); });
        // Just the state that the refused renewal leaves behind is of interest here, so the
        // exception is ignored.
        failure(f.api->get("/me"));
        QVERIFY(f.api->reauthenticationRequired());

        f.backend.on("POST", "/auth/login",
            [](const FakeRequest &) { return FakeResponse::json(200, sessionAnswer("token-new")); });
        f.backend.on("GET", "/me", [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject {}); });
        run(f.api->login("acme", "x", "ana"));
        QVERIFY(!f.api->reauthenticationRequired());
        // The refused session's refresh token goes with the new sign-in.
        QCOMPARE(f.backend.requests().last().jsonObject().value("previous_refresh_token").toString(),
            QStringLiteral("refresh-1"));
        // Shows that calls are no longer blocked locally and that they carry the new token.
        run(f.api->get("/me"));
        QCOMPARE(bearerOf(f.backend.requests().last()), QStringLiteral("token-new"));
    }

    void signOut_data()
    {
        QTest::addColumn<bool>("forgetUser");
        QTest::addColumn<int>("network"); // 0: answers, 1: connection closed, 2: hangs
        QTest::newRow("forget the user") << true << 0;
        QTest::newRow("keep the user") << false << 0;
        QTest::newRow("connection closed") << true << 1;
        QTest::newRow("backend hangs") << true << 2;
    }
    void signOut()
    {
        QFETCH(bool, forgetUser);
        QFETCH(int, network);
        QuorvaneApiOptions options;
        // Keeps the row with the hanging backend short: sign-out gives up on the request after 300
        // ms and must still clear the local session.
        options.logoutDeadlineMs = 300;
        ApiFixture f(options);
        f.backend.on("POST", "/auth/login",
            [](const FakeRequest &) { return FakeResponse::json(200, sessionAnswer("token-1")); });
        f.backend.on("POST", "/auth/logout", [network](const FakeRequest &) {
            return network == 0 ? FakeResponse::empty(204)
                : network == 1  ? FakeResponse::closeConnection()
                                : FakeResponse::stall();
        });
        run(f.api->login("acme", "x", "ana"));
        // Read while the session is still there, because the scope is derived from its access
        // token.
        const QString scope = f.api->localMediaScope();
        // Written directly to storage, as nothing in this test registers for push or enables
        // biometrics. The push token must appear in the sign-out request, and both entries must be
        // gone afterwards.
        run(f.storage.write("quorvane_push_token_" + scope, QStringLiteral("push-1")));
        run(f.storage.write("quorvane_biometric_" + scope, QStringLiteral("true")));
        run(f.api->saveUiLanguage("ro"));
        const quint64 generation = f.api->sessionGeneration();

        run(f.api->logout(forgetUser));

        // The request reaches the backend in every row, even where it gets no answer, so its
        // content can be checked in all of them.
        const FakeRequest sent = f.backend.requests().last();
        QCOMPARE(sent.path, QStringLiteral("/auth/logout"));
        QCOMPARE(sent.jsonObject(), QJsonObject({ { "refresh_token", "refresh-9" }, { "push_token", "push-1" } }));
        QVERIFY(!sent.hasHeader("Authorization"));
        QVERIFY(!f.api->signedIn());
        QCOMPARE(f.api->sessionGeneration(), generation + 1);
        const QStringList keys = run(f.storage.keys());
        // The owner of the account's local data stays with that data, for an erasure after a later deletion.
        QStringList expected { "quorvane_company_code", "quorvane_ui_language", "quorvane_local_data_owner_" + scope };
        if (!forgetUser)
            expected << "quorvane_username_ACME";
        // The complete set of keys is compared, so a token, context, push or biometric entry left
        // behind fails the test as surely as a missing setting. Sets are used because the order of
        // the keys does not matter.
        QCOMPARE(QSet<QString>(keys.begin(), keys.end()), QSet<QString>(expected.begin(), expected.end()));
    }

    void signOutWaitsForRenewalInFlight()
    {
        ApiFixture f;
        f.signIn(tokenExpiringIn(5));
        // The delay of 300 ms keeps the renewal open while the sign-out starts.
        serveRefresh(f.backend, "token-2", 300);
        f.backend.on("GET", "/me", [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject {}); });
        f.backend.on("POST", "/auth/logout", [](const FakeRequest &) { return FakeResponse::empty(204); });
        auto call = f.api->get("/me");
        // Makes sure the renewal has reached the backend before logout() is called; otherwise
        // there might be nothing in flight to wait for.
        QVERIFY(f.backend.waitForRequests(1));
        run(f.api->logout());
        // The waiting call must fail, not go on with a renewed token after the user has signed
        // out.
        failure(std::move(call));
        // A renewal that finishes late must not write its new tokens back into storage after they
        // were cleared.
        QVERIFY(!f.stored("quorvane_access_token"));
        QVERIFY(!f.stored("quorvane_refresh_token"));
        QVERIFY(!f.api->signedIn());
        // The renewed refresh token was the one signed out.
        QString signedOut;
        for (const FakeRequest &r : f.backend.requests()) {
            if (r.path == "/auth/logout")
                signedOut = r.jsonObject().value("refresh_token").toString();
        }
        QCOMPARE(signedOut, QStringLiteral("refresh-2"));
    }

    // ---- Stored settings ----------------------------------------------------------------------------------------

    void storedSettings()
    {
        ApiFixture f;
        QVERIFY(!run(f.api->savedUiLanguage()));
        QVERIFY(!run(f.api->savedUsername()));
        run(f.api->saveUiLanguage("bg"));
        run(f.api->saveDeletionReceipt("receipt-1"));
        QCOMPARE(f.stored("quorvane_ui_language"), std::optional<QString>("bg"));
        QCOMPARE(f.stored("quorvane_deletion_receipt"), std::optional<QString>("receipt-1"));
        QCOMPARE(run(f.api->savedUiLanguage()), std::optional<QString>("bg"));
        QCOMPARE(run(f.api->savedDeletionReceipt()), std::optional<QString>("receipt-1"));

        run(f.storage.write("quorvane_company_code", QStringLiteral("ACME")));
        // The company code alone is not enough: the user name is looked up under that company's
        // own key, which does not exist yet.
        QVERIFY(!run(f.api->savedUsername()));
        run(f.storage.write("quorvane_username_ACME", QStringLiteral("ana")));
        QCOMPARE(run(f.api->savedUsername()), std::optional<QString>("ana"));
    }

    void cachedSessionContextReadsLeniently()
    {
        ApiFixture f;
        f.signIn(QStringLiteral("token-1"));
        const QString key = "quorvane_session_context_" + f.api->localMediaScope();
        QVERIFY(!run(f.api->cachedSessionContext()));
        // Text that does not parse, and below it valid JSON that is not an object, both read as no
        // cached context instead of raising an error.
        run(f.storage.write(key, QStringLiteral("{not json")));
        QVERIFY(!run(f.api->cachedSessionContext()));
        run(f.storage.write(key, QStringLiteral("[1]")));
        QVERIFY(!run(f.api->cachedSessionContext()));
        run(f.api->cacheSessionContext(QJsonObject { { "id", 3 } }, QJsonObject { { "name", "Acme" } }));
        // The company was given without an id, and the field is kept with a null value, so a
        // reader finds the same keys each time.
        QCOMPARE(run(f.api->cachedSessionContext())->value("company").toObject(),
            QJsonObject({ { "id", QJsonValue::Null }, { "name", "Acme" } }));
    }

    void noDeviceUnlockOnTheDesktop()
    {
        ApiFixture f;
        f.signIn(QStringLiteral("token-1"));
        // The stored choice says yes, but both questions must still be answered no, because this
        // platform offers no device unlock.
        run(f.storage.write("quorvane_biometric_" + f.api->localMediaScope(), QStringLiteral("true")));
        QVERIFY(!run(f.api->biometricEnabled()));
        QVERIFY(!run(f.api->requiresDeviceUnlock()));
    }
};

// Runs with a QCoreApplication, which provides the event loop for network and coroutines without
// needing a display.
QTEST_GUILESS_MAIN(TestApiSession)
#include "test_api_session.moc"
