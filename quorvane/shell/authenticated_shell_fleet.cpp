// The traffic home: the fleet map page, its state and the pages its controls open.

#include "quorvane/shell/authenticated_shell.h"

#include "platform/navigator.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/company_maps/fleet_list_pages.h"
#include "quorvane/company_maps/fleet_map_page.h"
#include "quorvane/company_maps/fleet_map_state.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/maps/map_pin_photo_cache.h"
#include "quorvane/maps/pin_helpers.h"
#include "quorvane/maps/place_sheet.h"
#include "quorvane/maps/viewport_pins.h"
#include "quorvane/maps/facility_areas_page.h"
#include "quorvane/maps/warehouse_pin_dialog.h"
#include "quorvane/maps/zone_editor_page.h"
#include "quorvane/maps/zone_events_page.h"
#include "platform/dialogs.h"
#include "platform/overlay.h"
#include "platform/transient_message.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/shell/device_time_zone.h"
#include "quorvane/shell/shell_fleet.h"
#include "quorvane/trailers/deposits_page.h"
#include "quorvane/staff/vehicle_directory_page.h"
#include "quorvane/trips/incident_center_page.h"

#include "platform/map_view/map_view.h"

#include <QLocale>

namespace quorvane {

namespace {

// A task that is already finished, for callbacks that must return something to await even when the
// shell is gone.
QCoro::Task<> nothing()
{
    co_return;
}

} // namespace

// Creates the fleet state on the first call and returns the same object afterwards, so camera,
// selection and vehicles outlast any single map page. The early return also keeps the changed
// signal from being connected twice.
FleetMapState *ShellFleetOps::ensureState(AuthenticatedShell *shell)
{
    if (shell->m_fleet)
        return shell->m_fleet;
    // The host functions are stored in the state and run later, so they hold a guarded pointer.
    // Each tests it first and answers false, or does nothing, once the shell is destroyed.
    QPointer<AuthenticatedShell> guard(shell);
    FleetHost host;
    // Being shown is not enough here: for a member without the traffic role the state is told that
    // it is not shown.
    host.shown = [guard]() { return guard && guard->shown() && guard->traffic(); };
    host.resumed = [guard]() { return guard && guard->resumed(); };
    host.onHome = [guard]() { return guard && guard->section() == ShellSection::home; };
    host.routeCurrent = [guard]() { return guard && guard->routeIsCurrent(); };
    host.refreshing = [guard]() { return guard && guard->refreshing(); };
    host.showError = [guard](const QString &text) {
        if (guard && guard->shown())
            guard->showError(text);
    };
    shell->m_fleet = new FleetMapState(shell->m_api, host, shell);
    // Only the period is set, from the shell's timings; nothing in this method starts the timer.
    shell->m_fleet->timer()->setInterval(shell->m_timings.fleetMs);
    const QLocale::Territory territory = QLocale::system().territory();
    // A locale without a territory yields an empty region, which leaves the device time zone as
    // the other hint for the start view. A Spanish system locale for Spain, for example, passes
    // "ES".
    const QString region = territory == QLocale::AnyTerritory ? QString() : QLocale::territoryToCode(territory);
    shell->m_fleet->setStartView(dispatcherMapView(region, deviceTimeZone()));
    // Keeps the shell's own vehicle list equal to the state's after each change. With the shell as
    // context object, the connection ends when the shell is destroyed.
    QObject::connect(shell->m_fleet, &FleetMapState::changed, shell, [guard]() {
        if (guard && guard->m_fleet)
            guard->m_fleetVehicles = guard->m_fleet->vehicles();
    });
    return shell->m_fleet;
}

// Builds a new page on each call around the one shared state. The page reaches the shell only
// through these callbacks, and each tests the guard because a control can be used after the shell
// has gone.
QWidget *AuthenticatedShell::fleetPage()
{
    FleetMapState *state = ShellFleetOps::ensureState(this);
    QPointer<AuthenticatedShell> guard(this);
    FleetPageCallbacks callbacks;
    callbacks.openVehicleDirectory = [guard]() {
        // The returned task is dropped on purpose of the call's form: a QCoro task starts at once
        // and runs on without being awaited, so control returns to the page at the first
        // suspension.
        if (guard)
            guard->openVehicleDirectory();
    };
    callbacks.openDeposits = [guard]() {
        if (guard)
            guard->openDeposits();
    };
    callbacks.openOffers = [guard]() {
        if (!guard)
            return;
        guard->goSection(ShellSection::offers);
        guard->loadOffers(false);
    };
    callbacks.manageIncidents = [guard]() {
        if (guard)
            guard->manageIncidents();
    };
    callbacks.openDriver = [guard](QJsonObject row) {
        if (guard)
            guard->openSelectedTruckDriver(row);
    };
    callbacks.showShiftLog = [guard](QJsonObject row) {
        if (guard)
            guard->showFleetShiftLog(row);
    };
    callbacks.openZoneEvents = [guard](QString path) {
        if (guard)
            guard->openZoneEvents(path);
    };
    callbacks.createPlace = [guard](LatLng point) {
        if (guard)
            guard->createWarehousePin(point.lat, point.lon);
    };
    // Count and offers are read from the shell at every call, not copied when the page is built,
    // so the page sees current values. Without a shell they read as zero and false.
    callbacks.incidentCount = [guard]() { return guard ? guard->incidentCount() : 0; };
    callbacks.offersOpen = [guard]() { return guard && !guard->offers().isEmpty(); };
    callbacks.showPlace = [guard](QJsonObject pin) {
        if (guard)
            guard->showWarehousePin(pin);
    };
    // Evaluated at each call, so a changed profile or role takes effect without building the page
    // again.
    callbacks.canCreatePins = [guard]() { return guard && canCreatePins(guard->effectiveProfile(), guard->traffic()); };
    // All conditions must hold together. A shell that is shown and resumed but stands on the
    // offers section, for example, gives false.
    callbacks.animationsAllowed = [guard]() {
        return guard && guard->shown() && guard->resumed() && guard->section() == ShellSection::home
            && guard->routeIsCurrent();
    };
    auto *page = new FleetMapPage(state, buildTrafficHeader(), std::move(callbacks));
    // Building another page replaces this updater, so it points at the newest one. The weak
    // pointer turns a call after that page's deletion into a no-op.
    m_pageUpdater = [page = QPointer<FleetMapPage>(page)]() {
        if (page)
            page->applyState();
    };
    return page;
}

// Waits until the incident page closes and then reloads the badge, since incidents may have been
// handled while it was open.
QCoro::Task<> AuthenticatedShell::manageIncidents()
{
    if (!shown())
        co_return;
    QPointer<AuthenticatedShell> guard(this);
    IncidentCenterInputs inputs;
    inputs.traffic = traffic();
    inputs.openDetail = [guard](QString id) { return guard ? guard->openIncidentDetails(id) : nothing(); };
    co_await Navigator::pushOver(this, new IncidentCenterPage(api(), std::move(inputs)));
    // The shell can be destroyed while the coroutine is suspended. The guard has to be tested
    // before shown(), which would otherwise be called on a deleted object; the same order applies
    // after every await that is followed by member access.
    if (!guard || !shown())
        co_return;
    co_await refreshIncidentBadge();
}

// Opens the directory and centres the map on the vehicle it hands back. This takes two steps:
// first the last recorded position, then the live road position if the fleet has one for the same
// plate.
QCoro::Task<> AuthenticatedShell::openVehicleDirectory()
{
    if (!shown())
        co_return;
    QPointer<AuthenticatedShell> guard(this);
    const QVariant result = co_await Navigator::pushOver(this, new VehicleDirectoryPage(api()));
    // Leaving the directory without choosing gives no JSON object, and the map stays untouched.
    if (!guard || !shown() || !m_fleet || result.typeId() != QMetaType::QJsonObject)
        co_return;
    const QJsonObject row = result.toJsonObject();
    const std::optional<LatLng> at = fleetPoint(row.value(QStringLiteral("last_position")));
    // A vehicle without a recorded position stops here, before camera or selection are changed.
    if (!at) {
        showError(quorvane::tr("Sin posición GPS registrada"));
        co_return;
    }
    m_fleet->retainCamera();
    m_fleet->selectParked(row);
    // The state gets the centre and zoom as well as the map view, because the view may not be
    // found below the shell; the target is then still recorded in the state.
    m_fleet->cameraCenter = *at;
    m_fleet->cameraZoom = 16;
    if (auto *map = findChild<MapView *>(QStringLiteral("fleetMap")))
        map->moveTo(*at, 16);
    const QString plate = FleetMapState::plateKey(row);
    // A vehicle with the right plate but no road position is passed over, which leaves the parked
    // selection standing. The first one with both replaces it and ends the search.
    for (const QJsonValue &value : m_fleet->vehicles()) {
        const QJsonObject live = value.toObject();
        const auto road = fleetPoint(live.value(QStringLiteral("motion"))[QStringLiteral("road_position")]);
        if (road && FleetMapState::plateKey(live) == plate) {
            m_fleet->selectTruck(live);
            if (auto *map = findChild<MapView *>(QStringLiteral("fleetMap")))
                map->moveTo(*road, 16);
            break;
        }
    }
}

QCoro::Task<> AuthenticatedShell::openDeposits()
{
    if (!shown())
        co_return;
    // The whole trailer stock directory, with its actions; its trips open through the shell.
    QPointer<AuthenticatedShell> guard(this);
    DepositsPage::OpenTrip openTrip = [guard](QJsonObject trip) {
        // The inner coroutine takes the guard and the trip as parameters, which are copied into
        // its frame. Captures would live in the temporary lambda instead and be gone once this
        // statement ends, while the coroutine may still be suspended.
        return [](QPointer<AuthenticatedShell> guard, QJsonObject trip) -> QCoro::Task<> {
            if (guard)
                co_await guard->openTrip(trip);
        }(guard, std::move(trip));
    };
    QCoro::Task<> pushed = pushDepositsPage(this, api(), std::move(openTrip), false);
    co_await std::move(pushed);
}

// Finds the driver of a vehicle row in the loaded member list and opens that member. A row without
// a driver id ends silently, while an id that the list lacks produces a message.
QCoro::Task<> AuthenticatedShell::openSelectedTruckDriver(QJsonObject row)
{
    if (!shown())
        co_return;
    const QString id = jsonText(row.value(QStringLiteral("member_id")));
    if (id.isEmpty())
        co_return;
    // std::as_const keeps the loop from detaching the implicitly shared list. The return straight
    // after showMember matters too: the list may be replaced while the member's page is open, so
    // the loop must not continue.
    for (const QJsonValue &member : std::as_const(m_memberList)) {
        if (member.isObject() && jsonText(member[QStringLiteral("id")]) == id) {
            co_await showMember(std::make_shared<QJsonObject>(member.toObject()));
            co_return;
        }
    }
    showError(quorvane::tr("Este conductor no está en el directorio de la empresa."));
}

QCoro::Task<> AuthenticatedShell::showFleetShiftLog(QJsonObject row)
{
    if (!shown())
        co_return;
    QPointer<AuthenticatedShell> guard(this);
    // The namespace qualifier is required: without it the name would resolve to this member
    // function instead of the free function.
    co_await quorvane::showFleetShiftLog(this, api(), std::move(row), [guard](QString text) {
        if (guard)
            guard->showError(text);
    });
}

QCoro::Task<> AuthenticatedShell::openZoneEvents(QString path, QString title)
{
    if (!shown())
        co_return;
    // Callers that know only the path, such as the map page, leave the title empty and get the
    // general heading.
    auto *page = new ZoneEventsPage(api(), path, title.isEmpty() ? quorvane::tr("Llegadas y salidas") : title, false);
    co_await Navigator::pushOver(this, page);
}

// Opens the pin dialog at the given point without an existing pin. The dialog reports a save
// through onSaved, which updates the map state, and its result then decides whether the whole
// shell is refreshed.
QCoro::Task<> AuthenticatedShell::createWarehousePin(double lat, double lng)
{
    if (!shown())
        co_return;
    QPointer<AuthenticatedShell> guard(this);
    WarehousePinDialog::Options options;
    options.api = api();
    options.canEditPins = canEditPins(effectiveProfile());
    options.kind = QStringLiteral("warehouse");
    options.position = LatLng { lat, lng };
    options.onSaved = [guard](QJsonObject saved) {
        if (guard)
            guard->savedWarehousePin(saved);
    };
    const QVariant saved = co_await Navigator::pushOver(this, new WarehousePinDialog(std::move(options)));
    // An invalid result means that nothing was saved, so no refresh is started.
    if (guard && shown() && saved.isValid())
        refresh();
}

namespace {

// Moves the fleet map to a place just saved, for traffic members at home.
void moveToPlace(AuthenticatedShell *shell, FleetMapState *fleet, const QJsonValue &lat, const QJsonValue &lng)
{
    // Coordinates must be JSON numbers. A pin whose latitude is missing or is text leaves the
    // camera where it is.
    if (!fleet || !shell->traffic() || shell->section() != ShellSection::home || !lat.isDouble() || !lng.isDouble())
        return;
    const LatLng point { lat.toDouble(), lng.toDouble() };
    fleet->cameraCenter = point;
    fleet->cameraZoom = 17;
    // moveCamera can be unset. The centre and zoom were stored just before, so the state holds the
    // target either way.
    if (fleet->moveCamera)
        fleet->moveCamera(point, 17);
}

} // namespace

// Takes over a pin that the dialog has just saved: the search marker goes first, then the state
// receives the pin, and last the camera moves to it.
void AuthenticatedShell::savedWarehousePin(const QJsonObject &pin)
{
    if (!shown() || !m_fleet)
        return;
    if (m_fleet->clearSearchPoint)
        m_fleet->clearSearchPoint();
    m_fleet->savedPin(pin);
    moveToPlace(this, m_fleet, pin.value(QStringLiteral("lat")), pin.value(QStringLiteral("lng")));
}

// Opens the sheet of one place and routes its actions back to the shell's methods, each behind the
// guard because the sheet's callbacks may run after the shell is gone.
QCoro::Task<> AuthenticatedShell::showWarehousePin(QJsonObject pin)
{
    if (!shown())
        co_return;
    QPointer<AuthenticatedShell> guard(this);
    // The rights are worked out once, as the sheet opens. The edit and remove methods test the
    // profile again when they run, so a right lost in the meantime still counts.
    PlaceRights rights { traffic(), canEditPins(effectiveProfile()) };
    PlaceSheetActions actions;
    actions.openZoneEvents = [guard](QString path, QString title) {
        if (guard)
            guard->openZoneEvents(path, title);
    };
    actions.openFacilityAreas = [guard](QJsonObject place) {
        if (guard)
            guard->openFacilityAreas(place);
    };
    actions.openDeposits = [guard](QJsonObject place) {
        if (!guard)
            return;
        DepositsPage::OpenTrip openTrip = [guard](QJsonObject trip) {
            return [](QPointer<AuthenticatedShell> guard, QJsonObject trip) -> QCoro::Task<> {
                if (guard)
                    co_await guard->openTrip(trip);
            }(guard, std::move(trip));
        };
        // Passes the place's id and title to the deposits page, which the general openDeposits
        // leaves out.
        pushDepositsPage(guard, guard->api(), std::move(openTrip), false, jsonText(place.value(QStringLiteral("id"))),
            jsonText(place.value(QStringLiteral("title"))));
    };
    actions.edit = [guard](QJsonObject place) {
        if (guard)
            guard->editWarehousePin(place);
    };
    actions.editDetails = [guard](QJsonObject place) {
        if (guard)
            guard->editWarehousePinDetails(place);
    };
    actions.remove = [guard](QJsonObject place) {
        if (guard)
            guard->removeWarehousePin(place);
    };
    actions.share = [guard](QJsonObject place) {
        if (guard)
            guard->shareWarehousePin(place);
    };
    actions.showError = [guard](QString text) {
        if (guard)
            guard->showError(text);
    };
    QCoro::Task<> sheet = showPlaceSheet(this, std::move(pin), rights, std::move(actions));
    co_await std::move(sheet);
}

QCoro::Task<> AuthenticatedShell::openFacilityAreas(QJsonObject pin)
{
    if (!shown())
        co_return;
    QPointer<AuthenticatedShell> guard(this);
    co_await Navigator::pushOver(this, new FacilityAreasPage(api(), pin));
    // Refreshes whatever the page returned, so area changes show up without the page having to
    // report them.
    if (guard && shown())
        co_await guard->refresh();
}

// Chooses the editor by the kind of pin. One attached to a facility gets the details dialog, one
// that is not a parking gets the facility areas page, and a parking gets the outline editor below.
QCoro::Task<> AuthenticatedShell::editWarehousePin(QJsonObject pin)
{
    // Comparing with a JSON true is strict: a missing field, null, 1 or the text "true" all refuse
    // the edit.
    if (!shown() || !canEditPins(effectiveProfile()) || pin.value(QStringLiteral("can_automate")) != QJsonValue(true))
        co_return;
    const QJsonValue facility = pin.value(QStringLiteral("facility_pin_id"));
    // Null and absent mean the same here: the pin belongs to no facility, and its kind decides
    // next.
    if (!(facility.isNull() || facility.isUndefined())) {
        co_await editWarehousePinDetails(pin);
        co_return;
    }
    if (pin.value(QStringLiteral("kind")).toString() != QLatin1String("parking")) {
        co_await openFacilityAreas(pin);
        co_return;
    }
    const std::optional<LatLng> at = pinPosition(pin);
    if (!at)
        co_return;
    // The parking's outline editor: saving PATCHes the place with the new outline.
    QPointer<AuthenticatedShell> guard(this);
    ZoneEditorOptions options;
    options.api = api();
    options.pinPosition = *at;
    options.initialPoints = pinZoneOutline(pin);
    // The save callback has to exist before the page, because the options are moved into the
    // page's constructor. This shared holder starts empty and is filled once the page is created,
    // so the callback finds the editor when a save happens.
    auto editor = std::make_shared<QPointer<QWidget>>();
    options.onSave = [guard, editor, pin](ZonePoints points, bool) -> QCoro::Task<> {
        return [](QPointer<AuthenticatedShell> guard, QPointer<QWidget> editor, QJsonObject pin,
                   ZonePoints points) -> QCoro::Task<> {
            QVariantList pairs;
            // Each point becomes a pair with latitude first, the order in which saveParkingOutline
            // writes it into the request.
            for (const LatLng &point : points)
                pairs.append(QVariant(QVariantList { point.lat, point.lon }));
            if (guard)
                co_await guard->saveParkingOutline(pin, pairs, editor);
        }(guard, *editor, pin, std::move(points));
    };
    auto *page = new ZoneEditorPage(std::move(options));
    *editor = page;
    co_await Navigator::pushOver(this, page);
    if (guard && shown())
        co_await guard->refresh();
}

// Sends the new outline and closes the editor only after the request succeeded. On failure the
// editor stays open with the drawn points, and the error is shown.
QCoro::Task<> AuthenticatedShell::saveParkingOutline(QJsonObject pin, QVariantList points, QPointer<QWidget> editor)
{
    QJsonArray zone;
    for (const QVariant &point : points) {
        const QVariantList pair = point.toList();
        // A pair with fewer than two values is left out instead of being sent incomplete; values
        // after the second are ignored.
        if (pair.size() >= 2)
            zone.append(QJsonArray { pair[0].toDouble(), pair[1].toDouble() });
    }
    QJsonObject body;
    body.insert(QStringLiteral("kind"), QStringLiteral("parking"));
    // The current values travel with the outline. Inserting an undefined value into a QJsonObject
    // removes the key, so a pin without "notes" sends no "notes" at all.
    for (const char *key : { "title", "address", "lat", "lng", "notes" })
        body.insert(QLatin1String(key), pin.value(QLatin1String(key)));
    body.insert(QStringLiteral("zone"), zone);
    QPointer<AuthenticatedShell> guard(this);
    try {
        QCoro::Task<QJsonObject> saved = api()->patch(pinPath(pin.value(QStringLiteral("id"))), body);
        co_await std::move(saved);
        if (editor) {
            // The editor may have been closed, or covered by another page, while the request ran.
            // Popping only when it is current avoids closing the wrong page.
            if (Navigator *navigator = Navigator::of(editor); navigator && navigator->isCurrent(editor))
                navigator->pop();
        }
    } catch (const std::exception &error) {
        if (guard && shown())
            showError(failureText(error));
    }
}

QCoro::Task<> AuthenticatedShell::editWarehousePinDetails(QJsonObject pin)
{
    if (!shown() || !mayEditPin(pin, canEditPins(effectiveProfile())))
        co_return;
    const std::optional<LatLng> at = pinPosition(pin);
    if (!at)
        co_return;
    QPointer<AuthenticatedShell> guard(this);
    WarehousePinDialog::Options options;
    options.api = api();
    options.canEditPins = canEditPins(effectiveProfile());
    options.kind = QStringLiteral("warehouse");
    options.position = *at;
    // Handing over the existing pin is what sets this use of the dialog apart from
    // createWarehousePin.
    options.pin = pin;
    options.onSaved = [guard](QJsonObject saved) {
        if (guard)
            guard->savedWarehousePin(saved);
    };
    const QVariant saved = co_await Navigator::pushOver(this, new WarehousePinDialog(std::move(options)));
    if (!guard || !shown())
        co_return;
    // The cached photos of this pin are dropped after the dialog closes, saved or not, and before
    // the refresh.
    if (m_fleet)
        m_fleet->pinPhotos()->forget(jsonText(pin.value(QStringLiteral("id"))));
    if (saved.isValid())
        moveToPlace(this, m_fleet, pin.value(QStringLiteral("lat")), pin.value(QStringLiteral("lng")));
    co_await refresh();
}

// Asks first, then archives the pin on the server, refreshes, and offers an undo that calls
// restoreWarehousePin. The pin is archived, not erased, which is what makes the undo possible.
QCoro::Task<> AuthenticatedShell::removeWarehousePin(QJsonObject pin)
{
    if (!shown() || !canEditPins(effectiveProfile()) || pin.value(QStringLiteral("can_edit")) != QJsonValue(true))
        co_return;
    QPointer<AuthenticatedShell> guard(this);
    const QString title = pin.value(QStringLiteral("title")).toString();
    DialogSpec spec;
    spec.title = quorvane::tr("¿Eliminar ubicación y zona?");
    spec.text = quorvane::tr("Se quitará {0} del mapa junto con su zona azul. No se detectarán nuevas llegadas o "
                             "salidas. El historial registrado se conserva.",
        title);
    spec.buttons = { { quorvane::tr("Cancelar"), false, false }, { quorvane::tr("Eliminar"), true, true } };
    QCoro::Task<QVariant> asked = showDialog(this, std::move(spec));
    const QVariant answer = co_await std::move(asked);
    // Only an explicit true goes on. Cancelling gives false and a dialog closed without an answer
    // gives an invalid value, and both differ from true.
    if (!guard || answer != QVariant(true))
        co_return;
    // Built once and shared by the archive request and the undo, so both address the same pin.
    const QString path = pinPath(pin.value(QStringLiteral("id")));
    try {
        QCoro::Task<QJsonObject> archived = api()->post(path + QStringLiteral("/archive"), QJsonObject {});
        co_await std::move(archived);
    } catch (const std::exception &error) {
        if (guard && shown())
            showError(failureText(error));
        co_return;
    }
    // From here the pin is archived, so the photos are dropped and the data refreshed even if the
    // shell is no longer shown. Only the message with the undo needs a visible shell.
    if (!guard)
        co_return;
    if (m_fleet)
        m_fleet->pinPhotos()->forget(jsonText(pin.value(QStringLiteral("id"))));
    co_await refresh();
    if (!guard || !shown())
        co_return;
    new TransientMessage(Overlay::layerFor(this), quorvane::tr("Ubicación y zona eliminadas"), quorvane::tr("Deshacer"),
        [guard, path]() {
            if (guard)
                guard->restoreWarehousePin(path);
        });
}

QCoro::Task<> AuthenticatedShell::restoreWarehousePin(QString path)
{
    QPointer<AuthenticatedShell> guard(this);
    try {
        QCoro::Task<QJsonObject> restored = api()->post(path + QStringLiteral("/restore"), QJsonObject {});
        co_await std::move(restored);
        // The refresh sits inside the try block, so its failure is reported like a failed restore.
        if (guard)
            co_await guard->refresh();
    } catch (const std::exception &error) {
        if (guard && shown())
            showError(failureText(error));
    }
}

QCoro::Task<> AuthenticatedShell::shareWarehousePin(QJsonObject pin)
{
    if (!shown())
        co_return;
    QPointer<AuthenticatedShell> guard(this);
    // Sharing may fail after the user has left, so the error is dropped when the shell is gone or
    // not shown.
    QCoro::Task<> shared = sharePlace(this, api(), std::move(pin), m_memberList, [guard](QString text) {
        if (guard && guard->shown())
            guard->showError(text);
    });
    co_await std::move(shared);
}

} // namespace quorvane
