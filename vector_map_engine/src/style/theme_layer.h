#pragma once

#include "style/eval_context.h"

#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

namespace vme {

// The eight kinds of compiled style layer.
enum class ThemeLayerType : std::uint8_t { Background, Fill, Line, Circle, Symbol, Raster, Hillshade, Heatmap };

// One compiled style layer: its identity, source, zoom range and filter, and the facts about its expressions that
// the tile pipeline and the map layer rely on. The kinds (layer_kinds.h) add their paint and layout properties.
//
// Not thread-safe: the compiled filter and properties keep per-property evaluation caches, so a layer is evaluated
// by one thread at a time. A worker that evaluates styles compiles its own theme (or, for filters, compiles the
// text it gets by filterId); compiled layers are never shared between threads.
//
// A layer is neither copied nor moved: its `serial` names it for caches (an address may be reused by a later layer
// once this one is gone, a serial never is).
class ThemeLayer
{
public:
    virtual ~ThemeLayer();
    ThemeLayer(const ThemeLayer &) = delete;
    ThemeLayer &operator=(const ThemeLayer &) = delete;

    ThemeLayerType type() const { return m_type; }
    // Process-wide number of this layer object, never reused; key caches derived from a layer by it.
    std::uint64_t serial() const { return m_serial; }

    // The style layer's "id"; empty when the style has none.
    QString id;
    // The style layer's "source"; none for background layers.
    std::optional<QString> source;
    // The style layer's "source-layer"; none for background, raster and hillshade layers.
    std::optional<QString> sourceLayer;
    // The layer draws at style zooms minzoom <= z < maxzoom.
    double minzoom = 0;
    double maxzoom = 24;
    // The compiled "filter"; yields true for a layer without one.
    Evaluator filter;
    // The feature properties read by the filter and all properties; none when any property may be read (and for
    // background layers).
    std::optional<QSet<QString>> usedProperties;
    // The filter alone reads the zoom.
    bool filterReadsZoom = false;
    // The filter or a property reads feature state.
    bool usesFeatureState = false;
    // Process-wide number of the filter text (FilterIds) when the filter may be evaluated ahead in the tile
    // preparation workers: the layer has a source layer and its filter reads no zoom, global state or geometry.
    std::optional<int> filterId;
    // The filter or a property uses a geometry test ("within" or "distance").
    bool usesGeometry = false;

    // Runs the filter and answers the truthiness of its result (nothing and 0 are false).
    bool matches(const EvalContext &context) const;
    // minzoom <= zoom < maxzoom.
    bool isVisibleAt(double zoom) const { return minzoom <= zoom && zoom < maxzoom; }

protected:
    explicit ThemeLayer(ThemeLayerType type);

private:
    ThemeLayerType m_type;
    std::uint64_t m_serial;
};

} // namespace vme
