#pragma once

#include "platform/map_view/lat_lng.h"
#include "quorvane/fleet/dispatcher_map_start.h"
#include "quorvane/fleet/live_fleet.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace quorvane {

class QuorvaneApi;
class MapPinPhotoCache;
class ViewportPins;

// What the fleet state asks of the shell that owns it.
struct FleetHost
{
    std::function<bool()> shown; // the shell is shown
    std::function<bool()> resumed; // the application is in the foreground
    std::function<bool()> onHome; // the section is "home"
    std::function<bool()> routeCurrent; // the shell's page is the navigator's current page
    std::function<bool()> refreshing; // a shell refresh is running
    std::function<void(const QString &)> showError;
};

// The traffic home's live data: the fleet rows with the live positions laid over them, the catalog of trucks, the
// trails, the selection (on the road or parked) and the selected shift's stops, the start framing, and the fleet
// timer that reads live positions every second and the fleet rows every second tick. "Now" for every freshness
// check is the backend's time (the workstation clock corrected by the backend's Date header offset).
class FleetMapState : public QObject
{
    Q_OBJECT
public:
    static constexpr int tickMs = 1000;
    static inline const LatLng defaultCenter { 40.4168, -3.7038 };
    static constexpr double defaultZoom = 11.5;
    // Place photos arriving within this time of the first are shown in one change.
    static constexpr int photoCoalesceMs = 100;

    FleetMapState(QuorvaneApi *api, FleetHost host, QObject *parent = nullptr);
    ~FleetMapState() override;

    QuorvaneApi *api() const;
    QTimer *timer() const { return m_timer; }
    // Starts the fleet timer (the shell calls it for traffic members only).
    void start();
    void stop();
    // One timer tick: live positions every tick, fleet rows on even ticks.
    void tick();
    QDateTime serverNow() const;

    QCoro::Task<> updateLiveFleet();
    QCoro::Task<> updateFleet();
    QCoro::Task<> updateFleetCatalog(bool force = false);
    QCoro::Task<> loadShift(QString shiftId);
    // Rows loaded by the shell's own refresh.
    void takeRows(const QJsonArray &rows);
    // A catalog answer: a change when it differs from the catalog held.
    void takeCatalog(const QJsonArray &answer);

    void selectTruck(const QJsonObject &row);
    void selectParked(const QJsonObject &row);
    void clearSelection();
    // The user took the camera: a device position that arrives later is ignored and the trucks are not framed.
    void retainCamera()
    {
        m_framed = true;
        m_start->claim();
    }
    void resetFraming() { m_framed = false; }
    // The start camera: its view becomes the camera the map starts at.
    void setStartView(const DispatcherMapView &view);
    DispatcherMapStart *mapStart() const { return m_start; }
    // Asks once for the device position (when the map is ready) and moves the camera to it at zoom 13 unless the
    // user moved first.
    void startCamera();

    const QJsonArray &vehicles() const { return m_vehicles; }
    const QJsonArray &catalog() const { return m_catalog; }
    const std::optional<QJsonObject> &selectedTruck() const { return m_selectedTruck; }
    const std::optional<QJsonObject> &selectedParkedTruck() const { return m_selectedParked; }
    const QJsonArray &shiftStops() const { return m_shiftStops; }
    const std::optional<QString> &fleetError() const { return m_fleetError; }
    const LiveRoadTrailCache &trails() const { return m_trails; }
    const LiveFleetPositions &liveFleet() const { return m_live; }
    std::optional<QDateTime> liveFleetPausedUntil() const { return m_livePausedUntil; }
    bool framed() const { return m_framed; }
    bool liveLoading() const { return m_liveLoading; }
    bool fleetLoading() const { return m_fleetLoading; }
    int tickCount() const { return m_ticks; }

    // Camera the map is rebuilt with.
    LatLng cameraCenter = defaultCenter;
    double cameraZoom = defaultZoom;
    bool mapReady = false;
    // The company places are drawn on the map (off at start).
    bool showCompanyPins = false;
    // The places of the visible area and their feed (reads only while the map is live and ready).
    const QJsonArray &fleetPins() const { return m_pins; }
    ViewportPins *pinFeed() const { return m_pinFeed; }
    // The photo thumbnails of places, and whether a read failed (the next feed answer then rebuilds even when
    // unchanged, so the photo is read again).
    MapPinPhotoCache *pinPhotos() const { return m_pinPhotos; }
    bool photoRetryPending() const { return m_photoRetryPending; }
    // Takes a feed answer: the photo cache forgets changed photos, and the answer becomes the places.
    void acceptPins(const QJsonArray &pins);
    // A place was saved: it shows at once, first and replacing its older copy, with its photo read again; the next
    // feed refresh is not skipped.
    void savedPin(const QJsonObject &pin);
    // Starts reading a place's thumbnail unless it is held or being read; a change follows when it arrives.
    void fetchPinPhoto(const QString &id);
    // The camera framing of the road trucks, asked of the page: positions to frame once.
    std::function<bool(const QList<LatLng> &)> frameCamera;
    // Moves the page's camera (set by the page).
    std::function<void(LatLng, double)> moveCamera;
    // Clears the page's search point (set by the page).
    std::function<void()> clearSearchPoint;

    // Plate key of a row (through vehicleKey).
    static QString plateKey(const QJsonObject &row) { return vehicleKey(row.value(QStringLiteral("plate"))); }
    // Rows with a last position but no road position: their road position is pending.
    bool roadPositionsPending() const;
    // Catalog rows drawn as parked trucks: a last position and no row on the road with the same plate.
    QJsonArray parkedTrucks() const;

signals:
    // The data shown changed (rows, selection, stops, error).
    void changed();

private:
    void frameRoadFleet();
    bool active() const;

    QPointer<QuorvaneApi> m_api;
    FleetHost m_host;
    QTimer *m_timer = nullptr;
    int m_ticks = 0;
    QJsonArray m_vehicles;
    QJsonArray m_catalog;
    bool m_catalogLoading = false;
    std::optional<QDateTime> m_catalogLoadedAt;
    LiveFleetPositions m_live;
    LiveRoadTrailCache m_trails;
    bool m_liveLoading = false;
    std::optional<QDateTime> m_livePausedUntil;
    bool m_fleetLoading = false;
    std::optional<QString> m_fleetError;
    std::optional<QJsonObject> m_selectedTruck;
    std::optional<QJsonObject> m_selectedParked;
    QJsonArray m_shiftStops;
    std::optional<QString> m_shiftLoadingId;
    std::optional<QDateTime> m_shiftLoadedAt;
    bool m_framed = false;
    DispatcherMapStart *m_start = nullptr;
    ViewportPins *m_pinFeed = nullptr;
    MapPinPhotoCache *m_pinPhotos = nullptr;
    QTimer *m_photoArrivals = nullptr;
    bool m_photoRetryPending = false;
    QJsonArray m_pins;
};

} // namespace quorvane
