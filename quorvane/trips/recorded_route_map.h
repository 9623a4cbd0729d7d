#pragma once

// The map of the route a trip really took: the recorded samples frame the camera and place the start and truck
// markers, the road-matched points are drawn as lines coloured by traffic, black stops show their minutes and an
// optional pin shows where the trailer stands. Interactive (gestures, satellite imagery with the global switch) or
// static (no gestures, no imagery, compact credits: what route images and the schedule report show).

#include "platform/map_view/lat_lng.h"
#include "quorvane/trips/route_records.h"

#include <QImage>
#include <QJsonArray>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QNetworkAccessManager;
class QPushButton;

namespace quorvane {

class MapLayer;
class MapView;
class MarkerLayer;
class PolylineLayer;
class TileLayer;

// The round map button that switches the application-wide satellite view ("Mapa normal", "Vista satélite").
QPushButton *satelliteViewButton(QWidget *parent = nullptr);

struct RecordedRouteMapInputs
{
    QJsonArray points;
    QJsonArray blackStops;
    QJsonArray roadPoints;
    std::optional<LatLng> parkingPoint;
    QString parkingName;
    std::function<void()> onMapReady;
    std::function<void(const QString &)> onMapError;
    bool staticView = false;
    bool satelliteToggle = false;
    QString driverName;
    QString plate;
    QString trailerPlate;
    // A camera to start from instead of fitting the samples (a rebuilt map keeps the camera of the one before).
    std::optional<std::pair<LatLng, double>> initialCamera;
};

class RecordedRouteMap : public QWidget
{
    Q_OBJECT
public:
    explicit RecordedRouteMap(RecordedRouteMapInputs inputs, QWidget *parent = nullptr);
    ~RecordedRouteMap() override;

    const RecordedRouteMapInputs &inputs() const { return m_inputs; }
    // New road-matched points: lines redrawn, the camera stays.
    void setRoadPoints(const QJsonArray &roadPoints);

    MapView *mapView() const { return m_map; }
    // The lines drawn now (for tests).
    const QList<RoadLine> &lines() const { return m_lines; }
    bool imageryShown() const { return m_mosaic != nullptr; }
    // Everything the map shows (map, markers, credits) at `ratio`; null without a map.
    QImage snapshot(qreal ratio) const;
    // The widgets laid over the map (credits, satellite button), to draw into images after the map.
    QList<QWidget *> overlays() const;

    // The base map layer; tests replace it with their own (called with the ready and error callbacks).
    using BaseLayerFactory
        = std::function<MapLayer *(std::function<void()> onReady, std::function<void(const QString &)> onError)>;
    static BaseLayerFactory &baseLayerFactory();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void build();
    void placeCamera();
    void drawContent();
    void applySatellite();
    void layoutOverlays();
    void translate();

    RecordedRouteMapInputs m_inputs;
    QList<RouteSample> m_samples;
    QList<RoadLine> m_lines;
    MapView *m_map = nullptr;
    PolylineLayer *m_roads = nullptr;
    MarkerLayer *m_markers = nullptr;
    TileLayer *m_mosaic = nullptr;
    QNetworkAccessManager *m_imageryNetwork = nullptr;
    QLabel *m_empty = nullptr;
    QLabel *m_credits = nullptr;
    QPushButton *m_satellite = nullptr;
    bool m_cameraPlaced = false;
};

} // namespace quorvane
