/*
 * Runs the application root against fakes: a fake backend, in-memory storage and factories that
 * hand back plain recording widgets instead of pages. A test first sets its routes and stored
 * tokens, then calls start(), waits with WAIT_SETTLED and looks at the current screen. What the
 * root passes to a factory, callbacks included, lands in the fields of the fake screen, so a test
 * plays the user by calling those callbacks. The fixture owns backend, storage and screen log, and
 * all three must outlive the root that points at them.
 */
#pragma once

// A root with fake first screens in a shown window with a navigator, pointed at a fake backend.

#include "api/api_test_support.h"
#include "platform/navigator.h"
#include "quorvane/app/quorvane_production_app.h"

#include <QJsonDocument>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

// Waits until the root has left the progress page.
#define WAIT_SETTLED(fixture) QTRY_VERIFY_WITH_TIMEOUT(!(fixture).root->state().loading, 8000)

namespace quorvane::test {

// What a factory received; the root shows it as a plain widget.
class FakeScreen : public QWidget
{
    Q_OBJECT
public:
    explicit FakeScreen(FirstScreen kind) : kind(kind) { }
    FirstScreen kind;
    bool sessionExpired = false;
    bool gate = false;
    QString message;
    QString fullName;
    QString code;
    QJsonObject membership;
    QJsonObject company;
    std::function<void()> onRetry;
    LoginCallback onLogin;
    LogoutCallback onLogout;
    LanguageCallback onLanguageChanged;
};

// Makes the factories and logs what they built. The lambdas from factory() capture this object, so
// it must stay in place as long as the root can build screens.
struct FakeScreens
{
    // Guarded pointers: when the root deletes a replaced screen its entry turns null but stays in
    // the list, so readers must check for null.
    QList<QPointer<FakeScreen>> built;
    QList<QPointer<FakeScreen>> joins;

    // Runs whenever the root makes a screen (while it builds).
    std::function<void(FirstScreen)> onBuild;

    // The hook runs before the screen is appended and before the root gets it back. A hook can
    // therefore call into the root while it is still in the middle of building.
    FakeScreen *record(FakeScreen *screen)
    {
        if (onBuild)
            onBuild(screen->kind);
        built.append(screen);
        return screen;
    }

    RootScreens factory()
    {
        RootScreens s;
        s.savedAccountUnlock = [this](QuorvaneApi *, LoginCallback onLogin, AsyncAction, AsyncAction) -> QWidget * {
            auto *f = new FakeScreen(FirstScreen::SavedAccountUnlock);
            f->onLogin = std::move(onLogin);
            return record(f);
        };
        s.offlineStartup = [this](QuorvaneApi *, QString message, std::function<void()> onRetry) -> QWidget * {
            auto *f = new FakeScreen(FirstScreen::OfflineStartup);
            f->message = message;
            f->onRetry = std::move(onRetry);
            return record(f);
        };
        s.login = [this](QuorvaneApi *, LoginCallback onLogin, LanguageCallback onLanguage, bool expired) -> QWidget * {
            auto *f = new FakeScreen(FirstScreen::Login);
            f->onLogin = std::move(onLogin);
            f->onLanguageChanged = std::move(onLanguage);
            f->sessionExpired = expired;
            return record(f);
        };
        s.initialPasswordChange = [this](QuorvaneApi *, LogoutCallback onLogout) -> QWidget * {
            auto *f = new FakeScreen(FirstScreen::InitialPasswordChange);
            f->onLogout = std::move(onLogout);
            return record(f);
        };
        s.contractorDocuments = [this](QuorvaneApi *, QString fullName, bool gate, LoginCallback onLogin,
                                    LogoutCallback onLogout) -> QWidget * {
            auto *f = new FakeScreen(FirstScreen::ContractorDocuments);
            f->fullName = fullName;
            f->gate = gate;
            f->onLogin = std::move(onLogin);
            f->onLogout = std::move(onLogout);
            return record(f);
        };
        s.shell = [this](QuorvaneApi *, QJsonObject membership, QJsonObject company, LogoutCallback onLogout,
                      LanguageCallback onLanguage) -> QWidget * {
            auto *f = new FakeScreen(FirstScreen::Shell);
            f->membership = membership;
            f->company = company;
            f->onLogout = std::move(onLogout);
            f->onLanguageChanged = std::move(onLanguage);
            return record(f);
        };
        // Keeps none of its arguments; tests read the offline context from the root's state
        // instead.
        s.offlineShift = [this](QuorvaneApi *, QString, QJsonObject, AsyncAction, bool) -> QWidget * {
            return record(new FakeScreen(FirstScreen::OfflineShift));
        };
        // Goes to joins and bypasses record(): the hook does not run and count() does not see it,
        // although its kind is Login.
        s.contractorJoin = [this](QuorvaneApi *, LoginCallback onLogin, QString code) -> QWidget * {
            auto *f = new FakeScreen(FirstScreen::Login);
            f->onLogin = std::move(onLogin);
            f->code = code;
            joins.append(f);
            return f;
        };
        return s;
    }

    // Counts the living screens of a kind; deleted ones are null in the list and add nothing.
    int count(FirstScreen kind) const
    {
        int n = 0;
        for (const auto &screen : built)
            n += screen && screen->kind == kind;
        return n;
    }
};

// Builds a membership on top of extra. A state in extra is kept and otherwise becomes "active",
// while id, role and full_name overwrite what extra holds. For example, id "2" with state
// "pending_review" keeps that state and gets the name "Miembro 2".
inline QJsonObject member(const QString &id, const QString &role = QStringLiteral("driver"), QJsonObject extra = {})
{
    extra.insert(QStringLiteral("id"), id);
    extra.insert(QStringLiteral("role"), role);
    extra.insert(QStringLiteral("state"), extra.value(QStringLiteral("state")).toString(QStringLiteral("active")));
    extra.insert(QStringLiteral("full_name"), QStringLiteral("Miembro ") + id);
    return extra;
}

// Derives name and code from the id: "c9" gives "Transportes c9" and "TRc9", so two companies are
// easy to tell apart.
inline QJsonObject companyRecord(const QString &id = QStringLiteral("c1"))
{
    return QJsonObject { { "id", id }, { "name", "Transportes " + id }, { "code", "TR" + id } };
}

struct RootFixture
{
    RootFixture()
    {
        window = std::make_unique<QWidget>();
        navigator = new Navigator;
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(navigator->host());
        window->resize(800, 600);
        window->show();
    }
    ~RootFixture()
    {
        window.reset(); // the client before the backend
    }

    // Each client made from these options shares the fixture's storage, so one client can leave
    // data there for the next to find. The short retry delay keeps tests with dropped connections
    // quick.
    QuorvaneApiOptions options()
    {
        QuorvaneApiOptions o;
        o.baseUrl = backend.baseUrl().toString();
        o.extraCaPem = FakeBackend::caCertificatePem();
        o.storage = &storage;
        o.connectionRetryDelayMs = 10;
        return o;
    }

    // A session as an earlier run left it.
    void storeSession(const QString &access = tokenExpiringIn(3600), const QString &refresh = QStringLiteral("r1"))
    {
        storeTokens(storage, access, refresh);
    }

    // Routes for a member and company answering /me and /company/current.
    void serveMember(const QJsonObject &membership, const QJsonObject &company = companyRecord())
    {
        backend.on("GET", "/me", [membership](const FakeRequest &) { return FakeResponse::json(200, membership); });
        backend.on(
            "GET", "/company/current", [company](const FakeRequest &) { return FakeResponse::json(200, company); });
    }

    // Call it after the routes and the stored session are set, since the root begins loading from
    // them.
    QuorvaneProductionApp *start()
    {
        root = new QuorvaneProductionApp(options(), screens.factory());
        navigator->setRoot(root);
        return root;
    }

    // Needs start() first, because root is null until then. The result is null while the current
    // screen is not a fake one, such as the progress page.
    FakeScreen *screen() const { return qobject_cast<FakeScreen *>(root->currentScreen()); }

    int count(const QString &method, const QString &path) const { return requestCount(backend, method, path); }

    // Waits for the asynchronous read to finish; a missing key gives an empty optional.
    std::optional<QString> stored(const QString &key) { return run(storage.read(key)); }

    // Backend, storage and screens come before window, so they are destroyed after it; the root in
    // that window uses all three.
    FakeBackend backend;
    MemorySecureStorage storage;
    FakeScreens screens;
    std::unique_ptr<QWidget> window;
    Navigator *navigator = nullptr;
    QPointer<QuorvaneProductionApp> root;
};

} // namespace quorvane::test
