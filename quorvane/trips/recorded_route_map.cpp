/*
 * Builds a map widget from the recorded points of a trip, or a plain notice when they give no
 * samples. The constructor parses the inputs, then build() creates the map, its layers and
 * overlays, and hands over to drawContent(), applySatellite(), translate() and placeCamera().
 * Later changes come back through the same methods: new road points redraw the content, while the
 * shared satellite switch and the language reach the widget as signals. The m_map pointer tells
 * the two states apart, and m_mosaic tells whether imagery is on. The overlays are siblings of the
 * map view, so they are placed, raised and drawn into snapshots separately.
 */
#include "quorvane/trips/recorded_route_map.h"

#include "platform/map_view/map_view.h"
#include "platform/map_view/marker_layer.h"
#include "platform/map_view/polyline_layer.h"
#include "platform/map_view/tile_layer.h"
#include "quorvane/fleet/aerial_imagery.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/maps/pale_map_layer.h"
#include "quorvane/trips/route_markers.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/themed_icon.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvane {

// The click handler only flips the shared switch. The button's look follows from the changed
// signal, so several such buttons stay in step whichever was clicked. The button is the context
// object of all three connections, which ends them when it is destroyed.
QPushButton *satelliteViewButton(QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(QStringLiteral("routeSatelliteToggle"));
    button->setFixedSize(40, 40);
    button->setIconSize(QSize(22, 22));
    mapButton(button);
    const auto apply = [button]() {
        // Icon and text name the view a click leads to, not the current one: with satellite on,
        // the tooltip reads "Mapa normal".
        const bool on = SatelliteView::instance().enabled();
        button->setIcon(themedIcon(on ? QStringLiteral("public") : QStringLiteral("view_column"),
            on ? QColor(0x29, 0x9D, 0xFF) : QColor(0x37, 0x47, 0x4F)));
        button->setToolTip(plainToolTip(on ? quorvane::tr("Mapa normal") : quorvane::tr("Vista satélite")));
        button->setAccessibleName(button->toolTip());
    };
    QObject::connect(button, &QPushButton::clicked, button,
        []() { SatelliteView::instance().setEnabled(!SatelliteView::instance().enabled()); });
    QObject::connect(&SatelliteView::instance(), &SatelliteView::changed, button, apply);
    QObject::connect(&UiLanguage::instance(), &UiLanguage::languageChanged, button, apply);
    apply();
    return button;
}

// Hands out a mutable reference to one static function, empty until somebody assigns it. build()
// reads it once per map, so an assignment affects maps built afterwards and leaves existing ones
// alone.
RecordedRouteMap::BaseLayerFactory &RecordedRouteMap::baseLayerFactory()
{
    static BaseLayerFactory factory;
    return factory;
}

RecordedRouteMap::RecordedRouteMap(RecordedRouteMapInputs inputs, QWidget *parent)
    : QWidget(parent), m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("recordedRouteMap"));
    m_samples = routeSamples(m_inputs.points);
    m_lines = matchedRoadSegments(m_inputs.roadPoints);
    // Without samples there is no position to centre on, so build() is skipped and the map, layer
    // and credits pointers stay null for the widget's whole life. The other methods check m_map or
    // m_empty before touching them.
    if (m_samples.isEmpty()) {
        auto *column = new QVBoxLayout(this);
        m_empty = plainLabel();
        m_empty->setObjectName(QStringLiteral("routeMapEmpty"));
        m_empty->setAlignment(Qt::AlignCenter);
        m_empty->setWordWrap(true);
        column->addWidget(m_empty);
        connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, &RecordedRouteMap::translate);
        translate();
        return;
    }
    build();
}

RecordedRouteMap::~RecordedRouteMap() = default;

// Needs at least one sample, because the starting centre and the markers read m_samples.first().
// The constructor guarantees that.
void RecordedRouteMap::build()
{
    MapOptions options;
    options.initialCenter = m_samples.first().position;
    options.initialZoom = 17;
    // A given camera marks the placing as done, which turns placeCamera() into a no-op. Otherwise
    // centre and zoom 17 hold just until the samples are fitted.
    if (m_inputs.initialCamera) {
        options.initialCenter = m_inputs.initialCamera->first;
        options.initialZoom = m_inputs.initialCamera->second;
        m_cameraPlaced = true;
    }
    options.backgroundColor = QColor::fromRgba(0xFFF5F6F7);
    options.interactions = m_inputs.staticView ? MapInteractions(MapInteraction::None) : MapInteraction::All;
    m_map = new MapView(options, this);
    m_map->setObjectName(QStringLiteral("recordedRouteMapView"));

    // The layer keeps these callbacks and may call them late, so they go through a QPointer, which
    // turns null when this widget is destroyed, instead of a bare this.
    QPointer<RecordedRouteMap> self(this);
    auto onReady = [self]() {
        if (self && self->m_inputs.onMapReady)
            self->m_inputs.onMapReady();
    };
    auto onError = [self](const QString &text) {
        if (self && self->m_inputs.onMapError)
            self->m_inputs.onMapError(text);
    };
    MapLayer *base = nullptr;
    if (baseLayerFactory()) {
        base = baseLayerFactory()(onReady, onError);
    } else {
        PaleMapLayer::Options pale;
        pale.onReady = onReady;
        pale.onError = onError;
        base = new PaleMapLayer(std::move(pale));
    }
    // The order of adding matters: base first, then roads, then markers. applySatellite() counts
    // on it when it inserts the imagery at index 1, above the base and below the roads.
    m_map->addLayer(base);
    m_roads = new PolylineLayer;
    m_roads->setObjectName(QStringLiteral("routeRoadLines"));
    m_map->addLayer(m_roads);
    m_markers = new MarkerLayer;
    m_markers->setObjectName(QStringLiteral("routeMarkers"));
    m_map->addLayer(m_markers);

    m_credits = plainLabel(this);
    m_credits->setObjectName(QStringLiteral("routeMapCredits"));
    // Mouse events over the credits go to the map beneath, so a drag can start there too.
    m_credits->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (!m_inputs.staticView && m_inputs.satelliteToggle)
        m_satellite = satelliteViewButton(this);
    connect(&SatelliteView::instance(), &SatelliteView::changed, this, &RecordedRouteMap::applySatellite);
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, &RecordedRouteMap::translate);
    connect(m_map, &MapView::ready, this, &RecordedRouteMap::placeCamera);

    // The satellite signal reports later changes only, so a switch that is already on has to be
    // applied here by hand. In the same way placeCamera() is called directly for a map that is
    // ready by now; if it is not, the ready signal calls it again.
    drawContent();
    applySatellite();
    translate();
    placeCamera();
}

// Fits the samples once. The flag keeps a repeated ready signal from pulling the camera away from
// where the user has moved it.
void RecordedRouteMap::placeCamera()
{
    if (!m_map || m_cameraPlaced || !m_map->isReady())
        return;
    m_cameraPlaced = true;
    QList<LatLng> positions;
    for (const RouteSample &sample : m_samples)
        positions.append(sample.position);
    // The zoom cap matters for short routes: a single sample gives bounds of no extent, and the
    // fit then stops at 18.
    CameraFit fit;
    fit.bounds = LatLngBounds::fromPoints(positions);
    fit.padding = QMarginsF(60, 60, 60, 38);
    fit.maxZoom = 18;
    m_map->fitCamera(fit);
}

// The stored inputs are updated as well, so inputs() returns the points now drawn. Lines are
// recomputed even without a map; drawing needs the layers and is skipped then.
void RecordedRouteMap::setRoadPoints(const QJsonArray &roadPoints)
{
    m_inputs.roadPoints = roadPoints;
    m_lines = matchedRoadSegments(roadPoints);
    if (m_map)
        drawContent();
}

// Replaces all lines and all markers, also when only the road points changed, so an interactive
// map gets a new truck widget on each call. It needs the layers from build() and a non-empty
// m_samples.
void RecordedRouteMap::drawContent()
{
    QList<MapPolyline> polylines;
    polylines.reserve(m_lines.size());
    for (const RoadLine &line : m_lines) {
        MapPolyline polyline;
        polyline.points = line.points;
        polyline.color = line.color;
        polyline.strokeWidth = line.width;
        polyline.borderWidth = line.borderWidth;
        polyline.borderColor = line.borderColor;
        polylines.append(std::move(polyline));
    }
    m_roads->setPolylines(polylines);

    // At least one device pixel per logical pixel, so the pictures are not rendered below their
    // nominal size.
    const qreal ratio = std::max<qreal>(1.0, devicePixelRatioF());
    QList<MapMarker> markers;
    if (m_inputs.parkingPoint) {
        MapMarker pin;
        pin.point = *m_inputs.parkingPoint;
        pin.size = routeParkingBox;
        pin.alignment = Qt::AlignTop | Qt::AlignHCenter;
        pin.pixmap = routeParkingPixmap(ratio);
        pin.key = QStringLiteral("parking");
        markers.append(pin);
    }
    for (const RouteStopMark &stop : routeStopMarks(m_inputs.blackStops)) {
        MapMarker marker;
        marker.point = stop.position;
        marker.size = RouteStopMarker::box;
        marker.pixmap = RouteStopMarker::pixmap(stop.minutes, ratio);
        marker.key = QStringLiteral("stop");
        markers.append(marker);
    }
    MapMarker start;
    start.point = m_samples.first().position;
    start.size = routeStartBox;
    start.alignment = Qt::AlignTop | Qt::AlignHCenter;
    start.pixmap = routeStartPixmap(ratio);
    start.key = QStringLiteral("start");
    markers.append(start);
    // The truck stands on the last sample. With a single sample first() and last() are the same,
    // and start and truck share one point.
    MapMarker truck;
    truck.point = m_samples.last().position;
    truck.size = TruckRouteMarker::box;
    truck.key = QStringLiteral("truck");
    // A static map gets a flat picture with the plate alone. An interactive one gets a live
    // widget, whose tooltip also carries driver and trailer; its parent is the map, so it goes
    // with the map at the latest.
    if (m_inputs.staticView) {
        truck.pixmap = TruckRouteMarker::pixmap(m_inputs.plate, ratio);
    } else {
        truck.widget = new TruckRouteMarker(m_inputs.driverName, m_inputs.plate, m_inputs.trailerPlate, m_map);
        truck.widget->setObjectName(QStringLiteral("truckRouteMarker"));
    }
    markers.append(truck);
    // The old widgets must be collected before setMarkers() replaces the list that names them.
    // deleteLater() leaves them alive until the event loop runs again, so the layer can still let
    // go of them.
    for (const MapMarker &old : m_markers->markers())
        if (old.widget)
            old.widget->deleteLater();
    m_markers->setMarkers(markers);
}

// Acts only when the wanted state differs from m_mosaic. A static view with the switch on wants no
// imagery and has none, so neither branch runs.
void RecordedRouteMap::applySatellite()
{
    const bool on = SatelliteView::instance().enabled();
    const bool imagery = on && !m_inputs.staticView;
    if (imagery && !m_mosaic) {
        // Created at the first need and then kept, so switching imagery off and on again reuses
        // the same network access.
        if (!m_imageryNetwork)
            m_imageryNetwork = new ImageryNetworkAccess(this);
        m_mosaic = new TileLayer(mosaicTileOptions(), m_map);
        m_mosaic->setNetworkAccessManager(m_imageryNetwork);
        m_map->insertLayer(1, m_mosaic);
    } else if (!imagery && m_mosaic) {
        // The layer leaves the map before it is scheduled for deletion, and the pointer is cleared
        // because translate() and imageryShown() read it as the imagery state.
        m_map->removeLayer(m_mosaic);
        m_mosaic->deleteLater();
        m_mosaic = nullptr;
    }
    translate();
}

// Besides the language, this settles the look of the credits, which depends on m_mosaic;
// applySatellite() therefore calls it after changing the layer. The notice state returns early, as
// it has no credits label.
void RecordedRouteMap::translate()
{
    if (m_empty) {
        m_empty->setText(quorvane::tr("No hay puntos GPS registrados."));
        return;
    }
    const bool imagery = m_mosaic != nullptr;
    m_credits->setText(UiStrings::owned(imagery ? mosaicCredit() : vectorMapCredit()));
    if (m_inputs.staticView) {
        m_credits->setStyleSheet(QStringLiteral("color: #384657; background: transparent; font-size: 7pt;"));
        m_credits->setToolTip(QString());
    } else {
        m_credits->setStyleSheet(imagery ? QStringLiteral("color: white; background: rgba(0,0,0,0.35); font-size: 8pt; "
                                                          "padding: 2px 6px; border-radius: 9px;")
                                         : QStringLiteral("color: #384657; background: rgba(255,255,255,0.8); "
                                                          "font-size: 8pt; padding: 2px 6px; border-radius: 9px;"));
        m_credits->setToolTip(plainToolTip(quorvane::tr("Fuentes del mapa")));
    }
    // New text or padding changes the label's size hint, so the overlays have to be placed again.
    layoutOverlays();
}

void RecordedRouteMap::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutOverlays();
}

void RecordedRouteMap::layoutOverlays()
{
    if (!m_map)
        return;
    m_map->setGeometry(rect());
    const QSize credit = m_credits->sizeHint();
    // Long credits are cut to leave 4 pixels on both sides. In a width of 300, a hint of 200 puts
    // the label at x = 96, and a hint of 400 gives width 292 at x = 4. The inner max keeps the
    // width at 1 or more in a tiny widget.
    const int creditWidth = std::min(credit.width(), std::max(1, width() - 8));
    m_credits->setGeometry(width() - 4 - creditWidth, height() - 4 - credit.height(), creditWidth, credit.height());
    m_credits->raise();
    if (m_satellite) {
        m_satellite->move(width() - 6 - m_satellite->width(), 6);
        m_satellite->raise();
    }
}

// Either pointer may be null: the notice state has no overlays, and a static map has no satellite
// button.
QList<QWidget *> RecordedRouteMap::overlays() const
{
    QList<QWidget *> list;
    if (m_credits && m_credits->isVisible())
        list.append(m_credits);
    if (m_satellite && m_satellite->isVisible())
        list.append(m_satellite);
    return list;
}

// Draws the map first and the overlays on top. The map fills this widget from its origin, so an
// overlay's pos() is also its place in the picture.
QImage RecordedRouteMap::snapshot(qreal ratio) const
{
    if (!m_map)
        return {};
    QImage image = m_map->snapshot(nullptr, m_map->size(), ratio);
    // A null image cannot be painted on, so it is returned before a painter is opened.
    if (image.isNull())
        return image;
    QPainter painter(&image);
    // DrawChildren without DrawWindowBackground leaves out the default window background, so the
    // map stays visible around the rounded corners of the credits.
    for (QWidget *overlay : overlays())
        overlay->render(&painter, overlay->pos(), QRegion(), QWidget::DrawChildren);
    return image;
}

} // namespace quorvane
