#pragma once

#include "platform/map_view/lat_lng.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace quorvane {

// The first camera of the dispatcher's fleet map.
struct DispatcherMapView
{
    LatLng center;
    double zoom = 0;
    bool countryWide = false; // the view shows a whole country
};

// The start view from the region of the platform locale and the device's time-zone name: the time zone's region
// when the zone is known (so a workstation in "Atlantic/Canary" starts on the islands whatever its locale), else the
// locale's; the country view of that region, else Madrid at street level.
DispatcherMapView dispatcherMapView(const QString &region, const QString &timeZone);

// One position fix as the device reports it.
struct DevicePositionFix
{
    double lat = 0;
    double lng = 0;
    double accuracy = 0; // metres
    QDateTime at;
};

// The fix's point when it is usable for the start camera: finite, in range, accurate to 5000 m and taken at most
// 120 s from now in either direction.
std::optional<LatLng> usableDispatcherFix(const DevicePositionFix &fix, const QDateTime &now);

// Where the device position comes from: whether location access is already granted (never asking for it) and one
// current fix.
struct DevicePositionSource
{
    std::function<bool()> permitted;
    std::function<QCoro::Task<std::optional<DevicePositionFix>>()> current;

    // The system's position source.
    static DevicePositionSource system();
};

// The device position, only when access is already granted and the fix is usable.
QCoro::Task<std::optional<LatLng>> permittedDispatcherPosition(DevicePositionSource source);

// The one-shot start camera: asks once for the device position and gives way to the user, whose move (a claim)
// voids every later or pending delivery.
class DispatcherMapStart : public QObject
{
    Q_OBJECT
public:
    static constexpr int waitMs = 7000;

    explicit DispatcherMapStart(DispatcherMapView view, QObject *parent = nullptr);

    const DispatcherMapView &view() const { return m_view; }
    bool claimed() const { return m_claimed; }
    bool resolving() const { return m_resolving; }
    bool resolved() const { return m_resolved; }

    // The position source (the system's by default) and how long to wait for it.
    void setSource(DevicePositionSource source) { m_source = std::move(source); }
    void setWaitMs(int ms) { m_waitMs = ms; }

    // Once, unless claimed first: waits for the device position and hands it to onPosition when the start is still
    // unclaimed. A time-out or an error ends silently and is never retried.
    QCoro::Task<> resolve(std::function<void(LatLng)> onPosition);
    bool claim()
    {
        m_claimed = true;
        return true;
    }

private:
    DispatcherMapView m_view;
    DevicePositionSource m_source;
    int m_waitMs = waitMs;
    bool m_claimed = false;
    bool m_resolving = false;
    bool m_resolved = false;
};

} // namespace quorvane
