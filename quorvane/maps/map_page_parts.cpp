#include "quorvane/maps/map_page_parts.h"

#include "platform/app_lifecycle.h"
#include "platform/map_view/map_view.h"
#include "platform/map_view/tile_layer.h"
#include "platform/navigator.h"
#include "quorvane/fleet/aerial_imagery.h"
#include "quorvane/fleet/fleet_display_controls.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/maps/pale_map_layer.h"
#include "quorvane/ui/themed_icon.h"

#include <QEvent>
#include <QPushButton>

#include <cmath>

namespace quorvane {

MapBaseLayers::MapBaseLayers(MapView *map, std::function<bool()> isCurrent, std::function<void()> onReady)
    : QObject(map), m_map(map)
{
    PaleMapLayer::Options options;
    options.isCurrent = std::move(isCurrent);
    options.onReady = std::move(onReady);
    m_base = new PaleMapLayer(std::move(options), map);
    map->addLayer(m_base);
    m_credits = new MapImageryAttribution(map);
    connect(&SatelliteView::instance(), &SatelliteView::changed, this, &MapBaseLayers::applySatellite);
    connect(map, &MapView::mapEvent, this, [this](const MapEvent &) { updateNational(); });
    applySatellite();
}

MapBaseLayers::~MapBaseLayers()
{
    if (m_network)
        m_network->deleteLater();
}

QPushButton *MapBaseLayers::makeSatelliteButton(QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(QStringLiteral("satellite-view-toggle"));
    button->setCheckable(true);
    button->setFlat(true);
    button->setIconSize(QSize(22, 22));
    button->setCursor(Qt::PointingHandCursor);
    connect(button, &QPushButton::clicked, this,
        []() { SatelliteView::instance().setEnabled(!SatelliteView::instance().enabled()); });
    m_buttons.append(button);
    applySatellite();
    return button;
}

void MapBaseLayers::placeCredits()
{
    m_credits->adjustSize();
    m_credits->move((m_map->width() - m_credits->width()) / 2, m_map->height() - m_credits->height() - 4);
    m_credits->raise();
}

void MapBaseLayers::applySatellite()
{
    const bool on = SatelliteView::instance().enabled();
    if (on && !m_mosaic) {
        // The network access outlives the imagery layers: they are the map's children and abort their replies when
        // deleted, after this object may already be gone (see the destructor).
        if (!m_network)
            m_network = new ImageryNetworkAccess();
        m_mosaic = new TileLayer(mosaicTileOptions(), m_map);
        m_mosaic->setNetworkAccessManager(m_network);
        m_map->insertLayer(1, m_mosaic);
    } else if (!on && m_mosaic) {
        m_map->removeLayer(m_mosaic);
        m_mosaic->deleteLater();
        m_mosaic = nullptr;
    }
    for (const QPointer<QPushButton> &button : std::as_const(m_buttons)) {
        if (!button)
            continue;
        button->setChecked(on);
        button->setIcon(themedIcon(on ? QStringLiteral("public") : QStringLiteral("view_column"), QColor(0x33, 0x47, 0x5B)));
        button->setToolTip(on ? quorvane::tr("Mapa normal") : quorvane::tr("Vista satélite"));
        button->setAccessibleName(button->toolTip());
    }
    updateNational();
}

void MapBaseLayers::updateNational()
{
    const bool on = SatelliteView::instance().enabled();
    const MapCamera &camera = m_map->camera();
    const std::optional<AerialSource> source
        = on ? aerialSourceAt(camera.center(), camera.zoom()) : std::optional<AerialSource>();
    const QString id = source ? source->id : QString();
    if (id != m_nationalId) {
        m_nationalId = id;
        if (m_national) {
            m_map->removeLayer(m_national);
            m_national->deleteLater();
            m_national = nullptr;
        }
        if (source) {
            m_national = new TileLayer(aerialTileOptions(*source), m_map);
            m_national->setNetworkAccessManager(m_network);
            m_national->setClipProvider(
                [clipSource = *source](const MapCamera &at) { return aerialClip(clipSource, at); });
            m_map->insertLayer(2, m_national);
        }
    }
    m_credits->setSources(on, source);
    placeCredits();
}

int geodesicMetres(LatLng p1, LatLng p2)
{
    constexpr double a = 6378137.0;
    constexpr double f = 1 / 298.257223563;
    constexpr double b = a * (1 - f);
    const double rad = M_PI / 180;
    const double L = (p2.lon - p1.lon) * rad;
    const double U1 = std::atan((1 - f) * std::tan(p1.lat * rad));
    const double U2 = std::atan((1 - f) * std::tan(p2.lat * rad));
    const double sinU1 = std::sin(U1), cosU1 = std::cos(U1), sinU2 = std::sin(U2), cosU2 = std::cos(U2);
    double lambda = L, lambdaP = 0, sinSigma = 0, cosSigma = 0, sigma = 0, cosSqAlpha = 0, cos2SigmaM = 0;
    for (int i = 0; i < 200; ++i) {
        const double sinLambda = std::sin(lambda), cosLambda = std::cos(lambda);
        sinSigma = std::sqrt((cosU2 * sinLambda) * (cosU2 * sinLambda)
            + (cosU1 * sinU2 - sinU1 * cosU2 * cosLambda) * (cosU1 * sinU2 - sinU1 * cosU2 * cosLambda));
        if (sinSigma == 0)
            return 0;
        cosSigma = sinU1 * sinU2 + cosU1 * cosU2 * cosLambda;
        sigma = std::atan2(sinSigma, cosSigma);
        const double sinAlpha = cosU1 * cosU2 * sinLambda / sinSigma;
        cosSqAlpha = 1 - sinAlpha * sinAlpha;
        cos2SigmaM = cosSqAlpha != 0 ? cosSigma - 2 * sinU1 * sinU2 / cosSqAlpha : 0;
        const double C = f / 16 * cosSqAlpha * (4 + f * (4 - 3 * cosSqAlpha));
        lambdaP = lambda;
        lambda = L + (1 - C) * f * sinAlpha
                * (sigma + C * sinSigma * (cos2SigmaM + C * cosSigma * (-1 + 2 * cos2SigmaM * cos2SigmaM)));
        if (std::abs(lambda - lambdaP) < 1e-12)
            break;
    }
    const double uSq = cosSqAlpha * (a * a - b * b) / (b * b);
    const double A = 1 + uSq / 16384 * (4096 + uSq * (-768 + uSq * (320 - 175 * uSq)));
    const double B = uSq / 1024 * (256 + uSq * (-128 + uSq * (74 - 47 * uSq)));
    const double deltaSigma = B * sinSigma
        * (cos2SigmaM
            + B / 4
                * (cosSigma * (-1 + 2 * cos2SigmaM * cos2SigmaM)
                    - B / 6 * cos2SigmaM * (-3 + 4 * sinSigma * sinSigma) * (-3 + 4 * cos2SigmaM * cos2SigmaM)));
    return int(std::lround(b * A * (sigma - deltaSigma)));
}

bool pageActive(const QWidget *page)
{
    if (!page || !AppLifecycle::instance().isForeground())
        return false;
    Navigator *navigator = Navigator::of(const_cast<QWidget *>(page));
    return !navigator || navigator->isCurrent(page);
}

} // namespace quorvane
