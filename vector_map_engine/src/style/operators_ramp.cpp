// Ramp operators: step, interpolate, interpolate-hcl, interpolate-lab.

#include "style/expression_parser_internal.h"

#include <cmath>

namespace vme::detail {

namespace {

double stopInput(const Json &j)
{
    // A stop that cannot be read as a number counts as 0 and does not stop compilation.
    return toNumber(valueFromJson(j)).value_or(0.0);
}

Evaluator compileStep(ExpressionParser &p, const QString &, const Json &list)
{
    if (list.size() < 3)
        return p.unsupported(QStringLiteral("step needs input and base output"));
    Evaluator input = p.parse(list[1]);
    // The base output comes first, so there is always one more output than stops, and outputs[n]
    // is the one in force once n stops have been passed.
    std::vector<Evaluator> outputs { p.parse(list[2]) };
    std::vector<double> stops;
    for (std::size_t i = 3; i + 1 < list.size(); i += 2) {
        stops.push_back(stopInput(list[i]));
        outputs.push_back(p.parse(list[i + 1]));
    }
    // With the base output alone there is nothing to choose, so the input is never evaluated and
    // cannot cause an error.
    if (stops.empty())
        return outputs[0];
    return makeExpr([input, stops, outputs](const EvalContext &ctx) -> Value {
        Value v = input->eval(ctx);
        if (!v.isNumber())
            return EvalError;
        const double x = v.number();
        std::size_t passed = 0;
        // Stops are taken in list order and are expected to ascend. For stops 5 and 10, x = 7
        // passes one stop and picks outputs[1]; x = 5 does too, because a stop belongs to the step
        // it opens.
        while (passed < stops.size() && x >= stops[passed])
            ++passed;
        return outputs[passed]->eval(ctx);
    });
}

struct InterpolationType
{
    // A base of 1 means linear progress between stops.
    double base = 1;
    std::optional<CubicBezier> easing;
};

InterpolationType readType(const Json &type)
{
    InterpolationType out;
    // A type that is malformed, or whose name is not handled below, stays at the default: linear,
    // without easing.
    if (!type.is_array() || type.empty() || !type[0].is_string())
        return out;
    const std::string &name = type[0].get_ref<const std::string &>();
    if (name == "exponential") {
        if (type.size() > 1)
            out.base = toNumber(valueFromJson(type[1])).value_or(1.0);
    } else if (name == "cubic-bezier" && type.size() >= 5) {
        // An unreadable control value is replaced one by one, with 0 for the first point and 1 for
        // the second.
        auto control
            = [&](std::size_t i, double fallback) { return toNumber(valueFromJson(type[i])).value_or(fallback); };
        out.easing.emplace(control(1, 0), control(2, 0), control(3, 1), control(4, 1));
    }
    return out;
}

Evaluator compileInterpolate(ExpressionParser &p, const QString &name, const Json &list)
{
    // Five entries are the operator, the type, the input and one stop with its output, so front()
    // and back() below always have an element.
    if (list.size() < 5)
        return p.unsupported(QStringLiteral("interpolate needs stops"));
    const ColorSpace space = name == QLatin1String("interpolate-hcl") ? ColorSpace::Hcl
        : name == QLatin1String("interpolate-lab")                    ? ColorSpace::Lab
                                                                      : ColorSpace::Rgb;
    const InterpolationType type = readType(list[1]);
    Evaluator input = p.parse(list[2]);
    std::vector<double> stops;
    std::vector<Evaluator> outputs;
    for (std::size_t i = 3; i + 1 < list.size(); i += 2) {
        stops.push_back(stopInput(list[i]));
        outputs.push_back(p.parse(list[i + 1]));
    }
    // A single stop gives the same output for every input, so the input is not evaluated.
    if (stops.size() == 1)
        return outputs[0];
    std::optional<std::vector<double>> denominators;
    // Depends only on the stops and the base, so it is computed once here; the linear case passes
    // a null pointer instead.
    if (type.base != 1)
        denominators = ExpressionParser::inverseDenominators(stops, type.base);
    return makeExpr([input, stops, outputs, type, denominators, space](const EvalContext &ctx) -> Value {
        Value v = input->eval(ctx);
        if (!v.isNumber())
            return EvalError;
        const double x = v.number();
        // Outside the stops the end output is returned as it is, without blending; this also
        // guarantees x > stops[0] for ordinary numbers in the search below.
        if (x <= stops.front())
            return outputs.front()->eval(ctx);
        if (x >= stops.back())
            return outputs.back()->eval(ctx);
        std::size_t upper = 1;
        // Looks for the first stop at or above x. With stops 0, 10 and 20 and x = 12, upper ends
        // at 2 and k at 1, so outputs 1 and 2 are blended.
        while (upper < stops.size() && !(stops[upper] >= x || std::isnan(stops[upper])))
            ++upper;
        // A NaN input fails both range checks and every comparison in the search, which then runs
        // past the last stop; this brings the index back into range.
        if (upper >= stops.size())
            upper = stops.size() - 1;
        const int k = int(upper) - 1;
        double t = ExpressionParser::intervalFactor(stops, k, denominators ? &*denominators : nullptr, x, type.base);
        // Clamped before the easing, so the curve is not asked for progress outside 0 to 1.
        t = t < 0 ? 0 : (t > 1 ? 1 : t);
        if (type.easing)
            t = (*type.easing)(t);
        Value lower = outputs[std::size_t(k)]->eval(ctx);
        Value higher = outputs[upper]->eval(ctx);
        // Two outputs that cannot be blended yield no value, which becomes an error.
        auto mixed = ExpressionParser::blend(lower, higher, space, t);
        return mixed ? *mixed : EvalError;
    });
}

} // namespace

void registerRampOperators(QHash<QString, Compiler> &t)
{
    t.insert(QStringLiteral("step"), compileStep);
    t.insert(QStringLiteral("interpolate"), compileInterpolate);
    t.insert(QStringLiteral("interpolate-hcl"), compileInterpolate);
    t.insert(QStringLiteral("interpolate-lab"), compileInterpolate);
}

} // namespace vme::detail
