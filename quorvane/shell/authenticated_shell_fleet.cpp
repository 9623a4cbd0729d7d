// The traffic home: the fleet map page, its state and the pages its controls open.

#include "quorvane/shell/authenticated_shell.h"

#include "platform/navigator.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/fleet/fleet_list_pages.h"
#include "quorvane/fleet/fleet_map_page.h"
#include "quorvane/fleet/fleet_map_state.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/json_values.h"
#include "quorvane/shell/shell_fleet.h"
#include "quorvane/trailers/deposits_page.h"
#include "quorvane/shell/shell_stand_ins.h"
#include "quorvane/staff/vehicle_directory_page.h"
#include "quorvane/trips/incident_center_page.h"

#include "platform/map_view/map_view.h"

namespace quorvane {

namespace {

QCoro::Task<> nothing()
{
    co_return;
}

} // namespace

FleetMapState *ShellFleetOps::ensureState(AuthenticatedShell *shell)
{
    if (shell->m_fleet)
        return shell->m_fleet;
    QPointer<AuthenticatedShell> guard(shell);
    FleetHost host;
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
    shell->m_fleet->timer()->setInterval(shell->m_timings.fleetMs);
    QObject::connect(shell->m_fleet, &FleetMapState::changed, shell, [guard]() {
        if (guard && guard->m_fleet)
            guard->m_fleetVehicles = guard->m_fleet->vehicles();
    });
    return shell->m_fleet;
}

QWidget *AuthenticatedShell::fleetPage()
{
    FleetMapState *state = ShellFleetOps::ensureState(this);
    QPointer<AuthenticatedShell> guard(this);
    FleetPageCallbacks callbacks;
    callbacks.openVehicleDirectory = [guard]() {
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
    callbacks.incidentCount = [guard]() { return guard ? guard->incidentCount() : 0; };
    callbacks.offersOpen = [guard]() { return guard && !guard->offers().isEmpty(); };
    callbacks.canCreatePins = [guard]() {
        return guard && (guard->traffic() || guard->effectiveProfile().value(QStringLiteral("can_edit_pins")).toBool());
    };
    callbacks.animationsAllowed = [guard]() {
        return guard && guard->shown() && guard->resumed() && guard->section() == ShellSection::home
            && guard->routeIsCurrent();
    };
    auto *page = new FleetMapPage(state, buildTrafficHeader(), std::move(callbacks));
    m_pageUpdater = [page = QPointer<FleetMapPage>(page)]() {
        if (page)
            page->applyState();
    };
    return page;
}

QCoro::Task<> AuthenticatedShell::manageIncidents()
{
    if (!shown())
        co_return;
    QPointer<AuthenticatedShell> guard(this);
    IncidentCenterInputs inputs;
    inputs.traffic = traffic();
    inputs.openDetail = [guard](QString id) { return guard ? guard->openIncidentDetails(id) : nothing(); };
    co_await Navigator::pushOver(this, new IncidentCenterPage(api(), std::move(inputs)));
    if (!guard || !shown())
        co_return;
    co_await refreshIncidentBadge();
}

QCoro::Task<> AuthenticatedShell::openVehicleDirectory()
{
    if (!shown())
        co_return;
    QPointer<AuthenticatedShell> guard(this);
    const QVariant result = co_await Navigator::pushOver(this, new VehicleDirectoryPage(api()));
    if (!guard || !shown() || !m_fleet || result.typeId() != QMetaType::QJsonObject)
        co_return;
    const QJsonObject row = result.toJsonObject();
    const std::optional<LatLng> at = fleetPoint(row.value(QStringLiteral("last_position")));
    if (!at) {
        showError(quorvane::tr("Sin posición GPS registrada"));
        co_return;
    }
    m_fleet->retainCamera();
    m_fleet->selectParked(row);
    m_fleet->cameraCenter = *at;
    m_fleet->cameraZoom = 16;
    if (auto *map = findChild<MapView *>(QStringLiteral("fleetMap")))
        map->moveTo(*at, 16);
    const QString plate = FleetMapState::plateKey(row);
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
        return [](QPointer<AuthenticatedShell> guard, QJsonObject trip) -> QCoro::Task<> {
            if (guard)
                co_await guard->openTrip(trip);
        }(guard, std::move(trip));
    };
    QCoro::Task<> pushed = pushDepositsPage(this, api(), std::move(openTrip), false);
    co_await std::move(pushed);
}

QCoro::Task<> AuthenticatedShell::openSelectedTruckDriver(QJsonObject row)
{
    if (!shown())
        co_return;
    const QString id = jsonText(row.value(QStringLiteral("member_id")));
    for (const QJsonValue &member : std::as_const(m_memberList)) {
        if (!id.isEmpty() && jsonText(member[QStringLiteral("id")]) == id) {
            co_await showMember(std::make_shared<QJsonObject>(member.toObject()));
            co_return;
        }
    }
    showError(quorvane::tr("Sin conductor"));
}

QCoro::Task<> AuthenticatedShell::showFleetShiftLog(QJsonObject row)
{
    if (!shown())
        co_return;
    co_await Navigator::pushOver(this, new FleetShiftLogPage(api(), row));
}

QCoro::Task<> AuthenticatedShell::openZoneEvents(QString path)
{
    if (!shown())
        co_return;
    auto *page = ShellStandInPage::pushed(QStringLiteral("zoneEventsPage"), QStringLiteral("Llegadas y salidas"));
    page->setValue("path", path);
    page->setValue("last", false);
    co_await Navigator::pushOver(this, page);
}

QCoro::Task<> AuthenticatedShell::createWarehousePin(double lat, double lng)
{
    if (!shown())
        co_return;
    QPointer<AuthenticatedShell> guard(this);
    auto *page = ShellStandInPage::pushed(QStringLiteral("placeEditorPage"), QStringLiteral("Nueva ubicación"));
    page->setValue("lat", lat);
    page->setValue("lng", lng);
    page->setValue("kind", QStringLiteral("warehouse"));
    const QVariant saved = co_await Navigator::pushOver(this, page);
    if (guard && shown() && saved.isValid())
        refresh();
}

} // namespace quorvane
