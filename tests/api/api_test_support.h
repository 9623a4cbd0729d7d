#pragma once

// Helpers shared by the client's tests: a client pointed at a fake backend with its CA trusted explicitly, tokens
// with chosen claims, and runners that wait for a task's value or its failure.

#include "platform/clock.h"
#include "platform/memory_secure_storage.h"
#include "quorvane/api/quorvane_api.h"
#include "support/fake_backend.h"
#include "support/task_runner.h"

#include <QJsonDocument>
#include <QTest>

#include <QCoro/QCoroTask>

#include <atomic>
#include <variant>
#include <vector>
#include <memory>

namespace quorvane::test {

// A token of three dot-separated parts whose payload holds `claims`.
inline QString makeToken(const QJsonObject &claims, const QString &signature = QStringLiteral("sig"))
{
    const auto part = [](const QByteArray &bytes) {
        return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    return part(R"({"alg":"HS256","typ":"JWT"})") + QLatin1Char('.')
        + part(QJsonDocument(claims).toJson(QJsonDocument::Compact)) + QLatin1Char('.') + signature;
}

// A token of membership `mid` that expires `secondsLeft` from now.
inline QString tokenExpiringIn(
    qint64 secondsLeft, const QString &mid = QStringLiteral("12"), const QString &tag = QStringLiteral("a"))
{
    return makeToken(QJsonObject { { "iss", "quorvane" }, { "aud", "quorvane-api" }, { "sub", "7" }, { "mid", mid },
        { "jti", tag }, { "exp", double(Clock::now().toSecsSinceEpoch() + secondsLeft) } });
}

inline QString bearerOf(const FakeRequest &request)
{
    const QByteArray value = request.header("Authorization");
    return value.startsWith("Bearer ") ? QString::fromUtf8(value.mid(7)) : QString();
}

// The exception a task fails with; a test failure (and an empty exception) when it succeeds.
template<typename T> QuorvaneApiException failure(QCoro::Task<T> task)
{
    try {
        run(std::move(task));
    } catch (const QuorvaneApiException &e) {
        return e;
    }
    QTest::qFail("the call succeeded but was expected to fail", __FILE__, __LINE__);
    return QuorvaneApiException(QStringLiteral("<succeeded>"));
}

// Calls started together (QCoro tasks run until their first wait when made), then awaited one by one: they
// are in flight at the same time.
template<typename T> QList<std::variant<T, QuorvaneApiException>> together(std::vector<QCoro::Task<T>> tasks)
{
    QList<std::variant<T, QuorvaneApiException>> results;
    for (auto &task : tasks) {
        try {
            results.append(run(std::move(task)));
        } catch (const QuorvaneApiException &e) {
            results.append(e);
        }
    }
    return results;
}

// Stores tokens as a previous run left them.
inline void storeTokens(MemorySecureStorage &storage, const QString &access, const std::optional<QString> &refresh)
{
    run(storage.write(QStringLiteral("quorvane_access_token"), access));
    run(storage.write(QStringLiteral("quorvane_refresh_token"), refresh));
}

// How many requests of `method` to `path` the backend received.
inline int requestCount(const FakeBackend &backend, const QString &method, const QString &path)
{
    int n = 0;
    for (const FakeRequest &r : backend.requests())
        n += r.method == method && r.path == path;
    return n;
}

// A fake backend and a client that trusts it, with an in-memory secure storage.
struct ApiFixture
{
    explicit ApiFixture(QuorvaneApiOptions extra = {})
    {
        QuorvaneApiOptions options = extra;
        options.baseUrl = backend.baseUrl().toString();
        options.extraCaPem = FakeBackend::caCertificatePem();
        options.storage = &storage;
        api = std::make_unique<QuorvaneApi>(options);
    }
    ~ApiFixture()
    {
        api.reset(); // the client before the backend, so the client never sees its connections cut
    }

    // Stores tokens as a previous run left them and lets the client read them.
    void signIn(const QString &access, const std::optional<QString> &refresh = QStringLiteral("refresh-1"))
    {
        storeTokens(storage, access, refresh);
        run(api->restore());
    }

    int count(const QString &method, const QString &path) const { return requestCount(backend, method, path); }

    std::optional<QString> stored(const QString &key) { return run(storage.read(key)); }

    FakeBackend backend;
    MemorySecureStorage storage;
    std::unique_ptr<QuorvaneApi> api;
};

} // namespace quorvane::test
