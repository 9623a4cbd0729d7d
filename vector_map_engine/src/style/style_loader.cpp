/*
 * Turns a URL into bytes or a JSON object for the style reader. An asset URL is read from Qt
 * resources; other URLs go through the byte cache when there is one, and fetch() makes the
 * request. A stale entry is returned without waiting while refresh() runs on its own, its handle
 * kept in m_pending until it ends. Disposal deletes the object that guards the requests and sets
 * the flag that refresh() checks before it writes or logs.
 */
#include "style/style_loader.h"

#include "cache/byte_cache.h"
#include "core/redact_keys.h"
#include "style/logger.h"

#include <QFile>
#include <QUrl>

namespace vme {

Loader::Loader(
    std::shared_ptr<HttpClient> client, std::shared_ptr<ByteCache> cache, HttpHeaders headers, Logger &logger)
    : client(std::move(client)),
      cache(std::move(cache)),
      headers(std::move(headers)),
      m_logger(logger),
      m_lifetime(std::make_unique<QObject>())
{ }

Loader::~Loader() = default;

QByteArray Loader::loadAsset(const QString &encodedName)
{
    // Asset URLs are percent-encoded like any URL (glyph font stacks hold spaces); the checks below see the
    // decoded name.
    const QString name = QUrl::fromPercentEncoding(encodedName.toUtf8());
    // Checked per segment: "assets/a//b" yields an empty segment and "assets/../b" a "..", so both
    // are refused, while "assets/a..b" passes.
    const QStringList segments = name.split(QLatin1Char('/'));
    const bool escapes = name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))
        || name.contains(QLatin1Char(':')) || segments.first() != QLatin1String("assets")
        || segments.contains(QStringLiteral("..")) || segments.contains(QStringLiteral("."))
        || segments.contains(QString());
    if (escapes)
        throw StyleReaderException(QStringLiteral("asset name outside the application's assets: ") + name);
    QFile file(QStringLiteral(":/") + name);
    if (!file.open(QIODevice::ReadOnly))
        throw StyleReaderException(QStringLiteral("asset not found: ") + name);
    return file.readAll();
}

QCoro::Task<QByteArray> Loader::loadBytes(QString url)
{
    if (url.startsWith(QLatin1String("asset://")))
        co_return loadAsset(url.mid(8));
    if (!cache)
        co_return co_await fetch(url);
    if (auto fresh = co_await cache->get(url))
        co_return *fresh;
    auto stale = co_await cache->getStale(url);
    if (!stale) {
        QByteArray bytes = co_await fetch(url);
        co_await cache->put(url, bytes);
        co_return bytes;
    }
    if (!m_disposed) {
        const quint64 id = ++m_nextRefresh;
        // Weak, because m_pending holds the result: a strong pointer in its callback could keep
        // the loader alive through its own member.
        std::weak_ptr<Loader> weak = weak_from_this();
        auto result = SharedResult<bool>::start(refresh(shared_from_this(), url), [weak, id] {
            if (auto self = weak.lock())
                self->m_pending.remove(id);
        });
        if (!result.isDone())
            m_pending.insert(id, result);
    }
    co_return *stale;
}

QCoro::Task<nlohmann::ordered_json> Loader::loadJson(QString url)
{
    const QByteArray bytes = co_await loadBytes(url);
    nlohmann::ordered_json json;
    try {
        json = nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size());
    } catch (const nlohmann::json::exception &e) {
        throw StyleReaderException(
            QStringLiteral("invalid JSON from %1: %2").arg(redactKeys(url), QString::fromUtf8(e.what())));
    }
    if (!json.is_object())
        throw StyleReaderException(QStringLiteral("expected JSON object from ") + redactKeys(url));
    co_return json;
}

void Loader::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    m_lifetime.reset();
}

QCoro::Task<> Loader::whenRefreshed()
{
    // A copy, because a refresh that ends during the wait removes its entry from m_pending.
    // Refreshes started later are not waited for.
    const auto pending = m_pending.values();
    for (const auto &refresh : pending)
        co_await refresh;
}

QCoro::Task<QByteArray> Loader::fetch(QString url)
{
    const HttpResponse response = co_await client->get(QUrl(url), headers, maxBodyBytes, m_lifetime.get());
    // Any other status throws, even a 204, so its body never reaches the cache.
    if (response.status != 200)
        throw StyleReaderException(QStringLiteral("HTTP %1 for %2").arg(response.status).arg(redactKeys(url)));
    co_return response.body;
}

// The self parameter lives in the coroutine's frame and keeps the loader alive across the awaits.
// Failures end in the log and a false result, since no caller waits for the bytes.
QCoro::Task<bool> Loader::refresh(std::shared_ptr<Loader> self, QString url)
{
    QString failure;
    try {
        const QByteArray bytes = co_await self->fetch(url);
        // The loader may have been disposed during the request, and must then write nothing.
        if (self->m_disposed)
            co_return false;
        co_await self->cache->put(url, bytes);
        co_return true;
    } catch (const std::exception &e) {
        failure = redactKeys(QString::fromUtf8(e.what()));
    }
    if (!self->m_disposed)
        self->m_logger.log(QStringLiteral("style revalidation failed for %1: %2").arg(redactKeys(url), failure));
    co_return false;
}

} // namespace vme
