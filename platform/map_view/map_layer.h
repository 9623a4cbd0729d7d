#pragma once

#include <QObject>
#include <QPointF>
#include <QRectF>

#include <optional>

class QPainter;

namespace quorvane {

class MapCamera;
class MapView;

// One layer of the map view. Layers paint in screen coordinates of the view, bottom to top in the order they were
// added. A custom-painted layer (the vector map, for example) implements paint() and calls requestRepaint() when it
// has something new to show.
class MapLayer : public QObject
{
    Q_OBJECT
public:
    explicit MapLayer(QObject *parent = nullptr);
    ~MapLayer() override;

    virtual void paint(QPainter &painter, const MapCamera &camera) = 0;

    // True when the view should turn the painter by the camera rotation (around the view centre) before paint():
    // the layer then paints as if the map were not rotated. A layer that rotates itself answers false.
    virtual bool rotatesPainter() const { return false; }

    // True when the view may keep what the layer draws for `camera` as an image and only move that image while the
    // map pans at the same zoom and rotation. Such a layer draws nothing but its own data for the camera it is
    // given, and calls requestRepaint() whenever that data changes. A layer may answer false for cameras it draws
    // about as fast directly as the view would lay its image over.
    virtual bool cachesImage(const MapCamera &camera) const
    {
        Q_UNUSED(camera);
        return false;
    }
    // True when the layer's paint() for `camera` covers every pixel of the view with opaque colour: the view then
    // draws neither its background nor the layers below.
    virtual bool coversView(const MapCamera &camera) const
    {
        Q_UNUSED(camera);
        return false;
    }
    // A box of the view (logical pixels, for `camera`) outside of which the layer's paint() for that camera draws
    // nothing (an empty box when it draws nothing at all), or nothing when the layer cannot tell. The view then
    // clears and lays over only that part of what it keeps of the layer.
    virtual std::optional<QRectF> paintedBounds(const MapCamera &camera) const
    {
        Q_UNUSED(camera);
        return std::nullopt;
    }

    // The view's camera changed (also called once when the layer is added): place child widgets here.
    virtual void cameraChanged(const MapCamera &camera);
    // A tap at a screen point; return true when the layer took it (the map then reports no tap).
    virtual bool handleTap(QPointF screen, const MapCamera &camera);
    // The view is shown and current (true) or paused (false): no loads and no animation while paused.
    virtual void setActive(bool active);
    // The view the layer is in (set by MapView::addLayer, cleared on removal).
    virtual void attachTo(MapView *view);

    MapView *view() const { return m_view; }
    bool isVisible() const { return m_visible; }
    void setVisible(bool visible);

    // Asks the view to repaint; what the view kept of the layer's drawing is drawn anew.
    void requestRepaint()
    {
        ++m_contentVersion;
        emit repaintRequested();
    }
    // Counts requestRepaint() calls: a kept drawing made at another count is out of date.
    quint64 contentVersion() const { return m_contentVersion; }

signals:
    void repaintRequested();

private:
    MapView *m_view = nullptr;
    bool m_visible = true;
    quint64 m_contentVersion = 0;
};

} // namespace quorvane
