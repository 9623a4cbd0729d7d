/*
 * Keeps the fleet map's data current and tells the page when to redraw. A one-second timer drives
 * tick(), which starts coroutines without awaiting them; their answers pass through m_live into
 * m_vehicles and end in changed(). Fleet rows also carry the selection along, and the selection
 * decides which shift is loaded. A loading flag for each kind of read keeps two of the same kind
 * from overlapping, and after a co_await the code first checks that the object still exists.
 * Places and their photos come on a separate path, through m_pinFeed and m_pinPhotos.
 */
#include "quorvane/company_maps/fleet_map_state.h"

#include "platform/clock.h"
#include "quorvane/api/api_path.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/api/server_clock.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/maps/map_pin_photo_cache.h"
#include "quorvane/maps/pin_helpers.h"
#include "quorvane/maps/viewport_pins.h"
#include "quorvane/core/same_ui_data.h"

#include <QPointer>
#include <QSet>
#include <QTimer>

#include <stdexcept>

namespace quorvane {

namespace {

// A host callback may be left unset. The fallback then decides: true for the conditions that
// permit work, false for refreshing.
bool call(const std::function<bool()> &f, bool fallback)
{
    return f ? f() : fallback;
}

bool hasRoadPosition(const QJsonObject &row)
{
    return row.value(QStringLiteral("motion")).toObject().value(QStringLiteral("road_position")).isObject();
}

} // namespace

FleetMapState::FleetMapState(QuorvaneApi *api, FleetHost host, QObject *parent)
    : QObject(parent), m_api(api), m_host(std::move(host))
{
    m_timer = new QTimer(this);
    m_timer->setInterval(tickMs);
    connect(m_timer, &QTimer::timeout, this, &FleetMapState::tick);
    m_start = new DispatcherMapStart(DispatcherMapView { defaultCenter, defaultZoom, false }, this);
    m_pinPhotos = new MapPinPhotoCache(this);
    // Photos that arrive close together are shown in one change.
    m_photoArrivals = new QTimer(this);
    m_photoArrivals->setSingleShot(true);
    m_photoArrivals->setInterval(photoCoalesceMs);
    connect(m_photoArrivals, &QTimer::timeout, this, &FleetMapState::changed);
    connect(m_pinPhotos, &MapPinPhotoCache::loaded, this, [this]() {
        // The first photo starts the timer and later ones leave it running, so the wait is never
        // stretched: photos at 0, 40 and 90 ms give one change at about 100 ms.
        if (!m_photoArrivals->isActive())
            m_photoArrivals->start();
    });
    m_pinFeed = new ViewportPins(
        api, [this]() { return mapReady && active(); },
        [this](QJsonArray pins) {
            if (!call(m_host.shown, true) || (pins == m_pins && !m_photoRetryPending))
                return;
            // Cleared before changed() goes out, so a photo read that fails during the redraw can
            // set it again for the next answer.
            m_photoRetryPending = false;
            acceptPins(pins);
            emit changed();
        },
        {}, this);
}

void FleetMapState::setStartView(const DispatcherMapView &view)
{
    // The old object is deleted at once, so a pointer taken earlier from mapStart() must not be
    // used after this call. The camera values are only stored; a map already on screen is not
    // moved.
    delete m_start;
    m_start = new DispatcherMapStart(view, this);
    cameraCenter = view.center;
    cameraZoom = view.zoom;
}

void FleetMapState::startCamera()
{
    QPointer<FleetMapState> self(this);
    m_start->resolve([self](LatLng point) {
        if (!self || !call(self->m_host.shown, true) || !self->mapReady || !call(self->m_host.onHome, true))
            return;
        self->cameraCenter = point;
        self->cameraZoom = 13;
        if (self->moveCamera)
            self->moveCamera(point, 13);
        // Counts as framed, so rows that arrive later do not pull the camera away to the trucks in
        // frameRoadFleet().
        self->m_framed = true;
    });
}

FleetMapState::~FleetMapState()
{
    // The feed and the cache are child objects, deleted by the base destructor when this class's
    // members are already gone. Their callbacks use those members, so both are shut down here
    // first.
    m_pinFeed->dispose();
    m_pinPhotos->clear();
}

void FleetMapState::acceptPins(const QJsonArray &pins)
{
    m_pinPhotos->accept(pins);
    m_pins = pins;
}

void FleetMapState::savedPin(const QJsonObject &pin)
{
    m_pinFeed->invalidate();
    const QJsonValue id = pin.value(QStringLiteral("id"));
    QJsonArray pins { pin };
    for (const QJsonValue &value : std::as_const(m_pins)) {
        // Ids are compared as JSON values, so the number 7 and the text "7" are different places.
        // Entries that are not objects are kept.
        if (!(value.isObject() && value.toObject().value(QStringLiteral("id")) == id))
            pins.append(value);
    }
    m_pins = pins;
    m_pinPhotos->forget(jsonText(id));
    emit changed();
}

void FleetMapState::fetchPinPhoto(const QString &id)
{
    if (m_pinPhotos->bytes(id) || m_pinPhotos->loading(id) || !api())
        return;
    QPointer<FleetMapState> self(this);
    QPointer<QuorvaneApi> client(api());
    const QString path = pinThumbnailPath(QJsonValue(id));
    m_pinPhotos->get(
        id,
        [client, path]() -> QCoro::Task<QByteArray> {
            // The lambda is not a coroutine itself: with the client gone it throws straight to its
            // caller, otherwise it hands on the client's task. It holds its own copies, so it
            // stays valid after fetchPinPhoto() has returned.
            if (!client)
                throw std::runtime_error("no client");
            return client->getProtectedBytes(path);
        },
        [self]() {
            if (self && call(self->m_host.shown, true))
                self->m_photoRetryPending = true;
        });
}

QuorvaneApi *FleetMapState::api() const
{
    return m_api;
}

void FleetMapState::start()
{
    m_timer->start();
}

void FleetMapState::stop()
{
    m_timer->stop();
}

QDateTime FleetMapState::serverNow() const
{
    return ServerClock::now();
}

bool FleetMapState::active() const
{
    // m_api is a QPointer, so this turns false by itself once the client is deleted.
    return m_api && call(m_host.shown, true) && call(m_host.resumed, true) && call(m_host.onHome, true)
        && call(m_host.routeCurrent, true);
}

void FleetMapState::tick()
{
    // Counted before the test, so tick 1 reads live positions alone and the first fleet read falls
    // on tick 2. A slow answer does not hold up the timer; the loading flags make later ticks skip
    // that read.
    ++m_ticks;
    updateLiveFleet();
    if (m_ticks % 2 == 0)
        updateFleet();
}

QCoro::Task<> FleetMapState::updateLiveFleet()
{
    // Without rows there is nothing to lay positions over, so live reads wait until takeRows() or
    // updateFleet() has filled m_vehicles.
    if (!active() || m_vehicles.isEmpty() || m_liveLoading || (m_livePausedUntil && Clock::now() < *m_livePausedUntil))
        co_return;
    QPointer<FleetMapState> self(this);
    m_liveLoading = true;
    try {
        const QString path = QStringLiteral("/fleet/live-positions");
        const QJsonArray answer = co_await m_api->getList(path);
        if (!self)
            co_return;
        if (call(m_host.shown, true) && call(m_host.resumed, true)) {
            m_live.update(answer);
            const QJsonArray rows = m_live.apply(m_vehicles, serverNow());
            if (!sameUiData(QJsonValue(rows), QJsonValue(m_vehicles))) {
                m_vehicles = rows;
                if (m_selectedTruck) {
                    // Copied first because the loop replaces m_selectedTruck. If no row has this
                    // shift the old row stays selected, and updateFleet() settles what became of
                    // the truck.
                    const QString shift = jsonText(m_selectedTruck->value(QStringLiteral("shift_id")));
                    for (const QJsonValue &row : rows) {
                        if (jsonText(row[QStringLiteral("shift_id")]) == shift)
                            m_selectedTruck = row.toObject();
                    }
                }
                emit changed();
            }
        }
    } catch (const QuorvaneApiException &error) {
        if (!self)
            co_return;
        // A 404 stops live reads for 60 s, other failures for 3 s. Fleet rows are still read
        // meanwhile, as updateFleet() does not look at this pause.
        m_livePausedUntil = Clock::now().addSecs(error.status == 404 ? 60 : 3);
    } catch (...) {
        if (!self)
            co_return;
        m_livePausedUntil = Clock::now().addSecs(3);
    }
    // Reached after success and after both catches; if the flag stayed set, later ticks would be
    // turned away for good.
    m_liveLoading = false;
}

QCoro::Task<> FleetMapState::updateFleet()
{
    if (!active() || call(m_host.refreshing, false) || m_fleetLoading)
        co_return;
    QPointer<FleetMapState> self(this);
    m_fleetLoading = true;
    updateFleetCatalog();
    try {
        const QString path = QStringLiteral("/fleet/vehicles");
        const QJsonArray answer = co_await m_api->getList(path);
        if (!self)
            co_return;
        if (call(m_host.shown, true) && call(m_host.onHome, true)) {
            const QJsonArray rows = m_live.apply(answer, serverNow());
            // found is the road row that belongs to the selection, parked the catalog row to fall
            // back to. They are worked out after the await, so a selection changed during the read
            // is the one that counts.
            std::optional<QJsonObject> found;
            std::optional<QJsonObject> parked;
            std::optional<QString> shift;
            if (m_selectedTruck) {
                shift = jsonText(m_selectedTruck->value(QStringLiteral("shift_id")));
                const QString plate = plateKey(*m_selectedTruck);
                for (const QJsonValue &row : rows) {
                    // The plate is a second key, for a truck that has begun another shift: with
                    // shift 41 selected, a row with shift 42 and the same plate still matches.
                    // Empty plates do not match each other.
                    if (jsonText(row[QStringLiteral("shift_id")]) == *shift
                        || (!plate.isEmpty() && plateKey(row.toObject()) == plate)) {
                        found = row.toObject();
                        break;
                    }
                }
                if (!found) {
                    for (const QJsonValue &row : std::as_const(m_catalog)) {
                        if (!plate.isEmpty() && plateKey(row.toObject()) == plate) {
                            parked = row.toObject();
                            break;
                        }
                    }
                }
            }
            if (m_selectedParked) {
                const QString plate = plateKey(*m_selectedParked);
                for (const QJsonValue &row : rows) {
                    if (!plate.isEmpty() && plateKey(row.toObject()) == plate && hasRoadPosition(row.toObject())) {
                        found = row.toObject();
                        break;
                    }
                }
            }
            // Equal rows do not end the work while a parked truck is selected, because m_vehicles
            // may already hold the row that puts it on the road. A standing error also goes on, so
            // that it gets cleared.
            if (!m_fleetError && !m_selectedParked && sameUiData(QJsonValue(rows), QJsonValue(m_vehicles))) {
                // Nothing to redraw.
            } else {
                m_vehicles = rows;
                m_trails.build(rows);
                m_fleetError.reset();
                if (parked)
                    m_selectedParked = parked;
                if (found && m_selectedParked) {
                    m_selectedParked.reset();
                    m_shiftLoadedAt.reset();
                    m_selectedTruck = found;
                }
                // shift is set when a road truck was selected. If its row is gone, found is empty
                // and the road selection ends, leaving the catalog row in m_selectedParked if
                // there was one. Under a new shift the load time is dropped, so the stops are read
                // now and not after 15 s.
                if (shift) {
                    if (!found || jsonText(found->value(QStringLiteral("shift_id"))) != *shift)
                        m_shiftLoadedAt.reset();
                    m_selectedTruck = found;
                    if (!found)
                        m_shiftStops = QJsonArray();
                }
                emit changed();
                frameRoadFleet();
            }
            // Runs even when the rows are unchanged. With a fleet read every 2 s, the 15 s limit
            // is normally passed 16 s after the last load.
            if (found && (!m_shiftLoadedAt || m_shiftLoadedAt->msecsTo(Clock::now()) >= 15000))
                loadShift(jsonText(found->value(QStringLiteral("shift_id"))));
        }
    } catch (...) {
        if (!self)
            co_return;
        m_fleetError = quorvane::tr("No se pudo actualizar la flota. Se muestran los últimos datos recibidos.");
        emit changed();
    }
    m_fleetLoading = false;
}

void FleetMapState::takeRows(const QJsonArray &answer)
{
    m_vehicles = m_live.apply(answer, serverNow());
    m_trails.build(m_vehicles);
    emit changed();
    // Forced, so the 5 s limit is passed over; a catalog read already under way still turns this
    // call away.
    updateFleetCatalog(true);
    frameRoadFleet();
}

void FleetMapState::takeCatalog(const QJsonArray &answer)
{
    if (sameUiData(QJsonValue(answer), QJsonValue(m_catalog)))
        return;
    m_catalog = answer;
    emit changed();
}

QCoro::Task<> FleetMapState::updateFleetCatalog(bool force)
{
    if (m_catalogLoading || !m_api || !call(m_host.shown, true))
        co_return;
    // Called with each fleet read, this thins the catalog reads: loaded just after tick 2, it is
    // skipped at ticks 4 and 6 and read again at tick 8.
    if (!force && m_catalogLoadedAt && m_catalogLoadedAt->msecsTo(Clock::now()) < 5000)
        co_return;
    QPointer<FleetMapState> self(this);
    m_catalogLoading = true;
    try {
        const QString path = QStringLiteral("/fleet/catalog");
        const QJsonArray answer = co_await m_api->getList(path);
        if (!self)
            co_return;
        if (call(m_host.shown, true))
            takeCatalog(answer);
        // Set only after an answer, so a failed read is tried again at the next call.
        m_catalogLoadedAt = Clock::now();
    } catch (...) {
        if (!self)
            co_return;
    }
    m_catalogLoading = false;
}

QCoro::Task<> FleetMapState::loadShift(QString shiftId)
{
    // One shift is read at a time. A call turned away because another shift is loading is not
    // lost: the running read looks at the selection again when it ends.
    if (m_shiftLoadingId || !m_api || shiftId.isEmpty())
        co_return;
    QPointer<FleetMapState> self(this);
    m_shiftLoadingId = shiftId;
    const auto selectedShift = [this]() {
        return m_selectedTruck ? jsonText(m_selectedTruck->value(QStringLiteral("shift_id"))) : QString();
    };
    try {
        const QString path = QStringLiteral("/fleet/shifts/") + ApiPath::segment(shiftId);
        const QJsonObject answer = co_await m_api->get(path);
        if (!self)
            co_return;
        // The selection may have changed during the read; stops of a shift no longer selected are
        // dropped.
        if (call(m_host.shown, true) && selectedShift() == shiftId) {
            m_shiftLoadedAt = Clock::now();
            m_shiftStops = answer.value(QStringLiteral("black_stops")).toArray();
            emit changed();
        }
    } catch (const QuorvaneApiException &error) {
        if (!self)
            co_return;
        if (selectedShift() == shiftId && m_host.showError)
            m_host.showError(error.toString());
    } catch (...) {
        if (!self)
            co_return;
    }
    m_shiftLoadingId.reset();
    const QString now = selectedShift();
    if (call(m_host.shown, true) && m_selectedTruck && now != shiftId)
        loadShift(now);
}

void FleetMapState::selectTruck(const QJsonObject &row)
{
    retainCamera();
    m_selectedParked.reset();
    m_selectedTruck = row;
    // With no load time, updateFleet() retries within about two seconds if the load below fails or
    // is turned away.
    m_shiftLoadedAt.reset();
    m_shiftStops = QJsonArray();
    emit changed();
    loadShift(jsonText(row.value(QStringLiteral("shift_id"))));
}

void FleetMapState::selectParked(const QJsonObject &row)
{
    m_selectedTruck.reset();
    m_selectedParked = row;
    emit changed();
}

void FleetMapState::clearSelection()
{
    if (!m_selectedTruck && !m_selectedParked)
        return;
    m_selectedTruck.reset();
    m_selectedParked.reset();
    emit changed();
}

bool FleetMapState::roadPositionsPending() const
{
    for (const QJsonValue &row : m_vehicles) {
        if (row[QStringLiteral("last_position")].isObject() && !hasRoadPosition(row.toObject()))
            return true;
    }
    return false;
}

QJsonArray FleetMapState::parkedTrucks() const
{
    QSet<QString> onRoad;
    for (const QJsonValue &row : m_vehicles) {
        // A row still waiting for its road position does not count as on the road, so the truck
        // stays drawn as parked until then.
        if (hasRoadPosition(row.toObject()))
            onRoad.insert(plateKey(row.toObject()));
    }
    QJsonArray parked;
    for (const QJsonValue &row : m_catalog) {
        if (!row.isObject() || !fleetPoint(row[QStringLiteral("last_position")]))
            continue;
        if (!onRoad.contains(plateKey(row.toObject())))
            parked.append(row);
    }
    return parked;
}

void FleetMapState::frameRoadFleet()
{
    if (m_framed || m_start->claimed() || m_start->resolved() || m_start->view().countryWide
        || !call(m_host.onHome, true) || !frameCamera)
        return;
    QList<LatLng> points;
    for (const QJsonValue &row : m_vehicles) {
        if (const auto point = fleetPoint(row[QStringLiteral("motion")][QStringLiteral("road_position")]))
            points.append(*point);
    }
    if (points.isEmpty())
        return;
    // The page may decline by returning false; framing is then tried again when rows are next
    // taken.
    if (frameCamera(points))
        m_framed = true;
}

} // namespace quorvane
