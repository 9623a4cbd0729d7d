/*
 * Finds the drawn features under an area of the view. The query turns the area into unrotated
 * world pixels, then into the 256-unit square of each current tile it touches; hitTile walks the
 * fill, line and circle layers there, and testTile compares geometry, mostly in the data tile's
 * own units. The hits are sorted topmost first and follow the labels, with duplicates dropped per
 * layer and feature. Separately, drawsAny tells from bounding boxes whether given ids may show on
 * a display tile, with a slack in the display units that stateSlackPx returns.
 */
#include "layer/feature_query.h"

#include "labels/label_placement.h"

#include "layer/rendered_feature.h"
#include "layer/vector_tile_layer.h"
#include "pipeline/tile_store.h"
#include "render/display_tile_data.h"
#include "render/matched_features.h"
#include "render/tile_rasterizer.h"
#include "style/feature_states.h"
#include "style/layer_kinds.h"
#include "style/theme.h"
#include "text/label_painter.h"

#include <cmath>
#include <limits>
#include <set>

namespace vme {

namespace {

// Display units allowed around a feature whose width or radius is known only per feature. It
// widens bounding boxes only; the exact test in testTile evaluates the real value.
constexpr double dataDrivenReach = 64;

// True when the zoom alone cannot give the value, so evaluating it with a bare zoom context would
// not do for a whole layer.
bool dependsOnData(const DoubleProp &prop)
{
    return !prop.isConstant && !prop.zoomOnly;
}

// Half of everything painted across the line. With a gap, one stroke lies on each side of it:
// width 2 and gap 6 give (6 + 4) / 2 = 5, while width 2 without a gap gives 1. The negated test
// also sends a NaN width to 0.
double halfWidth(const LineThemeLayer &layer, const EvalContext &context)
{
    const double w = layer.width.eval(context);
    if (!(w > 0))
        return 0;
    const double gap = layer.gapWidth.eval(context);
    return gap > 0 ? (gap + 2 * w) / 2 : w / 2;
}

// The stroke lies outside the radius: radius 5 and stroke 2 reach 7. Without a positive radius the
// result is 0, whatever the stroke.
double circleReach(const CircleThemeLayer &layer, const EvalContext &context)
{
    const double r = layer.radius.eval(context);
    if (!(r > 0))
        return 0;
    const double stroke = layer.strokeWidth.eval(context);
    return stroke > 0 ? r + stroke : r;
}

// Rings are flat x, y lists, hence the step of two. The reach must be in the units of the area and
// the rings; at zero reach nothing hits, not even a point inside the area.
bool hitsPoints(const HitArea &area, const PreparedFeature &feature, double reach)
{
    if (!(reach > 0) || !feature.rings)
        return false;
    const double reachSq = reach * reach;
    for (const auto &ring : *feature.rings) {
        for (std::size_t i = 0; i + 1 < ring.size(); i += 2) {
            const QPointF p(ring[i], ring[i + 1]);
            if (area.contains(p) || area.distanceSqTo(p) <= reachSq)
                return true;
        }
    }
    return false;
}

// Points into the layer itself, so the result is valid only as long as the layer. Null means a
// layer type without a translation here, whereas an empty optional means the property is not set.
const std::optional<NumListProp> *translateProp(const ThemeLayer &layer)
{
    switch (layer.type()) {
    case ThemeLayerType::Fill:
        return &static_cast<const FillThemeLayer &>(layer).translate;
    case ThemeLayerType::Line:
        return &static_cast<const LineThemeLayer &>(layer).translate;
    case ThemeLayerType::Circle:
        return &static_cast<const CircleThemeLayer &>(layer).translate;
    default:
        return nullptr;
    }
}

// Appends the hits of one style layer in one data tile. The area is mapped into data units once,
// rather than each feature into display units, and a bounding-box check comes before the costlier
// filter and geometry tests.
void testTile(const HitArea &displayArea, const DisplayTileData &data, const PreparedTilePtr &tile,
    const ThemeLayer &layer, int layerIndex, QPointF translate, double zoom, std::vector<FeatureQuery::Hit> &out)
{
    if (!layer.sourceLayer)
        return;
    const PreparedSourceLayerPtr sourceLayer = tile->sourceLayer(*layer.sourceLayer);
    if (!sourceLayer)
        return;
    const double extent = double(sourceLayer->extent);
    const TileRasterizer::Triple t = TileRasterizer::displayTransform(data.key, tile->key, sourceLayer->extent);
    // Adding the translation to the tile offset moves the area the opposite way, which equals
    // moving the layer. With offset 0, translation 10 and scale 0.0625, a display x of 138 becomes
    // (138 - 10) / 0.0625 = 2048.
    const double cx = t.dx + translate.x(), cy = t.dy + translate.y();
    const double scale = t.scale;
    const HitArea dataArea
        = displayArea.map([=](QPointF p) { return QPointF((p.x() - cx) / scale, (p.y() - cy) / scale); });
    const auto *line = layer.type() == ThemeLayerType::Line ? static_cast<const LineThemeLayer *>(&layer) : nullptr;
    const auto *circle
        = layer.type() == ThemeLayerType::Circle ? static_cast<const CircleThemeLayer *>(&layer) : nullptr;
    const bool offsetLine = line && line->offset.has_value();
    std::optional<HitArea> clipped = dataArea;
    // A data tile deeper than the display tile covers only a part of it, so the area is cut to the
    // data tile's own square and geometry beyond its edge does not count. Offset lines go on even
    // when nothing is left, because they are tested against the uncut display area.
    if (data.key.z < tile->key.z) {
        clipped = dataArea.clipTo(QRectF(0, 0, extent, extent));
        if (!clipped && !offsetLine)
            return;
    }
    const EvalContext zoomContext(zoom);
    double reach = 0;
    if (line) {
        reach = (dependsOnData(line->width) || dependsOnData(line->gapWidth)) ? dataDrivenReach
                                                                              : halfWidth(*line, zoomContext);
        if (line->offset) {
            // A data-driven offset has no bound known for the layer, so the reach becomes infinite
            // and only the limits around the display tile narrow the box below.
            reach += dependsOnData(*line->offset) ? std::numeric_limits<double>::infinity()
                                                  : std::abs(line->offset->eval(zoomContext));
        }
    } else if (circle) {
        reach = (dependsOnData(circle->radius) || dependsOnData(circle->strokeWidth))
            ? dataDrivenReach
            : circleReach(*circle, zoomContext);
    }
    // The box features must touch, in data units: the area grown by the reach, but never more than
    // 64 display units outside the tile, so from -64 to 320. An offset line may be drawn away from
    // its geometry, hence the uncut area for it.
    const QRectF b = (offsetLine || !clipped) ? dataArea.bounds() : clipped->bounds();
    const double r = reach / scale;
    const double left = std::max(b.left() - r, (-64 - cx) / scale);
    const double right = std::min(b.right() + r, (320 - cx) / scale);
    const double top = std::max(b.top() - r, (-64 - cy) / scale);
    const double bottom = std::min(b.bottom() + r, (320 - cy) / scale);

    const FeatureLayerStates *states = nullptr;
    if (layer.usesFeatureState && data.featureStates)
        states = data.featureStates->sourceLayer(layer.source, layer.sourceLayer);

    const std::optional<MatchedFeatures::List> matched = MatchedFeatures::of(layer, *sourceLayer, tile->key);
    const auto &features = sourceLayer->features;
    const auto visit = [&](std::size_t index, bool filtered) {
        const PreparedFeature &feature = features[index];
        if (feature.maxX < left || feature.minX > right || feature.maxY < top || feature.minY > bottom)
            return;
        const QString type = geometryTypeName(feature.type);
        std::optional<FeatureGeometry> geometry;
        if (layer.usesGeometry)
            geometry = featureGeometry(tile->key, *sourceLayer, feature);
        const ValueMap *state = states ? FeatureStates::stateOf(states, feature.id) : nullptr;
        // The context refers to the geometry, type and state above rather than to the layer, so
        // these have to be worked out before the filter runs; geometry is built only for layers
        // that use it.
        const FeatureEvalContext context(
            zoom, feature.properties, type, feature.id, geometry ? &*geometry : nullptr, state);
        if (!filtered && !layer.matches(context))
            return;
        const GeometryRings noRings;
        const GeometryRings &rings = feature.rings ? *feature.rings : noRings;
        bool hit = false;
        if (layer.type() == ThemeLayerType::Fill) {
            hit = feature.type == PreparedGeomType::polygon && clipped && clipped->hitsPolygon(rings);
        } else if (line) {
            if (feature.type == PreparedGeomType::point)
                return;
            const double hw = halfWidth(*line, context);
            const double off = line->offset ? line->offset->eval(context) : 0;
            // Line layers also hit polygon outlines, whose rings need the closing edge tested too.
            const bool closed = feature.type == PreparedGeomType::polygon;
            if (off == 0) {
                hit = clipped && clipped->hitsLine(rings, closed, hw / scale);
            } else {
                // Offset runs are compared with the display area, so the half width stays in
                // display units here, while the branch above divides it by the scale. The
                // translation is passed in because displayArea, unlike dataArea, does not contain
                // it. One run that hits is enough.
                for (const auto &[runClosed, run] :
                    TileRasterizer::offsetLineRuns(data.key, tile->key, sourceLayer->extent, feature, translate, off)) {
                    if (displayArea.hitsLine({ run }, runClosed, hw)) {
                        hit = true;
                        break;
                    }
                }
            }
        } else if (circle) {
            if (feature.type != PreparedGeomType::point)
                return;
            const double radius = circle->radius.eval(context);
            const double stroke = circle->strokeWidth.eval(context);
            const double featureReach = radius > 0 ? (stroke > 0 ? radius + stroke : radius) : 0;
            hit = clipped && hitsPoints(*clipped, feature, featureReach / scale);
        }
        // The hit holds a bare pointer to the feature, so the tile travels with it and later
        // serves as the owner of the properties.
        if (hit)
            out.push_back(FeatureQuery::Hit { &feature, &layer, layerIndex, tile });
    };
    // Three cases: a list names the features that pass the filter, a null list inside the optional
    // means that all of them pass, and an empty optional means the filter has to run for each
    // feature.
    if (matched) {
        if (*matched) {
            for (std::uint32_t index : **matched)
                visit(index, true);
        } else {
            for (std::size_t i = 0; i < features.size(); ++i)
                visit(i, true);
        }
    } else {
        for (std::size_t i = 0; i < features.size(); ++i)
            visit(i, false);
    }
}

} // namespace

// Hits come out in theme order, and the index into theme.layers goes along as the key by which the
// query later puts upper layers first.
std::vector<FeatureQuery::Hit> FeatureQuery::hitTile(
    const HitArea &area, const DisplayTileData &data, const Theme &theme, double zoom)
{
    std::vector<Hit> hits;
    for (std::size_t i = 0; i < theme.layers.size(); ++i) {
        const ThemeLayer &layer = *theme.layers[i];
        const ThemeLayerType type = layer.type();
        if (type != ThemeLayerType::Fill && type != ThemeLayerType::Line && type != ThemeLayerType::Circle)
            continue;
        if (!layer.isVisibleAt(zoom) || !layer.source)
            continue;
        const std::optional<NumListProp> *prop = translateProp(layer);
        const QPointF translate = prop ? TileRasterizer::translateOf(*prop, zoom) : QPointF();
        // The source's own tile wins. Descendant tiles are tried only without an entry or with a
        // null one, and each is tested separately with its own transform.
        if (const auto it = data.sources.constFind(*layer.source); it != data.sources.cend() && it.value()) {
            testTile(area, data, it.value(), layer, int(i), translate, zoom, hits);
        } else if (const auto d = data.descendantSources.constFind(*layer.source); d != data.descendantSources.cend()) {
            for (const PreparedTilePtr &tile : d.value())
                testTile(area, data, tile, layer, int(i), translate, zoom, hits);
        }
    }
    return hits;
}

// The layer's query: the labels drawn in the last frame (topmost first), then the features of the display tiles
// under the area.
std::vector<RenderedFeature> VectorTileLayer::queryRenderedFeatures(const HitArea &area)
{
    if (!m_mounted || !m_camera)
        return {};
    const quorvane::MapCamera &camera = *m_camera;
    const double z = camera.zoom();
    const QSizeF size = camera.nonRotatedSize();
    const QPointF c(size.width() / 2, size.height() / 2);
    const QPointF o = camera.centerWorld();
    // Undoes the camera's rotation around the centre of the view. At a rotation of 90 degrees phi
    // is -90, so a point 10 pixels right of the centre lands at (0, -10) from the world centre.
    const double phi = -camera.rotation() * M_PI / 180.0;
    const double cosPhi = std::cos(phi), sinPhi = std::sin(phi);
    const HitArea world = area.map([=](QPointF p) {
        const QPointF q = p - c;
        return o + QPointF(q.x() * cosPhi - q.y() * sinPhi, q.x() * sinPhi + q.y() * cosPhi);
    });
    // The box comparison with the tiles is a loose first pass, one pixel wider on both sides;
    // clipTo below makes the exact decision.
    const QRectF worldBounds = world.bounds().adjusted(-1, -1, 1, 1);

    struct Entry
    {
        int layerIndex;
        int number;
        FeatureQuery::Hit hit;
    };
    std::vector<Entry> featureHits;
    int running = 0;
    for (const TileKey &key : m_currentOrder) {
        const DisplayTilePtr &tile = m_currentTiles.at(key);
        // World pixels per tile unit at the camera's zoom: at zoom 14.5 a tile of zoom 14 spans
        // 256 * 1.414, about 362 pixels. The factor below brings the area back to 256 units, as
        // hitTile expects.
        const double e = std::pow(2.0, z - double(key.z));
        const QRectF rect(256 * e * key.x, 256 * e * key.y, 256 * e, 256 * e);
        const QRectF grown = rect.adjusted(-1, -1, 1, 1);
        if (!(grown.right() > worldBounds.left() && worldBounds.right() > grown.left()
                && grown.bottom() > worldBounds.top() && worldBounds.bottom() > grown.top()))
            continue;
        const double factor = 256 / rect.width();
        const QPointF topLeft = rect.topLeft();
        const std::optional<HitArea> tileArea
            = world.map([=](QPointF p) { return (p - topLeft) * factor; }).clipTo(QRectF(0, 0, 256, 256));
        if (!tileArea)
            continue;
        DisplayTileData data;
        data.key = key;
        data.featureStates = m_options.controller->featureStates().get();
        for (const QString &sourceId : m_storeOrder) {
            // Tiles recorded on the display tile take precedence, so the query sees the data it
            // was drawn from; the store is asked only for sources missing there. Descendant
            // sources are not filled in here.
            if (tile->sources && tile->sources->contains(sourceId)) {
                data.sources.insert(sourceId, tile->sources->value(sourceId));
                continue;
            }
            const std::shared_ptr<TileStore> &store = m_tileStores[sourceId];
            if (const std::optional<TileKey> dataKey = store->dataKeyFor(key)) {
                if (PreparedTilePtr found = store->peekWithAncestors(*dataKey))
                    data.sources.insert(sourceId, found);
            }
        }
        if (data.sources.isEmpty())
            continue;
        // Styles are evaluated at the zoom derived from the tile's key, not at the camera's zoom.
        for (FeatureQuery::Hit &hit : FeatureQuery::hitTile(*tileArea, data, theme(), double(styleZoomOf(key))))
            featureHits.push_back(Entry { hit.layerIndex, running++, std::move(hit) });
    }
    // Reverses the drawing order: the higher layer index first and, within a layer, the hit found
    // later. The running numbers are unique, so no two entries compare equal.
    std::stable_sort(featureHits.begin(), featureHits.end(), [](const Entry &a, const Entry &b) {
        return a.layerIndex != b.layerIndex ? a.layerIndex > b.layerIndex : a.number > b.number;
    });

    std::vector<RenderedFeature> result;
    std::set<std::pair<QString, QString>> seen;
    const FeatureStates &states = *m_options.controller->featureStates();
    // Keeps the first entry for a layer and feature, so the calls must come topmost first. A
    // feature with an id that is cut across several tiles is thus reported once.
    const auto add = [&](const ThemeLayer &layer, const Value &id, const ValueMap *properties,
                         std::shared_ptr<const void> owner, const QString &geometryType) {
        if (!layer.source || !layer.sourceLayer)
            return;
        // The type number in the identity keeps ids apart that have the same text but still differ
        // in type after normalizing.
        const Value normalized = FeatureStates::normalizeId(id);
        // The identity of a feature without id is its property map object.
        const QString identity = id.isNull()
            ? QStringLiteral("#") + QString::number(reinterpret_cast<quintptr>(properties))
            : QString::number(int(normalized.type())) + QLatin1Char(':') + toStringValue(normalized);
        if (!seen.insert({ layer.id, identity }).second)
            return;
        RenderedFeature rendered;
        rendered.layerId = layer.id;
        rendered.source = *layer.source;
        rendered.sourceLayer = *layer.sourceLayer;
        rendered.id = id;
        // A bare pointer into the tile or symbol: it stays valid only while the owner set next is
        // held, so a copy of the pointer must not outlive the result.
        rendered.properties = properties;
        rendered.owner = std::move(owner);
        rendered.geometryType = geometryType;
        if (const ValueMap *state = states.lookup(layer.source, layer.sourceLayer, id))
            rendered.state = *state;
        result.push_back(std::move(rendered));
    };
    // Labels are added before the sorted features so that they lead the result, and only in screen
    // mode, where the label painter is asked for them.
    if (m_options.labelMode == LabelMode::screen) {
        const auto labels = m_labelPainter->hitTestLabels([&area](const LabelQuad &quad) {
            return area.hitsConvex(quad);
        });
        for (const std::shared_ptr<SymbolInstance> &instance : labels) {
            if (!instance || !instance->layer)
                continue;
            const ValueMap *properties = &instance->propertyMap();
            add(*instance->layer, instance->featureId, properties, instance, instance->geometryType);
        }
    }
    for (const Entry &entry : featureHits) {
        const PreparedFeature &feature = *entry.hit.feature;
        add(*entry.hit.layer, feature.id, &feature.properties, entry.hit.tile, geometryTypeName(feature.type));
    }
    return result;
}

// Gives a form such as "RenderedFeature(roads, base/road, id: 7, ...". Null properties print as an
// empty map, and the state appears only when it has entries.
QString RenderedFeature::toString() const
{
    const auto mapText = [](const ValueMap &map) {
        QStringList entries;
        for (const auto &[key, value] : map)
            entries << key + QStringLiteral(": ") + toStringValue(value);
        return QLatin1Char('{') + entries.join(QStringLiteral(", ")) + QLatin1Char('}');
    };
    QString text = QStringLiteral("RenderedFeature(") + layerId + QStringLiteral(", ") + source + QLatin1Char('/')
        + sourceLayer + QStringLiteral(", id: ") + (id.isNull() ? QStringLiteral("null") : toStringValue(id))
        + QStringLiteral(", ") + geometryType + QStringLiteral(", ")
        + mapText(properties ? *properties : ValueMap::empty());
    if (!state.isEmpty())
        text += QStringLiteral(", state: ") + mapText(state);
    return text + QLatin1Char(')');
}

// The largest shift along either axis among the visible layers that use feature state on this
// source layer: a translation of (3, -8) gives 8, and no such layer gives 0. A single number
// suffices because drawsAny widens all four sides alike.
double FeatureQuery::stateSlackPx(const Theme &theme, const QString &source, const QString &sourceLayer, double zoom)
{
    double slack = 0;
    for (const auto &layer : theme.layers) {
        if (!layer->usesFeatureState || layer->source != source || layer->sourceLayer != sourceLayer
            || !layer->isVisibleAt(zoom))
            continue;
        std::optional<NumListProp> translate;
        if (layer->type() == ThemeLayerType::Fill)
            translate = static_cast<const FillThemeLayer &>(*layer).translate;
        else if (layer->type() == ThemeLayerType::Line)
            translate = static_cast<const LineThemeLayer &>(*layer).translate;
        else if (layer->type() == ThemeLayerType::Circle)
            translate = static_cast<const CircleThemeLayer &>(*layer).translate;
        const QPointF t = TileRasterizer::translateOf(translate, zoom);
        slack = std::max({ slack, std::abs(t.x()), std::abs(t.y()) });
    }
    return slack;
}

// Builds the index on the first call and keeps it with the source layer. Features whose id gives
// no key are left out, and those sharing an id are all kept. The entries point into
// layer.features, which must not be changed or moved afterwards.
const FeatureQuery::FeaturesById &FeatureQuery::byId(const PreparedSourceLayer &layer)
{
    auto &slot = layer.byId.value;
    if (!slot) {
        auto index = std::make_shared<FeaturesById>();
        for (const PreparedFeature &feature : layer.features) {
            if (const auto key = FeatureLayerStates::keyOf(FeatureStates::normalizeId(feature.id)))
                (*index)[*key].push_back(&feature);
        }
        slot = index;
    }
    // The slot's type does not name FeaturesById, so this cast holds only while nothing else is
    // stored there.
    return *static_cast<const FeaturesById *>(slot.get());
}

// A bounding-box test without filters or exact geometry: true means that a feature may show, not
// that it does. The ids are looked up as given, while byId normalizes those of the features, so
// callers must pass normalized ids.
bool FeatureQuery::drawsAny(
    const TileKey &display, const PreparedTile &tile, const QString &sourceLayer, const QList<Value> &ids, double slack)
{
    const PreparedSourceLayerPtr layer = tile.sourceLayer(sourceLayer);
    if (!layer)
        return false;
    const FeaturesById &index = byId(*layer);
    const TileRasterizer::Triple t = TileRasterizer::displayTransform(display, tile.key, layer->extent);
    // Without a positive scale the box cannot be computed, so the answer falls on the cautious
    // side.
    if (!(t.scale > 0))
        return true;
    // The tile's square grown on each side and turned into data units: a slack of 8 gives 72,
    // hence -72 to 328 in display units before the division by the scale.
    const double m = slack + dataDrivenReach;
    const double left = (-m - t.dx) / t.scale, top = (-m - t.dy) / t.scale;
    const double right = (256 + m - t.dx) / t.scale, bottom = (256 + m - t.dy) / t.scale;
    for (const Value &id : ids) {
        const auto key = FeatureLayerStates::keyOf(id);
        if (!key)
            continue;
        const auto it = index.find(*key);
        if (it == index.end())
            continue;
        for (const PreparedFeature *f : it->second) {
            if (f->maxX >= left && f->minX <= right && f->maxY >= top && f->minY <= bottom)
                return true;
        }
    }
    return false;
}

} // namespace vme
