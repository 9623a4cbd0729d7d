#pragma once

// A signed-in client against the in-process fake backend with the shell's routes, and a navigator holding the
// shell. Timers never fire on their own: ticks are run by hand, so no test depends on time.

#include "api/api_test_support.h"
#include "platform/app_lifecycle.h"
#include "platform/navigator.h"
#include "quorvane/shell/authenticated_shell.h"

#include <QJsonArray>
#include <QMutex>
#include <QPointer>
#include <QTimer>
#include <QtTest>

namespace quorvane::test {

// Timers that never fire on their own: ticks are run by hand, so no test depends on time.
inline constexpr ShellTimings manualTimings { 3600000, 3600000, 3600000, 3600000 };

inline QJsonObject member(const QString &role, const QString &id = QStringLiteral("12"))
{
    QJsonObject m { { "id", id }, { "full_name", "Ana Ruiz" }, { "plate", "1234 ABC" } };
    if (!role.isEmpty())
        m.insert(QStringLiteral("role"), role);
    return m;
}

inline void tick(QTimer *timer)
{
    QVERIFY(QMetaObject::invokeMethod(timer, "timeout"));
}

// A signed-in client against a fake backend with the shell's routes, and a navigator holding the shell.
struct ShellFixture
{
    ShellFixture()
    {
        AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Resumed);
        f.backend.on("GET", "/activity-counts", [this](const FakeRequest &) {
            QMutexLocker lock(&mutex);
            return FakeResponse::json(200, counts);
        });
        f.backend.on("GET", "/trips", [](const FakeRequest &r) {
            return FakeResponse::json(200, QJsonArray { QJsonObject { { "id", 1 }, { "day", r.query.value("day") } } });
        });
        f.backend.on("GET", "/members", [](const FakeRequest &) { return FakeResponse::json(200, QJsonArray {}); });
        f.backend.on("GET", "/fleet/vehicles", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonArray { QJsonObject { { "id", 3 } } });
        });
        f.backend.on("GET", "/offers", [](const FakeRequest &) { return FakeResponse::json(200, QJsonArray {}); });
        f.backend.on("GET", "/offers/mine", [](const FakeRequest &) { return FakeResponse::json(200, QJsonArray {}); });
        f.backend.on("GET", "/me/vehicle-assignment",
            [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject {}); });
        f.backend.on(
            "POST", "/activity/heartbeat", [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject {}); });
        f.backend.on(
            "POST", "/auth/logout", [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject {}); });
        f.signIn(tokenExpiringIn(3600));
    }
    ~ShellFixture()
    {
        delete navigator->host(); // the navigator is the host's child
        AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Unknown);
    }

    AuthenticatedShell *open(
        const QJsonObject &membership, const QJsonObject &company = { { "id", 5 }, { "name", "Transportes Sur" } })
    {
        shell = new AuthenticatedShell(
            f.api.get(), membership, company, [this]() { ++logouts; }, [](const QString &) {}, manualTimings);
        navigator->host()->resize(1000, 700);
        navigator->setRoot(shell);
        navigator->host()->show();
        [&] { QTRY_VERIFY(shell->started() && !shell->refreshing()); }();
        return shell;
    }

    void setCounts(const QJsonObject &value)
    {
        QMutexLocker lock(&mutex);
        counts = value;
    }

    int count(const QString &method, const QString &path) const { return f.count(method, path); }

    ApiFixture f;
    Navigator *navigator = new Navigator;
    QPointer<AuthenticatedShell> shell;
    QMutex mutex;
    QJsonObject counts { { "incidents", 0 }, { "notifications", 0 }, { "chat", 0 } };
    int logouts = 0;
};

} // namespace quorvane::test
