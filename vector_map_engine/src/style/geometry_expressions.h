#pragma once

#include "style/eval_context.h"

#include <optional>
#include <vector>

namespace vme {

// A GeoJSON argument of within/distance, parsed once at compile time (longitude, latitude in degrees).
struct GeoShapes
{
    std::vector<double> points; // lng, lat pairs
    std::vector<std::vector<double>> lines; // runs of lng, lat pairs
    std::vector<std::vector<std::vector<double>>> polygons; // rings (first outer) of lng, lat pairs

    static std::optional<GeoShapes> parse(const Json &value);
};

// Whether the feature lies within the polygons of the shapes (tile-pixel method).
bool featureWithin(const FeatureGeometry &geometry, const GeoShapes &shapes);
// The distance in metres from the feature to the shapes (may be +infinity), or nullopt when the feature
// has no geometry.
std::optional<double> featureDistance(const FeatureGeometry &geometry, const GeoShapes &shapes);

} // namespace vme
