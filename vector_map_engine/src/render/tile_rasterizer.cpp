/*
 * Paints a theme's layers for one display tile into an image, in slices that can stop between
 * layers and resume later. recordSlice opens a canvas on a new or continued surface, and
 * paintLayers walks the layers in theme order and hands them to a painter by type. Vector layers
 * go through eachFeature, which selects, orders, culls and transforms features for a callback.
 * compose joins the pictures of the slices and toImage brings the result to the requested size.
 * Coordinates run over 256 units per tile. Counters, timings and cached orders are written without
 * locks, so painting belongs on one thread.
 */
#include "render/tile_rasterizer.h"

#include "render/display_tile_data.h"
#include "render/hillshade_renderer.h"
#include "render/matched_features.h"
#include "style/feature_states.h"
#include "style/layer_kinds.h"
#include "style/theme.h"

#include <QElapsedTimer>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vme {

const DataTileTransform DataTileTransform::identity {};

// A tile painted in three slices adds 1 here and 3 to sliceCount, since only a slice starting at
// layer 0 counts as a new tile.
std::int64_t TileRasterizer::tileCount = 0;
std::int64_t TileRasterizer::sliceCount = 0;
// Whole microseconds summed over recordSlice, compose and toImage; each call's remainder is
// dropped.
std::int64_t TileRasterizer::totalMicros = 0;

QHash<QString, std::int64_t> &TileRasterizer::debugLayerMicros()
{
    static QHash<QString, std::int64_t> micros;
    return micros;
}

// Gives the scale and shift from data units to display units. With f.size 0.25, f.xOffset 0.5 and
// extent 4096, the scale is 0.25 and dx is -512, so data x 2048 lands on 0 and 3072 on 256.
DataTileTransform DataTileTransform::forDisplay(const TileKey &display, const TileKey &data, std::int64_t extent)
{
    const TileKey::Fraction f = display.fractionOf(data);
    // An extent below 1 counts as 1, which keeps the division below defined.
    const double e = double(std::max<std::int64_t>(extent, 1));
    return { 256.0 / (f.size * e), -256.0 * f.xOffset / f.size, -256.0 * f.yOffset / f.size };
}

double TileRasterizer::pixelScaleFor(double devicePixelRatio)
{
    // The scale comes from the rounded image size and not from the ratio itself, so 256 units fill
    // the image exactly. A ratio of 1.3 gives 333 pixels and a scale of about 1.3008.
    return double(imageSizeFor(devicePixelRatio)) / 256.0;
}

int TileRasterizer::imageSizeFor(double devicePixelRatio)
{
    // A ratio that is not finite or not positive counts as 1. The cap of 64 below limits the side
    // to 16384 pixels.
    const double dpr = std::isfinite(devicePixelRatio) && devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    return std::max(1, int(std::ceil(std::min(dpr, 64.0) * 256.0)));
}

TileRasterizer::Triple TileRasterizer::displayTransform(
    const TileKey &display, const TileKey &data, std::int64_t extent)
{
    const DataTileTransform t = DataTileTransform::forDisplay(display, data, extent);
    // The order here is dx, dy, scale, while DataTileTransform is built as scale, dx, dy.
    return { t.dx, t.dy, t.scale };
}

QPointF TileRasterizer::translateOf(const std::optional<NumListProp> &translate, double zoom)
{
    if (!translate)
        return {};
    const std::vector<double> &v = translate->eval(EvalContext(zoom));
    // Anything but two finite numbers means no shift, so a bad style value cannot push features to
    // undefined places.
    if (v.size() != 2 || !std::isfinite(v[0]) || !std::isfinite(v[1]))
        return {};
    return { v[0], v[1] };
}

Color TileRasterizer::withOpacity(const Color &color, double opacity)
{
    if (opacity >= 1)
        return color;
    // Only alpha is scaled, because the colour channels are not premultiplied.
    return Color(color.r, color.g, color.b, color.a * opacity);
}

QColor TileRasterizer::toQColor(const Color &color)
{
    return QColor::fromRgbF(float(std::clamp(color.r, 0.0, 1.0)), float(std::clamp(color.g, 0.0, 1.0)),
        float(std::clamp(color.b, 0.0, 1.0)), float(std::clamp(color.a, 0.0, 1.0)));
}

// ---- Frame ----

std::pair<int, TilePicturePtr> TileRasterizer::recordSlice(const DisplayTileData &data, int startIndex,
    const YieldTest &yield, const Theme &theme, double devicePixelRatio, double styleZoom,
    const TilePicturePtr &continueOn)
{
    if (startIndex == 0)
        ++tileCount;
    ++sliceCount;
    QElapsedTimer watch;
    watch.start();
    // The destructor adds the time on whichever return is taken, and it runs after the canvas
    // below has closed.
    struct AddTime
    {
        QElapsedTimer &watch;
        ~AddTime() { totalMicros += watch.nsecsElapsed() / 1000; }
    } addTime { watch };

    const int n = imageSizeFor(devicePixelRatio);
    std::shared_ptr<QImage> surface;
    // A surface is continued only at the same ratio and size, since old and new drawing must share
    // one scale. Continuing paints into the image that the earlier picture also holds, so both
    // pictures show the result.
    if (continueOn && continueOn->surface && continueOn->devicePixelRatio == devicePixelRatio
        && continueOn->surface->width() == n && continueOn->surface->height() == n) {
        surface = continueOn->surface;
    } else {
        surface = std::make_shared<QImage>(n, n, QImage::Format_ARGB32_Premultiplied);
        surface->fill(Qt::transparent);
    }
    std::pair<int, bool> result;
    {
        // The canvas lives in its own block so that open layers are blended in and the painter has
        // ended before the surface is handed out.
        TileCanvas canvas(*surface, pixelScaleFor(devicePixelRatio));
        result = paintLayers(canvas, data, startIndex, yield, theme, canvas.pixelScale(), styleZoom);
    }
    // A slice that draws nothing gives no picture, even on a continued surface. What was painted
    // there earlier is still reached through `continueOn`.
    if (!result.second)
        return { result.first, nullptr };
    return { result.first, std::make_shared<TilePicture>(TilePicture { surface, devicePixelRatio }) };
}

TilePicturePtr TileRasterizer::compose(std::vector<TilePicturePtr> pictures)
{
    QElapsedTimer watch;
    watch.start();
    // Slices that drew nothing arrive as null and are dropped before the pictures are compared.
    std::erase(pictures, nullptr);
    TilePicturePtr out;
    if (pictures.size() == 1) {
        out = pictures.front();
    } else if (!pictures.empty()) {
        const bool oneSurface = std::all_of(pictures.begin(), pictures.end(),
            [&](const TilePicturePtr &p) { return p->surface == pictures.front()->surface; });
        if (oneSurface) {
            // The pictures share one image that already holds all of their drawing, so one of them
            // is enough.
            out = pictures.back();
        } else {
            const QImage &first = *pictures.front()->surface;
            auto surface = std::make_shared<QImage>(first.size(), QImage::Format_ARGB32_Premultiplied);
            surface->fill(Qt::transparent);
            QPainter painter(surface.get());
            // A picture is compared with the one just before it, so pictures that share a surface
            // must stand next to each other or the surface is blended twice. Order matters too:
            // later pictures cover earlier ones.
            const QImage *last = nullptr;
            for (const TilePicturePtr &picture : pictures) {
                // Slices painted on one surface are drawn once.
                if (picture->surface.get() == last)
                    continue;
                last = picture->surface.get();
                // The first picture sets the size, and a surface of another size is stretched to
                // it.
                painter.drawImage(QRect(QPoint(), surface->size()), *last);
            }
            painter.end();
            out = std::make_shared<TilePicture>(TilePicture { surface, pictures.front()->devicePixelRatio });
        }
    }
    // Releasing the inputs before the clock is read includes any freeing of surfaces in the total.
    pictures.clear();
    totalMicros += watch.nsecsElapsed() / 1000;
    return out;
}

QImage TileRasterizer::toImage(TilePicturePtr picture, double devicePixelRatio)
{
    QElapsedTimer watch;
    watch.start();
    const int n = imageSizeFor(devicePixelRatio);
    QImage image;
    if (picture && picture->surface && picture->surface->size() == QSize(n, n)) {
        // At the right size the pixels are shared, not copied; QImage copies them when one side is
        // written to.
        image = *picture->surface;
    } else {
        image = QImage(n, n, QImage::Format_ARGB32_Premultiplied);
        // Without a picture the caller still gets a transparent image of the requested size.
        image.fill(Qt::transparent);
        if (picture && picture->surface) {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(QRect(0, 0, n, n), *picture->surface);
        }
    }
    picture.reset();
    totalMicros += watch.nsecsElapsed() / 1000;
    return image;
}

// Returns the index of the next layer to paint and whether this call drew anything. An index equal
// to the layer count means that the tile is finished.
std::pair<int, bool> TileRasterizer::paintLayers(TileCanvas &canvas, const DisplayTileData &data, int startIndex,
    const YieldTest &yield, const Theme &theme, double pixelScale, double styleZoom)
{
    const EvalContext tileContext(styleZoom);
    bool drew = false;
    bool processed = false;
    const int count = int(theme.layers.size());
    QElapsedTimer watch;
    for (int index = std::max(startIndex, 0); index < count; ++index) {
        const ThemeLayer &layer = *theme.layers[std::size_t(index)];
        // These two types are not painted into the tile. They are skipped before the yield test,
        // so they do not count as progress.
        if (layer.type() == ThemeLayerType::Symbol || layer.type() == ThemeLayerType::Heatmap)
            continue;
        if (!layer.isVisibleAt(styleZoom))
            continue;
        // Yielding is considered only after a layer has been processed in this call. Even a test
        // that is always true therefore lets one layer through per slice, and the tile finishes.
        // The returned index has not been painted yet.
        if (processed && yield && yield())
            return { index, drew };
        watch.start();
        bool layerDrew = false;
        switch (layer.type()) {
        case ThemeLayerType::Circle: {
            const auto &circle = static_cast<const CircleThemeLayer &>(layer);
            const QPointF translate = translateOf(circle.translate, styleZoom);
            // The clip rectangle is ignored here: points need no cutting, and paintCircle drops
            // circles that miss the tile.
            eachFeature(
                layer, data, PreparedGeomType::point,
                [&](const PreparedFeature &feature, const EvalContext &context, const DataTileTransform &transform,
                    const ClipRect *) { layerDrew |= paintCircle(canvas, circle, feature, context, transform); },
                translate, styleZoom);
            break;
        }
        case ThemeLayerType::Hillshade:
            if (layer.source)
                layerDrew = HillshadeRenderer::paint(canvas.painter(), static_cast<const HillshadeThemeLayer &>(layer),
                    HillshadeTileData::of(data, *layer.source), tileContext);
            break;
        case ThemeLayerType::Raster:
            layerDrew = paintRaster(canvas, static_cast<const RasterThemeLayer &>(layer), data, tileContext);
            break;
        case ThemeLayerType::Line:
            layerDrew = paintLine(canvas, static_cast<const LineThemeLayer &>(layer), data, styleZoom, pixelScale);
            break;
        case ThemeLayerType::Fill:
            layerDrew = paintFill(canvas, static_cast<const FillThemeLayer &>(layer), data, styleZoom, pixelScale);
            break;
        case ThemeLayerType::Background:
            layerDrew = paintBackground(canvas, static_cast<const BackgroundThemeLayer &>(layer), tileContext);
            break;
        case ThemeLayerType::Symbol:
        case ThemeLayerType::Heatmap:
            break;
        }
        drew |= layerDrew;
        // Time adds up per layer id over all tiles and slices.
        debugLayerMicros()[layer.id] += watch.nsecsElapsed() / 1000;
        processed = true;
    }
    return { count, drew };
}

// ---- Feature walk ----

namespace {

// The static strings spare an allocation per feature, and the references stay valid as long as the
// program runs.
const QString &typeNameOf(PreparedGeomType type)
{
    static const QString point = QStringLiteral("Point");
    static const QString line = QStringLiteral("LineString");
    static const QString polygon = QStringLiteral("Polygon");
    switch (type) {
    case PreparedGeomType::point:
        return point;
    case PreparedGeomType::line:
        return line;
    case PreparedGeomType::polygon:
        return polygon;
    }
    return point;
}

const DoubleProp *sortKeyOf(const ThemeLayer &layer)
{
    const std::optional<DoubleProp> *key = nullptr;
    if (layer.type() == ThemeLayerType::Fill) {
        const auto &fill = static_cast<const FillThemeLayer &>(layer);
        if (!fill.extrusion)
            key = &fill.sortKey;
    } else if (layer.type() == ThemeLayerType::Line) {
        key = &static_cast<const LineThemeLayer &>(layer).sortKey;
    } else if (layer.type() == ThemeLayerType::Circle) {
        key = &static_cast<const CircleThemeLayer &>(layer).sortKey;
    }
    // A constant or zoom-only key is equal for all features of a tile, so sorting by it would
    // change nothing. Returning null then skips the sort and keeps the source order.
    if (!key || !*key || (*key)->isConstant || (*key)->zoomOnly)
        return nullptr;
    return &**key;
}

} // namespace

void TileRasterizer::eachFeature(const ThemeLayer &layer, const DisplayTileData &data,
    std::optional<PreparedGeomType> geometryType, const FeatureVisitor &visitor, QPointF translate, double zoom)
{
    if (!layer.source || !layer.sourceLayer)
        return;
    // A data tile covering the display tile wins. Descendants are used when that entry is absent
    // or null, so the two are never painted over each other.
    if (const auto it = data.sources.constFind(*layer.source); it != data.sources.cend() && it.value()) {
        eachFeatureIn(layer, data, *it.value(), *layer.sourceLayer, geometryType, translate, zoom, visitor);
        return;
    }
    if (const auto it = data.descendantSources.constFind(*layer.source); it != data.descendantSources.cend()) {
        for (const PreparedTilePtr &tile : it.value()) {
            if (tile)
                eachFeatureIn(layer, data, *tile, *layer.sourceLayer, geometryType, translate, zoom, visitor);
        }
    }
}

void TileRasterizer::eachFeatureIn(const ThemeLayer &layer, const DisplayTileData &data, const PreparedTile &tile,
    const QString &sourceLayerName, std::optional<PreparedGeomType> geometryType, QPointF translate, double zoom,
    const FeatureVisitor &visitor)
{
    const PreparedSourceLayerPtr sourceLayer = tile.sourceLayer(sourceLayerName);
    if (!sourceLayer)
        return;
    const std::int64_t extent = sourceLayer->extent;
    const DataTileTransform t = DataTileTransform::forDisplay(data.key, tile.key, extent).translated(translate);
    // The display tile with 64 units around it, from -64 to 320, is mapped back to data units for
    // culling. At scale 0.0625 without a shift this is -1024 to 5120. The translation is already
    // part of `t`, so culling follows the shifted features.
    const double left = (-64 - t.dx) / t.scale;
    const double right = (320 - t.dx) / t.scale;
    const double top = (-64 - t.dy) / t.scale;
    const double bottom = (320 - t.dy) / t.scale;
    const std::int64_t d = data.key.z - tile.key.z;
    std::optional<ClipRect> clip;
    // A descendant is cut to its own extent, so that geometry beyond its edge does not paint over
    // its siblings. Two or more zooms up, the data is enlarged at least 4 times and reaches far
    // outside the tile, so it is cut to the culling window. Equal zoom and one zoom up need no
    // cut.
    if (d < 0)
        clip = ClipRect { 0, 0, double(extent), double(extent) };
    else if (d >= 2)
        clip = ClipRect { left, top, right, bottom };
    const FeatureLayerStates *states = nullptr;
    if (layer.usesFeatureState && data.featureStates)
        states = data.featureStates->sourceLayer(layer.source, sourceLayerName);

    // There are three outcomes: no value means that the filter runs for each feature below, a null
    // list means that all features match, and a list names those that do.
    const std::optional<MatchedFeatures::List> matched = MatchedFeatures::of(layer, *sourceLayer, tile.key);
    const std::vector<std::uint32_t> *indices = matched && *matched ? matched->get() : nullptr;
    const bool prematched = matched.has_value();
    // Sorting comes after matching, so a matched subset is all that gets sorted. If the filter
    // reads the zoom, all features are sorted and then filtered in the loop.
    if (const DoubleProp *sortKey = sortKeyOf(layer))
        indices = &sortedFeatures(*sourceLayer, indices, layer, *sortKey, zoom);
    const auto &features = sourceLayer->features;
    const std::size_t count = indices ? indices->size() : features.size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t index = indices ? (*indices)[i] : i;
        if (index >= features.size())
            continue;
        const PreparedFeature &feature = features[index];
        if (geometryType && *geometryType != feature.type)
            continue;
        // Written as a negated test so that NaN bounds are rejected as well.
        if (!(feature.maxX >= left && feature.minX <= right && feature.maxY >= top && feature.minY <= bottom))
            continue;
        const ValueMap *state = states ? FeatureStates::stateOf(states, feature.id) : nullptr;
        // Declared outside the condition because the context keeps a pointer to it until the
        // visitor has returned.
        std::optional<FeatureGeometry> geometry;
        if (layer.usesGeometry)
            geometry = featureGeometry(tile.key, *sourceLayer, feature);
        const FeatureEvalContext context(
            zoom, feature.properties, typeNameOf(feature.type), feature.id, geometry ? &*geometry : nullptr, state);
        if (!prematched && !layer.matches(context))
            continue;
        const ClipRect *featureClip = nullptr;
        // Features inside the rectangle get a null clip, which lets the visitor add their rings
        // directly without cutting them.
        if (clip && !clip->containsBounds(feature.minX, feature.minY, feature.maxX, feature.maxY))
            featureClip = &*clip;
        visitor(feature, context, t, featureClip);
    }
}

// Returns feature indices by ascending key, so that larger keys are painted later and lie on top.
// One order is kept per source layer and style layer, for the last zoom used. The returned
// reference points into that cache and is overwritten by a call for another zoom.
const std::vector<std::uint32_t> &TileRasterizer::sortedFeatures(const PreparedSourceLayer &sourceLayer,
    const std::vector<std::uint32_t> *matched, const ThemeLayer &layer, const DoubleProp &sortKey, double zoom)
{
    detail::LayerDerived &derived = detail::derivedFor(sourceLayer, layer.serial());
    if (derived.sorted && derived.sortedZoom == zoom)
        return *derived.sorted;
    const auto &features = sourceLayer.features;
    std::vector<std::uint32_t> order;
    if (matched) {
        order = *matched;
    } else {
        order.resize(features.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = std::uint32_t(i);
    }
    // Keys are evaluated once per feature up front, not in each comparison of the sort.
    std::vector<double> keys(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        const PreparedFeature &feature = features[order[i]];
        // The key sees properties, type and id but no feature state, so a state change does not
        // make the cached order stale.
        keys[i] = sortKey.eval(EvalContext(zoom, feature.properties, typeNameOf(feature.type), feature.id));
    }
    std::vector<std::size_t> positions(order.size());
    for (std::size_t i = 0; i < positions.size(); ++i)
        positions[i] = i;
    // Positions are sorted rather than indices, so that keys[a] still belongs to order[a]. The
    // sort is stable, which keeps equal keys in source order: keys 2, NaN, 1, 2 give positions 2,
    // 0, 3, 1.
    std::stable_sort(positions.begin(), positions.end(), [&](std::size_t a, std::size_t b) {
        const double ka = keys[a];
        const double kb = keys[b];
        // NaN goes last, and two NaNs count as equal. Plain comparison with NaN would break the
        // ordering that the sort requires.
        if (std::isnan(ka) || std::isnan(kb))
            return !std::isnan(ka) && std::isnan(kb);
        // The total order of doubles: -0 before 0.
        return ka < kb || (ka == kb && std::signbit(ka) && !std::signbit(kb));
    });
    std::vector<std::uint32_t> sorted(order.size());
    for (std::size_t i = 0; i < positions.size(); ++i)
        sorted[i] = order[positions[i]];
    derived.sorted = std::move(sorted);
    derived.sortedZoom = zoom;
    return *derived.sorted;
}

// ---- Background, fill, extrusion ----

bool TileRasterizer::paintBackground(TileCanvas &canvas, const BackgroundThemeLayer &layer, const EvalContext &context)
{
    const double opacity = std::clamp(layer.opacity.eval(context), 0.0, 1.0);
    const Color color = withOpacity(layer.color.eval(context), opacity);
    if (!(color.a > 0))
        return false;
    // The rectangle runs 4 units past each side and is cut by the canvas clip, so antialiasing
    // cannot leave the border pixels half covered.
    canvas.painter().fillRect(QRectF(-4, -4, 264, 264), toQColor(color));
    return true;
}

bool TileRasterizer::addPolygon(
    QPainterPath &path, const PreparedFeature &feature, const DataTileTransform &transform, const ClipRect *clip)
{
    if (!feature.rings)
        return false;
    bool added = false;
    for (const std::span<const float> ring : *feature.rings) {
        if (clip) {
            // A ring with nothing left after cutting is skipped, and the feature's other rings are
            // still added.
            const std::optional<std::vector<float>> clipped = clipRing(ring, *clip);
            if (!clipped)
                continue;
            addRun(path, clipped->data(), clipped->size(), transform, true);
        } else {
            // Coordinates come as x, y pairs, so fewer than 4 floats is less than two points.
            if (ring.size() < 4)
                continue;
            addRun(path, ring.data(), ring.size(), transform, true);
        }
        added = true;
    }
    return added;
}

bool TileRasterizer::addPolygonOutline(
    QPainterPath &path, const PreparedFeature &feature, const DataTileTransform &transform, const ClipRect *clip)
{
    if (!feature.rings)
        return false;
    bool added = false;
    for (const std::span<const float> ring : *feature.rings) {
        if (!clip) {
            if (ring.size() < 4)
                continue;
            addRun(path, ring.data(), ring.size(), transform, true);
            added = true;
            continue;
        }
        // The ring is cut as a line here, not as an area as in addPolygon. An area cut would add
        // edges along the clip rectangle, and the stroke would show them as false borders. Runs
        // opened by the cut stay open.
        const ClippedRuns runs = clipPolyline(ring, *clip, true);
        for (std::size_t i = 0; i < runs.size(); ++i) {
            addRun(path, runs.runs[i].data(), runs.runs[i].size(), transform, runs.closed[i]);
            added = true;
        }
    }
    return added;
}

std::optional<QPainterPath> TileRasterizer::polygonPath(
    const PreparedFeature &feature, const DataTileTransform &transform, const ClipRect *clip)
{
    QPainterPath path;
    // With the winding rule a ring running the other way cuts a hole, while overlapping rings of
    // the same direction stay filled.
    path.setFillRule(Qt::WindingFill);
    if (!addPolygon(path, feature, transform, clip))
        return std::nullopt;
    return path;
}

bool TileRasterizer::paintFill(
    TileCanvas &canvas, const FillThemeLayer &layer, const DisplayTileData &data, double styleZoom, double pixelScale)
{
    if (layer.extrusion)
        return paintExtrusion(canvas, layer, data, styleZoom);
    const QPointF translate = translateOf(layer.translate, styleZoom);
    const bool hasOutline = layer.antialias && layer.outlineColor.has_value();
    const auto perTileProp = [](const auto &prop) { return prop.isConstant || prop.zoomOnly; };
    std::optional<double> tileOpacity;
    std::optional<Color> tileColor;
    // If colour and opacity do not vary by feature, they are evaluated once for the tile, and the
    // feature walk can be skipped when nothing would show.
    if (!layer.pattern && perTileProp(layer.color) && perTileProp(layer.opacity)) {
        const EvalContext context(styleZoom);
        tileOpacity = std::clamp(layer.opacity.eval(context), 0.0, 1.0);
        tileColor = withOpacity(layer.color.eval(context), *tileOpacity);
        // A transparent fill colour may still have a visible outline, but zero opacity hides both.
        if ((!(tileColor->a > 0) && !hasOutline) || !(*tileOpacity > 0))
            return false;
    }
    QPainter &painter = canvas.painter();
    painter.setRenderHint(QPainter::Antialiasing, layer.antialias);
    bool drew = false;
    eachFeature(
        layer, data, PreparedGeomType::polygon,
        [&](const PreparedFeature &feature, const EvalContext &context, const DataTileTransform &transform,
            const ClipRect *clip) {
            const std::optional<QPainterPath> path = polygonPath(feature, transform, clip);
            if (!path)
                return;
            const double opacity = tileOpacity ? *tileOpacity : std::clamp(layer.opacity.eval(context), 0.0, 1.0);
            const Color color = tileColor ? *tileColor : withOpacity(layer.color.eval(context), opacity);
            if (color.a > 0) {
                painter.fillPath(*path, toQColor(color));
                drew = true;
            }
            if (hasOutline && opacity > 0) {
                const Color outline = withOpacity(layer.outlineColor->eval(context), opacity);
                if (outline.a > 0) {
                    QPainterPath edges;
                    if (addPolygonOutline(edges, feature, transform, clip)) {
                        // A one-pixel hairline through device pixel centres: an edge along the pixel grid inks
                        // one pixel fully rather than two by half.
                        const QTransform device = painter.transform();
                        QPainterPath centred = device.map(edges);
                        for (int i = 0; i < centred.elementCount(); ++i) {
                            const QPointF at = centred.elementAt(i);
                            // Moves each point to the centre of its pixel: 10.0 and 10.7 both
                            // become 10.5.
                            centred.setElementPositionAt(i, std::floor(at.x()) + 0.5, std::floor(at.y()) + 0.5);
                        }
                        painter.save();
                        // The path is already in device pixels; the painter's scale would
                        // otherwise apply twice and also widen the pen.
                        painter.resetTransform();
                        painter.strokePath(centred, QPen(toQColor(outline), 1.0));
                        painter.restore();
                    }
                    drew = true;
                }
            }
        },
        translate, styleZoom);
    // The painter is shared with the layers that follow, so antialiasing goes back on.
    painter.setRenderHint(QPainter::Antialiasing, true);
    return drew;
}

bool TileRasterizer::paintExtrusion(
    TileCanvas &canvas, const FillThemeLayer &layer, const DisplayTileData &data, double styleZoom)
{
    const EvalContext tileContext(styleZoom);
    const double opacity = std::clamp(layer.opacity.eval(tileContext), 0.0, 1.0);
    if (!(opacity > 0))
        return false;
    const QPointF translate = translateOf(layer.translate, styleZoom);
    // With one colour for the tile, all footprints join one path that is filled once, so
    // overlapping polygons do not darken each other.
    if (!layer.pattern && (layer.color.isConstant || layer.color.zoomOnly)) {
        QPainterPath path;
        path.setFillRule(Qt::WindingFill);
        bool added = false;
        eachFeature(
            layer, data, PreparedGeomType::polygon,
            [&](const PreparedFeature &feature, const EvalContext &, const DataTileTransform &transform,
                const ClipRect *clip) { added |= addPolygon(path, feature, transform, clip); },
            translate, styleZoom);
        if (!added)
            return false;
        Color color = layer.color.eval(tileContext);
        // Opacity replaces the colour's own alpha, where paintFill multiplies the two.
        color.a = opacity;
        QPainter &painter = canvas.painter();
        painter.setRenderHint(QPainter::Antialiasing, layer.antialias);
        painter.fillPath(path, toQColor(color));
        painter.setRenderHint(QPainter::Antialiasing, true);
        return true;
    }
    const bool offscreen = opacity < 1;
    // With colours per feature, footprints are painted opaque offscreen and faded as a whole. Two
    // overlapping ones at opacity 0.5 then cover 0.5; painted directly, they would cover 0.75.
    if (offscreen)
        canvas.beginLayer(QRectF(-4, -4, 264, 264), opacity);
    bool drew = false;
    eachFeature(
        layer, data, PreparedGeomType::polygon,
        [&](const PreparedFeature &feature, const EvalContext &context, const DataTileTransform &transform,
            const ClipRect *clip) {
            const std::optional<QPainterPath> path = polygonPath(feature, transform, clip);
            if (!path)
                return;
            Color color = layer.color.eval(context);
            color.a = 1;
            // The painter is fetched after beginLayer, so it belongs to the offscreen layer when
            // there is one.
            QPainter &painter = canvas.painter();
            painter.setRenderHint(QPainter::Antialiasing, layer.antialias);
            painter.fillPath(*path, toQColor(color));
            painter.setRenderHint(QPainter::Antialiasing, true);
            drew = true;
        },
        translate, styleZoom);
    // Must match the beginLayer above; without it the following layers would paint into the
    // offscreen image.
    if (offscreen)
        canvas.endLayer();
    return drew;
}

// ---- Circles ----

bool TileRasterizer::paintCircle(TileCanvas &canvas, const CircleThemeLayer &layer, const PreparedFeature &feature,
    const EvalContext &context, const DataTileTransform &transform)
{
    const double r = layer.radius.eval(context);
    // The negated test also rejects a NaN radius.
    if (!(r > 0) || !feature.rings)
        return false;
    const Color fill = withOpacity(layer.color.eval(context), std::clamp(layer.opacity.eval(context), 0.0, 1.0));
    const double w = std::max(0.0, layer.strokeWidth.eval(context));
    std::optional<Color> stroke;
    if (w > 0)
        stroke = withOpacity(layer.strokeColor.eval(context), std::clamp(layer.strokeOpacity.eval(context), 0.0, 1.0));
    const bool strokeVisible = stroke && stroke->a > 0;
    // The stroke has its own opacity, so a circle with a transparent fill is still drawn if its
    // stroke shows.
    if (!(fill.a > 0) && !strokeVisible)
        return false;
    const double blur = layer.blur ? layer.blur->eval(context) : 0.0;
    const double outer = r + w;
    QPainter &painter = canvas.painter();
    bool drew = false;
    for (const std::span<const float> part : *feature.rings) {
        // Steps over x, y pairs; a single trailing number is ignored.
        for (std::size_t i = 0; i + 1 < part.size(); i += 2) {
            const QPointF centre(transform.mapX(part[i]), transform.mapY(part[i + 1]));
            // Circles that reach into the tile from outside are kept, so a circle on a tile border
            // is completed by both tiles. NaN positions fail the test and are skipped.
            if (!(centre.x() >= -outer && centre.x() <= 256 + outer && centre.y() >= -outer
                    && centre.y() <= 256 + outer))
                continue;
            if (blur > 0) {
                const QRadialGradient gradient = blurredCircle(centre, fill, stroke, r, w, blur, canvas.pixelScale());
                painter.setPen(Qt::NoPen);
                painter.setBrush(gradient);
                painter.drawEllipse(centre, outer, outer);
            } else {
                // The antialiasing ramp runs over the device pixel inside each edge, so every edge is drawn half a
                // device pixel in (a tiny circle keeps at least half its radius).
                const double inset = std::min(0.5 / canvas.pixelScale(), r / 2);
                if (fill.a > 0) {
                    // Under an opaque stroke the fill runs to the middle of the stroke, so no gap
                    // shows between them. A translucent stroke would let that fill shine through,
                    // so the fill then stops at the radius. With r 5, w 2 and pixel scale 2 the
                    // inset is 0.25, and the fill radius is 5.75 or 4.75.
                    const double radius = (strokeVisible && stroke->a >= 1 ? r + w / 2 : r) - inset;
                    painter.setPen(Qt::NoPen);
                    painter.setBrush(toQColor(fill));
                    painter.drawEllipse(centre, radius, radius);
                }
                if (strokeVisible) {
                    painter.setBrush(Qt::NoBrush);
                    painter.setPen(QPen(toQColor(*stroke), w));
                    // The pen is centred on its path, so a path at r + w / 2 covers the band from
                    // r to r + w, less the inset.
                    painter.drawEllipse(centre, r + w / 2 - inset, r + w / 2 - inset);
                }
            }
            drew = true;
        }
    }
    // Pen and brush are cleared so that they do not leak into later layers on the same painter.
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::NoBrush);
    return drew;
}

QRadialGradient TileRasterizer::blurredCircle(QPointF centre, const Color &fill, const std::optional<Color> &stroke,
    double radius, double strokeWidth, double blur, double pixelScale)
{
    const double outer = radius + strokeWidth;
    // Blur is a fraction of the outer radius and is at least one device pixel, which keeps the
    // edge smooth and the divisions below defined. At pixel scale 2 and outer radius 10 the
    // minimum is 0.05.
    blur = std::max(blur, 1.0 / (pixelScale * outer));
    // The place where fill meets stroke, as a fraction of the outer radius.
    const double inner = stroke ? radius / outer : 1.0;
    std::vector<double> stops = { 0.0, 1.0 };
    for (int i = 0; i <= 8; ++i) {
        // The gradient is linear between stops while the fade is a curve, so nine samples
        // approximate each ramp. A blur of 0.5 without a stroke puts them from 0.5 to 1 in steps
        // of 0.0625.
        stops.push_back(1 - blur + i * blur / 8);
        if (stroke)
            stops.push_back(inner - blur + i * blur / 8);
    }
    // Ramps wider than the circle produce stops outside 0 to 1, which QGradient does not accept.
    std::erase_if(stops, [](double t) { return !(t >= 0 && t <= 1); });
    std::sort(stops.begin(), stops.end());
    stops.erase(std::unique(stops.begin(), stops.end()), stops.end());
    const auto smoothstep = [](double x) {
        x = std::clamp(x, 0.0, 1.0);
        return x * x * (3 - 2 * x);
    };
    const Color c2 = stroke ? *stroke : fill;
    QRadialGradient gradient(centre, outer);
    for (const double t : stops) {
        // Full strength up to 1 - blur, then falling to 0 at the rim. With blur 0.5, t 0.75 gives
        // smoothstep(0.5) = 0.5.
        const double edge = smoothstep((1 - t) / blur);
        // Goes from 0 at inner - blur to 1 at inner, so the fill has fully turned into the stroke
        // where the stroke begins.
        const double mix = stroke ? smoothstep((t - inner + blur) / blur) : 0.0;
        const double alpha = fill.a + (c2.a - fill.a) * mix;
        // A fully transparent stop has no defined colour, and the division by alpha below must not
        // see zero.
        if (!(alpha > 0)) {
            gradient.setColorAt(t, QColor(0, 0, 0, 0));
            continue;
        }
        // Mixes premultiplied values and divides by alpha again, as QColor is not premultiplied.
        // Halfway from opaque red to a transparent stroke, alpha is 0.5 and red is 0.5 / 0.5 = 1,
        // so the red does not darken.
        const auto channel = [&](double f, double s) { return (f * fill.a + (s * c2.a - f * fill.a) * mix) / alpha; };
        gradient.setColorAt(
            t, toQColor(Color(channel(fill.r, c2.r), channel(fill.g, c2.g), channel(fill.b, c2.b), edge * alpha)));
    }
    return gradient;
}

// ---- Rasters ----

bool TileRasterizer::paintRaster(
    TileCanvas &canvas, const RasterThemeLayer &layer, const DisplayTileData &data, const EvalContext &context)
{
    if (!layer.source)
        return false;
    std::vector<RasterTile> tiles;
    // One tile covering the display tile is preferred; descendants stand in when the source has no
    // such entry.
    if (const auto it = data.rasters.constFind(*layer.source); it != data.rasters.cend())
        tiles.push_back(it.value());
    else if (const auto d = data.descendantRasters.constFind(*layer.source); d != data.descendantRasters.cend())
        tiles = d.value();
    if (tiles.empty())
        return false;
    const double opacity = std::clamp(layer.opacity.eval(context), 0.0, 1.0);
    if (!(opacity > 0))
        return false;
    // Any other resampling value, or none, means smooth scaling.
    const bool nearest = layer.resampling && layer.resampling->eval(context) == QLatin1String("nearest");
    const std::optional<ColorMatrix> matrix = rasterColorFilter(layer, context);
    QPainter &painter = canvas.painter();
    painter.save();
    // Antialiased edges would blend with the background where images meet and show as seams.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, !nearest);
    painter.setOpacity(opacity);
    const TileKey &display = data.key;
    for (const RasterTile &tile : tiles) {
        if (tile.image.isNull())
            continue;
        // The filter works on a copy, so the stored tile image keeps its original colours for
        // other layers and zooms.
        const QImage image = matrix ? applyColorMatrix(tile.image, *matrix) : tile.image;
        const double w = image.width();
        const double h = image.height();
        if (tile.key.z > display.z) {
            const std::int64_t d = tile.key.z - display.z;
            // Tiles this deep would be far smaller than a pixel, and the limit keeps the shift
            // below within range.
            if (d > 30)
                continue;
            const double n = double(std::int64_t(1) << d);
            const TileKey::Fraction f = display.fractionOf(tile.key);
            // With d 1 and f.xOffset -1, n is 2 and the tile lands at x 128 with a width of 128.
            const QRectF target(256 * -f.xOffset / n, 256 * -f.yOffset / n, 256 / n, 256 / n);
            painter.drawImage(target, image, QRectF(0, 0, w, h));
        } else {
            // The whole ancestor image is placed so that the display tile's part covers the tile, and cut to the
            // tile: the filter then reads the pixels just beyond the part, as the neighbour tile does, where
            // drawing the part alone would stop it at the part's edge.
            const TileKey::Fraction f = display.fractionOf(tile.key);
            if (!(f.size > 0) || !std::isfinite(f.size))
                continue;
            // With f.size 0.25 and f.xOffset 0.5 the image is 1024 units wide and starts at -512,
            // so its third quarter covers the tile.
            const double side = 256 / f.size;
            painter.save();
            // The clip is intersected, so the canvas's own clip still holds, and the inner save
            // and restore keep it from affecting the next tile.
            painter.setClipRect(QRectF(0, 0, 256, 256), Qt::IntersectClip);
            painter.drawImage(QRectF(-f.xOffset * side, -f.yOffset * side, side, side), image, QRectF(0, 0, w, h));
            painter.restore();
        }
    }
    painter.restore();
    return true;
}

// Joins two colour matrices of 4 rows by 5 columns into one that applies `b` first and `a` second.
// The fifth column is an offset; an implied last row of 0, 0, 0, 0, 1 completes the product.
ColorMatrix TileRasterizer::multiplyColorMatrix(const ColorMatrix &a, const ColorMatrix &b)
{
    ColorMatrix out {};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 5; ++j) {
            double sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += a[std::size_t(i * 5 + k)] * b[std::size_t(k * 5 + j)];
            // That implied row passes the offset of `a` through unchanged, on top of the
            // transformed offset of `b`.
            if (j == 4)
                sum += a[std::size_t(i * 5 + 4)];
            out[std::size_t(i * 5 + j)] = sum;
        }
    }
    return out;
}

std::optional<ColorMatrix> TileRasterizer::rasterColorFilter(const RasterThemeLayer &layer, const EvalContext &context)
{
    // Brings the angle into 0 to 360, as fmod keeps the sign: -30 becomes 330. A non-finite angle
    // counts as no rotation.
    double hue = std::fmod(layer.hueRotate.eval(context), 360.0);
    if (hue < 0)
        hue += 360;
    if (!std::isfinite(hue))
        hue = 0;
    const double sat = std::clamp(layer.saturation.eval(context), -1.0, 1.0);
    const double con = std::clamp(layer.contrast.eval(context), -1.0, 1.0);
    const double lo = std::clamp(layer.brightnessMin.eval(context), 0.0, 1.0);
    const double hi = std::clamp(layer.brightnessMax.eval(context), 0.0, 1.0);
    // Neutral settings give no matrix, which spares the caller a pass over the pixels.
    if (hue == 0 && sat == 0 && con == 0 && lo == 0 && hi == 1)
        return std::nullopt;
    std::optional<ColorMatrix> m;
    // A new step goes on the left, so the steps run in the order they are added: hue, saturation,
    // contrast, brightness. Swapping them changes the result.
    const auto add = [&m](const ColorMatrix &step) { m = m ? multiplyColorMatrix(step, *m) : step; };
    if (hue != 0) {
        const double theta = hue * std::numbers::pi / 180;
        const double c = std::cos(theta);
        const double s = std::sin(theta);
        // The three weights add up to 1, so greys stay grey. At 120 degrees a and b are 0 and d is
        // 1, which turns red into green, green into blue and blue into red.
        const double a = (2 * c + 1) / 3;
        const double b = (1 - c - std::sqrt(3.0) * s) / 3;
        const double d = (1 - c + std::sqrt(3.0) * s) / 3;
        add({ a, b, d, 0, 0, d, a, b, 0, 0, b, d, a, 0, 0, 0, 0, 0, 1, 0 });
    }
    if (sat != 0) {
        // A saturation of -1 gives f = 1 and weights of 1/3, the plain average. At 0.5, f is about
        // -0.996, so diag is about 1.664 and off about -0.332. The 1.001 keeps the division finite
        // at a saturation of 1.
        const double f = sat > 0 ? 1 - 1 / (1.001 - sat) : -sat;
        const double diag = 1 - f + f / 3;
        const double off = f / 3;
        add({ diag, off, off, 0, 0, off, diag, off, 0, 0, off, off, diag, 0, 0, 0, 0, 0, 1, 0 });
    }
    if (con != 0) {
        // A contrast of 0.5 doubles the distance from mid-grey and -0.5 halves it. At 1 the
        // division gives infinity, which the clamp turns into 1000.
        const double k = std::clamp(con > 0 ? 1 / (1 - con) : 1 + con, 0.0, 1000.0);
        // The offset holds mid-grey in place: with k 2 it is -127.5, and 127.5 * 2 - 127.5 is
        // 127.5 again.
        const double c = (0.5 - 0.5 * k) * 255;
        add({ k, 0, 0, 0, c, 0, k, 0, 0, c, 0, 0, k, 0, c, 0, 0, 0, 1, 0 });
    }
    if (!(lo == 0 && hi == 1)) {
        // Maps the full range onto lo to hi. With 0.2 and 0.8, k is 0.6 and c is 51, so black
        // becomes 51 and white 204. A minimum above the maximum makes k negative and inverts the
        // image.
        const double k = hi - lo;
        const double c = lo * 255;
        add({ k, 0, 0, 0, c, 0, k, 0, 0, c, 0, 0, k, 0, c, 0, 0, 0, 1, 0 });
    }
    return m;
}

QImage TileRasterizer::applyColorMatrix(const QImage &image, const ColorMatrix &m)
{
    // The matrix needs channels that are not premultiplied, which this format provides. Writing to
    // the result detaches it from the input image.
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb p = line[x];
            const double c[4] = { qRed(p) / 255.0, qGreen(p) / 255.0, qBlue(p) / 255.0, qAlpha(p) / 255.0 };
            int v[4];
            for (int i = 0; i < 4; ++i) {
                // The output channels are all computed from `c`, so a changed channel never feeds
                // into the next. Offsets are in units of 0 to 255 and the channels in 0 to 1,
                // hence the division.
                const double r = m[std::size_t(i * 5)] * c[0] + m[std::size_t(i * 5 + 1)] * c[1]
                    + m[std::size_t(i * 5 + 2)] * c[2] + m[std::size_t(i * 5 + 3)] * c[3]
                    + m[std::size_t(i * 5 + 4)] / 255.0;
                // Strong contrast or saturation leaves the range, so the value is clamped before
                // it is rounded to a byte.
                v[i] = int(std::lround(std::clamp(r, 0.0, 1.0) * 255));
            }
            line[x] = qRgba(v[0], v[1], v[2], v[3]);
        }
    }
    return out;
}

} // namespace vme
