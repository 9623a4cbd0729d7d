// The application root against the fake backend, with fake first screens.

#include "root_test_support.h"

#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/overlay.h"
#include "platform/transient_message.h"
#include "quorvane/app/app_links.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/platform_capabilities.h"

#include <QLabel>
#include <QTest>

using namespace quorvane;
using namespace quorvane::test;

// The data tables below carry this enum in their columns, and QTest needs a metatype for addColumn
// and QFETCH.
Q_DECLARE_METATYPE(quorvane::FirstScreen)

namespace {

// Malformed text gives an empty object without an error. In the first table an empty object means
// "no member", so a typo in a row changes its meaning instead of failing to parse.
QJsonObject obj(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// Must match the root's Spanish text letter by letter, which is why init() sets the language to
// Spanish.
const QString kOffline = QStringLiteral("No se pudo conectar con Quorvane. Tu sesión se conserva.");

} // namespace

// QTest calls the private slots as tests and pairs each function with its _data slot, which
// supplies the rows. Most tests build their own RootFixture, so storage, routes and screens are
// not shared between them or between rows.
class TestRootApp : public QObject
{
    Q_OBJECT
private slots:
    // QTest runs this before each test function and each data row. Both settings are static and
    // outlive a fixture, so a test that changes them, or stops halfway after changing them, would
    // otherwise affect the next one.
    void init()
    {
        UiStrings::setCurrentLanguage(QStringLiteral("es"));
        PlatformCapabilities::mobileFeatures = false;
    }

    // The table in its order: every row wins over the rows below it.
    void firstScreenTable_data()
    {
        QTest::addColumn<bool>("loading");
        QTest::addColumn<bool>("unlock");
        QTest::addColumn<bool>("offlineMessage");
        QTest::addColumn<bool>("offlineContext");
        QTest::addColumn<QJsonObject>("membership"); // empty: none
        QTest::addColumn<FirstScreen>("expected");

        const QJsonObject driver = obj(R"({"id":"1","role":"driver","state":"active"})");
        // Fits two rows of the table at once, the forced password change and the contractor gate,
        // so the result shows which one is asked first.
        const QJsonObject pendingContractorWithPassword
            = obj(R"({"id":"2","role":"contractor","state":"pending_review","initial_password_change_required":true})");
        QTest::newRow("loading beats everything") << true << true << true << true << driver << FirstScreen::Loading;
        QTest::newRow("unlock beats offline")
            << false << true << true << true << driver << FirstScreen::SavedAccountUnlock;
        QTest::newRow("offline message beats context and member")
            << false << false << true << true << driver << FirstScreen::OfflineStartup;
        QTest::newRow("no member: sign-in") << false << false << false << false << QJsonObject() << FirstScreen::Login;
        // Differs from the sign-in row above only in the context, so the context alone, without a
        // member, is enough to open the offline shift.
        QTest::newRow("offline context: offline shift")
            << false << false << false << true << QJsonObject() << FirstScreen::OfflineShift;
        QTest::newRow("password change beats contractor gate")
            << false << false << false << false << pendingContractorWithPassword << FirstScreen::InitialPasswordChange;
        QTest::newRow("contractor pending review")
            << false << false << false << false << obj(R"({"id":"3","role":"contractor","state":"pending_review"})")
            << FirstScreen::ContractorDocuments;
        // An active state does not open the shell for a contractor; a missing approval counts as
        // not approved.
        QTest::newRow("contractor active, approval missing")
            << false << false << false << false << obj(R"({"id":"3","role":"contractor","state":"active"})")
            << FirstScreen::ContractorDocuments;
        // The approval must be the JSON value true. The text "true" is no boolean and leaves the
        // contractor at the documents page.
        QTest::newRow("contractor active, approval as text")
            << false << false << false << false
            << obj(R"({"id":"3","role":"contractor","state":"active","documents_approved":"true"})")
            << FirstScreen::ContractorDocuments;
        QTest::newRow("contractor approved: shell")
            << false << false << false << false
            << obj(R"({"id":"3","role":"contractor","state":"active","documents_approved":true})")
            << FirstScreen::Shell;
        // Same state as the waiting contractor above, but another role, so the state alone does
        // not trigger the gate.
        QTest::newRow("pending driver: shell (the gate is for contractors)")
            << false << false << false << false << obj(R"({"id":"4","role":"driver","state":"pending_review"})")
            << FirstScreen::Shell;
        QTest::newRow("member without role: shell")
            << false << false << false << false << obj(R"({"id":"5"})") << FirstScreen::Shell;
    }
    // Calls the choosing function directly on a hand-made state, with no root, window or backend.
    // Optional fields are filled only when the row asks for them, because an optional that holds
    // an empty value would still count as set.
    void firstScreenTable()
    {
        QFETCH(bool, loading);
        QFETCH(bool, unlock);
        QFETCH(bool, offlineMessage);
        QFETCH(bool, offlineContext);
        QFETCH(QJsonObject, membership);
        QFETCH(FirstScreen, expected);
        QuorvaneProductionAppState state;
        state.loading = loading;
        state.unlockRequired = unlock;
        if (offlineMessage)
            state.offlineMessage = kOffline;
        if (offlineContext)
            state.offlineContext = obj(R"({"member_id":"1","shift":{"id":"s"},"pending_end":false})");
        if (!membership.isEmpty())
            state.membership = membership;
        QCOMPARE(chooseFirstScreen(state), expected);
    }

    // The load end to end: stored tokens, then /me and /company/current, each answer leading to its screen.
    void loadChoosesScreen_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QJsonObject>("membership");
        QTest::addColumn<FirstScreen>("expected");
        // The route for /me is served in this row too, but without tokens the load must not ask
        // for it.
        QTest::newRow("no stored session") << false << QJsonObject() << FirstScreen::Login;
        QTest::newRow("driver") << true << member("1") << FirstScreen::Shell;
        QTest::newRow("first password") << true
                                        << member("1", "owner", obj(R"({"initial_password_change_required":true})"))
                                        << FirstScreen::InitialPasswordChange;
        QTest::newRow("contractor waiting") << true << member("2", "contractor", obj(R"({"state":"pending_review"})"))
                                            << FirstScreen::ContractorDocuments;
        QTest::newRow("contractor approved")
            << true << member("2", "contractor", obj(R"({"documents_approved":true})")) << FirstScreen::Shell;
    }
    // Runs the same choice through a real load, so it also covers what the load stores and what it
    // hands to the screen.
    void loadChoosesScreen()
    {
        QFETCH(bool, stored);
        QFETCH(QJsonObject, membership);
        QFETCH(FirstScreen, expected);
        RootFixture f;
        if (stored)
            f.storeSession();
        f.serveMember(membership);
        f.start();
        WAIT_SETTLED(f);
        QVERIFY(f.screen());
        QCOMPARE(f.screen()->kind, expected);
        QCOMPARE(f.root->currentScreenKind(), expected);
        // One read with a session and none without: a second read would mean that the load ran
        // twice.
        QCOMPARE(f.count("GET", "/me"), stored ? 1 : 0);
        // The name is the one member() derives from id "2", so it shows that the factory got the
        // name from the /me answer.
        if (expected == FirstScreen::ContractorDocuments) {
            QCOMPARE(f.screen()->fullName, QStringLiteral("Miembro 2"));
            QVERIFY(f.screen()->gate);
        }
        if (expected == FirstScreen::Shell) {
            // The shell gets both answers whole and unchanged, extra fields included.
            QCOMPARE(f.screen()->membership, membership);
            QCOMPARE(f.screen()->company, companyRecord());
            // The session context was kept for the account.
            bool cached = false;
            // Searches by prefix, so the test does not depend on the account part of the key.
            for (const QString &key : run(f.storage.keys()))
                cached = cached || key.startsWith(QStringLiteral("quorvane_session_context_"));
            QVERIFY(cached);
        }
    }

    // /me and /company/current are in flight together: /me answers only once /company/current has arrived.
    void memberAndCompanyReadInParallel()
    {
        // If the load asked for the two one after the other, /me would hold for 1500 steps of 10
        // ms, which is 15 s, and then answer 500. WAIT_SETTLED gives up after 8 s, so such a load
        // fails here either way. The backend has to serve both requests at the same time, hence
        // the atomic flag shared by the handlers.
        RootFixture f;
        f.storeSession();
        auto companySeen = std::make_shared<std::atomic<bool>>(false);
        f.backend.on("GET", "/company/current", [companySeen](const FakeRequest &) {
            companySeen->store(true);
            return FakeResponse::json(200, companyRecord());
        });
        f.backend.on("GET", "/me", [companySeen](const FakeRequest &) {
            for (int i = 0; i < 1500 && !companySeen->load(); ++i)
                QThread::msleep(10);
            return companySeen->load() ? FakeResponse::json(200, member("1")) : FakeResponse::json(500, {});
        });
        f.start();
        WAIT_SETTLED(f);
        QCOMPARE(f.screen()->kind, FirstScreen::Shell);
    }

    // A member refused by /me may be a contractor; what /contractors/session says decides.
    void contractorFallback_data()
    {
        QTest::addColumn<int>("meStatus");
        QTest::addColumn<int>("contractorStatus");
        QTest::addColumn<FirstScreen>("expected");
        QTest::addColumn<bool>("tokensKept");
        QTest::newRow("403, contractor answers") << 403 << 200 << FirstScreen::ContractorDocuments << true;
        // The second refusal is final: this is the one row where the stored tokens go.
        QTest::newRow("403, refused again: signed out") << 403 << 403 << FirstScreen::Login << false;
        // A server error says nothing about the account, so the session is kept and the user can
        // retry.
        QTest::newRow("403, contractor read fails: offline") << 403 << 500 << FirstScreen::OfflineStartup << true;
    }
    // Each row starts from the same refused /me and differs in the contractor answer. It then
    // checks the screen together with what is left in storage, since dropping tokens too early
    // would sign out a user whose server merely failed.
    void contractorFallback()
    {
        QFETCH(int, meStatus);
        QFETCH(int, contractorStatus);
        QFETCH(FirstScreen, expected);
        QFETCH(bool, tokensKept);
        RootFixture f;
        f.storeSession();
        // Leaves the company code and user name as an earlier sign-in would, so the test can see
        // that dropping the tokens does not take the user name along.
        run(f.storage.write(QStringLiteral("quorvane_company_code"), QStringLiteral("TRC1")));
        run(f.storage.write(QStringLiteral("quorvane_username_TRC1"), QStringLiteral("ana")));
        f.backend.on("GET", "/me", [meStatus](const FakeRequest &) {
            return FakeResponse::json(meStatus, QJsonObject { { "detail", "No eres miembro" } });
        });
        // This read succeeds in every row, so the outcome comes from the refused /me and the
        // contractor answer alone.
        f.backend.on(
            "GET", "/company/current", [](const FakeRequest &) { return FakeResponse::json(200, companyRecord()); });
        f.backend.on("GET", "/contractors/session", [contractorStatus](const FakeRequest &) {
            if (contractorStatus != 200)
                return FakeResponse::json(contractorStatus, QJsonObject { { "detail", "No" } });
            return FakeResponse::json(200,
                QJsonObject { { "membership", member("9", "contractor", obj(R"({"state":"pending_review"})")) },
                    { "company", companyRecord("c9") } });
        });
        f.start();
        WAIT_SETTLED(f);
        QCOMPARE(f.screen()->kind, expected);
        QCOMPARE(f.stored(QStringLiteral("quorvane_access_token")).has_value(), tokensKept);
        // The user name stays for the sign-in page in every case.
        QCOMPARE(f.stored(QStringLiteral("quorvane_username_TRC1")), std::optional<QString>(QStringLiteral("ana")));
        if (expected == FirstScreen::ContractorDocuments) {
            // /company/current answers with c1 and the contractor session with c9, so c9 shows
            // that the company came from the contractor session.
            QCOMPARE(f.root->state().company->value("id").toString(), QStringLiteral("c9"));
            // Not stored as the session context on this road.
            for (const QString &key : run(f.storage.keys()))
                QVERIFY(!key.startsWith(QStringLiteral("quorvane_session_context_")));
        }
        if (expected == FirstScreen::OfflineStartup)
            QCOMPARE(f.screen()->message, kOffline);
        // A refused account is not an expired session: the sign-in page comes without the notice,
        // and the backend is told once about the logout.
        if (expected == FirstScreen::Login) {
            QVERIFY(!f.screen()->sessionExpired);
            QCOMPARE(f.count("POST", "/auth/logout"), 1);
        }
    }

    // Without a connection the stored session is kept and the offline page offers a retry that reloads.
    void offlineWithoutConnection()
    {
        // A dropped connection differs from a refusal: there is no answer to judge the account by,
        // so the tokens stay.
        RootFixture f;
        f.storeSession();
        auto online = std::make_shared<std::atomic<bool>>(false);
        f.backend.on("GET", "/me", [online](const FakeRequest &) {
            // The flag lets the same route fail first and answer later, so the retry meets a
            // backend that has come back.
            return online->load() ? FakeResponse::json(200, member("1")) : FakeResponse::closeConnection();
        });
        f.backend.on(
            "GET", "/company/current", [](const FakeRequest &) { return FakeResponse::json(200, companyRecord()); });
        f.start();
        WAIT_SETTLED(f);
        QCOMPARE(f.screen()->kind, FirstScreen::OfflineStartup);
        QCOMPARE(f.screen()->message, kOffline);
        QVERIFY(f.stored(QStringLiteral("quorvane_access_token")));
        // The contractor question follows a refusal, not a lost connection.
        QCOMPARE(f.count("GET", "/contractors/session"), 0);

        online->store(true);
        // Calls what the root gave to the offline page, as its retry button would. The loading
        // check right after it needs no waiting, because the state changes within the call.
        f.screen()->onRetry();
        QVERIFY(f.root->state().loading); // the whole load runs again
        WAIT_SETTLED(f);
        QCOMPARE(f.screen()->kind, FirstScreen::Shell);
        // The message has to be cleared, since it ranks above the member in the choice of screen
        // and would keep the offline page up.
        QVERIFY(!f.root->state().offlineMessage);
    }

    // Where the phone features exist, an unreachable backend with a running cached shift opens the offline shift
    // page, and its reconnection leads on by what the backend answers.
    void offlineShiftAndReconnection_data()
    {
        QTest::addColumn<int>("answer"); // 0: still no connection
        QTest::addColumn<FirstScreen>("expected");
        QTest::newRow("answers: signed-in screens") << 200 << FirstScreen::Shell;
        QTest::newRow("refused: sign-in") << 403 << FirstScreen::Login;
        // Another failed attempt must not cost the user the running shift or the tokens.
        QTest::newRow("still offline: stays") << 0 << FirstScreen::OfflineShift;
    }
    // Prepares storage as an online run would leave it, starts the root with the connection down,
    // then changes the backend's answer and reconnects. The order matters: the root has to reach
    // the offline shift before the answer changes.
    void offlineShiftAndReconnection()
    {
        QFETCH(int, answer);
        QFETCH(FirstScreen, expected);
        // Has to be set before start(), because the load consults it; it is put back once the
        // offline page is up.
        PlatformCapabilities::mobileFeatures = true;
        RootFixture f;
        // Built with id "1", the same id as the cached member and the shift key below, so that the
        // three belong together.
        const QString token = tokenExpiringIn(3600, QStringLiteral("1"));
        f.storeSession(token);
        {
            // A separate client on the same storage restores the session and caches the context,
            // then goes away at the end of the block, before the root starts its own.
            QuorvaneApi cache(f.options());
            run(cache.restore());
            run(cache.cacheSessionContext(member("1"), companyRecord()));
        }
        // The shift began one hour ago and ends in five, so it is running at the time of the test.
        // It uses the application's clock in UTC, not a fixed date that would run out.
        const QDateTime now = Clock::now().toUTC();
        const QJsonObject shift { { "id", "s1" }, { "started_at", now.addSecs(-3600).toString(Qt::ISODate) },
            { "ends_at", now.addSecs(5 * 3600).toString(Qt::ISODate) } };
        run(f.storage.write(QuorvaneApi::activeShiftKey(QStringLiteral("1")),
            QString::fromUtf8(QJsonDocument(shift).toJson(QJsonDocument::Compact))));
        // Zero drops the connection and any other value is sent as the HTTP status. It starts at
        // zero so that the first load finds no backend.
        auto status = std::make_shared<std::atomic<int>>(0);
        f.backend.on("GET", "/me", [status](const FakeRequest &) {
            const int s = status->load();
            if (s == 0)
                return FakeResponse::closeConnection();
            return s == 200 ? FakeResponse::json(200, member("1")) : FakeResponse::json(s, {});
        });
        f.backend.on(
            "GET", "/company/current", [](const FakeRequest &) { return FakeResponse::json(200, companyRecord()); });
        f.start();
        WAIT_SETTLED(f);
        PlatformCapabilities::mobileFeatures = false;
        QCOMPARE(f.screen()->kind, FirstScreen::OfflineShift);
        QCOMPARE(f.root->state().offlineContext->value("member_id").toString(), QStringLiteral("1"));
        QCOMPARE(f.root->state().offlineContext->value("shift").toObject(), shift);
        QCOMPARE(f.root->state().offlineContext->value("pending_end").toBool(), false);
        // With a message set the offline startup page would win over the shift, so the message
        // must stay empty.
        QVERIFY(!f.root->state().offlineMessage);

        status->store(answer);
        // A QCoro task starts running when it is called, so the first is already under way when
        // the second is made, and waiting for them comes later. The second must return without
        // starting another attempt.
        QCoro::Task<> first = f.root->reconnectOffline();
        QCoro::Task<> second = f.root->reconnectOffline(); // ignored while the first runs
        run(std::move(first));
        run(std::move(second));
        QCOMPARE(f.screen()->kind, expected);
        QVERIFY(!f.root->state().reconnecting);
        // Tokens go after a refusal and stay after an answer or another dropped connection.
        QCOMPARE(f.stored(QStringLiteral("quorvane_access_token")).has_value(), answer != 403);
    }

    // A stored choice comes first, then the member's preference, then Spanish. Regions are cut off
    // in both spellings, so "ro_RO" gives "ro" and "de-AT" gives "de", and a code that is not
    // supported, such as "zz", falls back to "es".
    void languageChoice_data()
    {
        QTest::addColumn<QString>("stored"); // empty: none
        QTest::addColumn<QString>("preferred"); // empty: missing
        QTest::addColumn<QString>("expected");
        QTest::newRow("stored wins over preferred") << "ro_RO"
                                                    << "de"
                                                    << "ro";
        QTest::newRow("preferred with region") << ""
                                               << "de-AT"
                                               << "de";
        QTest::newRow("no preference: Spanish") << ""
                                                << ""
                                                << "es";
        QTest::newRow("unknown preference: Spanish") << ""
                                                     << "zz"
                                                     << "es";
    }
    // Checks the language in the root's state and in UiStrings, since the two are kept separately
    // and must agree.
    void languageChoice()
    {
        QFETCH(QString, stored);
        QFETCH(QString, preferred);
        QFETCH(QString, expected);
        RootFixture f;
        f.storeSession();
        // An empty column means that the key is absent, not that an empty language is stored.
        if (!stored.isEmpty())
            run(f.storage.write(QStringLiteral("quorvane_ui_language"), stored));
        QJsonObject extra;
        if (!preferred.isEmpty())
            extra.insert("preferred_language", preferred);
        f.serveMember(member("1", "driver", extra));
        f.start();
        WAIT_SETTLED(f);
        QCOMPARE(f.screen()->kind, FirstScreen::Shell);
        QCOMPARE(f.root->state().language, expected);
        QCOMPARE(UiStrings::currentLanguage, expected);
        // A language taken from the member or from the fallback does not count as chosen; it must
        // not be mistaken for the user's own choice.
        QCOMPARE(f.root->state().languageChosen, !stored.isEmpty());
    }

    // Two quick loads ("Reintentar" twice): only the second one's outcome is shown.
    void laterLoadWins()
    {
        RootFixture f;
        const QString first = tokenExpiringIn(3600, QStringLiteral("1"), QStringLiteral("first"));
        const QString second = tokenExpiringIn(3600, QStringLiteral("2"), QStringLiteral("second"));
        // Tells the loads apart by their token and holds the first answer back for 400 ms, so the
        // older load ends after the newer one.
        f.backend.on("GET", "/me", [first](const FakeRequest &r) {
            if (bearerOf(r) == first)
                return FakeResponse::json(200, member("1")).withDelay(400);
            return FakeResponse::json(200, member("2"));
        });
        f.backend.on(
            "GET", "/company/current", [](const FakeRequest &) { return FakeResponse::json(200, companyRecord()); });
        f.start(); // no stored session: sign-in
        WAIT_SETTLED(f);

        f.storeSession(first);
        // Neither load is awaited before the other is started, so both are open at once.
        QCoro::Task<> firstLoad = f.root->loadSession();
        f.storeSession(second);
        QCoro::Task<> secondLoad = f.root->loadSession();
        run(std::move(secondLoad));
        QCOMPARE(f.screen()->kind, FirstScreen::Shell);
        QCOMPARE(f.screen()->membership.value("id").toString(), QStringLiteral("2"));
        // Remembers the shell itself, not just its member, so that a rebuilt but equal shell would
        // be noticed as well.
        QPointer<FakeScreen> shell = f.screen();

        run(std::move(firstLoad)); // its late answer changes nothing
        // Two reads show that the first load did get as far as asking, so the test does not pass
        // merely because that load stopped early.
        QCOMPARE(f.count("GET", "/me"), 2);
        QCOMPARE(f.screen(), shell.data());
        QCOMPARE(f.root->state().membership->value("id").toString(), QStringLiteral("2"));
        QVERIFY(!f.root->state().loading);
        // Looks through everything built, not just the current screen, because a shell for member
        // 1 might have been shown briefly and replaced. Deleted screens are null and are skipped.
        for (const auto &screen : f.screens.built)
            QVERIFY(!screen || screen->membership.value("id").toString() != QLatin1String("1"));
    }

    // A sign-in while a load still waits owns the screen: the load's late answer is dropped and the progress page
    // does not stay.
    void signInOvertakesLoad()
    {
        // The first start has no session and ends at sign-in; the load under test is the second
        // one, begun by hand so that it can be overtaken.
        RootFixture f;
        f.backend.on(
            "GET", "/me", [](const FakeRequest &) { return FakeResponse::json(200, member("1")).withDelay(300); });
        f.backend.on(
            "GET", "/company/current", [](const FakeRequest &) { return FakeResponse::json(200, companyRecord()); });
        f.start();
        WAIT_SETTLED(f);
        f.storeSession();
        QCoro::Task<> load = f.root->loadSession();
        QVERIFY(f.root->state().loading);
        // The join page opens over the progress page, and its sign-in callback is the way in while
        // the load still waits for its 300 ms answer.
        QWidget *join = f.root->openRoute(QStringLiteral("/autonomos/registro?codigo=ABC"));
        QVERIFY(join);
        // Member 7 is an active contractor without an approval, so the documents page appears. The
        // loaded member 1 would lead to the shell, which makes a late takeover visible.
        f.screens.joins.last()->onLogin(
            QJsonObject { { "membership", member("7", "contractor") }, { "company", companyRecord("c7") } });
        QVERIFY(!f.root->state().loading);
        QCOMPARE(f.screen()->kind, FirstScreen::ContractorDocuments);
        // Waits out the delayed answer; without this the checks below would run before it could do
        // harm.
        run(std::move(load));
        QCOMPARE(f.count("GET", "/me"), 1);
        QCOMPARE(f.root->state().membership->value("id").toString(), QStringLiteral("7"));
        QCOMPARE(f.screen()->kind, FirstScreen::ContractorDocuments);
        QVERIFY(!f.root->state().loading);
    }

    // Walks one root through language choice, sign-in and sign-out by calling the screens'
    // callbacks. The generation goes up by one at sign-in and again at sign-out, while a language
    // choice leaves it alone.
    void callbacks()
    {
        RootFixture f;
        f.start();
        WAIT_SETTLED(f);
        QCOMPARE(f.screen()->kind, FirstScreen::Login);
        const quint64 before = f.root->state().generation;

        // The sign-in page's language choice is kept and wins over the member's preference later.
        f.screen()->onLanguageChanged(QStringLiteral("fr_FR"));
        // The region is dropped and the new language applies at once, but the write to storage
        // ends later, so the next check has to poll.
        QCOMPARE(UiStrings::currentLanguage, QStringLiteral("fr"));
        QTRY_COMPARE(f.stored(QStringLiteral("quorvane_ui_language")), std::optional<QString>(QStringLiteral("fr")));
        QCOMPARE(f.screens.count(FirstScreen::Login), 1); // the sign-in page stays

        // The member prefers "de", yet the language must stay "fr", because the user chose it on
        // the sign-in page.
        f.screen()->onLogin(QJsonObject { { "access_token", "x" },
            { "membership", member("1", "driver", obj(R"({"preferred_language":"de"})")) },
            { "company", companyRecord() } });
        QCOMPARE(f.root->state().generation, before + 1);
        QCOMPARE(f.screen()->kind, FirstScreen::Shell);
        QCOMPARE(f.root->state().language, QStringLiteral("fr"));

        f.screen()->onLogout();
        QCOMPARE(f.root->state().generation, before + 2);
        QCOMPARE(f.screen()->kind, FirstScreen::Login);
        QVERIFY(!f.root->state().membership);
        QVERIFY(!f.root->state().company);
        QCOMPARE(f.count("POST", "/auth/logout"), 0); // the root itself sends nothing
    }

    // Signing in as another member replaces the shell; the same member keeps it.
    void memberChangeReplacesShell()
    {
        // The screen is tied to the member's id: a sign-in that brings the same id must not throw
        // away the shell and whatever is open in it.
        RootFixture f;
        f.start();
        WAIT_SETTLED(f);
        const auto session = [](const QString &id) {
            return QJsonObject { { "membership", member(id) }, { "company", companyRecord() } };
        };
        f.screen()->onLogin(session("1"));
        QPointer<FakeScreen> first = f.screen();
        QCOMPARE(first->kind, FirstScreen::Shell);
        f.root->onLogin(session("1"));
        QCOMPARE(f.screen(), first.data());
        f.root->onLogin(session("2"));
        QVERIFY(f.screen() != first.data());
        QCOMPARE(f.screen()->membership.value("id").toString(), QStringLiteral("2"));
        // The old shell may be deleted some time after it is replaced, so the guarded pointer is
        // polled until it turns null.
        QTRY_VERIFY(!first);
    }

    // A refused renewal closes pages, dialogs and sheets and shows the sign-in page with its notice; a refusal that
    // arrives while that runs is ignored.
    void refusedSessionReturnsToSignIn()
    {
        // Opens something on each level, a dialog on the shell, a pushed page and a sheet on that
        // page, and then lets the session be refused. Everything has to close, and whoever awaits
        // those windows has to be resumed.
        RootFixture f;
        f.storeSession(tokenExpiringIn(3600));
        f.serveMember(member("1"));
        f.backend.on("GET", "/trips", [](const FakeRequest &) { return FakeResponse::json(401, {}); });
        // The refused read makes the client try a renewal; this second 401 is what ends the
        // session.
        f.backend.on("POST", "/auth/refresh", [](const FakeRequest &) { return FakeResponse::json(401, {}); });
        f.start();
        WAIT_SETTLED(f);
        QCOMPARE(f.screen()->kind, FirstScreen::Shell);

        auto rootDialog = showDialog(f.screen(), DialogSpec { QStringLiteral("a"), QStringLiteral("b"), nullptr, {} });
        auto *page = new QWidget;
        QCoro::Task<QVariant> pushed = f.navigator->push(page);
        auto pageSheet = showBottomSheet(page, new QWidget);
        QCOMPARE(f.navigator->depth(), 2);
        const quint64 before = f.root->state().generation;

        // A second refusal reaches the root while the first one is building the sign-in page.
        int secondRefusals = 0;
        // The factory calls this while the root is still building the sign-in page, so the inner
        // call arrives in the middle of the first refusal. The counter makes it fire once; if the
        // root did not ignore it, a second sign-in page would be built and the count would reach
        // 2.
        f.screens.onBuild = [&](FirstScreen kind) {
            if (kind == FirstScreen::Login && secondRefusals++ == 0)
                f.root->requirePasswordLogin();
        };

        failure(f.root->api()->get(QStringLiteral("/trips")));
        QTRY_COMPARE(f.screen()->kind, FirstScreen::Login);
        QVERIFY(f.screen()->sessionExpired);
        QCOMPARE(f.navigator->depth(), 1);
        // Up by one, not two, although two refusals arrived.
        QCOMPARE(f.root->state().generation, before + 1);
        QVERIFY(!f.root->state().reauthenticating);
        QVERIFY(!f.root->state().membership);
        QTRY_VERIFY(!Overlay::anyOpenIn(f.navigator->host()));
        // An empty result tells the waiting code that the window was closed without an answer; a
        // task that never finished would block the test here.
        QCOMPARE(QCoro::waitFor(rootDialog), QVariant());
        QCOMPARE(QCoro::waitFor(pageSheet), QVariant());
        QCOMPARE(QCoro::waitFor(pushed), QVariant());
        QCOMPARE(secondRefusals, 1);

        // The next sign-in clears the notice.
        f.screen()->onLogin(QJsonObject { { "membership", member("1") }, { "company", companyRecord() } });
        QVERIFY(!f.root->state().sessionExpired);
    }

    // In the host form "autonomos" is parsed as the host and "/registro" as the path, and it has
    // to lead to the same page as the plain path. The code arrives decoded, so "AB%2012" becomes
    // "AB 12", and a missing code is an empty string, not a failure.
    void routes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("code");
        QTest::newRow("path with code") << "/autonomos/registro?codigo=AB%2012" << true << "AB 12";
        QTest::newRow("host form") << "quorvane://autonomos/registro?codigo=X1" << true << "X1";
        QTest::newRow("without code") << "/autonomos/registro" << true << "";
        QTest::newRow("other path") << "/autonomos" << false << "";
        QTest::newRow("other host") << "quorvane://otro/registro?codigo=X1" << false << "";
        QTest::newRow("unparsable") << "http://[::1" << false << "";
        QTest::newRow("empty") << "" << false << "";
    }
    // A name that opens nothing returns null and leaves the navigator at depth 1, with just the
    // root; a known one puts its page on top, at depth 2.
    void routes()
    {
        QFETCH(QString, name);
        QFETCH(bool, opens);
        QFETCH(QString, code);
        RootFixture f;
        f.start();
        WAIT_SETTLED(f);
        QWidget *page = f.root->openRoute(name);
        QCOMPARE(page != nullptr, opens);
        QCOMPARE(f.navigator->depth(), opens ? 2 : 1);
        if (opens) {
            QCOMPARE(f.screens.joins.size(), 1);
            QCOMPARE(f.screens.joins.first()->code, code);
            QCOMPARE(f.navigator->currentPage(), page);
        }
    }


    // A link from outside: its route, or nothing for another address or a malformed code.
    void appLinkRoutes_data()
    {
        // These rules are stricter than those of openRoute(), since the link comes from outside
        // the application. Scheme, host and path must all match, and the code is checked before a
        // route is made from it.
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("route"); // empty: opens nothing
        QTest::newRow("invitation") << "quorvane://autonomos/registro?codigo=INVITA-DEMO01"
                                    << "/autonomos/registro?codigo=INVITA-DEMO01";
        QTest::newRow("path form") << "quorvane:/autonomos/registro?codigo=ab_12" << "/autonomos/registro?codigo=ab_12";
        QTest::newRow("no code") << "quorvane://autonomos/registro" << "/autonomos/registro";
        // An empty code is treated like a missing one and dropped from the route.
        QTest::newRow("empty code") << "quorvane://autonomos/registro?codigo=" << "/autonomos/registro";
        // openRoute() would accept this code, as the routes table shows; a link may not carry it.
        QTest::newRow("code with a space") << "quorvane://autonomos/registro?codigo=AB%2012" << "";
        // Decoded, the code reads "A&b=c" and would add a second parameter to the route if it were
        // copied in as it is.
        QTest::newRow("code with a query") << "quorvane://autonomos/registro?codigo=A%26b%3Dc" << "";
        // With the next row this pins the limit: 64 characters pass and 65 do not.
        QTest::newRow("code of 65 characters") << "quorvane://autonomos/registro?codigo=" + QString(65, u'A') << "";
        QTest::newRow("code of 64 characters") << "quorvane://autonomos/registro?codigo=" + QString(64, u'A')
                                               << "/autonomos/registro?codigo=" + QString(64, u'A');
        QTest::newRow("other path") << "quorvane://autonomos/borrar?codigo=X1" << "";
        QTest::newRow("other host") << "quorvane://otro/registro?codigo=X1" << "";
        QTest::newRow("other scheme") << "https://autonomos/registro?codigo=X1" << "";
        QTest::newRow("not a link") << "registro" << "";
    }
    void appLinkRoutes()
    {
        QFETCH(QString, link);
        QFETCH(QString, route);
        // A refused link yields no value, which is compared here as an empty string; that is why
        // an empty route column means "opens nothing".
        QCOMPARE(appLinkRoute(link).value_or(QString()), route);
    }

    // A link that arrives before the root exists opens once it does; one that names nothing says so.
    void appLinksReachTheRoot()
    {
        UiStrings::setCurrentLanguage(QStringLiteral("es"));
        RootFixture f;
        // There is no target yet, so the link has to be held until setAppLinkTarget() names one.
        openAppLink(QStringLiteral("quorvane://autonomos/registro?codigo=X1"));
        f.start();
        setAppLinkTarget(f.root);
        QTRY_COMPARE(f.screens.joins.size(), 1);
        QCOMPARE(f.screens.joins.first()->code, QStringLiteral("X1"));

        // A path that names no page must not be dropped silently: the number of join pages stays
        // at 1 and a message appears in the window.
        openAppLink(QStringLiteral("quorvane://autonomos/borrar"));
        QCOMPARE(f.screens.joins.size(), 1);
        QTRY_VERIFY(!f.window->findChildren<TransientMessage *>().isEmpty());
        QCOMPARE(f.window->findChildren<TransientMessage *>().last()->text(),
            QStringLiteral("Quorvane no puede abrir este enlace."));
        // The target is set through a free function and outlasts this test, so it is cleared
        // before the fixture destroys the root.
        setAppLinkTarget(nullptr);
    }

    // The first failure of the two session reads ends the load without waiting for the other read.
    void companyFailureEndsTheLoadAtOnce()
    {
        // The company read fails at once while /me is held for up to 15 s. The 6 s limit below is
        // shorter than that, so the load can settle in time only if it does not wait for /me.
        RootFixture f;
        f.storeSession();
        auto released = std::make_shared<std::atomic<bool>>(false);
        f.backend.on("GET", "/me", [released](const FakeRequest &) {
            for (int i = 0; i < 1500 && !released->load(); ++i)
                QThread::msleep(10);
            return FakeResponse::json(200, member("1"));
        });
        f.backend.on("GET", "/company/current",
            [](const FakeRequest &) { return FakeResponse::json(500, QJsonObject { { "detail", "Error" } }); });
        f.start();
        QTRY_VERIFY_WITH_TIMEOUT(!f.root->state().loading, 6000);
        // A 500 from the company read is treated like a missing connection, not like a refusal.
        QCOMPARE(f.screen()->kind, FirstScreen::OfflineStartup);
        // Lets the held handler return now instead of sleeping through the rest of its 15 s while
        // the fixture is taken down.
        released->store(true);
    }
};

// The test class with Q_OBJECT lives in this .cpp, so moc's output has to be included after it.
QTEST_MAIN(TestRootApp)
#include "test_root_app.moc"
