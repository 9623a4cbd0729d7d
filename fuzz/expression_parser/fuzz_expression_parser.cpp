// libFuzzer target: parses the input as JSON, compiles it as a layer filter and as a property value, and
// evaluates both against a small feature.

#include "style/expression_parser.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    vme::Json value = vme::Json::parse(data, data + size, nullptr, false);
    if (value.is_discarded())
        return 0;
    static const vme::ValueMap properties { { "name", vme::Value("a") }, { "n", vme::Value(3) } };
    vme::FeatureGeometry geometry;
    geometry.type = QStringLiteral("Point");
    geometry.rings = std::make_shared<vme::GeometryRings>(vme::GeometryRings { { 10.f, 20.f } });
    try {
        vme::ExpressionParser parser;
        auto filter = parser.parseFilter(value);
        auto prop = parser.parseForProperty(value);
        vme::FeatureEvalContext ctx(5, properties, QStringLiteral("Point"), vme::Value(1), &geometry);
        filter->eval(ctx);
        prop.eval->eval(ctx);
        prop.eval->eval(vme::EvalContext(5));
    } catch (const vme::ExpressionCompileError &) {
        // A legacy function with a malformed "property" or "type": the layer would be skipped.
    }
    return 0;
}
