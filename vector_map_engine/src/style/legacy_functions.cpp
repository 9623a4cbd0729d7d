// Legacy property functions: zoom and property functions with stops, identity and composite functions.

#include "style/expression_parser_internal.h"

#include <QHash>

#include <cmath>
#include <map>
#include <unordered_map>

namespace vme {

using namespace detail;

namespace {

// A stop input as a float; nullopt when it has none.
std::optional<double> legacyStopInput(const Json &j)
{
    // Text is read as a number, so "12" gives 12, and values that are not finite count as no
    // input. Null, arrays and objects have none either.
    if (j.is_number()) {
        double d = j.get<double>();
        return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    }
    if (j.is_string()) {
        auto d = parseNumberText(QString::fromStdString(j.get<std::string>()));
        return d && std::isfinite(*d) ? d : std::nullopt;
    }
    if (j.is_boolean())
        return j.get<bool>() ? 1.0 : 0.0;
    return std::nullopt;
}

QString unsupportedText(const Json &map)
{
    return QStringLiteral("unsupported legacy function ") + jsonText(valueFromJson(map));
}

} // namespace

ColorSpace ExpressionParser::legacyColorSpace(const Json &map)
{
    auto it = map.find("colorSpace");
    if (it != map.end() && *it == "hcl")
        return ColorSpace::Hcl;
    if (it != map.end() && *it == "lab")
        return ColorSpace::Lab;
    return ColorSpace::Rgb;
}

// When blend yields nothing for a pair of values, the lower stop's value holds up to the next
// stop, as in a step function.
Value ExpressionParser::blendOrHold(const Value &a, const Value &b, ColorSpace space, double t)
{
    auto v = blend(a, b, space, t);
    return v ? *v : a;
}

// Compiles an old-style function object. The first stop decides: an object as its input, such as
// {"zoom": 5, "value": 2}, leads to parseCompositeFunction, which calls back here once per zoom
// level. Otherwise the input is the named property, or the zoom when none is named. Here accepts
// matters to identity functions only, and interpolated is merely passed on to the composite case.
Evaluator ExpressionParser::parseLegacyFunction(const Json &map, const Accepts &accepts, bool interpolated)
{
    auto get = [&](const char *key) -> Json {
        auto it = map.find(key);
        return it == map.end() ? Json() : *it;
    };
    const Json stops = get("stops");
    if (stops.is_array() && !stops.empty() && stops[0].is_array() && !stops[0].empty() && stops[0][0].is_object())
        return parseCompositeFunction(map, stops, interpolated);

    const Json propertyJson = get("property");
    if (!propertyJson.is_null() && !propertyJson.is_string())
        throw ExpressionCompileError("legacy function property must be a text: " + map.dump());
    const std::optional<QString> property
        = propertyJson.is_string() ? std::optional<QString>(qstr(propertyJson)) : std::nullopt;

    if (stops.is_array() && !stops.empty()) {
        const double base = toNumber(valueFromJson(get("base"))).value_or(1.0);
        const ColorSpace space = legacyColorSpace(map);
        if (property)
            refProp(Json(property->toStdString()));
        else
            readsZoom = true;
        const Value defaultValue = valueFromJson(get("default"));
        const Json typeJson = get("type");
        if (!typeJson.is_null() && !typeJson.is_string())
            throw ExpressionCompileError("legacy function type must be a text: " + map.dump());
        // Without a type the stops are interpolated. Apart from categorical and interval, any
        // other type given together with stops is treated the same way.
        const std::string type = typeJson.is_string() ? typeJson.get<std::string>() : std::string("exponential");
        const bool categorical = type == "categorical";
        std::vector<double> inputs;
        std::vector<Value> outputs;
        std::vector<Json> rawInputs;
        for (const auto &stop : stops) {
            if (!stop.is_array() || stop.size() < 2)
                continue;
            double in = legacyStopInput(stop[0]).value_or(0.0);
            // Equal neighbours would leave an interval of zero width, so the first one wins: [[5,
            // a], [5, b], [10, c]] keeps a and c. Categorical stops skip this test, because texts
            // such as "park" all read as 0 here and are matched by their raw value instead. The
            // given order is kept, so the search in the evaluator needs ascending stops.
            if (!categorical && !inputs.empty() && inputs.back() == in)
                continue;
            inputs.push_back(in);
            outputs.push_back(valueFromJson(stop[1]));
            rawInputs.push_back(stop[0]);
        }
        if (inputs.empty())
            return constExpr(defaultValue);
        auto inputOf = [property](const EvalContext &ctx) -> Value {
            if (!property)
                return ctx.zoom;
            const Value *v = ctx.properties->find(*property);
            return v ? *v : Value();
        };
        if (categorical) {
            // The first of two stops with the same input wins, because emplace leaves an existing
            // key alone. Inputs go through matchKey here just as the looked-up value does below.
            std::unordered_map<Value, Value, ValueKeyHash> table;
            for (std::size_t i = 0; i < rawInputs.size(); ++i)
                table.emplace(matchKey(valueFromJson(rawInputs[i])), outputs[i]);
            return makeExpr([inputOf, table, defaultValue](const EvalContext &ctx) -> Value {
                auto it = table.find(ExpressionParser::matchKey(inputOf(ctx)));
                return it == table.end() ? defaultValue : it->second;
            });
        }
        const bool interval = type == "interval";
        // These depend on the stops and the base alone, so they are computed once here and
        // captured by the evaluator. With base 1 intervalFactor gets a null pointer instead.
        std::optional<std::vector<double>> denominators;
        if (!interval && base != 1)
            denominators = inverseDenominators(inputs, base);
        return makeExpr([=](const EvalContext &ctx) -> Value {
            Value in = inputOf(ctx);
            // A missing property, or one that is not a number, yields the default. Text like "12"
            // is not converted, unlike a stop's input.
            if (!in.isNumber())
                return defaultValue;
            const double x = in.number();
            if (x <= inputs.front())
                return outputs.front();
            if (x >= inputs.back())
                return outputs.back();
            // Finds the first stop above x. With inputs 5, 10, 15 and x = 12, i moves from 1 to 2,
            // so outputs[1] and outputs[2] surround x: an interval function returns outputs[1],
            // the others blend the two.
            std::size_t i = 1;
            while (i < inputs.size() && !(x < inputs[i]))
                ++i;
            // Only NaN gets here: it fails both range tests above and each comparison in the loop.
            // Without this exit outputs[i] would be read past the end.
            if (i >= inputs.size())
                return outputs.back();
            if (interval)
                return outputs[i - 1];
            double t = intervalFactor(inputs, int(i) - 1, denominators ? &*denominators : nullptr, x, base);
            t = t < 0 ? 0 : (t > 1 ? 1 : t);
            return blendOrHold(outputs[i - 1], outputs[i], space, t);
        });
    }

    if (get("type") == "identity") {
        if (!property) {
            readsZoom = true;
            return makeExpr([](const EvalContext &ctx) -> Value { return ctx.zoom; });
        }
        refProp(Json(property->toStdString()));
        const Value defaultValue = valueFromJson(get("default"));
        const QString key = *property;
        return makeExpr([key, defaultValue, accepts](const EvalContext &ctx) -> Value {
            const Value *v = ctx.properties->find(key);
            // A null property counts as missing. When accepts is set, a value it rejects is
            // replaced by the default as well.
            if (v && !v->isNull() && (!accepts || accepts(*v)))
                return *v;
            return defaultValue;
        });
    }
    // An object with none of these keys is taken as a plain constant value, not as a function.
    if (!map.contains("type") && !map.contains("property") && !map.contains("default"))
        return constExpr(valueFromJson(map));
    return unsupported(unsupportedText(map));
}

// Splits stops over zoom and property into one function per zoom level and combines their results
// by zoom. The map keeps the levels sorted and unique whatever order the stops come in, which the
// search in the evaluator relies on. Stops without a readable zoom are dropped.
Evaluator ExpressionParser::parseCompositeFunction(const Json &map, const Json &stops, bool interpolated)
{
    std::map<double, Json> groups;
    for (const auto &stop : stops) {
        if (!stop.is_array() || stop.size() < 2 || !stop[0].is_object())
            continue;
        auto zoomIt = stop[0].find("zoom");
        if (zoomIt == stop[0].end())
            continue;
        auto z = legacyStopInput(*zoomIt);
        if (!z)
            continue;
        // The stops [{zoom: 10, value: 0}, a], [{zoom: 10, value: 5}, b] and [{zoom: 15, value:
        // 0}, c] become the groups 10: [[0, a], [5, b]] and 15: [[0, c]], which is the plain form
        // parseLegacyFunction takes.
        auto valueIt = stop[0].find("value");
        Json pair = Json::array({ valueIt == stop[0].end() ? Json() : *valueIt, stop[1] });
        auto &group = groups[*z];
        if (group.is_null())
            group = Json::array();
        group.push_back(pair);
    }
    if (groups.empty())
        return unsupported(unsupportedText(map));
    readsZoom = true;
    std::vector<double> zooms;
    std::vector<Evaluator> evaluators;
    for (const auto &[z, pairs] : groups) {
        // The copy keeps the property, type, base, default and color space, so the levels differ
        // in their stops alone. The base therefore shapes both the curve over the property and the
        // one over the zoom.
        Json copy = map;
        copy["stops"] = pairs;
        zooms.push_back(z);
        evaluators.push_back(parseLegacyFunction(copy, {}, true));
    }
    auto baseIt = map.find("base");
    const double base = toNumber(valueFromJson(baseIt == map.end() ? Json() : *baseIt)).value_or(1.0);
    const ColorSpace space = legacyColorSpace(map);
    const bool step = !interpolated;
    std::optional<std::vector<double>> denominators;
    if (!step && base != 1)
        denominators = inverseDenominators(zooms, base);
    return makeExpr([=](const EvalContext &ctx) -> Value {
        const double z = ctx.zoom;
        if (z <= zooms.front())
            return evaluators.front()->eval(ctx);
        if (z >= zooms.back())
            return evaluators.back()->eval(ctx);
        std::size_t i = 1;
        while (i < zooms.size() && !(z < zooms[i]))
            ++i;
        if (i >= zooms.size())
            return evaluators.back()->eval(ctx);
        // Without interpolation the lower level holds until the next one is reached: with levels
        // 10 and 15, zoom 14.9 still uses level 10.
        if (step)
            return evaluators[i - 1]->eval(ctx);
        Value a = evaluators[i - 1]->eval(ctx);
        Value b = evaluators[i]->eval(ctx);
        // A null on either side makes the result null, so a level without a value is not papered
        // over by its neighbour.
        if (a.isNull() || b.isNull())
            return Value();
        double t = intervalFactor(zooms, int(i) - 1, denominators ? &*denominators : nullptr, z, base);
        t = t < 0 ? 0 : (t > 1 ? 1 : t);
        return blendOrHold(a, b, space, t);
    });
}

} // namespace vme
