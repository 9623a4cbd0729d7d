/*
 * Evaluates one expression case given as JSON and returns the compile outcome together with one
 * output per input pair. The optional property spec is first reduced to an expected type and an
 * interpolation flag, which steer both compilation and the final conversion of every result. Each
 * input pair is then unpacked into zoom, density, properties, id, state and projected geometry,
 * all gathered in one evaluation context. The compiled expression is shared by the inputs, while
 * everything else is rebuilt for each of them. Wrongly typed optional parts mostly fall back to
 * defaults, but some lookups throw, and the caller has to catch that.
 */
#include "expr_eval_runner.h"

#include "style/expression_parser.h"

#include <cmath>
#include <limits>

namespace vme::expreval {

namespace {

using OJson = nlohmann::ordered_json;

struct Spec
{
    // These defaults also stand for a missing property spec and for an unlisted type name.
    ExpectedType expected = ExpectedType::Value;
    bool interpolated = true;
};

// Maps the type name of the spec to an ExpectedType. A "type" that is present but not a string
// makes value() throw instead of falling back.
Spec readSpec(const OJson &input)
{
    Spec spec;
    auto it = input.find("propertySpec");
    if (it == input.end() || !it->is_object())
        return spec;
    const OJson &ps = *it;
    const std::string type = ps.value("type", std::string());
    // Matters only for arrays: type "array" with value "number" becomes NumberArray, while an
    // absent, non-string or other element type leaves the array as a plain Value.
    const std::string item = ps.contains("value") && ps["value"].is_string() ? ps["value"].get<std::string>() : "";
    if (type == "number")
        spec.expected = ExpectedType::Number;
    else if (type == "string")
        spec.expected = ExpectedType::String;
    else if (type == "boolean")
        spec.expected = ExpectedType::Boolean;
    else if (type == "color")
        spec.expected = ExpectedType::Color;
    else if (type == "enum")
        spec.expected = ExpectedType::Enum;
    else if (type == "formatted")
        spec.expected = ExpectedType::Formatted;
    else if (type == "resolvedImage")
        spec.expected = ExpectedType::ResolvedImage;
    else if (type == "padding")
        spec.expected = ExpectedType::Padding;
    else if (type == "array")
        spec.expected = item == "number" ? ExpectedType::NumberArray
            : item == "string"           ? ExpectedType::StringArray
                                         : ExpectedType::Value;
    // Interpolation is switched off only by an explicit boolean false; a missing or non-boolean
    // flag keeps it on.
    auto expr = ps.find("expression");
    if (expr != ps.end() && expr->is_object() && expr->contains("interpolated") && (*expr)["interpolated"].is_boolean())
        spec.interpolated = (*expr)["interpolated"].get<bool>();
    return spec;
}

// Anything that does not convert to a map yields an empty map, so callers need no check of their
// own.
ValueMap mapFrom(const OJson &json)
{
    Value v = valueFromJson(json);
    return v.isMap() ? v.map() : ValueMap();
}

// Folds the Multi variants into their single form, so "MultiPolygon" gives "Polygon". Other names
// pass through unchanged, including the empty string of a geometry without a type.
QString baseType(const std::string &geoType)
{
    if (geoType == "Point" || geoType == "MultiPoint")
        return QStringLiteral("Point");
    if (geoType == "LineString" || geoType == "MultiLineString")
        return QStringLiteral("LineString");
    if (geoType == "Polygon" || geoType == "MultiPolygon")
        return QStringLiteral("Polygon");
    return QString::fromStdString(geoType);
}

// Converts longitude and latitude to Web Mercator units relative to one tile. The default 0/0/0
// tile covers the whole world.
struct TileProjection
{
    int z = 0, x = 0, y = 0;
    int extent = 8192;
    std::vector<float> run(const OJson &positions) const
    {
        std::vector<float> out;
        if (!positions.is_array())
            return out;
        const double n = std::pow(2.0, z);
        for (const auto &p : positions) {
            // Malformed positions are dropped, so a ring can come out shorter than its source;
            // extra members such as an altitude are ignored.
            if (!p.is_array() || p.size() < 2 || !p[0].is_number() || !p[1].is_number())
                continue;
            double lng = p[0].get<double>(), lat = p[1].get<double>();
            // Both axes are first scaled to 0..1 across the world, with y growing southward, then
            // to tiles and to units inside the tile. For tile 1/1/0, longitude 90 and latitude 0
            // give wx 0.75 and wy 0.5, hence x = (1.5 - 1) * 8192 = 4096 and y = (1 - 0) * 8192 =
            // 8192. Positions outside the tile are kept, with values below 0 or above 8192.
            double wx = (lng + 180) / 360;
            double s = std::sin(lat * M_PI / 180);
            double wy = 0.5 - 0.25 * std::log((1 + s) / (1 - s)) / M_PI;
            out.push_back(float((wx * n - x) * extent));
            out.push_back(float((wy * n - y) * extent));
        }
        return out;
    }
};

// The feature's geometry in tile units of the canonical tile.
std::shared_ptr<GeometryRings> ringsOf(const OJson &geometry, const TileProjection &proj)
{
    // The pointer returned is never null: missing coordinates or an unlisted type give an empty
    // ring list.
    auto rings = std::make_shared<GeometryRings>();
    const std::string type = geometry.value("type", std::string());
    auto coordsIt = geometry.find("coordinates");
    if (coordsIt == geometry.end())
        return rings;
    const OJson &c = *coordsIt;
    if (type == "Point") {
        // run() expects a list of positions, so a lone position is wrapped in one. Each point of a
        // MultiPoint likewise gets a ring of its own.
        rings->push_back(proj.run(OJson::array({ c })));
    } else if (type == "MultiPoint") {
        for (const auto &p : c)
            rings->push_back(proj.run(OJson::array({ p })));
    } else if (type == "LineString") {
        rings->push_back(proj.run(c));
    } else if (type == "MultiLineString" || type == "Polygon") {
        for (const auto &r : c)
            rings->push_back(proj.run(r));
    } else if (type == "MultiPolygon") {
        // Flattens the polygons into one list, so the boundaries between them are not recorded;
        // only the order of the rings remains.
        for (const auto &poly : c) {
            for (const auto &r : poly)
                rings->push_back(proj.run(r));
        }
    }
    return rings;
}

OJson outputOf(const Value &value)
{
    if (value.isError())
        return OJson { { "error", "evalError" } };
    return valueToJson(value);
}

} // namespace

OJson run(const OJson &input)
{
    const Spec spec = readSpec(input);
    // A missing expression is compiled as JSON null, leaving the compiler to judge it.
    const OJson expression = input.contains("expression") ? input["expression"] : OJson();
    CompiledExpression compiled = compileExpression(expression, spec.expected, spec.interpolated);

    OJson out = OJson::object();
    if (compiled.errors.isEmpty()) {
        out["compiled"] = OJson { { "result", "success" } };
    } else {
        OJson errors = OJson::array();
        for (const auto &e : compiled.errors)
            errors.push_back(OJson { { "error", e.toStdString() } });
        out["compiled"] = OJson { { "result", "error" }, { "errors", errors } };
    }

    OJson outputs = OJson::array();
    auto inputsIt = input.find("inputs");
    if (inputsIt != input.end() && inputsIt->is_array()) {
        for (const auto &pair : *inputsIt) {
            // A malformed pair is evaluated with empty objects rather than skipped, which keeps
            // outputs aligned by index with inputs.
            const OJson globals = pair.is_array() && !pair.empty() && pair[0].is_object() ? pair[0] : OJson::object();
            const OJson feature = pair.is_array() && pair.size() > 1 && pair[1].is_object() ? pair[1] : OJson::object();
            const double zoom
                = globals.contains("zoom") && globals["zoom"].is_number() ? globals["zoom"].get<double>() : 0.0;
            // Stays unset when not supplied, so the context can tell a missing density from a
            // density of 0.
            std::optional<double> density;
            if (globals.contains("heatmapDensity") && globals["heatmapDensity"].is_number())
                density = globals["heatmapDensity"].get<double>();
            const ValueMap properties = feature.contains("properties") ? mapFrom(feature["properties"]) : ValueMap();
            const Value id = feature.contains("id") ? valueFromJson(feature["id"]) : Value();
            // An absent state reaches the context as a null pointer, an empty state object as a
            // pointer to an empty map.
            std::optional<ValueMap> state;
            if (feature.contains("featureState") && feature["featureState"].is_object())
                state = mapFrom(feature["featureState"]);
            FeatureGeometry geometry;
            bool hasGeometry = false;
            QString geometryType;
            if (feature.contains("geometry") && feature["geometry"].is_object()) {
                const OJson &g = feature["geometry"];
                geometryType = baseType(g.value("type", std::string()));
                TileProjection proj;
                if (globals.contains("canonicalID") && globals["canonicalID"].is_object()) {
                    const OJson &cid = globals["canonicalID"];
                    proj.z = cid.value("z", 0);
                    proj.x = cid.value("x", 0);
                    proj.y = cid.value("y", 0);
                }
                // The geometry must carry the same tile and extent that ringsOf projects with, or
                // its coordinates would be read against the wrong tile.
                geometry.z = proj.z;
                geometry.x = proj.x;
                geometry.y = proj.y;
                geometry.extent = proj.extent;
                geometry.type = geometryType;
                geometry.rings = ringsOf(g, proj);
                hasGeometry = true;
            }
            // The context receives pointers to geometry and state, which are locals of this
            // iteration, so it must not be kept beyond it.
            FeatureEvalContext ctx(zoom, properties, geometryType, id, hasGeometry ? &geometry : nullptr,
                state ? &*state : nullptr, density);
            Value result = compiled.eval->eval(ctx);
            outputs.push_back(outputOf(convertToExpected(result, spec.expected)));
        }
    }
    out["outputs"] = outputs;
    return out;
}

} // namespace vme::expreval
