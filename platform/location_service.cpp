/*
 * Asks Qt Positioning's default source for the access state or for one position. Each call creates
 * and frees its own source, and a position request waits on one result that either the update or
 * the error signal fills.
 */
#include "platform/location_service.h"

#include "platform/completion.h"

#include <QGeoCoordinate>
#include <QGeoPositionInfoSource>
#include <memory>

namespace quorvane {

LocationService::Permission LocationService::permission() const
{
    std::unique_ptr<QGeoPositionInfoSource> source(QGeoPositionInfoSource::createDefaultSource(nullptr));
    if (!source)
        return Permission::Unavailable;
    // No update is requested here, so Granted means only that the new source reports no access
    // error.
    if (source->error() == QGeoPositionInfoSource::AccessError)
        return Permission::Denied;
    return Permission::Granted;
}

QCoro::Task<std::optional<QGeoCoordinate>> LocationService::currentPosition(int timeoutMs)
{
    QGeoPositionInfoSource *source = QGeoPositionInfoSource::createDefaultSource(nullptr);
    if (!source)
        co_return std::nullopt;
    // Deleted later because the coroutine may resume inside one of the source's own signals.
    std::unique_ptr<QGeoPositionInfoSource, void (*)(QGeoPositionInfoSource *)> owner(
        source, [](QGeoPositionInfoSource *s) { s->deleteLater(); });

    Completion<std::optional<QGeoCoordinate>> fix;
    connect(source, &QGeoPositionInfoSource::positionUpdated, source, [fix](const QGeoPositionInfo &info) mutable {
        if (info.isValid() && info.coordinate().isValid())
            fix.complete(info.coordinate());
        else
            fix.complete(std::nullopt);
    });
    connect(source, &QGeoPositionInfoSource::errorOccurred, source,
        [fix](QGeoPositionInfoSource::Error) mutable { fix.complete(std::nullopt); });
    // Called after both connections, since a request can fail at once; a timeout also arrives
    // through errorOccurred.
    source->requestUpdate(timeoutMs);
    co_return co_await fix;
}

} // namespace quorvane
