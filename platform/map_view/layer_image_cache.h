#pragma once

#include "platform/map_view/map_camera.h"

#include <QImage>

#include <functional>
#include <optional>

class QPainter;

namespace quorvane {

// What one layer drew for a camera, kept as an image in device pixels over the view grown by a margin on every
// side. While the map only pans at the same zoom and rotation the image is moved (by whole device pixels) instead
// of drawn again; it is drawn anew when the view leaves the margin, when the zoom, rotation, view size or pixel
// ratio changes, or when the layer's content changes. While the zoom or rotation changes from one frame to the next
// (an animation, a pinch) the layer is drawn directly and nothing is kept until the camera settles.
//
// A layer that can tell where it draws (MapLayer::paintedBounds) has only that part of the image cleared before it
// is drawn again and laid over the view: the rest of the image stays transparent.
class LayerImageCache
{
public:
    using PaintFunction = std::function<void(QPainter &, const MapCamera &)>;
    // The box the layer draws in for a camera (that camera's coordinates), or nothing when it cannot tell.
    using BoundsFunction = std::function<std::optional<QRectF>(const MapCamera &)>;

    // Logical pixels added on each side of the view.
    static constexpr int margin = 192;

    // Draws the layer for `camera` through the kept image; `version` is the layer's content version. Returns true
    // when the layer was drawn directly because the camera is still changing: a repaint once it settles keeps it.
    bool paint(QPainter &painter, const MapCamera &camera, quint64 version, const PaintFunction &paintLayer,
        const BoundsFunction &bounds = {});
    void clear();

    bool hasImage() const { return !m_image.isNull(); }
    // How many times the layer was drawn into a kept image (for tests).
    int renderCount() const { return m_renders; }

private:
    bool fits(const MapCamera &camera, qreal dpr, quint64 version) const;
    QPoint deviceTopLeft(const MapCamera &camera, qreal dpr) const;
    // Makes m_drawn of m_image transparent.
    void clearDrawn();

    QImage m_image;
    QRect m_drawn; // the part of m_image the layer may have drawn in (device pixels); transparent elsewhere
    MapCamera m_camera; // the camera the image was drawn for: the view's, grown by the margin
    QSizeF m_viewSize;
    quint64 m_version = 0;
    qreal m_dpr = 0;
    bool m_painted = false;
    double m_lastZoom = 0;
    double m_lastRotation = 0;
    int m_renders = 0;
};

} // namespace quorvane
