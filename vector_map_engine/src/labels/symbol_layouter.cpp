/*
 * Walks the symbol layers of a theme over the vector data of one display tile and appends a label
 * candidate for each anchor that falls inside the tile. A layer is first checked for zoom and
 * data, then gets a transform from data units to display pixels, and its features are culled,
 * filtered and evaluated for text, icon and placement. Point placement takes one anchor from each
 * point, line part or first polygon ring; line placement spaces anchors along each part and shares
 * one pixel path among them. The geometry helpers keep no state.
 */
#include "labels/symbol_layouter.h"

#include "render/display_tile_data.h"
#include "render/matched_features.h"
#include "style/layer_kinds.h"
#include "style/theme.h"
#include "text/glyph_script.h"

#include <cmath>
#include <limits>

namespace vme {

namespace {

// Accepts half a pixel beyond each edge, so an anchor at exactly 0 or 256, on the border of two
// tiles, passes in both. A NaN coordinate fails the comparisons and is rejected.
bool inTile(QPointF p)
{
    return p.x() >= -0.5 && p.x() < 256.5 && p.y() >= -0.5 && p.y() < 256.5;
}

} // namespace

bool SymbolLayouter::covers(const SymbolThemeLayer &layer, bool tileLabels, double z)
{
    // Tile labels test the zoom as given, other labels the whole step up to z + 1. With minzoom 6
    // and z 5.5, the first test fails while the second passes because 6 < 6.5; at z 5 both fail.
    if (tileLabels)
        return layer.minzoom <= z && z < layer.maxzoom;
    return layer.minzoom < z + 1 && z < layer.maxzoom;
}

bool SymbolLayouter::anySymbolLayerCovers(const Theme &theme, bool tileLabels, double styleZoom)
{
    for (const auto &layer : theme.layers) {
        // The type test must stay in front: it is what makes the downcast valid.
        if (layer->type() == ThemeLayerType::Symbol
            && covers(static_cast<const SymbolThemeLayer &>(*layer), tileLabels, styleZoom))
            return true;
    }
    return false;
}

// Measures the whole part, then walks it again to the segment that holds half the length and
// interpolates there. For (0,0), (6,0), (6,4) the total is 10 and half is 5, so f is 5/6 on the
// first segment and the result is (5,0).
QPointF SymbolLayouter::midpoint(std::span<const float> part)
{
    const std::size_t n = part.size() / 2;
    if (n == 0)
        return {};
    double total = 0;
    for (std::size_t i = 0; i + 1 < n; ++i)
        total += std::hypot(double(part[2 * i + 2]) - part[2 * i], double(part[2 * i + 3]) - part[2 * i + 1]);
    const double half = total / 2;
    double walked = 0;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const double x0 = part[2 * i], y0 = part[2 * i + 1], x1 = part[2 * i + 2], y1 = part[2 * i + 3];
        const double len = std::hypot(x1 - x0, y1 - y0);
        // Zero-length segments are passed over, which also keeps the division below away from
        // zero.
        if (len > 0 && walked + len >= half) {
            const double f = (half - walked) / len;
            return QPointF(x0 + (x1 - x0) * f, y0 + (y1 - y0) * f);
        }
        walked += len;
    }
    // Reached by a single point or by a part whose points all coincide.
    return QPointF(part[0], part[1]);
}

// Uses the cross products of neighbouring vertices, whose sum a2 is twice the signed area. The
// square (0,0), (2,0), (2,2), (0,2) gives a2 = 8 and cx = 24, hence x = 24 / 24 = 1. The winding
// direction cancels out in the division, and the result can lie outside a concave ring.
QPointF SymbolLayouter::centroid(std::span<const float> ring)
{
    const std::size_t n = ring.size() / 2;
    if (n == 0)
        return {};
    double a2 = 0, cx = 0, cy = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Wraps to the first vertex to close the ring. If the ring already repeats that vertex at
        // its end, the extra cross product is 0 and changes nothing.
        const std::size_t j = (i + 1) % n;
        const double xi = ring[2 * i], yi = ring[2 * i + 1], xj = ring[2 * j], yj = ring[2 * j + 1];
        const double cross = xi * yj - xj * yi;
        a2 += cross;
        cx += (xi + xj) * cross;
        cy += (yi + yj) * cross;
    }
    // A ring with almost no area would divide by nearly zero, so its first vertex stands in. The
    // negated comparison sends NaN here too.
    if (!(std::abs(a2) >= 1e-7))
        return QPointF(ring[0], ring[1]);
    return QPointF(cx / (3 * a2), cy / (3 * a2));
}

// Converts the part to pixels, builds its path, and places anchors symmetrically around the middle
// at h + k × d. Length 10 with d = 4 gives h = 5 and anchors at 1, 5 and 9. The path stays null
// when the part is rejected, so callers should read it only together with an anchor.
std::vector<SymbolLayouter::LineAnchor> SymbolLayouter::placeAlongLine(
    std::span<const float> part, const Transform &t, double d, SymbolPathPtr &path)
{
    std::vector<LineAnchor> out;
    path.reset();
    const std::size_t n = part.size() / 2;
    if (n < 2)
        return out;
    std::vector<float> points(2 * n), distances(n);
    double minX = std::numeric_limits<double>::infinity(), minY = minX, maxX = -minX, maxY = -minX;
    double total = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const QPointF p = t.apply(part[2 * i], part[2 * i + 1]);
        points[2 * i] = float(p.x());
        points[2 * i + 1] = float(p.y());
        // Measured between the points already rounded to float, so the distances agree with the
        // coordinates stored in the path.
        if (i > 0)
            total
                += std::hypot(double(points[2 * i]) - points[2 * i - 2], double(points[2 * i + 1]) - points[2 * i - 1]);
        distances[i] = float(total);
        minX = std::min(minX, double(points[2 * i]));
        maxX = std::max(maxX, double(points[2 * i]));
        minY = std::min(minY, double(points[2 * i + 1]));
        maxY = std::max(maxY, double(points[2 * i + 1]));
    }
    // Read before the vectors are moved into the path below.
    const double length = distances.back();
    // The bounds match those of inTile, so a part dropped here could not have given an accepted
    // anchor. The negated length test also drops a NaN length.
    if (!(length >= 1) || maxX < -0.5 || minX >= 256.5 || maxY < -0.5 || minY >= 256.5)
        return out;
    auto made = std::make_shared<SymbolPath>(std::move(points), std::move(distances));
    path = made;
    const double h = length / 2;
    // Anchors come at least one pixel apart, so a tiny spacing from a style stays bounded work.
    if (std::isfinite(d) && d > 0)
        d = std::max(d, 1.0);
    // An infinite, NaN, zero or negative spacing, or one longer than the part, means a single
    // anchor in the middle.
    if (!std::isfinite(d) || d <= 0 || d > length) {
        out.push_back({ made->pointAt(h), made->angleAt(h), h });
        return out;
    }
    const auto &pts = made->points;
    const auto &cum = made->distances;
    std::size_t j = 0;
    // k = 0 is the middle anchor. The upper bound runs one step too far on purpose, as the break
    // below ends the loop once the end of the part is reached.
    for (double k = std::ceil(-h / d); k <= std::floor((length - h) / d) + 1; ++k) {
        const double at = h + k * d;
        if (at < 0)
            continue;
        // Distances only grow from one k to the next, so j never moves back and the whole walk is
        // linear in points plus anchors. Segments of zero length are stepped over.
        while (j + 1 < n && !(at < double(cum[j + 1])))
            ++j;
        // An anchor exactly at the end is left out although one at the start is kept: length 8
        // with d = 4 gives 0 and 4, not 8.
        if (j + 1 >= n)
            break;
        const double a = cum[j], b = cum[j + 1];
        if (!(at >= a && at < b && b - a > 0))
            continue;
        const double x0 = pts[2 * j], y0 = pts[2 * j + 1], x1 = pts[2 * j + 2], y1 = pts[2 * j + 3];
        if (std::isnan(x0) || std::isnan(y0) || std::isnan(x1) || std::isnan(y1))
            continue;
        const double f = std::clamp((at - a) / (b - a), 0.0, 1.0);
        out.push_back({ QPointF(x0 + (x1 - x0) * f, y0 + (y1 - y0) * f), std::atan2(y1 - y0, x1 - x0), at });
    }
    return out;
}

SymbolList SymbolLayouter::layout(const DisplayTileData &data, bool tileLabels, const Theme &theme, double styleZoom)
{
    SymbolList out;
    // The index counts layers of every type, so it is a position in the theme and not among the
    // symbol layers.
    for (int layerIndex = 0; layerIndex < int(theme.layers.size()); ++layerIndex) {
        const ThemeLayer &base = *theme.layers[std::size_t(layerIndex)];
        if (base.type() != ThemeLayerType::Symbol)
            continue;
        const auto &layer = static_cast<const SymbolThemeLayer &>(base);
        if (!covers(layer, tileLabels, styleZoom) || !layer.source || !layer.sourceLayer)
            continue;
        const PreparedTilePtr tile = data.sources.value(*layer.source);
        if (!tile)
            continue;
        const PreparedSourceLayerPtr sourceLayer = tile->sourceLayer(*layer.sourceLayer);
        if (!sourceLayer)
            continue;
        const TileKey &dataKey = tile->key;
        const TileKey::Fraction fraction = data.key.fractionOf(dataKey);
        const double extent = double(sourceLayer->extent);
        Transform t;
        // Example: with extent 4096, size 0.5 and xOffset 0.5, k is 0.125 and ox is -256, so u =
        // 2048 lands on pixel 0 and u = 4096 on pixel 256.
        t.k = 256 / (extent * fraction.size);
        t.ox = -fraction.xOffset * 256 / fraction.size;
        t.oy = -fraction.yOffset * 256 / fraction.size;
        // The pixel range of inTile taken back through the transform into data units, so that
        // features can be culled by their bounds before anything is evaluated. In the example
        // above, left is 2044 and right 4100.
        const double left = (-0.5 - t.ox) / t.k, right = (256.5 - t.ox) / t.k;
        const double top = (-0.5 - t.oy) / t.k, bottom = (256.5 - t.oy) / t.k;

        const auto matched = MatchedFeatures::of(layer, *sourceLayer, dataKey);
        const auto &features = sourceLayer->features;
        // Three cases: a list names the features to walk, a result holding a null list accepts all
        // of them, and no result at all means walking all and testing the filter on each one
        // below.
        const std::vector<std::uint32_t> *list = matched && *matched ? matched->get() : nullptr;
        const std::size_t count = list ? list->size() : features.size();
        for (std::size_t walk = 0; walk < count; ++walk) {
            const PreparedFeature &feature = features[list ? (*list)[walk] : walk];
            if (feature.maxX < left || feature.minX > right || feature.maxY < top || feature.minY > bottom)
                continue;
            const QString typeName = geometryTypeName(feature.type);
            // Built only for layers that use it, then shared by all candidates of the feature. The
            // evaluation context gets the bare pointer, so this owner has to be declared before
            // it.
            std::shared_ptr<FeatureGeometry> geometry;
            if (layer.usesGeometry)
                geometry = std::make_shared<FeatureGeometry>(featureGeometry(dataKey, *sourceLayer, feature));
            const FeatureEvalContext context(styleZoom, feature.properties, typeName, feature.id, geometry.get());
            if (!matched && !layer.matches(context))
                continue;
            QString text = layer.textField.eval(context).trimmed();
            if (!text.isEmpty()) {
                const QString transform = layer.textTransform.eval(context);
                if (transform == QLatin1String("uppercase"))
                    text = text.toUpper();
                else if (transform == QLatin1String("lowercase"))
                    text = text.toLower();
            }
            // An empty icon name counts as no icon, and a feature with neither text nor icon is
            // dropped below.
            std::optional<QString> icon;
            if (layer.iconImage) {
                QString name = layer.iconImage->eval(context);
                if (!name.isEmpty())
                    icon = std::move(name);
            }
            if (text.isEmpty() && !icon)
                continue;
            const QString placement = layer.placement.eval(context);
            const double sortKey = layer.sortKey.eval(context);
            // A lone point has no line to follow, so any placement other than "point" gives it no
            // label.
            if (feature.type == PreparedGeomType::point && placement != QLatin1String("point"))
                continue;
            // The aliasing constructor points at the feature's properties but owns the source
            // layer, which therefore lives as long as any candidate that refers to it.
            const auto properties = std::shared_ptr<const ValueMap>(sourceLayer, &feature.properties);
            const bool shapeable = isGlyphShapeable(text);
            // Advances for each point or part, even when its anchor falls outside the tile, so the
            // numbers do not depend on clipping. Anchors spaced along one part share a number and
            // differ in pathDistance.
            int anchorIndex = 0;
            auto add = [&](QPointF anchor, double angle, bool alongLine, const SymbolPathPtr &path, double distance) {
                if (!inTile(anchor))
                    return;
                auto s = std::make_shared<SymbolInstance>();
                // The address of the theme's own layer, not an owner: the theme must outlive the
                // candidates.
                s->layer = &layer;
                s->layerIndex = layerIndex;
                s->anchor = anchor;
                s->angle = angle;
                s->alongLine = alongLine;
                s->path = path;
                s->pathDistance = distance;
                s->text = text;
                s->icon = icon;
                s->sortKey = sortKey;
                s->properties = properties;
                s->geometryType = typeName;
                s->featureId = feature.id;
                s->geometry = geometry;
                s->tileKey = dataKey;
                // The position in the walk, not in the features array: with a matched list of 4
                // and 9, feature 9 gets index 1.
                s->featureIndex = int(walk);
                s->anchorIndex = anchorIndex;
                s->glyphShapeable = shapeable;
                out.append(std::move(s));
            };
            const auto &rings = feature.rings ? *feature.rings : GeometryRings();
            if (placement == QLatin1String("point")) {
                if (feature.type == PreparedGeomType::point) {
                    for (const auto &part : rings) {
                        for (std::size_t i = 0; i + 1 < part.size(); i += 2) {
                            add(t.apply(part[i], part[i + 1]), 0, false, nullptr, 0);
                            ++anchorIndex;
                        }
                    }
                } else if (feature.type == PreparedGeomType::line) {
                    for (const auto &part : rings) {
                        if (!part.empty()) {
                            const QPointF m = midpoint(part);
                            add(t.apply(m.x(), m.y()), 0, false, nullptr, 0);
                        }
                        ++anchorIndex;
                    }
                } else if (!rings.empty() && !rings.front().empty()) {
                    const QPointF c = centroid(rings.front());
                    add(t.apply(c.x(), c.y()), 0, false, nullptr, 0);
                }
                continue;
            }
            // Infinity makes placeAlongLine return its single middle anchor. Polygon rings take
            // this route as well, each one treated as a line.
            const double spacing = placement == QLatin1String("line-center") ? std::numeric_limits<double>::infinity()
                                                                             : layer.spacing.eval(context);
            for (const auto &part : rings) {
                SymbolPathPtr path;
                // The call runs once, before the first pass of the loop, so path is already set
                // when add stores it.
                for (const LineAnchor &a : placeAlongLine(part, t, spacing, path))
                    add(a.point, a.angle, true, path, a.distance);
                ++anchorIndex;
            }
        }
    }
    return out;
}

} // namespace vme
