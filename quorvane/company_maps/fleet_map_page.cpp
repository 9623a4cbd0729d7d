/*
 * Draws the fleet on a map that fills the page and keeps the bars, panels and cards over it in
 * place. FleetMapState holds the data, the selection and the camera; applyState() carries them to
 * the layers and overlays, and runs again when the state or the search reports a change. Taps go
 * the other way, into the state's selection or out through the page's callbacks. The page lends
 * the state functions that move the camera and takes them back in its destructor. Each pass of
 * applyState() ends in layoutOverlays(), because new texts and visibility change the sizes it
 * works with.
 */
#include "quorvane/company_maps/fleet_map_page.h"

#include "platform/map_view/circle_layer.h"
#include "platform/map_view/map_view.h"
#include "platform/map_view/marker_layer.h"
#include "quorvane/api/api_path.h"
#include "quorvane/fleet/fleet_display_controls.h"
#include "quorvane/fleet/fleet_search.h"
#include "quorvane/fleet/live_truck_marker.h"
#include "quorvane/fleet/smooth_truck_layer.h"
#include "quorvane/i18n/medium_date.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/maps/map_page_parts.h"
#include "quorvane/maps/map_pin_photo_cache.h"
#include "quorvane/maps/pin_helpers.h"
#include "quorvane/maps/place_markers.h"
#include "quorvane/maps/viewport_pins.h"
#include "quorvane/trailers/roadside_trailers.h"
#include "quorvane/trips/route_markers.h"
#include "quorvane/ui/activity_badge.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/gradient_button.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/themed_icon.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QTimeZone>
#include <QVBoxLayout>

#include <algorithm>

namespace quorvane {

namespace {

const QString darkBar = QStringLiteral("#19212D");

// Draws in logical units on a pixmap of device pixels: at ratio 2 it holds 84 by 96 pixels, while
// the path keeps its 42 by 48 coordinates.
QPixmap searchPinPixmap(qreal ratio)
{
    const QSizeF size(42, 48);
    QPixmap pixmap((size * ratio).toSize());
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath pin;
    pin.moveTo(21, 46);
    pin.cubicTo(8, 30, 4, 24, 4, 17);
    // Qt counts angles counter-clockwise, so a start of 180 with a sweep of -180 runs over the top
    // of the circle, from (4, 17) to (38, 17), where the next curve takes over.
    pin.arcTo(QRectF(4, 0, 34, 34), 180, -180);
    pin.cubicTo(38, 24, 34, 30, 21, 46);
    p.fillPath(pin, QColor(0x2E, 0x9C, 0xF8));
    p.setBrush(Qt::white);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(21, 17), 6, 6);
    return pixmap;
}

} // namespace

// ---- Marker texts ---------------------------------------------------------------------------------------------

QString FleetMapPage::liveTruckLabel(const QJsonObject &row)
{
    const QJsonObject m = row.value(QStringLiteral("motion")).toObject();
    // Old data ends the text here, so neither a traffic jam nor a speed is claimed from it.
    if (m.value(QStringLiteral("stale")).toBool())
        return quorvane::tr("Señal sin actualizar");
    QString text;
    // This part ends in its own separator because a speed text follows in either case, as in "En
    // atasco · ≈ 12 km/h".
    if (m.value(QStringLiteral("in_traffic")).toBool())
        text = quorvane::tr("En atasco · ");
    const QJsonValue speed = m.value(QStringLiteral("speed_kmh"));
    // Only a missing or null speed counts as unknown; 0 is a reading like any other and is shown
    // as a speed.
    if (speed.isUndefined() || speed.isNull())
        text += quorvane::tr("Velocidad no disponible");
    else
        text += quorvane::tr("≈ {0} km/h", jsonText(speed));
    return text;
}

QString FleetMapPage::signalTime(const QJsonValue &value, const QDateTime &now)
{
    // A value that is not a string and a string that does not parse end the same way, as no
    // signal.
    const std::optional<QDateTime> at = value.isString() ? parseIsoDateTime(value.toString()) : std::nullopt;
    if (!at)
        return quorvane::tr("Sin señal");
    // Both times become local before their dates are compared, so "today" is the reader's day. At
    // UTC+2, a signal of 22:30 UTC belongs to the next day and reads 00:30.
    const QDateTime local = at->toLocalTime();
    const QString hm = local.toString(QStringLiteral("HH:mm"));
    if (local.date() == now.toLocalTime().date())
        return hm;
    return mediumDate(local.date()) + QLatin1Char(' ') + hm; // the day as the interface language writes it
}

// No value means that there is nothing to say about a facility, which lets updateCard() try the
// parking place instead.
std::optional<QString> FleetMapPage::facilityLabel(const QJsonValue &presence)
{
    if (!presence.isObject())
        return std::nullopt;
    const QJsonObject p = presence.toObject();
    const QString company = jsonText(p.value(QStringLiteral("company_name")));
    const QString role = p.value(QStringLiteral("role")).toString();
    if (role == QLatin1String("dock"))
        return quorvane::tr("En muelle · {0}", company);
    if (role == QLatin1String("waiting"))
        return quorvane::tr("En parking · {0}", company);
    // Any other role, a missing one included, still says that the truck is on the premises.
    return quorvane::tr("En recinto · {0}", company);
}

// ---- Page -----------------------------------------------------------------------------------------------------

FleetMapPage::FleetMapPage(FleetMapState *state, QWidget *header, FleetPageCallbacks callbacks, QWidget *parent)
    : QWidget(parent), m_state(state), m_callbacks(std::move(callbacks)), m_header(header)
{
    setObjectName(QStringLiteral("fleetMapPage"));
    MapOptions options;
    // mapEvent below writes the camera back to the state, so a page made later for the same state
    // opens where this one stood.
    options.initialCenter = state->cameraCenter;
    options.initialZoom = state->cameraZoom;
    options.minZoom = 3;
    options.maxZoom = 19;
    options.backgroundColor = QColor(0xF6, 0xF7, 0xF9);
    m_map = new MapView(options, this);
    m_map->setObjectName(QStringLiteral("fleetMap"));

    // The functions below go to the layers, the search and the state, which may call them when the
    // page is gone; they test this pointer first.
    QPointer<FleetMapPage> self(this);
    m_layers = new MapBaseLayers(
        m_map,
        [self]() {
            // Reads as (page and callback) ? callback() : true, so without a callback animation is
            // allowed.
            return self && self->m_callbacks.animationsAllowed ? self->m_callbacks.animationsAllowed() : true;
        },
        [self]() {
            if (!self || !self->m_state)
                return;
            self->m_state->mapReady = true;
            // The feed gets the visible area before start(), so it does not begin without one.
            self->m_state->pinFeed()->bounds(self->m_map->camera().visibleBounds());
            self->m_state->pinFeed()->start();
            self->m_state->startCamera();
        });

    m_waits = new CircleLayer(this);
    m_stops = new MarkerLayer(this);
    m_places = new MarkerLayer(this);
    m_places->setObjectName(QStringLiteral("fleetPlaces"));
    m_trucks = new SmoothTruckLayer(m_map);
    m_trucks->setObjectName(QStringLiteral("fleetTrucks"));
    // Truck movement is timed by the server's clock as the state knows it, not by the device's;
    // without a page or state the time is invalid.
    m_trucks->setNowSource([self]() { return self && self->m_state ? self->m_state->serverNow() : QDateTime(); });
    // These three layers are handed to the truck layer instead of being added to the map
    // themselves, and of them only the places are declared tappable.
    m_trucks->setOverlays({ m_waits, m_stops, m_places });
    m_trucks->setTappableOverlays({ m_places });
    m_map->addLayer(m_trucks);
    m_parked = new MarkerLayer(m_map);
    m_parked->setObjectName(QStringLiteral("fleetParked"));
    m_map->addLayer(m_parked);
    m_searchPin = new MarkerLayer(m_map);
    m_map->addLayer(m_searchPin);
    // Trailers left at the roadside, read while the map is the current page.
    auto *roadside = new RoadsideTrailerLayer(
        state->api(),
        [self]() { return self && (!self->m_callbacks.animationsAllowed || self->m_callbacks.animationsAllowed()); },
        {}, m_map);
    roadside->setObjectName(QStringLiteral("fleetRoadsideTrailers"));
    m_map->addLayer(roadside);
    roadside->start();

    connect(m_parked, &MarkerLayer::markerTapped, this, [this](int index, const QString &) {
        // applyState() adds exactly one marker per parked row, in the same order, so the marker
        // index is also the row index. Skipping a row there would make taps select the wrong
        // truck. The list may have shrunk since it was drawn, hence the range check.
        const QJsonArray parked = m_state ? m_state->parkedTrucks() : QJsonArray();
        if (!m_state || index < 0 || index >= parked.size())
            return;
        const QJsonObject row = parked[index].toObject();
        const auto &selected = m_state->selectedParkedTruck();
        // A second tap on the selected truck closes it. The plate key is compared instead of the
        // whole row, whose other values may have changed in between.
        if (selected && FleetMapState::plateKey(*selected) == FleetMapState::plateKey(row))
            m_state->clearSelection();
        else
            m_state->selectParked(row);
    });
    // A place's marker opens its sheet; the marker key names the place.
    connect(m_places, &MarkerLayer::markerTapped, this, [this](int, const QString &key) {
        if (!m_state || !m_callbacks.showPlace)
            return;
        // The place is found by its key and not by the marker index, since applyState() leaves out
        // some places and the two lists then differ in order.
        for (const QJsonValue &value : m_state->fleetPins()) {
            const QJsonObject pin = value.toObject();
            if (value.isObject() && stablePinMarkerKey(jsonText(pin.value(QStringLiteral("id")))) == key) {
                m_callbacks.showPlace(pin);
                return;
            }
        }
    });
    connect(m_map, &MapView::tapped, this, [this](LatLng point, QPointF) {
        if (!m_state)
            return;
        m_state->retainCamera();
        // The flag falls before the callback runs, so one press of the add button gives at most
        // one place, and applyState() puts the button's label back.
        if (m_placingPin) {
            m_placingPin = false;
            applyState();
            if (m_callbacks.createPlace)
                m_callbacks.createPlace(point);
            return;
        }
        m_state->clearSelection();
    });
    connect(m_map, &MapView::longPressed, this, [this](LatLng point, QPointF) {
        // A long press works without the placing mode and its button, so the right to create
        // places is asked here.
        if (m_callbacks.canCreatePins && m_callbacks.canCreatePins() && m_callbacks.createPlace)
            m_callbacks.createPlace(point);
    });
    connect(m_map, &MapView::mapEvent, this, [this](const MapEvent &event) {
        if (!m_state)
            return;
        m_state->cameraCenter = event.camera.center();
        m_state->cameraZoom = event.camera.zoom();
        // Moves by the page's own code and changes of size are not the user's. If they counted,
        // framing the trucks would itself call retainCamera().
        if (event.source != MapEventSource::Controller && event.source != MapEventSource::SizeChanged)
            m_state->retainCamera();
        m_state->pinFeed()->bounds(event.camera.visibleBounds());
        // A parked truck's card is a plain widget over the map and does not move with it, so it is
        // placed again at each camera event.
        placeParkedCard();
    });

    if (m_header) {
        // The header comes from the caller; from here on the page owns it as its parent.
        m_header->setParent(this);
        m_header->raise();
    }
    m_pendingNote = plainLabel(quorvane::tr("Posiciones pendientes de confirmar en carretera"), this);
    m_pendingNote->setObjectName(QStringLiteral("fleetPendingNote"));
    // Lets taps and drags through to the map under the note.
    m_pendingNote->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_pendingNote->setStyleSheet(QStringLiteral("background: rgba(255,255,255,0.94); border-radius: 10px; padding: 6px "
                                                "10px; color: #33475B; font-size: 11pt;"));
    m_errorCard = plainLabel(this);
    m_errorCard->setObjectName(QStringLiteral("fleetError"));
    m_errorCard->setWordWrap(true);
    m_errorCard->setStyleSheet(
        QStringLiteral("background: white; border-radius: 14px; padding: 10px; color: #D32F2F; font-size: 12pt;"));
    // The bar, the search panel and the dock must exist before the first applyState() at the end,
    // which uses them without a test.
    m_actionBar = buildActionBar();
    m_searchPanel = new QFrame(this);
    m_searchPanel->setObjectName(QStringLiteral("fleetSearchPanel"));
    m_searchPanel->setStyleSheet(QStringLiteral("#fleetSearchPanel { background: white; border-radius: 16px; }"));
    auto *panelLayout = new QVBoxLayout(m_searchPanel);
    panelLayout->setContentsMargins(15, 15, 15, 15);
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto *rows = new QWidget;
    m_searchRows = new QVBoxLayout(rows);
    m_searchRows->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(rows);
    panelLayout->addWidget(scroll);
    m_dock = buildDock();
    // The credits sit above the dock, at the right edge, with the page's other overlays.
    m_layers->setCreditsPlacement([this]() { placeCredits(); });

    m_search = new FleetSearch(state->api(), this);
    // The search asks for the lists when it needs them instead of holding copies, so it works on
    // the state's current vehicles and places.
    m_search->vehicles = [self]() { return self && self->m_state ? self->m_state->vehicles() : QJsonArray(); };
    m_search->places = [self]() { return self && self->m_state ? self->m_state->fleetPins() : QJsonArray(); };
    m_search->retainCamera = [self]() {
        if (self && self->m_state)
            self->m_state->retainCamera();
    };
    m_search->moveCamera = [self](LatLng point, double zoom) {
        if (self)
            self->m_map->moveTo(point, zoom);
    };
    connect(m_search, &FleetSearch::changed, this, &FleetMapPage::applyState);

    // The state decides when the camera moves, the page knows how; these functions join the two
    // without the state knowing the map.
    state->frameCamera = [self](const QList<LatLng> &points) { return self && self->frameTrucks(points); };
    state->moveCamera = [self](LatLng point, double zoom) {
        if (self)
            self->m_map->moveTo(point, zoom);
    };
    state->clearSearchPoint = [self]() {
        if (self && self->m_search)
            self->m_search->clearPoint();
    };
    connect(state, &FleetMapState::changed, this, &FleetMapPage::applyState);
    // The state's timer also serves as a regular check whether animation is allowed, so the truck
    // layer and the map pause and resume with its ticks.
    connect(state->timer(), &QTimer::timeout, this, [this]() {
        const bool allowed = !m_callbacks.animationsAllowed || m_callbacks.animationsAllowed();
        m_trucks->setAnimating(allowed);
        m_map->setActive(allowed);
    });
    applyState();
    layoutOverlays();
}

LiveTruckCard *FleetMapPage::card() const
{
    return m_card;
}

TileLayer *FleetMapPage::mosaicLayer() const
{
    return m_layers->mosaic();
}

TileLayer *FleetMapPage::nationalLayer() const
{
    return m_layers->national();
}

MapImageryAttribution *FleetMapPage::credits() const
{
    return m_layers->credits();
}

FleetMapPage::~FleetMapPage()
{
    // This function captures the page directly and without a guard, so it is removed before the
    // page's parts go.
    m_layers->setCreditsPlacement({});
    if (m_state) {
        // The state can outlive the page and must not keep the functions lent to it.
        m_state->frameCamera = nullptr;
        m_state->moveCamera = nullptr;
        m_state->clearSearchPoint = nullptr;
    }
}

QWidget *FleetMapPage::buildActionBar()
{
    auto *bar = new QFrame(this);
    bar->setObjectName(QStringLiteral("fleetActionBar"));
    bar->setStyleSheet(QStringLiteral("#fleetActionBar { background: %1; border-radius: 23px; }").arg(darkBar));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(5, 5, 5, 5);
    row->setSpacing(4);
    // Makes one button with an equal share of the bar's width and returns it for further changes.
    // The action is copied into the connection, since the parameter ends with this call; the
    // page's callbacks are looked up at each click.
    const auto cell = [&](const QString &name, const QString &label, std::function<void()> action) {
        auto *button = barCellButton(new QPushButton(label));
        button->setObjectName(name);
        connect(button, &QPushButton::clicked, this, [action]() {
            if (action)
                action();
        });
        row->addWidget(button, 1);
        return button;
    };
    // Opens nothing: a click on this cell just applies the state again.
    auto *routes
        = cell(QStringLiteral("fleetRoutes"), UiStrings::owned(QStringLiteral("Rutas")), [this]() { applyState(); });
    barCellButton(routes, true);
    cell(QStringLiteral("fleetTrucksButton"), UiStrings::owned(QStringLiteral("Camión")), [this]() {
        if (m_callbacks.openVehicleDirectory)
            m_callbacks.openVehicleDirectory();
    });
    cell(QStringLiteral("fleetDeposits"), UiStrings::owned(QStringLiteral("Depósitos")), [this]() {
        if (m_callbacks.openDeposits)
            m_callbacks.openDeposits();
    });
    cell(QStringLiteral("fleetExtras"), quorvane::tr("Extras"), [this]() {
        if (m_callbacks.openOffers)
            m_callbacks.openOffers();
    });
    auto *incidents = cell(QStringLiteral("fleetIncidents"), quorvane::tr("Incidencias"), [this]() {
        if (m_callbacks.manageIncidents)
            m_callbacks.manageIncidents();
    });
    // Starts at 0; applyState() sets the real count on every pass.
    m_incidentBadge = new ActivityBadge(0, incidents, quorvane::tr("incidencias sin ver"));
    m_incidentBadge->setObjectName(QStringLiteral("fleetIncidentBadge"));
    return bar;
}

QWidget *FleetMapPage::buildDock()
{
    auto *dock = new QFrame(this);
    dock->setObjectName(QStringLiteral("fleet-search-dock"));
    // The two rules without an id reach every line edit and push button inside the dock, so a new
    // one takes this look unless it sets its own.
    dock->setStyleSheet(QStringLiteral("#fleet-search-dock { background: %1; border-radius: 28px; } "
                                       "QLineEdit { color: white; background: transparent; border: none; } "
                                       "QPushButton { color: white; background: rgba(255,255,255,0.12); "
                                       "border: none; border-radius: 14px; padding: 6px 10px; }")
                            .arg(darkBar));
    auto *row = new QHBoxLayout(dock);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    auto *column = new QVBoxLayout;
    column->setSpacing(5);
    m_placeButton = new GradientButton(
        QStringLiteral("+ Añadir ubicación"),
        [this]() {
            // A second press cancels the placing mode; applyState() then switches the label back.
            m_placingPin = !m_placingPin;
            applyState();
        },
        themedIcon(QStringLiteral("add_location"), Qt::white));
    m_placeButton->setObjectName(QStringLiteral("fleetAddPlace"));
    column->addWidget(m_placeButton);
    // The field's caption stays above it while typing.
    auto *caption = plainLabel(quorvane::tr("Calle, número, localidad o matrícula"));
    caption->setObjectName(QStringLiteral("fleetSearchCaption"));
    caption->setStyleSheet(QStringLiteral("color: #A9B8CC; font-size: %1px;").arg(AppTheme::captionSize));
    column->addWidget(caption);
    auto *fieldRow = new QHBoxLayout;
    auto *icon = plainLabel();
    icon->setPixmap(themedIcon(QStringLiteral("search"), Qt::white).pixmap(20, 20));
    fieldRow->addWidget(icon);
    m_searchField = new QLineEdit;
    m_searchField->setObjectName(QStringLiteral("fleetSearchField"));
    m_searchField->setMaxLength(200);
    // The caption is also the field's name for screen readers, so it has to be made first.
    m_searchField->setAccessibleName(caption->text());
    caption->setBuddy(m_searchField);
    // textEdited fires for the user's typing alone, so a text set by code would start no search.
    connect(m_searchField, &QLineEdit::textEdited, this, [this](const QString &text) { m_search->search(text); });
    fieldRow->addWidget(m_searchField, 1);
    column->addLayout(fieldRow);
    row->addLayout(column, 1);
    m_controls = new FleetDisplayControls([this]() {
        if (!m_state)
            return;
        // The flag lives in the state, so the choice outlasts the page. It is a plain member that
        // sends no signal when written, hence the direct applyState().
        m_state->showCompanyPins = !m_state->showCompanyPins;
        applyState();
    });
    row->addWidget(m_controls, 0, Qt::AlignBottom);
    return dock;
}

bool FleetMapPage::frameTrucks(const QList<LatLng> &points)
{
    // False tells the state that no camera move took place.
    if (points.isEmpty())
        return false;
    // One point has no extent to fit, so the zoom is set directly, to the same 12.5 that limits
    // the fit below.
    if (points.size() == 1) {
        m_map->moveTo(points.first(), 12.5);
        return true;
    }
    CameraFit fit;
    fit.bounds = LatLngBounds::fromPoints(points);
    // The margins are left, top, right and bottom. The large ones at top and bottom keep the
    // trucks clear of the bars and the dock.
    fit.padding = QMarginsF(35, 190, 35, 145);
    fit.maxZoom = 12.5;
    m_map->fitCamera(fit);
    return true;
}

// Sets the content of all layers and overlays anew from the state, so callers need not say what
// changed. Repeated calls stay cheap for places and parked trucks, whose pictures are kept from
// one pass to the next.
void FleetMapPage::applyState()
{
    if (!m_state)
        return;
    FleetMapState &s = *m_state;
    const qreal ratio = devicePixelRatioF();
    // The tap handlers below run long after this call, so they hold a guarded pointer and not the
    // reference.
    QPointer<FleetMapState> state(m_state);
    // Must come first: the selected truck's sample below takes m_card as its follower, and a card
    // replaced later would leave it with the old one.
    updateCard();

    // Trucks on the road.
    QList<TruckMarkerSample> samples;
    for (const QJsonValue &value : s.vehicles()) {
        const QJsonObject row = value.toObject();
        const std::optional<TruckMapFix> fix = TruckMapFix::fromRow(row);
        // A row without a usable position gets no marker on the road.
        if (!fix)
            continue;
        const QString shift = jsonText(row.value(QStringLiteral("shift_id")));
        // Compared by shift and not by the whole row, so the mark stays on the truck when fresh
        // data changes its speed or position.
        const bool selected
            = s.selectedTruck() && jsonText(s.selectedTruck()->value(QStringLiteral("shift_id"))) == shift;
        const QString plate = jsonText(row.value(QStringLiteral("plate")));
        TruckMarkerSample sample;
        sample.fix = *fix;
        sample.size = LiveTruckMarker::boxSize(selected);
        // The map point lies below the middle of the bubble, and screen y grows downwards, so the
        // centre is moved up by a negative offset.
        sample.centreOffset = QPointF(0, -LiveTruckMarker::pointBelowCentre);
        // The bubble is one picture for every truck; the plate is a label of its own, placed where it has room.
        sample.pixmap = LiveTruckMarker::pixmap(QString(), sample.size, ratio);
        sample.hitBox = LiveTruckMarker::hitBox(QString(), sample.size);
        sample.label = LiveTruckMarker::labelPixmap(plate, sample.size, ratio);
        sample.labelBox = LiveTruckMarker::labelRect(plate, sample.size);
        sample.selected = selected;
        sample.accessibleName = LiveTruckMarker::bubbleLabel(plate);
        sample.key = QStringLiteral("live-truck:") + fix->key;
        sample.roads = s.trails().cachedFor(row);
        // The truck layer moves this card along with its truck. The offset gives the card's corner
        // within the marker box. A parked truck's card goes through placeParkedCard() instead.
        if (selected && m_card) {
            sample.follower = m_card;
            sample.followerOffset = LiveTruckMarker::cardRect(sample.size).topLeft();
        }
        // Works on copies taken in this pass. A tap on the truck drawn as selected closes it; a
        // tap on another one selects its row.
        sample.onTap = [state, row, selected]() {
            if (!state)
                return;
            if (selected)
                state->clearSelection();
            else
                state->selectTruck(row);
        };
        samples.append(sample);
    }
    m_trucks->setSamples(samples);
    m_waits->setCircles(recordedTrafficWaits(s.vehicles()));

    // Stops of the selected shift.
    QList<MapMarker> stops;
    if (s.selectedTruck()) {
        for (const QJsonValue &stop : s.shiftStops()) {
            // Indexing a value that is not an object gives undefined, so the lookup may come
            // before the isObject() test. Stops without a coordinate or a numeric duration are
            // left out.
            const auto at = fleetCoordinate(stop[QStringLiteral("lat")], stop[QStringLiteral("lng")]);
            if (!stop.isObject() || !at || !stop[QStringLiteral("minutes")].isDouble())
                continue;
            MapMarker marker;
            marker.point = *at;
            marker.size = QSizeF(170, 80);
            marker.pixmap = RouteStopMarker::pixmap(stop[QStringLiteral("minutes")].toDouble(), ratio);
            stops.append(marker);
        }
    }
    // Also set when the list is empty, which removes the stops of a truck that is no longer
    // selected.
    m_stops->setMarkers(stops);

    // Company places. A place keeps its picture while what it shows stays the same (photo version and bytes, kind,
    // familiarity, pixel ratio): a change decodes and draws only the places whose look changed.
    QList<MapMarker> places;
    // Filled afresh in each pass and then put in place of the old cache, so pictures of vanished
    // places are dropped. Hiding the places therefore empties the cache.
    QHash<QString, PlacePicture> pictures;
    if (s.showCompanyPins) {
        const QJsonArray &pins = s.fleetPins();
        places.reserve(pins.size());
        pictures.reserve(pins.size());
        MapPinPhotoCache *photos = s.pinPhotos();
        for (const QJsonValue &value : pins) {
            if (!value.isObject())
                continue;
            const QJsonObject pin = value.toObject();
            const QJsonValue facility = pin.value(QStringLiteral("facility_pin_id"));
            const std::optional<LatLng> at = pinPosition(pin);
            // A place that names a facility pin is not drawn here, nor is one without a position.
            if (!at || !(facility.isNull() || facility.isUndefined()))
                continue;
            const QString id = jsonText(pin.value(QStringLiteral("id")));
            // Accepts the boolean true alone; a number 1 or the text "true" does not count as a
            // photo.
            const bool photo = pin.value(QStringLiteral("has_photo")) == QJsonValue(true);
            const bool held = photo && photos->hasBytes(id);
            const bool parking = pin.value(QStringLiteral("kind")).toString() == QLatin1String("parking");
            // Packs what changes the drawing into bits: photo 1, bytes at hand 2, parking 4,
            // familiar 8. A parking place whose photo is still to come has 1 + 4 = 5; with the
            // bytes it becomes 7, no longer matches its cached picture and is drawn again.
            // Anything new that affects the drawing needs a bit of its own.
            const int look = int(photo) | int(held) << 1 | int(parking) << 2 | int(familiarMapPin(pin)) << 3;
            // Left empty without a photo, so a stray version cannot force a new drawing.
            const QString version = photo ? jsonText(pin.value(QStringLiteral("photo_version"))) : QString();
            const auto same
                = [&](const PlacePicture &p) { return p.look == look && p.version == version && p.ratio == ratio; };
            PlacePicture picture;
            // Looks in this pass first, for a repeated id, and then in the last one.
            if (auto it = pictures.constFind(id); it != pictures.constEnd() && same(*it)) {
                picture = *it;
            } else if (auto old = m_placePictures.constFind(id); old != m_placePictures.constEnd() && same(*old)) {
                picture = *old;
            } else {
                // The bytes are fetched from the photo cache only when a new drawing is needed,
                // which spares decoding on the other passes.
                const std::optional<QByteArray> bytes = held ? photos->bytes(id) : std::nullopt;
                const std::optional<MapMarker> drawn = warehousePinMarker(pin, bytes, ratio);
                if (!drawn)
                    continue;
                picture = PlacePicture { version, look, ratio, *drawn };
            }
            // The place is shown without its photo for now; once the bytes are held, the look
            // changes and the next pass draws it with them.
            if (photo && !held)
                s.fetchPinPhoto(id);
            MapMarker marker = picture.marker;
            // The position is not part of the cached look, so it is written into the copy; a place
            // that moved keeps its picture.
            marker.point = *at;
            places.append(std::move(marker));
            pictures.insert(id, std::move(picture));
        }
    }
    m_placePictures = std::move(pictures);
    m_places->setMarkers(std::move(places));

    // Parked trucks, each drawn once per plate, selection and pixel ratio.
    QList<MapMarker> parked;
    QHash<QString, QPixmap> parkedPictures;
    QList<SmoothTruckLayer::AnchoredBox> obstacles;
    const QJsonArray parkedRows = s.parkedTrucks();
    const QString selectedParked
        = s.selectedParkedTruck() ? FleetMapState::plateKey(*s.selectedParkedTruck()) : QString();
    for (const QJsonValue &value : parkedRows) {
        const QJsonObject row = value.toObject();
        const auto at = fleetPoint(row.value(QStringLiteral("last_position")));
        const QString plateKey = FleetMapState::plateKey(row);
        const bool selected = s.selectedParkedTruck() && selectedParked == plateKey;
        const QString plate = jsonText(row.value(QStringLiteral("plate")));
        const QSizeF box = LiveTruckMarker::boxSize(selected);
        // Names everything the picture depends on: plate 1234ABC at ratio 2 gives "1234ABC|@2",
        // and "1234ABC|selected@2" when selected.
        const QString pictureKey
            = plate + (selected ? QStringLiteral("|selected@") : QStringLiteral("|@")) + QString::number(ratio);
        QPixmap pixmap = parkedPictures.value(pictureKey);
        // A null pixmap means not found, so last pass's cache is tried before drawing.
        if (pixmap.isNull())
            pixmap = m_parkedPictures.value(pictureKey);
        if (pixmap.isNull()) {
            // The box's centre lies 29 px above the point: the pixmap sits in a box twice as high, anchored centre.
            pixmap = QPixmap(
                QSize(int(box.width() * ratio), int((box.height() + 2 * LiveTruckMarker::pointBelowCentre) * ratio)));
            pixmap.setDevicePixelRatio(ratio);
            pixmap.fill(Qt::transparent);
            QPainter p(&pixmap);
            p.drawPixmap(QPointF(0, 0), LiveTruckMarker::pixmap(plate, box, ratio));
        }
        // Stored even when it came from the old cache, because that cache is replaced after the
        // loop.
        parkedPictures.insert(pictureKey, pixmap);
        // The parked truck's plate and bubble, centred 29 px above its point, stay clear of the road trucks' labels.
        const QPointF boxOrigin(-box.width() / 2, -box.height() / 2 - LiveTruckMarker::pointBelowCentre);
        for (const QRectF &part : { LiveTruckMarker::labelRect(plate, box), LiveTruckMarker::hitBox(QString(), box) }) {
            if (!part.isEmpty())
                obstacles.append(SmoothTruckLayer::AnchoredBox { *at, part.translated(boxOrigin) });
        }
        MapMarker marker;
        marker.point = *at;
        // Must match the pixmap's size. The box gains twice the offset in height: with 29 px its
        // picture is centred at h/2 and the marker at h/2 + 29, which is the map point.
        marker.size = QSizeF(box.width(), box.height() + 2 * LiveTruckMarker::pointBelowCentre);
        marker.pixmap = pixmap;
        marker.key = QStringLiteral("parked:") + plateKey;
        parked.append(std::move(marker));
    }
    m_parkedPictures = std::move(parkedPictures);
    m_parked->setMarkers(std::move(parked));
    m_trucks->setLabelObstacles(obstacles);

    // Search point.
    QList<MapMarker> pins;
    bool placeAtPoint = false;
    // The search pin gives way to a company place less than 10 m from it. Hidden places are not
    // considered, since the pin would then be the only mark at that point.
    if (m_search && m_search->point() && s.showCompanyPins) {
        for (const QJsonValue &value : s.fleetPins()) {
            const std::optional<LatLng> at = value.isObject() ? pinPosition(value.toObject()) : std::nullopt;
            if (at && fleetMeters(*at, *m_search->point()) < 10)
                placeAtPoint = true;
        }
    }
    if (m_search && m_search->point() && !placeAtPoint) {
        MapMarker marker;
        marker.point = *m_search->point();
        marker.size = QSizeF(42, 48);
        marker.pixmap = searchPinPixmap(ratio);
        pins.append(marker);
    }
    m_searchPin->setMarkers(pins);

    // Overlays.
    m_pendingNote->setVisible(s.roadPositionsPending());
    m_errorCard->setVisible(bool(s.fleetError()));
    m_errorCard->setText(s.fleetError().value_or(QString()));
    const bool offers = m_callbacks.offersOpen && m_callbacks.offersOpen();
    // The button is found by the name given in buildActionBar(); if the two names differ, the tint
    // is silently left out.
    if (auto *extras = m_actionBar->findChild<QPushButton *>(QStringLiteral("fleetExtras"))) {
        // Open offers tint the button's words; its look stays that of the bar.
        barCellButton(extras, false, offers ? QColor(0xFF, 0x82, 0x94) : QColor(Qt::white));
    }
    m_incidentBadge->setCount(m_callbacks.incidentCount ? m_callbacks.incidentCount() : 0);
    const bool canPlace = m_callbacks.canCreatePins && m_callbacks.canCreatePins();
    m_placeButton->setVisible(canPlace);
    m_controls->setCompanyPinsVisible(s.showCompanyPins);
    m_placeButton->setLabel(m_placingPin ? QStringLiteral("Toca el mapa") : QStringLiteral("+ Añadir ubicación"));
    updateSearchPanel();
    // Comes last because the texts and visibility set above change the size hints and heights that
    // the layout reads.
    layoutOverlays();
}

void FleetMapPage::updateCard()
{
    FleetMapState &s = *m_state;
    std::optional<QJsonObject> row = s.selectedTruck();
    // A truck on the road takes precedence; the parked selection counts only without one.
    const bool parked = !row && s.selectedParkedTruck();
    if (parked)
        row = s.selectedParkedTruck();
    // The key is the whole row as text, so any changed value, such as a speed going from 60 to 61,
    // makes a new card. The prefix keeps the same row apart when the truck moves between road and
    // parked.
    const QString key = row ? (parked ? QStringLiteral("p:") : QStringLiteral("r:"))
            + QString::fromUtf8(QJsonDocument(*row).toJson(QJsonDocument::Compact))
                            : QString();
    // Nothing to do when the row is the same and its card still exists, or when there was no
    // selection and still is none.
    if (key == m_cardKey && (m_card || !row))
        return;
    m_cardKey = key;
    // Deletion waits for the event loop, since this call may come from the card's own close
    // button, whose handler is still running.
    if (m_card)
        m_card->deleteLater();
    m_card = nullptr;
    if (!row)
        return;
    QPointer<FleetMapState> state(m_state);
    const QDateTime now = s.serverNow();
    LiveTruckMarker marker;
    const QString driver = jsonText(row->value(QStringLiteral("driver_name")));
    marker.plate = jsonText(row->value(QStringLiteral("plate")));
    marker.expanded = true;
    const QJsonValue trailer = row->value(QStringLiteral("trailer_plate"));
    if (!trailer.isNull() && !trailer.isUndefined())
        marker.trailerPlate = jsonText(trailer);
    if (parked) {
        marker.driverName = driver.isEmpty() ? quorvane::tr("Sin conductor") : driver;
        // Being in the parked list does not mean that the shift is over, so the status is read
        // from the row.
        marker.statusText = row->value(QStringLiteral("active")).toBool() ? quorvane::tr("En jornada")
                                                                          : quorvane::tr("Jornada finalizada");
        marker.signalText = quorvane::tr("Última posición registrada · {0}",
            signalTime(row->value(QStringLiteral("last_position"))[QStringLiteral("recorded_at")], now));
        marker.presenceText = facilityLabel(row->value(QStringLiteral("facility_presence")));
    } else {
        marker.driverName = driver;
        marker.statusText = liveTruckLabel(*row);
        // The time of the position matched to the road is preferred, with that of the last
        // recorded position as fallback. A missing level in between gives undefined and leads to
        // the fallback too.
        QJsonValue at = row->value(QStringLiteral("motion"))[QStringLiteral("road_position")][QStringLiteral("at")];
        if (at.isUndefined() || at.isNull())
            at = row->value(QStringLiteral("last_position"))[QStringLiteral("recorded_at")];
        marker.signalText = quorvane::tr("Última señal {0}", signalTime(at, now));
        marker.presenceText = facilityLabel(row->value(QStringLiteral("facility_presence")));
        // A facility wins over a parking place, which is named only when there is no facility
        // text.
        if (!marker.presenceText) {
            const QJsonValue parking = row->value(QStringLiteral("parking_presence"));
            if (parking.isObject())
                marker.presenceText = quorvane::tr("En parking · {0}", jsonText(parking[QStringLiteral("name")]));
        }
    }
    // The handlers outlive the local row, so they take a copy.
    const QJsonObject copy = *row;
    marker.onClose = [state]() {
        if (state)
            state->clearSelection();
    };
    // May capture the page directly: the card is a child of the map, which is a child of the page,
    // so it does not outlive it.
    marker.onProfile = [this, copy]() {
        if (m_callbacks.openDriver)
            m_callbacks.openDriver(copy);
    };
    marker.onShiftLog = [this, copy]() {
        if (m_callbacks.showShiftLog)
            m_callbacks.showShiftLog(copy);
    };
    marker.onZoneEvents = [this, copy]() {
        // A row without a shift of its own falls back to that of its last position. If both are
        // empty, nothing opens, as the path would lack its id.
        QString shift = jsonText(copy.value(QStringLiteral("shift_id")));
        if (shift.isEmpty())
            shift = jsonText(copy.value(QStringLiteral("last_position"))[QStringLiteral("shift_id")]);
        if (m_callbacks.openZoneEvents && !shift.isEmpty())
            m_callbacks.openZoneEvents(
                QStringLiteral("/fleet/shifts/") + ApiPath::segment(shift) + QStringLiteral("/zone-events"));
    };
    const QSizeF box = LiveTruckMarker::boxSize(true);
    m_card = new LiveTruckCard(marker, box, m_map);
    m_card->show();
    m_card->raise();
    // Places the card of a parked truck at once; for a road truck it returns without doing
    // anything.
    placeParkedCard();
}

void FleetMapPage::placeParkedCard()
{
    // While a road truck is selected, the truck layer moves the card, and placing it here too
    // would work against that.
    if (!m_card || !m_state || m_state->selectedTruck() || !m_state->selectedParkedTruck())
        return;
    const auto at = fleetPoint(m_state->selectedParkedTruck()->value(QStringLiteral("last_position")));
    if (!at)
        return;
    const QSizeF box = LiveTruckMarker::boxSize(true);
    const QPointF screen = m_map->camera().latLngToScreen(*at);
    const QRectF rect = LiveTruckMarker::cardRect(box);
    // Goes from the map point to the marker box's corner and from there to the card within it. For
    // a point at (200, 400), a box of 200 by 300 and an offset of 29, the box starts at (100,
    // 221), and the card's own corner is added.
    QPoint topLeft = (screen - QPointF(box.width() / 2, box.height() / 2 + LiveTruckMarker::pointBelowCentre)
        + rect.topLeft())
                         .toPoint();
    // Like a road truck's card, never under the bars over the map's top edge.
    topLeft.setY(std::max(topLeft.y(), m_trucks->followerTop()));
    m_card->move(topLeft);
}

void FleetMapPage::updateSearchPanel()
{
    // takeAt() hands the layout item over, so it is deleted here. Its widget is deleted later,
    // because choosing a result can lead back here while that row's click is still being handled.
    // The stretch at the end has no widget.
    while (QLayoutItem *item = m_searchRows->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    const bool shown = m_search && (m_search->searching() || !m_search->results().isEmpty() || m_search->message());
    // A hidden panel also has no rows left, since they were cleared above.
    m_searchPanel->setVisible(shown);
    if (!shown)
        return;
    if (m_search->searching()) {
        auto *busy = plainLabel(quorvane::tr("Buscando…"));
        busy->setObjectName(QStringLiteral("fleetSearchBusy"));
        m_searchRows->addWidget(busy);
    }
    // A message does not exclude results; both are listed when the search gives both.
    if (m_search->message()) {
        auto *message = plainLabel(*m_search->message());
        message->setObjectName(QStringLiteral("fleetSearchMessage"));
        message->setWordWrap(true);
        m_searchRows->addWidget(message);
    }
    for (const QJsonValue &result : m_search->results()) {
        auto *row = rowButton(new QPushButton(jsonText(result[QStringLiteral("address")])));
        row->setObjectName(QStringLiteral("fleetSearchResult"));
        // Each row keeps its own copy of the result, as the list may be replaced before the click.
        const QJsonObject item = result.toObject();
        connect(row, &QPushButton::clicked, this, [this, item]() {
            m_search->choose(item);
            m_searchField->clearFocus();
        });
        m_searchRows->addWidget(row);
    }
    // The credit belongs to the addresses, so it is left out when there are none.
    if (!m_search->results().isEmpty()) {
        auto *credit = plainLabel(m_search->credits());
        credit->setStyleSheet(QStringLiteral("color: #607D8B; font-size: 10pt;"));
        m_searchRows->addWidget(credit);
    }
    m_searchRows->addStretch();
}

void FleetMapPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutOverlays();
}

// The imagery credits above the dock, at the right; placed again whenever the sources shown change, with the camera
// (their place among the overlays is set by layoutOverlays).
void FleetMapPage::placeCredits()
{
    const int w = width();
    const int h = height();
    MapImageryAttribution *credits = m_layers->credits();
    const QSize chip = credits->sizeHint();
    // Takes the smallest of page width less 8, 430 and the wished width, but at least 1: on a page
    // of 400 px a chip of 500 px becomes 392 wide. The lower limit keeps the width positive on a
    // page not yet laid out.
    const int creditWidth = std::max(1, std::min({ w - 8, 430, chip.width() }));
    credits->setGeometry(w - 4 - creditWidth, h - 142 - chip.height(), creditWidth, chip.height());
    // The credits have just moved, so the area closed to plate labels must follow.
    updateLabelKeepOut();
}

// Plate labels keep off the credits and off the bars laid over the map, which would hide them (the map view fills
// the page, so they share one frame).
void FleetMapPage::updateLabelKeepOut()
{
    // The credits get a margin of 2 px on each side, so that a label does not touch them.
    QList<QRectF> boxes { QRectF(m_layers->credits()->geometry()).adjusted(-2, -2, 2, 2) };
    for (const QWidget *bar : { static_cast<QWidget *>(m_header), m_actionBar, m_dock }) {
        // A hidden bar covers nothing and must not push labels away.
        if (bar && bar->isVisible())
            boxes.append(QRectF(bar->geometry()));
    }
    m_trucks->setLabelKeepOut(boxes);
}

// Stacks the header, the action bar and the notes from the top, then the dock, the credits and the
// search panel from the bottom. Each position at the top depends on the height of what lies above
// it, so the order of the steps matters.
void FleetMapPage::layoutOverlays()
{
    const int w = width();
    const int h = height();
    m_map->setGeometry(0, 0, w, h);
    int top = 0;
    if (m_header) {
        const int hh = m_header->sizeHint().height();
        m_header->setGeometry(8, 8, w - 16, hh);
        top = 8 + hh;
    }
    // Starts at 104 or 8 px below the header, whichever is lower on the page: a header 80 high
    // gives 96 and so 104, one 120 high gives 136.
    const int barTop = std::max(104, top + 8);
    m_actionBar->setGeometry(16, barTop, w - 32, m_actionBar->sizeHint().height());
    const int below = barTop + m_actionBar->sizeHint().height() + 8;
    // The selected truck's card stays below the header and the action bar.
    m_trucks->setFollowerTop(below);
    // Follows the new top limit, which placeParkedCard() reads back from the truck layer.
    placeParkedCard();
    // The text wraps, so its height has to be asked for this exact width.
    m_errorCard->setGeometry(16, std::max(165, below), w - 32, m_errorCard->heightForWidth(w - 32));
    // Moves down while the error card is shown: with below at 160 and an error 40 high, the note
    // goes from 170 to 216.
    m_pendingNote->setGeometry(18, std::max(170, below) + (m_errorCard->isVisible() ? m_errorCard->height() + 6 : 0),
        std::min(w - 36, m_pendingNote->sizeHint().width()), m_pendingNote->sizeHint().height());
    const int dockHeight = m_dock->sizeHint().height();
    m_dock->setGeometry(14, h - 10 - dockHeight, w - 28, dockHeight);
    placeCredits();
    m_layers->credits()->raise();
    // Adds 40 px to the wished height and stops at 210, from where the rows scroll: 120 gives 160,
    // 200 gives 210. The panel's lower edge stays 153 px above the page's.
    const int panelHeight = std::min(210, m_searchPanel->sizeHint().height() + 40);
    m_searchPanel->setGeometry(18, h - 153 - panelHeight, w - 36, panelHeight);
    // Each raise() puts its widget on top of those before it, so the dock ends above everything
    // raised here and the credits lie below the bars.
    if (m_header)
        m_header->raise();
    m_actionBar->raise();
    m_errorCard->raise();
    m_pendingNote->raise();
    m_searchPanel->raise();
    m_dock->raise();
    updateLabelKeepOut();
}

} // namespace quorvane
