#pragma once

#include "platform/map_view/lat_lng.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QPushButton;
class QWidget;

namespace quorvane {

class ImageryNetworkAccess;
class MapImageryAttribution;
class MapView;
class PaleMapLayer;
class TileLayer;

// The base layers of a map page: the pale vector map at the bottom, the aerial mosaic and the national imagery above
// it while the application-wide satellite view is on, and the map credits for what is shown. The layers of the
// page go above these (addLayer after construction).
class MapBaseLayers : public QObject
{
    Q_OBJECT
public:
    // isCurrent: the page is the current one (the base map renders only then); onReady: the map was shown complete
    // for the first time.
    MapBaseLayers(MapView *map, std::function<bool()> isCurrent, std::function<void()> onReady);
    ~MapBaseLayers() override;

    MapImageryAttribution *credits() const { return m_credits; }
    PaleMapLayer *base() const { return m_base; }
    // The imagery layers while the satellite view is on (null otherwise).
    TileLayer *mosaic() const { return m_mosaic; }
    TileLayer *national() const { return m_national; }
    // The satellite switch for the page's bar.
    QPushButton *makeSatelliteButton(QWidget *parent);
    // Puts the credits in the bottom right corner of the map, 4 pixels from both edges.
    void placeCredits();
    // How the page lays out the credits when the sources shown change, in place of placeCredits.
    void setCreditsPlacement(std::function<void()> place) { m_placeCredits = std::move(place); }

private:
    void applySatellite();
    void updateNational();

    MapView *m_map;
    PaleMapLayer *m_base = nullptr;
    MapImageryAttribution *m_credits = nullptr;
    QPointer<ImageryNetworkAccess> m_network;
    TileLayer *m_mosaic = nullptr;
    TileLayer *m_national = nullptr;
    QString m_nationalId;
    QList<QPointer<QPushButton>> m_buttons;
    std::function<void()> m_placeCredits;
};

// Geodesic distance in metres (Vincenty's inverse formula on the WGS-84 ellipsoid), rounded to whole metres.
int geodesicMetres(LatLng a, LatLng b);

// Whether a page is shown within the current page of its navigator (no dialog over it) and the application is in the
// foreground.
bool pageActive(const QWidget *page);

} // namespace quorvane
