#pragma once

#include "platform/map_view/lat_lng.h"
#include "platform/map_view/map_camera.h"
#include "platform/map_view/map_layer.h"

#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <optional>
#include <vector>

namespace quorvane {

// A marker: a box of `size` logical pixels at a geographic point, never rotated with the map. `alignment` says on
// which side of the point the box lies: centred (the default), Qt::AlignTop puts the box above the point (its
// bottom edge on it), Qt::AlignLeft to its left, and so on. The box shows a painted pixmap or, for the few
// interactive markers, a child widget of the view.
struct MapMarker
{
    LatLng point;
    QSizeF size { 30, 30 };
    std::optional<Qt::Alignment> alignment; // none: the layer's default
    QPixmap pixmap;
    QPointer<QWidget> widget;
    QString key;
};

// Markers drawn as cached pixmaps in list order (later ones on top), with hit testing through a screen grid built
// once per camera; widget markers are placed as child widgets of the view.
class MarkerLayer : public MapLayer
{
    Q_OBJECT
public:
    explicit MarkerLayer(QObject *parent = nullptr);
    ~MarkerLayer() override;

    void setMarkers(const QList<MapMarker> &markers);
    void setMarkers(QList<MapMarker> &&markers);
    // The markers taken out of the layer, which shows none until they are set again: a list changed in place and
    // set back costs nothing for the markers that stayed the same.
    QList<MapMarker> takeMarkers();
    const QList<MapMarker> &markers() const { return m_markers; }
    void setDefaultAlignment(Qt::Alignment alignment);

    // The screen box of a marker for a camera.
    QRectF markerRect(const MapMarker &marker, const MapCamera &camera) const;
    // The index of the topmost pixmap marker whose box holds the screen point, or -1.
    int hitTest(QPointF screen, const MapCamera &camera);

    void paint(QPainter &painter, const MapCamera &camera) override;
    void cameraChanged(const MapCamera &camera) override;
    bool handleTap(QPointF screen, const MapCamera &camera) override;
    void attachTo(MapView *view) override;

signals:
    void markerTapped(int index, const QString &key);

private:
    QRectF markerRect(const MapMarker &marker, QPointF screen) const;
    void adoptMarkers();
    void placeWidgets(const MapCamera &camera);
    void buildGrid(const MapCamera &camera);

    QList<MapMarker> m_markers;
    // Each marker's point in world coordinates of zoom 0 (the projection is done once per list, not per frame).
    std::vector<QPointF> m_world;
    QList<QPointer<QWidget>> m_widgets;
    Qt::Alignment m_defaultAlignment = Qt::AlignCenter;
    // Hit-test grid: cells of `cellSize` screen pixels over the view, each listing marker indices.
    std::optional<MapCamera> m_gridCamera;
    std::vector<std::vector<int>> m_cells;
    int m_columns = 0;
    int m_rows = 0;
};

} // namespace quorvane
