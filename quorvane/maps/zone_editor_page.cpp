/*
 * Two full-page map editors: one draws the closed outline of a zone, the other places a single
 * pin. In the zone editor, taps and drags pass through tap() and the drag handlers into add(),
 * which changes m_points; render() then rebuilds the widgets' state and the map layers from the
 * members, so each change of state has to be followed by it. Points are kept as LatLng, while
 * nearness is measured in screen pixels through the current camera. Saving hands the points to
 * onSave, or asks first and pops a ZoneEditorResult from the Navigator. The pin page pops a LatLng
 * and reports the address text separately through onAddressChanged.
 */
#include "quorvane/maps/zone_editor_page.h"

#include "platform/dialogs.h"
#include "platform/map_view/map_view.h"
#include "platform/map_view/marker_layer.h"
#include "platform/map_view/polygon_layer.h"
#include "platform/map_view/polyline_layer.h"
#include "platform/navigator.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/maps/map_page_parts.h"
#include "quorvane/maps/place_markers.h"
#include "quorvane/maps/zone_fleet_layer.h"
#include "quorvane/planning/address_field.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/page_bar.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/themed_icon.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace quorvane {

namespace {

// Blue marks the outline being edited and the other zones that can be selected; blueGrey marks the
// zones that cannot, and the chip icons.
const QColor blue(0x19, 0x76, 0xD2);
const QColor blueGrey(0x60, 0x7D, 0x8B);

// The colour is taken by value, so the shared constants above stay opaque.
QColor withAlpha(QColor colour, double opacity)
{
    colour.setAlphaF(float(opacity));
    return colour;
}

// Straight-line distance on the screen, in pixels: (0, 0) to (3, 4) gives 5. The callers compare
// it with closeDistance.
double distance(QPointF a, QPointF b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

// Marks the first point of the outline, the one to tap for closing it. The circle spans 2 to 20
// and its pen of width 2 reaches out to 1 and 21, so the edge is not clipped by the 22 pixel box.
QPixmap dotPixmap(qreal ratio)
{
    QPixmap pixmap(QSize(22, 22) * ratio);
    // With a ratio of 2 the pixmap holds 44 x 44 real pixels, but painting goes on in 22 x 22
    // coordinates. The ratio must be set before the painter is opened for that to hold.
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(blue);
    p.drawEllipse(QRectF(2, 2, 18, 18));
    return pixmap;
}

// Paints the icon centred across the box and resting on its bottom edge. For a 35 x 42 box and an
// icon of 35 the offset is x = 0, y = 7; for 42 x 45 and 38 it is x = 2, y = 7.
QPixmap iconPixmap(const QString &name, QColor colour, QSizeF box, double icon, qreal ratio)
{
    QPixmap pixmap((box * ratio).toSize());
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    themedIcon(name, colour).paint(&p, QRectF((box.width() - icon) / 2, box.height() - icon, icon, icon).toRect());
    return pixmap;
}

} // namespace

// ---- Zone editor ----------------------------------------------------------------------------------------------

ZoneEditorPage::ZoneEditorPage(ZoneEditorOptions options, QWidget *parent)
    : QWidget(parent), m_options(std::move(options))
{
    setObjectName(QStringLiteral("zoneEditorPage"));
    setAutoFillBackground(true);
    m_points = m_options.initialPoints;
    // Three or more initial points are taken as a finished outline, so an existing zone can be
    // saved at once; with fewer the drawing starts open.
    m_closed = m_points.size() > 2;
    m_exitMark = m_options.initialExitMark;

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const PageBar bar = makePageBar(this, QStringLiteral("zoneEditor"));
    m_title = bar.title;
    column->addWidget(bar.widget);
    if (m_options.header)
        column->addWidget(m_options.header);
    m_hint = plainLabel();
    m_hint->setWordWrap(true);
    m_hint->setStyleSheet(QStringLiteral("font-size: 13px; padding: 4px 12px;"));
    column->addWidget(m_hint);
    auto *chips = new QWidget;
    auto *chipRow = new QHBoxLayout(chips);
    chipRow->setContentsMargins(12, 8, 12, 4);
    chipRow->setSpacing(6);
    m_chipModes = { ZoneDrawingMode::Move, ZoneDrawingMode::Freehand, ZoneDrawingMode::Lines };
    if (m_options.allowExitMark)
        m_chipModes.append(ZoneDrawingMode::Exit);
    // The icons are looked up by int(mode), not by the chip's place in the row, so this list must
    // follow the numbering of ZoneDrawingMode. The labels in retranslate() depend on the same
    // order.
    const QStringList icons { QStringLiteral("pan_tool"), QStringLiteral("draw"), QStringLiteral("polyline"),
        QStringLiteral("logout") };
    for (ZoneDrawingMode mode : std::as_const(m_chipModes)) {
        auto *chip = chipButton(new QPushButton);
        // The chosen mode keeps the weight of its words, so that they fit the chip sized for them.
        chip->setStyleSheet(chip->styleSheet() + QStringLiteral("QPushButton:checked { font-weight: normal; }"));
        chip->setObjectName(QStringLiteral("zoneMode%1").arg(int(mode)));
        chip->setIcon(themedIcon(icons[int(mode)], blueGrey));
        chip->setIconSize(QSize(18, 18));
        chip->setCursor(Qt::PointingHandCursor);
        connect(chip, &QPushButton::clicked, this, [this, mode]() { setMode(mode); });
        chipRow->addWidget(chip);
        m_chips.append(chip);
    }
    chipRow->addStretch();
    column->addWidget(chips);

    MapOptions mapOptions;
    // Without an initial centre the map opens on the pin, at zoom 18 unless another zoom is given.
    mapOptions.initialCenter = m_options.initialCenter.value_or(m_options.pinPosition);
    mapOptions.initialZoom = m_options.initialZoom.value_or(18);
    mapOptions.maxZoom = 20;
    m_map = new MapView(mapOptions);
    m_map->setObjectName(QStringLiteral("zoneEditorMap"));
    column->addWidget(m_map, 1);
    // The callbacks below hold a QPointer, so they see null instead of a dangling page if they are
    // called after the page is gone.
    QPointer<ZoneEditorPage> self(this);
    m_base = new MapBaseLayers(
        m_map, [self]() { return self && pageActive(self); },
        [self]() {
            if (!self || self->m_fitted)
                return;
            // The flag is set even when nothing is fitted, so only the first call can move the
            // camera and later ones leave the user's view alone. An explicit initialCenter takes
            // precedence over fitting the zone, and fewer than 3 initial points are not fitted.
            self->m_fitted = true;
            if (!self->m_options.initialCenter && self->m_options.initialPoints.size() > 2) {
                CameraFit fit;
                fit.bounds = LatLngBounds::fromPoints(self->m_options.initialPoints);
                fit.padding = QMarginsF(35, 35, 35, 35);
                fit.maxZoom = 18;
                self->m_map->fitCamera(fit);
            }
        });
    QPushButton *satellite = m_base->makeSatelliteButton(bar.widget);
    bar.row->addWidget(satellite);
    // The button exists only when there is a delete handler; m_delete stays null otherwise, which
    // is why retranslate() tests it.
    if (m_options.onDelete) {
        m_delete = iconButton(new QPushButton, QStringLiteral("delete"), quorvane::tr("Eliminar"));
        m_delete->setObjectName(QStringLiteral("zoneEditorDelete"));
        m_delete->setIcon(themedIcon(QStringLiteral("delete"), QColor(0xC6, 0x28, 0x28)));
        connect(m_delete, &QPushButton::clicked, this, [this]() {
            if (m_options.onDelete)
                m_options.onDelete();
        });
        bar.row->addWidget(m_delete);
    }
    m_save = textButton(new QPushButton);
    m_save->setObjectName(QStringLiteral("zoneEditorSave"));
    connect(m_save, &QPushButton::clicked, this, [this]() { save(); });
    bar.row->addWidget(m_save);

    // These layers receive their content from render(), which first runs through retranslate() at
    // the end of this constructor.
    m_others = new PolygonLayer(m_map);
    m_map->addLayer(m_others);
    m_zone = new PolygonLayer(m_map);
    m_map->addLayer(m_zone);
    m_lines = new PolylineLayer(m_map);
    m_map->addLayer(m_lines);
    m_fleet = new ZoneFleetLayer(m_options.api, m_map, this);
    m_markers = new MarkerLayer(m_map);
    m_map->addLayer(m_markers);

    // A camera change needs a redraw because m_hover is kept in screen pixels: the same pixel is
    // another place on the map after panning or zooming, and the guide line has to follow.
    connect(m_map, &MapView::mapEvent, this, [this](const MapEvent &event) {
        if (m_options.onCameraChanged)
            m_options.onCameraChanged(event.camera);
        render();
    });
    // Map taps serve only to pick other zones in Move mode; the surface signals below carry the
    // drawing.
    connect(m_map, &MapView::tapped, this, [this](LatLng point, QPointF) { mapTapped(point); });
    connect(m_map, &MapView::surfaceTapped, this, [this](QPointF p) { tap(p); });
    connect(m_map, &MapView::surfaceDragStarted, this, &ZoneEditorPage::dragStarted);
    connect(m_map, &MapView::surfaceDragged, this, &ZoneEditorPage::dragged);
    connect(m_map, &MapView::surfaceDragEnded, this, [this](QPointF) { dragEnded(); });
    connect(m_map, &MapView::surfaceHovered, this, &ZoneEditorPage::hovered);

    auto *footer = new QWidget;
    auto *footerColumn = new QVBoxLayout(footer);
    footerColumn->setContentsMargins(12, 6, 12, 8);
    m_errorLabel = plainLabel();
    m_errorLabel->setObjectName(QStringLiteral("zoneEditorError"));
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setStyleSheet(QStringLiteral("color: #D32F2F;"));
    footerColumn->addWidget(m_errorLabel);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_undo = outlinedButton(new QPushButton);
    m_undo->setObjectName(QStringLiteral("zoneEditorUndo"));
    m_undo->setIcon(themedIcon(QStringLiteral("undo"), AppTheme::primary));
    connect(m_undo, &QPushButton::clicked, this, &ZoneEditorPage::undo);
    m_clear = outlinedButton(new QPushButton);
    m_clear->setObjectName(QStringLiteral("zoneEditorClear"));
    m_clear->setIcon(themedIcon(QStringLiteral("delete_sweep"), AppTheme::primary));
    connect(m_clear, &QPushButton::clicked, this, &ZoneEditorPage::clearPoints);
    m_close = new QPushButton;
    m_close->setObjectName(QStringLiteral("zoneEditorClose"));
    // The drawing's own main step: filled in the primary colour, grey while there is no outline to close.
    filledButton(m_close);
    m_close->setIcon(themedIcon(QStringLiteral("pentagon"), Qt::white));
    connect(m_close, &QPushButton::clicked, this, &ZoneEditorPage::closeOutline);
    buttons->addWidget(m_undo);
    buttons->addWidget(m_clear);
    buttons->addWidget(m_close);
    buttons->addStretch();
    footerColumn->addLayout(buttons);
    m_status = plainLabel();
    m_status->setObjectName(QStringLiteral("zoneEditorStatus"));
    m_status->setStyleSheet(QStringLiteral("color: #607D8B; font-size: 12px;"));
    footerColumn->addWidget(m_status);
    column->addWidget(footer);

    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, &ZoneEditorPage::retranslate);
    // This also calls render(), so every widget and layer used by either must have been created by
    // now.
    retranslate();
}

void ZoneEditorPage::retranslate()
{
    m_title->setText(quorvane::tr("Automatizar zona"));
    const QStringList labels { quorvane::tr("Mover mapa"), quorvane::tr("Dibujar"), quorvane::tr("Líneas"),
        quorvane::tr("Marcar salida") };
    // The labels are picked by mode and not by chip index, as the Exit chip may be absent.
    for (int i = 0; i < m_chips.size(); ++i)
        m_chips[i]->setText(labels[int(m_chipModes[i])]);
    if (m_delete)
        m_delete->setToolTip(plainToolTip(quorvane::tr("Eliminar")));
    m_save->setText(quorvane::tr("Guardar"));
    m_undo->setText(quorvane::tr("Deshacer"));
    m_clear->setText(quorvane::tr("Borrar"));
    m_close->setText(quorvane::tr("Cerrar contorno"));
    render();
}

QPointF ZoneEditorPage::screenOf(LatLng point) const
{
    return m_map->camera().latLngToScreen(point);
}

// Changes how input is read but keeps the points and the closed state, so an outline can be
// continued in another mode. The exit mark follows the drawing mode: starting from false, Exit
// makes it true, Move leaves it true so that the map can be panned before saving, and Lines or
// Freehand put it back to the initial value.
void ZoneEditorPage::setMode(ZoneDrawingMode mode)
{
    m_mode = mode;
    if (mode == ZoneDrawingMode::Exit)
        m_exitMark = true;
    else if (mode != ZoneDrawingMode::Move)
        m_exitMark = m_options.initialExitMark;
    // The pointer position belongs to the previous mode; without the reset a stale guide line
    // would stay on the map.
    m_hover.reset();
    m_map->setDrawingSurface(mode != ZoneDrawingMode::Move);
    render();
}

// The common way in for new points, from taps as well as drags. A closed outline takes no more
// points until undo() or clearPoints() opens it.
void ZoneEditorPage::add(QPointF p)
{
    if (m_closed)
        return;
    // Skips a point too near the last one, which keeps a freehand drag from adding one for every
    // small pointer movement. As the limit is in pixels, zooming in allows corners that are closer
    // together on the ground.
    if (!m_points.isEmpty() && distance(screenOf(m_points.last()), p) < closeDistance)
        return;
    const LatLng point = m_map->camera().screenToLatLng(p);
    // Runs before the count is checked, so any points it drops make room for the new one.
    if (m_mode == ZoneDrawingMode::Freehand)
        m_points = thinFreehandOutline(m_points);
    // At the limit the new point is refused and the drawn ones stay. With zoneMaxPoints - 1 points
    // one more is still accepted.
    if (m_points.size() >= zoneMaxPoints) {
        m_error = quorvane::tr("Cierra el contorno para guardar la zona.");
    } else {
        m_points.append(point);
        m_error.clear();
    }
    render();
}

void ZoneEditorPage::tap(QPointF p)
{
    if (m_closed)
        return;
    // Tested before add(), since a tap on the first point means closing once there are 3 points.
    // The tapped position is not stored: the polygon's last edge runs from the last point back to
    // the first.
    if (m_points.size() >= 3 && distance(screenOf(m_points.first()), p) < closeDistance) {
        m_closed = true;
        m_hover.reset();
        render();
        return;
    }
    add(p);
}

// A freehand stroke begins with a point where it is pressed. In the line modes a drag starts from
// the last point already there, so the pressed position is added only when the outline is empty.
void ZoneEditorPage::dragStarted(QPointF p)
{
    if (m_mode == ZoneDrawingMode::Freehand || m_points.isEmpty())
        add(p);
}

// Freehand adds points along the way; the line modes only move the guide, and the corner is placed
// on release by dragEnded().
void ZoneEditorPage::dragged(QPointF p)
{
    if (m_mode == ZoneDrawingMode::Freehand) {
        add(p);
    } else if (m_mode == ZoneDrawingMode::Lines || m_mode == ZoneDrawingMode::Exit) {
        m_hover = p;
        render();
    }
}

void ZoneEditorPage::dragEnded()
{
    // Releasing a straight line acts like a tap at its end: near the first point it closes the
    // outline, near the last point it adds nothing, elsewhere it sets a corner. The guide is then
    // removed until the pointer moves again.
    if ((m_mode == ZoneDrawingMode::Lines || m_mode == ZoneDrawingMode::Exit) && m_hover) {
        const QPointF end = *m_hover;
        tap(end);
        m_hover.reset();
        render();
        return;
    }
    // A freehand stroke closes itself when its last stored point is near the first on the screen.
    // At least 3 points are required, or a short stroke would close on itself without enclosing an
    // area.
    if (m_points.size() >= 3 && distance(screenOf(m_points.first()), screenOf(m_points.last())) < closeDistance) {
        m_closed = true;
        render();
    }
}

// Moves the guide line while no button is held; a closed outline has no next edge to preview.
void ZoneEditorPage::hovered(QPointF p)
{
    if ((m_mode == ZoneDrawingMode::Lines || m_mode == ZoneDrawingMode::Exit) && !m_closed) {
        m_hover = p;
        render();
    }
}

void ZoneEditorPage::mapTapped(LatLng point)
{
    if (m_mode != ZoneDrawingMode::Move || !m_options.onZoneTap)
        return;
    // Goes from the end of the list, so where zones overlap the later entry wins: if entries 0 and
    // 2 both contain the point, 2 is reported. Entries that are not selectable are passed over and
    // do not block one beneath them.
    for (qsizetype i = m_options.otherZones.size() - 1; i >= 0; --i) {
        const ZoneEntry &entry = m_options.otherZones[i];
        if (entry.selectable && zoneContains(point, entry.points)) {
            m_options.onZoneTap(entry);
            return;
        }
    }
}

// Removes the last point and reopens the outline in one step: a closed zone of 4 points becomes an
// open line of 3.
void ZoneEditorPage::undo()
{
    if (!m_points.isEmpty())
        m_points.removeLast();
    m_closed = false;
    m_hover.reset();
    m_error.clear();
    render();
}

void ZoneEditorPage::clearPoints()
{
    m_points.clear();
    m_closed = false;
    m_hover.reset();
    m_error.clear();
    render();
}

// Does the same as tapping the first point, for an outline whose ends need not be near each other.
void ZoneEditorPage::closeOutline()
{
    if (m_points.size() < 3 || m_closed)
        return;
    m_closed = true;
    m_hover.reset();
    render();
}

// Sets the state directly, without the point limit or the minimum for closing.
void ZoneEditorPage::setPointsForTesting(const ZonePoints &points, bool closed)
{
    m_points = points;
    m_closed = closed;
    render();
}

// Checks the outline, then the pin, and stops at the first failure with a message in the footer.
// What follows depends on onSave: with it the caller stores the zone and decides about the page,
// without it the user confirms and the page returns the result.
QCoro::Task<> ZoneEditorPage::save()
{
    // The Save button and the Enter key already require m_closed. The count is tested as well
    // because the closed flag alone does not prove that there are 3 points.
    if (!m_closed || m_points.size() < 3) {
        m_error = quorvane::tr("Une los extremos para cerrar el contorno.");
        render();
        co_return;
    }
    if (m_options.requirePin && !zoneContains(m_options.pinPosition, m_points)) {
        m_error = quorvane::tr("La zona debe incluir el pin de la empresa.");
        render();
        co_return;
    }
    // This path shows no question and does not pop the page.
    if (m_options.onSave) {
        QCoro::Task<> saving = m_options.onSave(m_points, m_exitMark);
        co_await std::move(saving);
        co_return;
    }
    // The page may be destroyed while the question is open, so it is tested through self before
    // any member is touched again.
    QPointer<ZoneEditorPage> self(this);
    DialogSpec spec;
    spec.title = quorvane::tr("¿Marcar esta zona?");
    spec.text = quorvane::tr("Se registrarán automáticamente las llegadas y salidas GPS de esta zona durante la "
                             "jornada. La ubicación se guardará al pulsar Guardar en el formulario.");
    spec.buttons = { DialogButton { quorvane::tr("Revisar"), false, false },
        DialogButton { quorvane::tr("Sí, marcar zona"), true, true } };
    QCoro::Task<QVariant> asking = showDialog(this, std::move(spec));
    const QVariant answer = co_await std::move(asking);
    // Anything other than true, including an empty answer, leaves the page open with its outline
    // unchanged.
    if (!self || answer != QVariant(true))
        co_return;
    if (Navigator *navigator = Navigator::of(this))
        navigator->pop(QVariant::fromValue(ZoneEditorResult { m_points, m_exitMark }));
}

// Derives everything shown from the current state and replaces the whole content of each layer, so
// it can be called at any time after construction. It changes no drawing state itself.
void ZoneEditorPage::render()
{
    const bool lines = m_mode == ZoneDrawingMode::Lines || m_mode == ZoneDrawingMode::Exit;
    m_hint->setText(lines
            ? quorvane::tr("Toca cada esquina o arrastra una línea recta. Toca el primer punto para cerrar.")
            : quorvane::tr("Rodea el edificio o recinto. Une los extremos: la zona cerrada se rellena de azul."));
    // setChecked() does not emit clicked, so this does not lead back into setMode().
    for (int i = 0; i < m_chips.size(); ++i)
        m_chips[i]->setChecked(m_chipModes[i] == m_mode);
    m_save->setEnabled(m_closed);
    m_undo->setEnabled(!m_points.isEmpty());
    m_close->setEnabled(m_points.size() >= 3 && !m_closed);
    m_errorLabel->setVisible(!m_error.isEmpty());
    m_errorLabel->setText(m_error);
    m_status->setText(m_closed ? quorvane::tr("Zona cerrada · lista para guardar")
                               : quorvane::tr("{0} puntos · contorno abierto", int(m_points.size())));

    QList<MapPolygon> others;
    for (const ZoneEntry &entry : std::as_const(m_options.otherZones)) {
        MapPolygon polygon;
        polygon.points = entry.points;
        polygon.borderWidth = 2;
        polygon.borderColor = entry.selectable ? blue : blueGrey;
        // Exit zones have a border only, with no fill; the edited outline below is treated the
        // same way when m_exitMark is set.
        if (entry.role != QLatin1String("exit"))
            polygon.fillColor = entry.selectable ? withAlpha(blue, 0.16) : withAlpha(blueGrey, 0.08);
        others.append(polygon);
    }
    m_others->setPolygons(others);
    QList<MapPolygon> zone;
    // The outline is drawn either as a polygon when closed or as a line when open, never both. A
    // single open point has no line yet and shows only as the first-point dot.
    if (m_closed) {
        MapPolygon polygon;
        polygon.points = m_points;
        polygon.borderWidth = 3;
        polygon.borderColor = blue;
        if (!m_exitMark)
            polygon.fillColor = withAlpha(blue, 0.25);
        zone.append(polygon);
    }
    m_zone->setPolygons(zone);
    QList<MapPolyline> polylines;
    if (!m_closed && m_points.size() >= 2) {
        MapPolyline line;
        line.points = m_points;
        line.strokeWidth = 3;
        line.color = blue;
        polylines.append(line);
    }
    // The guide runs from the last point to the pointer. It is converted with the current camera
    // at each redraw and vanishes once m_hover is reset.
    if (!m_closed && m_hover && !m_points.isEmpty()) {
        MapPolyline guide;
        guide.points = { m_points.last(), m_map->camera().screenToLatLng(*m_hover) };
        guide.strokeWidth = 2;
        guide.color = withAlpha(blue, 0.6);
        polylines.append(guide);
    }
    m_lines->setPolylines(polylines);
    QList<MapMarker> markers;
    const qreal ratio = devicePixelRatioF();
    // The pin is shown only when the zone has to contain it, the condition that save() checks.
    if (m_options.requirePin) {
        MapMarker pin;
        pin.point = m_options.pinPosition;
        pin.size = QSizeF(35, 42);
        pin.alignment = Qt::AlignTop | Qt::AlignHCenter;
        pin.pixmap = iconPixmap(QStringLiteral("location_on"), QColor(0xD3, 0x2F, 0x2F), pin.size, 35, ratio);
        markers.append(pin);
    }
    if (!m_points.isEmpty()) {
        MapMarker first;
        first.point = m_points.first();
        first.size = QSizeF(22, 22);
        first.pixmap = dotPixmap(ratio);
        markers.append(first);
    }
    m_markers->setMarkers(markers);
}

void ZoneEditorPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The credits are positioned by m_base, so they are placed again at each new size.
    m_base->placeCredits();
}

void ZoneEditorPage::keyPressEvent(QKeyEvent *event)
{
    // Enter is consumed even while the outline is open, so it does not travel on to a parent
    // widget; it saves only a closed one.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (m_closed)
            save();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- Pin position ---------------------------------------------------------------------------------------------

PinPositionPage::PinPositionPage(Options options, QWidget *parent) : QWidget(parent), m_options(std::move(options))
{
    setObjectName(QStringLiteral("pinPositionPage"));
    setAutoFillBackground(true);
    m_position = m_options.initialPosition;
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const PageBar bar = makePageBar(this, QStringLiteral("pinPosition"));
    m_title = bar.title;
    column->addWidget(bar.widget);
    m_address = new AddressField(m_options.api);
    m_address->setObjectName(QStringLiteral("pinPositionAddress"));
    connect(m_address, &AddressField::selected, this, &PinPositionPage::chooseAddress);
    auto *addressBox = new QWidget;
    auto *addressLayout = new QVBoxLayout(addressBox);
    addressLayout->setContentsMargins(12, 6, 12, 0);
    addressLayout->addWidget(m_address);
    column->addWidget(addressBox);
    m_hint = plainLabel();
    m_hint->setWordWrap(true);
    m_hint->setStyleSheet(QStringLiteral("padding: 4px 12px; color: #33475B;"));
    column->addWidget(m_hint);
    MapOptions mapOptions;
    mapOptions.initialCenter = m_position;
    mapOptions.initialZoom = 18;
    mapOptions.maxZoom = 20;
    m_map = new MapView(mapOptions);
    m_map->setObjectName(QStringLiteral("pinPositionMap"));
    column->addWidget(m_map, 1);
    QPointer<PinPositionPage> self(this);
    // No second callback is given, as there is no outline to fit and the map already opens on the
    // pin.
    m_base = new MapBaseLayers(m_map, [self]() { return self && pageActive(self); }, {});
    bar.row->addWidget(m_base->makeSatelliteButton(bar.widget));
    m_done = textButton(new QPushButton);
    m_done->setObjectName(QStringLiteral("pinPositionDone"));
    // Returns the position at the time of the click, which is the initial one if nothing was
    // chosen.
    connect(m_done, &QPushButton::clicked, this, [this]() { finish(m_position); });
    bar.row->addWidget(m_done);
    m_marker = new MarkerLayer(m_map);
    m_map->addLayer(m_marker);
    connect(m_map, &MapView::tapped, this, [this](LatLng point, QPointF) { choose(point); });
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, &PinPositionPage::retranslate);
    retranslate();
}

// Sets the wording for the two independent options: parkingMode changes the title, returnOnTap the
// button and the hint.
void PinPositionPage::retranslate()
{
    m_title->setText(
        m_options.parkingMode ? quorvane::tr("Añadir parking en el mapa") : quorvane::tr("Posición del pin"));
    m_done->setText(m_options.returnOnTap ? quorvane::tr("Continuar") : quorvane::tr("Guardar"));
    m_hint->setText(m_options.returnOnTap
            ? quorvane::tr("Busca una calle y toca el mapa: se abrirán los detalles del punto.")
            : quorvane::tr("Toca el mapa para colocar el pin en la entrada de camiones."));
    render();
}

void PinPositionPage::render()
{
    MapMarker marker;
    marker.point = m_position;
    // The parking pin's tip (or the location pin's) on the point.
    marker.size = m_options.parkingMode ? parkingMapPinBox(parkingMapPinSize) : QSizeF(42, 45);
    // The box is aligned above the point and iconPixmap() rests the icon on the box's bottom edge,
    // so size, alignment and pixmap have to be changed together.
    marker.alignment = Qt::AlignTop | Qt::AlignHCenter;
    const qreal ratio = devicePixelRatioF();
    marker.pixmap = m_options.parkingMode
        ? parkingMapPin(parkingMapPinSize, std::nullopt, ratio)
        : iconPixmap(QStringLiteral("location_on"), QColor(0x21, 0x64, 0xDE), marker.size, 38, ratio);
    m_marker->setMarkers({ marker });
}

void PinPositionPage::choose(LatLng point)
{
    // Keeps the address only while the tap is within addressRadiusMetres of the address chosen
    // here; otherwise an empty text is reported. The distance is taken from the address and not
    // from the previous pin, so several small moves cannot drift away with the old address.
    if (!m_addressPoint || geodesicMetres(*m_addressPoint, point) > addressRadiusMetres) {
        if (m_options.onAddressChanged)
            m_options.onAddressChanged(QString());
    }
    m_position = point;
    render();
    // Comes last, so that the address change has been reported before the page is popped.
    if (m_options.returnOnTap)
        finish(point);
}

void PinPositionPage::chooseAddress(const QJsonObject &suggestion)
{
    const QJsonValue lat = suggestion.value(QStringLiteral("lat"));
    const QJsonValue lng = suggestion.value(QStringLiteral("lng"));
    // Both coordinates must be JSON numbers. If one is missing or is a string, the suggestion is
    // ignored, and pin, address and map stay as they are.
    if (!lat.isDouble() || !lng.isDouble())
        return;
    const LatLng p { lat.toDouble(), lng.toDouble() };
    m_position = p;
    // Remembered apart from m_position, as the reference from which choose() measures later taps.
    m_addressPoint = p;
    if (m_options.onAddressChanged)
        m_options.onAddressChanged(suggestion.value(QStringLiteral("address")).toString());
    // Only moves the map: even with returnOnTap the page stays open, so the user can still tap the
    // exact spot or press the button.
    m_map->moveTo(p, 18);
    render();
}

// Hands the point to whoever opened the page. Without a Navigator around it, nothing happens.
void PinPositionPage::finish(LatLng point)
{
    if (Navigator *navigator = Navigator::of(this))
        navigator->pop(QVariant::fromValue(point));
}

void PinPositionPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_base->placeCredits();
}

} // namespace quorvane
