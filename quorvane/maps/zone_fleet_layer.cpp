/*
 * Keeps a layer of truck markers on a map, fed from polled fleet rows. load() replaces the stored
 * rows, turns those with a usable position into samples and hands them to the layer, along with
 * the areas plate labels must avoid. Each sample carries a tap handler that opens details() for
 * its own row.
 */
#include "quorvane/maps/zone_fleet_layer.h"

#include "platform/dialogs.h"
#include "platform/map_view/map_view.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/fleet/fleet_display_controls.h"
#include "quorvane/fleet/live_truck_marker.h"
#include "quorvane/fleet/smooth_truck_layer.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/maps/map_page_parts.h"

#include <QTimer>
#include <QTimeZone>

namespace quorvane {

ZoneFleetLayer::ZoneFleetLayer(QuorvaneApi *api, MapView *map, QWidget *page)
    : QObject(map), m_api(api), m_map(map), m_page(page)
{
    m_layer = new SmoothTruckLayer(map);
    m_layer->setObjectName(QStringLiteral("zoneFleetTrucks"));
    m_layer->setShowRoads(false);
    map->addLayer(m_layer);
    m_timer = new QTimer(this);
    m_timer->setInterval(periodMs);
    connect(m_timer, &QTimer::timeout, this, &ZoneFleetLayer::tick);
    m_timer->start();
    // The first read bypasses tick(), so it isn't held back when the page isn't active yet.
    load();
}

void ZoneFleetLayer::tick()
{
    if (m_page && pageActive(m_page))
        load();
}

QCoro::Task<> ZoneFleetLayer::load()
{
    if (m_loading || !m_api)
        co_return;
    m_loading = true;
    QPointer<ZoneFleetLayer> self(this);
    try {
        QCoro::Task<QJsonArray> read = m_api->getList(QStringLiteral("/fleet/vehicles"));
        const QJsonArray answer = co_await std::move(read);
        if (!self)
            co_return;
        QJsonArray rows;
        for (const QJsonValue &value : answer) {
            if (value.isObject())
                rows.append(value);
        }
        m_rows = rows;
        QList<TruckMarkerSample> samples;
        // A row without a usable fix gets no marker but stays in rows().
        for (const QJsonValue &row : std::as_const(m_rows)) {
            if (std::optional<TruckMarkerSample> s = sample(row.toObject()))
                samples.append(*s);
        }
        m_layer->setSamples(samples);
        // Plate labels keep off the map credits.
        QList<QRectF> keepOut;
        // Measured anew after each read, with hidden credits left out; a 100 by 20 box grows to
        // 104 by 24.
        for (const MapImageryAttribution *credits : m_map->findChildren<MapImageryAttribution *>()) {
            if (credits->isVisible())
                keepOut.append(QRectF(credits->geometry()).adjusted(-2, -2, 2, 2));
        }
        m_layer->setLabelKeepOut(keepOut);
    } catch (...) {
        // Silent: the trucks of the last read stay.
    }
    // The catch above is also reached when a read fails after this object is gone, so the guard is
    // needed here too.
    if (self)
        m_loading = false;
}

std::optional<TruckMarkerSample> ZoneFleetLayer::sample(const QJsonObject &row) const
{
    const std::optional<TruckMapFix> fix = TruckMapFix::fromRow(row, true);
    if (!fix)
        return std::nullopt;
    const QString plate = jsonText(row.value(QStringLiteral("plate")));
    TruckMarkerSample s;
    s.fix = *fix;
    s.size = QSizeF(142, 96);
    s.centreOffset = QPointF(0, -LiveTruckMarker::pointBelowCentre);
    // The picture and hit box take an empty text, while the plate goes into a label of its own.
    // All the helpers get the same size, so their boxes belong to one picture.
    s.pixmap = LiveTruckMarker::pixmap(QString(), s.size, m_map->devicePixelRatioF());
    s.hitBox = LiveTruckMarker::hitBox(QString(), s.size);
    s.label = LiveTruckMarker::labelPixmap(plate, s.size, m_map->devicePixelRatioF());
    s.labelBox = LiveTruckMarker::labelRect(plate, s.size);
    s.accessibleName = LiveTruckMarker::bubbleLabel(plate);
    s.key = QStringLiteral("zone-truck:") + fix->key;
    // details() isn't const, so the guard needs a non-const pointer even in this const method.
    QPointer<ZoneFleetLayer> self(const_cast<ZoneFleetLayer *>(this));
    s.onTap = [self, row]() {
        if (self)
            self->details(row);
    };
    return s;
}

QString ZoneFleetLayer::detailsText(const QJsonObject &row)
{
    // toObject() on a missing position gives an empty object, so the lookup ends in a dash for the
    // time.
    const QJsonValue recorded = row.value(QStringLiteral("last_position")).toObject().value(QStringLiteral("recorded_at"));
    QDateTime at = recorded.isString() ? QDateTime::fromString(recorded.toString(), Qt::ISODateWithMs) : QDateTime();
    const QString time = at.isValid() ? at.toLocalTime().toString(QStringLiteral("HH:mm")) : QStringLiteral("—");
    return jsonText(row.value(QStringLiteral("plate"))) + QLatin1Char('\n') + quorvane::tr("Última señal {0}", time);
}

// The row is taken by value: the coroutine keeps its own copy while the dialog is open, even if a
// later read replaces the sample whose handler started it.
QCoro::Task<> ZoneFleetLayer::details(QJsonObject row)
{
    DialogSpec spec;
    spec.title = row.value(QStringLiteral("driver_name")).toString();
    spec.text = detailsText(row);
    spec.buttons = { DialogButton { quorvane::tr("Cerrar"), true, true } };
    QCoro::Task<QVariant> shown = showDialog(m_map, std::move(spec));
    co_await std::move(shown);
}

} // namespace quorvane
