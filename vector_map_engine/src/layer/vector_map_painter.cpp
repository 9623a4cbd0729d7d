/*
 * Turns one camera and the layer's present tiles into a frame. paint() fills the background, then
 * draws tile images and heatmaps in a frame moved to the view centre and turned with the map, with
 * positions relative to the projected camera centre. It restores the painter before paintLabels(),
 * which works in plain screen coordinates and applies the same rotation itself. Painting also
 * changes the layer: it can start the label worker, expire ghost labels and ask for a further
 * frame.
 */
#include "layer/vector_map_painter.h"

#include "grid/grid_layout.h"
#include "labels/label_placement.h"
#include "layer/vector_tile_layer.h"
#include "render/heatmap_layouter.h"
#include "render/heatmap_painter.h"
#include "render/tile_rasterizer.h"
#include "style/theme.h"
#include "text/label_painter.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace vme {

void VectorMapPainter::paint(QPainter &painter, QSizeF size) const
{
    const double z = m_camera.zoom();
    const double theta = m_camera.rotation() * M_PI / 180.0;
    // One level below the camera zoom and not below 0: zoom 12.5 gives 11.5, zoom 0.4 gives 0.
    const double styleZoom = std::max(z - 1, 0.0);
    if (std::optional<Color> background = m_layer.theme().backgroundColor(styleZoom)) {
        const QColor colour = TileRasterizer::toQColor(*background);
        if (colour.alpha() > 0)
            painter.fillRect(QRectF(QPointF(0, 0), size), colour);
    }
    const QPointF centre(size.width() / 2, size.height() / 2);
    const QPointF origin = quorvane::MapCamera::project(m_camera.center(), z);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.translate(centre);
    if (theta != 0)
        painter.rotate(m_camera.rotation());
    if (!m_layer.retainedTiles().empty()) {
        std::vector<const DisplayTile *> retained;
        for (const auto &[key, tile] : m_layer.retainedTiles())
            retained.push_back(tile.get());
        // Finer levels come later and cover coarser ones; the stable sort keeps the map's order
        // within a level.
        std::stable_sort(retained.begin(), retained.end(),
            [](const DisplayTile *a, const DisplayTile *b) { return a->key.z < b->key.z; });
        for (const DisplayTile *tile : retained)
            drawTileImage(painter, *tile, origin, 1);
    }
    for (const TileKey &key : m_layer.currentOrder()) {
        const DisplayTile &tile = *m_layer.currentTiles().at(key);
        // Current tiles blend in over the opaque retained ones, so the old level shows through
        // while they fade.
        drawTileImage(painter, tile, origin, tile.fadeProgress());
    }
    // The heatmap layers draw over the tiles in the same rotated world-pixel frame; a pass pulls the tiles' points.
    if (HeatmapLayouter::any(m_layer.theme())) {
        const VectorTileLayer *layer = &m_layer;
        m_layer.heatmapPainter().paint(painter, std::uint64_t(m_layer.contentGeneration()), m_layer.theme(),
            [layer] { return layer->heatmapTiles(); }, size, z, m_devicePixelRatio, theta, styleZoom, origin);
    }
    // Must come before the labels, whose positions already contain the move and the rotation.
    painter.restore();
    paintLabels(painter, size, centre, origin, styleZoom);
}

void VectorMapPainter::paintLabels(
    QPainter &painter, QSizeF size, QPointF centre, QPointF origin, double styleZoom) const
{
    const QDateTime now = m_layer.now();
    const double z = m_camera.zoom();
    const double theta = m_camera.rotation() * M_PI / 180.0;
    const double cosT = std::cos(theta), sinT = std::sin(theta);
    QList<LabelTileGroup> groups;
    QList<PlacedSymbol> placed;
    const auto addLabels = [&](const TileKey &key, const TileSymbols &tileSymbols, const LabelIds &labelIds,
                               bool ghostOnly, bool retained) {
        if (symbolCount(tileSymbols) == 0)
            return;
        const WorldRect r = displayTileRect(key, z);
        const QPointF d = QPointF(r.left, r.top) - origin;
        // The same result as the painter's translate and rotate give a tile image, so labels stay
        // on their tiles. At 90 degrees the offset (10, 0) becomes (0, 10).
        const QPointF t = centre + QPointF(d.x() * cosT - d.y() * sinT, d.x() * sinT + d.y() * cosT);
        const TileTransform transform(t, (r.right - r.left) / 256, theta);
        LabelTileGroup group;
        group.ghostOnly = ghostOnly;
        group.ids = labelIds;
        // The index of the group's first symbol in the flat list: after 5 placed symbols the group
        // gets 5 and its symbols 5, 6 and so on. It must be read before the symbols are added.
        group.order = int(placed.size());
        group.retained = retained;
        group.symbols = tileSymbols;
        group.transform = transform;
        groups.push_back(group);
        const SymbolList &symbols = *tileSymbols;
        for (int i = 0; i < symbols.size(); ++i) {
            PlacedSymbol p;
            p.symbol = symbols[i];
            // The id list may be shorter than the symbol list; a symbol beyond its end gets 0.
            p.labelId = i < labelIds.size() ? labelIds[i] : 0;
            p.anchor = transform.apply(symbols[i]->anchor);
            p.angle = symbols[i]->angle + theta;
            p.transform = transform;
            p.ghostOnly = ghostOnly;
            p.retained = retained;
            p.order = int(placed.size());
            placed.push_back(std::move(p));
        }
    };
    const auto add = [&](const DisplayTile &tile, bool ghostOnly, bool retained) {
        addLabels(tile.key, tile.symbols, tile.labelIds, ghostOnly, retained);
    };
    for (const TileKey &key : m_layer.currentOrder())
        add(*m_layer.currentTiles().at(key), false, false);
    if (!m_layer.retainedTiles().empty()) {
        const auto &needed = m_layer.retainedLabelKeys();
        // A retained tile whose labels the current tiles no longer need takes part as ghost only.
        for (const auto &[key, tile] : m_layer.retainedTiles())
            add(*tile, !needed.count(key), true);
    }
    for (const VectorTileLayer::GhostLabels &ghost : m_layer.ghostLabels(now))
        addLabels(ghost.key, ghost.symbols, ghost.ids, true, false);
    LabelPainter &labels = m_layer.labelPainter();
    if (placed.isEmpty()) {
        // A frame without symbols resets the label painter and asks for no fade frame.
        labels.reset();
        return;
    }
    labels.setForeground(m_layer.isForeground());
    m_layer.ensureLabelWorker();
    // The time is passed in microseconds, hence the factor 1000.
    labels.paint(painter, groups, now.toMSecsSinceEpoch() * 1000, m_layer.labelGeneration(), size,
        m_devicePixelRatio, styleZoom, std::move(placed));
    if (labels.hasActiveFades())
        m_layer.scheduleFadeFrame();
}

void VectorMapPainter::drawTileImage(QPainter &painter, const DisplayTile &tile, QPointF origin, double opacity) const
{
    if (tile.image.isNull())
        return;
    const WorldRect r = displayTileRect(tile.key, m_camera.zoom());
    const QRectF target(QPointF(r.left, r.top) - origin, QPointF(r.right, r.bottom) - origin);
    const QRectF source(0, 0, tile.image.width(), tile.image.height());
    // During a fade the earlier image stays opaque underneath; with both half transparent, what
    // lies below the tile would shine through.
    if (!tile.previousImage.isNull() && opacity < 1)
        painter.drawImage(target, tile.previousImage, source);
    if (opacity <= 0)
        return;
    const double old = painter.opacity();
    // Multiplied with the opacity already set, which is put back afterwards: 0.5 on a painter at
    // 0.5 draws at 0.25.
    if (opacity < 1)
        painter.setOpacity(old * opacity);
    painter.drawImage(target, tile.image, source);
    if (opacity < 1)
        painter.setOpacity(old);
}

bool VectorMapPainter::shouldRepaint(const VectorMapPainter &old) const
{
    // Compares the view only. Changed tiles do not show here; the layer requests those repaints
    // itself.
    return !(old.m_camera == m_camera) || &old.m_layer != &m_layer || old.m_devicePixelRatio != m_devicePixelRatio;
}

} // namespace vme
