/*
 * Supplies the layers and small helpers that map pages share. The satellite switch is one state
 * for the whole application: a button only flips it, and its change signal makes every
 * MapBaseLayers add or remove its imagery and redraw its buttons. Map events then keep the
 * national imagery matched to the camera, and the credits follow the sources in use.
 */
#include "quorvane/maps/map_page_parts.h"

#include "platform/app_lifecycle.h"
#include "platform/current_page.h"
#include "platform/map_view/map_view.h"
#include "platform/map_view/tile_layer.h"
#include "platform/navigator.h"
#include "quorvane/fleet/aerial_imagery.h"
#include "quorvane/fleet/fleet_display_controls.h"
#include "quorvane/fleet/smooth_truck_layer.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/maps/pale_map_layer.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/text_line.h"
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
    // The switch may already be on when a map opens, so its state is applied once without waiting
    // for a change.
    applySatellite();
}

MapBaseLayers::~MapBaseLayers()
{
    if (m_network)
        m_network->deleteLater();
}

QPushButton *MapBaseLayers::makeSatelliteButton(QWidget *parent)
{
    auto *button = iconButton(new QPushButton(parent), QStringLiteral("satellite_alt"), quorvane::tr("Vista satélite"));
    button->setStyleSheet(button->styleSheet()
        + QStringLiteral("QPushButton:checked { background: %1; }").arg(AppTheme::selectionTint.name()));
    button->setObjectName(QStringLiteral("satellite-view-toggle"));
    button->setCheckable(true);
    connect(button, &QPushButton::clicked, this,
        []() { SatelliteView::instance().setEnabled(!SatelliteView::instance().enabled()); });
    // Kept as a QPointer, because the button belongs to its parent and may be deleted before this
    // object.
    m_buttons.append(button);
    applySatellite();
    return button;
}

void MapBaseLayers::placeCredits()
{
    m_credits->adjustSize();
    m_credits->move(m_map->width() - m_credits->width() - 4, m_map->height() - m_credits->height() - 4);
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
        // The mosaic goes in at 1 and the national imagery at 2, so the more local pictures lie
        // above it.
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
        button->setIcon(
            themedIcon(on ? QStringLiteral("map") : QStringLiteral("satellite_alt"), QColor(0x33, 0x47, 0x5B)));
        button->setToolTip(plainToolTip(on ? quorvane::tr("Mapa normal") : quorvane::tr("Vista satélite")));
        button->setAccessibleName(button->toolTip());
    }
    // Must follow the block above, which creates the network access that the national layer uses.
    updateNational();
}

// Runs on every map event, so the layer is replaced only when the source's id changes. With the
// satellite view off the id is empty, which removes the layer.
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
            // The source is copied into the lambda, which the layer goes on calling after this
            // function's local value is gone.
            m_national->setClipProvider(
                [clipSource = *source](const MapCamera &at) { return aerialClip(clipSource, at); });
            m_map->insertLayer(2, m_national);
        }
    }
    // The credits are placed after their sources are set, since their size depends on the text. A
    // page can supply its own placement through m_placeCredits.
    m_credits->setSources(on, source);
    if (m_placeCredits)
        m_placeCredits();
    else
        placeCredits();
}

int geodesicMetres(LatLng p1, LatLng p2)
{
    // The fleet layer's ellipsoidal distance, already rounded to whole metres.
    return int(fleetMeters(p1, p2));
}

// False for a null page or an application in the background. A page outside any navigator counts
// as active whenever the application is in front.
bool pageActive(const QWidget *page)
{
    if (!page || !AppLifecycle::instance().isForeground())
        return false;
    // A page may be a part of another (the zone editor inside the facility areas): it is active while it is shown
    // within the navigator's current page.
    Navigator *navigator = Navigator::of(const_cast<QWidget *>(page));
    return !navigator || shownInCurrentPage(*navigator, page);
}

} // namespace quorvane
