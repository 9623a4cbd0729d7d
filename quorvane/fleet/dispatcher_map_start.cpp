/*
 * Chooses where the dispatcher map opens and then tries to move it to the device's position.
 * dispatcherMapView gives an immediate view from the time zone and region.
 * DispatcherMapStart::resolve then lets a position reading race against a timer: deliverPosition
 * runs permittedDispatcherPosition, which checks permission, reads a fix and filters it through
 * usableDispatcherFix. Refusal, error, timeout and an unusable fix all end as an empty optional,
 * in which case the callback is not called.
 */
#include "quorvane/fleet/dispatcher_map_start.h"

#include "platform/clock.h"
#include "platform/completion.h"
#include "platform/location_service.h"

#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>
#include <QHash>
#include <QPointer>
#include <QTimer>

#include <cmath>
#include <memory>

namespace quorvane {

namespace {

// The Canary Islands have a code of their own so that their zone opens on the islands and not on
// the mainland view of "ES".
const QHash<QString, QString> &zoneRegions()
{
    static const QHash<QString, QString> table {
        { QStringLiteral("Europe/Bucharest"), QStringLiteral("RO") },
        { QStringLiteral("Europe/Madrid"), QStringLiteral("ES") },
        { QStringLiteral("Atlantic/Canary"), QStringLiteral("IC") },
        { QStringLiteral("Europe/London"), QStringLiteral("GB") },
        { QStringLiteral("Europe/Paris"), QStringLiteral("FR") },
        { QStringLiteral("Europe/Rome"), QStringLiteral("IT") },
        { QStringLiteral("Europe/Sofia"), QStringLiteral("BG") },
        { QStringLiteral("Europe/Berlin"), QStringLiteral("DE") },
        { QStringLiteral("Europe/Warsaw"), QStringLiteral("PL") },
        { QStringLiteral("Europe/Lisbon"), QStringLiteral("PT") },
    };
    return table;
}

const QHash<QString, DispatcherMapView> &regionViews()
{
    static const QHash<QString, DispatcherMapView> table {
        { QStringLiteral("RO"), { { 45.9432, 24.9668 }, 6.5, true } },
        { QStringLiteral("ES"), { { 40.4168, -3.7038 }, 6.0, true } },
        { QStringLiteral("IC"), { { 28.2916, -16.6291 }, 7.0, true } },
        { QStringLiteral("GB"), { { 54.5, -2.5 }, 6.0, true } },
        { QStringLiteral("FR"), { { 46.6, 2.4 }, 6.0, true } },
        { QStringLiteral("IT"), { { 42.8, 12.8 }, 6.0, true } },
        { QStringLiteral("BG"), { { 42.7, 25.5 }, 7.0, true } },
        { QStringLiteral("DE"), { { 51.2, 10.4 }, 6.0, true } },
        { QStringLiteral("PL"), { { 52.0, 19.1 }, 6.0, true } },
        { QStringLiteral("PT"), { { 39.6, -8.0 }, 7.0, true } },
    };
    return table;
}

// A zone name that is only an offset abbreviation says nothing about the country.
bool genericZone(const QString &zone)
{
    static const QStringList names { QStringLiteral("CET"), QStringLiteral("CEST"), QStringLiteral("WET"),
        QStringLiteral("WEST"), QStringLiteral("GMT"), QStringLiteral("BST") };
    return names.contains(zone);
}

// Asks the platform for a single reading. The handlers work on copies of fix, and the first one to
// complete it wakes the co_await at the end.
QCoro::Task<std::optional<DevicePositionFix>> systemFix(int timeoutMs)
{
    QGeoPositionInfoSource *source = QGeoPositionInfoSource::createDefaultSource(nullptr);
    if (!source)
        co_return std::nullopt;
    // The coroutine may finish while the source is still emitting the signal that woke it, so the
    // source is released with deleteLater instead of being deleted on the spot.
    std::unique_ptr<QGeoPositionInfoSource, void (*)(QGeoPositionInfoSource *)> owner(
        source, [](QGeoPositionInfoSource *s) { s->deleteLater(); });
    Completion<std::optional<DevicePositionFix>> fix;
    QObject::connect(
        source, &QGeoPositionInfoSource::positionUpdated, source, [fix](const QGeoPositionInfo &info) mutable {
            if (!info.isValid()) {
                fix.complete(std::nullopt);
                return;
            }
            DevicePositionFix reading;
            reading.lat = info.coordinate().latitude();
            reading.lng = info.coordinate().longitude();
            // A reading without an accuracy gets NaN, which usableDispatcherFix rejects.
            reading.accuracy = info.hasAttribute(QGeoPositionInfo::HorizontalAccuracy)
                ? info.attribute(QGeoPositionInfo::HorizontalAccuracy)
                : qQNaN();
            reading.at = info.timestamp();
            fix.complete(reading);
        });
    // Qt reports a timed-out request through this signal too. Both connections must exist before
    // requestUpdate, or an early result would be lost.
    QObject::connect(source, &QGeoPositionInfoSource::errorOccurred, source,
        [fix](QGeoPositionInfoSource::Error) mutable { fix.complete(std::nullopt); });
    source->requestUpdate(timeoutMs);
    co_return co_await fix;
}

// The parameters are taken by value because resolve does not await this coroutine and may end
// before it. An exception becomes an empty result, so resolve need not sit out the timer.
QCoro::Task<> deliverPosition(DevicePositionSource source, Completion<std::optional<LatLng>> done)
{
    try {
        QCoro::Task<std::optional<LatLng>> position = permittedDispatcherPosition(std::move(source));
        done.complete(co_await std::move(position));
    } catch (...) {
        done.complete(std::nullopt);
    }
}

} // namespace

// The time zone wins over the region: "Europe/Bucharest" with region "es" gives the "RO" view. The
// region counts, in any letter case, only when the zone is not in the table.
DispatcherMapView dispatcherMapView(const QString &region, const QString &timeZone)
{
    QString code = zoneRegions().value(timeZone, region.toUpper());
    // No generic zone is in the table, so "RO" here came from the region alone. Region "ro" with
    // zone "CET" therefore gets the default view, while "es" with "CET" still gets "ES".
    if (code == QLatin1String("RO") && genericZone(timeZone))
        code.clear();
    const auto found = regionViews().constFind(code);
    if (found != regionViews().constEnd())
        return *found;
    return DispatcherMapView { { 40.4168, -3.7038 }, 11.5, false };
}

// Non-finite values are tested first because NaN would pass the range comparisons.
std::optional<LatLng> usableDispatcherFix(const DevicePositionFix &fix, const QDateTime &now)
{
    if (!std::isfinite(fix.lat) || !std::isfinite(fix.lng) || std::abs(fix.lat) > 90 || std::abs(fix.lng) > 180)
        return std::nullopt;
    if (!std::isfinite(fix.accuracy) || fix.accuracy > 5000)
        return std::nullopt;
    // The limit is two minutes in either direction: a fix 90 seconds old passes and one 150
    // seconds old does not. A timestamp slightly ahead of the clock is accepted as well.
    if (!fix.at.isValid() || std::abs(fix.at.msecsTo(now)) > 120000)
        return std::nullopt;
    return LatLng { fix.lat, fix.lng };
}

DevicePositionSource DevicePositionSource::system()
{
    DevicePositionSource source;
    source.permitted = []() { return LocationService().permission() == LocationService::Permission::Granted; };
    source.current = []() { return systemFix(DispatcherMapStart::waitMs); };
    return source;
}

// Permission is checked before current() is called, so no reading starts without it; a missing
// callback counts as a refusal. The time is taken after the wait, so the age of the fix is
// measured on arrival.
QCoro::Task<std::optional<LatLng>> permittedDispatcherPosition(DevicePositionSource source)
{
    if (!source.permitted || !source.permitted() || !source.current)
        co_return std::nullopt;
    QCoro::Task<std::optional<DevicePositionFix>> current = source.current();
    const std::optional<DevicePositionFix> fix = co_await std::move(current);
    if (!fix)
        co_return std::nullopt;
    co_return usableDispatcherFix(*fix, Clock::now());
}

DispatcherMapStart::DispatcherMapStart(DispatcherMapView view, QObject *parent)
    : QObject(parent), m_view(view), m_source(DevicePositionSource::system())
{
}

QCoro::Task<> DispatcherMapStart::resolve(std::function<void(LatLng)> onPosition)
{
    // resolve never clears m_resolving, so a further call returns at once.
    if (m_resolving || m_claimed)
        co_return;
    m_resolving = true;
    QPointer<DispatcherMapStart> self(this);
    Completion<std::optional<LatLng>> done;
    // The timer completes the same object as deliverPosition, and whichever comes first wakes
    // resolve. With this as context, the timer does not fire once the object is gone.
    QTimer::singleShot(m_waitMs, this, [done]() mutable { done.complete(std::nullopt); });
    deliverPosition(m_source, done);
    const std::optional<LatLng> position = co_await done;
    // self is tested first because m_claimed can be read only while the object exists. m_claimed
    // is checked again since it may have been set during the wait, and the position is then
    // dropped.
    if (!self || !position || m_claimed)
        co_return;
    m_resolved = true;
    if (onPosition)
        onPosition(*position);
}

} // namespace quorvane
