#pragma once

#include "core/shared_result.h"
#include "provider/http_client.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <memory>
#include <stdexcept>

namespace vme {

class ByteCache;
class Logger;

// A style that cannot be loaded. Its text form is "StyleReaderException: " + message.
class StyleReaderException : public std::runtime_error
{
public:
    explicit StyleReaderException(const QString &message)
        : std::runtime_error(("StyleReaderException: " + message).toStdString()), message(message)
    { }
    const QString message;
};

// Every style-side download (style document, TileJSON, sprites, glyph ranges). "asset://" URLs are read from the
// application's assets (Qt resources under ":/assets/"); everything else goes over HTTP through the style byte
// cache: a fresh entry is served without a request, a stale one at once while a background refresh replaces it.
// Create it with std::make_shared. dispose() stops the background refreshes: their requests are aborted and they
// write nothing more.
class Loader : public std::enable_shared_from_this<Loader>
{
public:
    static constexpr std::int64_t maxBodyBytes = 16 * 1024 * 1024;

    Loader(std::shared_ptr<HttpClient> client, std::shared_ptr<ByteCache> cache, HttpHeaders headers, Logger &logger);
    ~Loader();

    QCoro::Task<QByteArray> loadBytes(QString url);
    // A JSON object; anything else fails with "expected JSON object from " + URL.
    QCoro::Task<nlohmann::ordered_json> loadJson(QString url);

    void dispose();
    bool isDisposed() const { return m_disposed; }
    qsizetype pendingRefreshes() const { return m_pending.size(); }
    // Completes once every background refresh started so far has ended.
    QCoro::Task<> whenRefreshed();

    // The bytes of an application asset named by the part after "asset://". A name outside "assets/", with a ".."
    // segment, an absolute path or a backslash is refused with StyleReaderException, whatever document named it.
    static QByteArray loadAsset(const QString &name);

    const std::shared_ptr<HttpClient> client;
    const std::shared_ptr<ByteCache> cache;
    const HttpHeaders headers;

private:
    QCoro::Task<QByteArray> fetch(QString url);
    static QCoro::Task<bool> refresh(std::shared_ptr<Loader> self, QString url);

    Logger &m_logger;
    std::unique_ptr<QObject> m_lifetime; // guards the requests; deleting it aborts them
    QHash<quint64, SharedResult<bool>> m_pending;
    quint64 m_nextRefresh = 0;
    bool m_disposed = false;
};

} // namespace vme
