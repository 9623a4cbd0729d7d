// Arithmetic and colour operators.

#include "style/expression_parser_internal.h"

#include <cmath>
#include <limits>

namespace vme::detail {

namespace {

Evaluator compileSumProduct(ExpressionParser &p, const QString &name, const Json &list)
{
    const bool sum = name == QLatin1String("+");
    std::vector<Evaluator> parts = operandsFrom(p, list, 1);
    return makeExpr([parts, sum](const EvalContext &ctx) -> Value {
        // Starts from the neutral element, so with no operands a sum is 0 and a product is 1.
        double acc = sum ? 0.0 : 1.0;
        for (const auto &e : parts) {
            Value v = e->eval(ctx);
            // The first operand that is not a number ends the evaluation; texts are not converted.
            if (!v.isNumber())
                return EvalError;
            acc = sum ? acc + v.number() : acc * v.number();
        }
        return acc;
    });
}

// Shared frame for two-operand arithmetic. Both sides are evaluated before either is checked, and
// op sees only numbers.
template<typename F> Evaluator binaryMath(ExpressionParser &p, const Json &list, F op)
{
    Evaluator a = operand(p, list, 1);
    Evaluator b = operand(p, list, 2);
    return makeExpr([a, b, op](const EvalContext &ctx) -> Value {
        Value x = a->eval(ctx);
        Value y = b->eval(ctx);
        if (!x.isNumber() || !y.isNumber())
            return EvalError;
        return op(x.number(), y.number());
    });
}

// One-operand counterpart of binaryMath; op may be a lambda or a plain function pointer, and is
// copied into the evaluator.
template<typename F> Evaluator unaryMath(ExpressionParser &p, const Json &list, F op)
{
    Evaluator a = operand(p, list, 1);
    return makeExpr([a, op](const EvalContext &ctx) -> Value {
        Value x = a->eval(ctx);
        if (!x.isNumber())
            return EvalError;
        return op(x.number());
    });
}

Evaluator compileMinus(ExpressionParser &p, const QString &, const Json &list)
{
    // The list includes the operator name, so a size of 2 means a single operand: ["-", 5]
    // negates, while ["-", 5, 3] subtracts.
    if (list.size() == 2)
        return unaryMath(p, list, [](double x) { return -x; });
    return binaryMath(p, list, [](double x, double y) { return x - y; });
}

Evaluator compileBinary(ExpressionParser &p, const QString &name, const Json &list)
{
    // The divisor is not tested for zero; floating-point rules apply, so 1 / 0 gives infinity and
    // 0 / 0 gives NaN.
    if (name == QLatin1String("/"))
        return binaryMath(p, list, [](double x, double y) { return x / y; });
    if (name == QLatin1String("%"))
        return binaryMath(p, list, [](double x, double y) { return std::fmod(x, y); });
    // Any name other than "/" and "%" ends up here; the registration sends only "^".
    return binaryMath(p, list, [](double x, double y) { return std::pow(x, y); });
}

Evaluator compileUnary(ExpressionParser &p, const QString &name, const Json &list)
{
    using Fn = double (*)(double);
    // Built once and consulted only while compiling; the evaluator keeps the bare function
    // pointer. Note that "ln" is the natural logarithm and that "round" moves halves away from
    // zero, so -2.5 becomes -3.
    static const QHash<QString, Fn> fns = {
        { QStringLiteral("abs"), [](double x) { return std::fabs(x); } },
        { QStringLiteral("ceil"), [](double x) { return std::ceil(x); } },
        { QStringLiteral("floor"), [](double x) { return std::floor(x); } },
        { QStringLiteral("round"), [](double x) { return std::round(x); } },
        { QStringLiteral("sqrt"), [](double x) { return std::sqrt(x); } },
        { QStringLiteral("ln"), [](double x) { return std::log(x); } },
        { QStringLiteral("log2"), [](double x) { return std::log2(x); } },
        { QStringLiteral("log10"), [](double x) { return std::log10(x); } },
        { QStringLiteral("sin"), [](double x) { return std::sin(x); } },
        { QStringLiteral("cos"), [](double x) { return std::cos(x); } },
        { QStringLiteral("tan"), [](double x) { return std::tan(x); } },
        { QStringLiteral("asin"), [](double x) { return std::asin(x); } },
        { QStringLiteral("acos"), [](double x) { return std::acos(x); } },
        { QStringLiteral("atan"), [](double x) { return std::atan(x); } },
    };
    // An unknown name would give a null function pointer that fails only when called, so the names
    // registered for this compiler must all appear in the table.
    return unaryMath(p, list, fns.value(name));
}

Evaluator compileMinMax(ExpressionParser &p, const QString &name, const Json &list)
{
    const bool isMin = name == QLatin1String("min");
    std::vector<Evaluator> parts = operandsFrom(p, list, 1);
    return makeExpr([parts, isMin](const EvalContext &ctx) -> Value {
        // Starts from the infinity that any finite operand replaces; with no operands that
        // infinity is the result.
        double acc = isMin ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
        for (const auto &e : parts) {
            Value v = e->eval(ctx);
            if (!v.isNumber())
                return EvalError;
            double x = v.number();
            // Ordered comparisons with NaN are false, so without this test a NaN operand would
            // simply be passed over. Once acc is NaN it stays NaN, though later operands are still
            // checked for being numbers.
            if (std::isnan(acc) || std::isnan(x)) {
                acc = std::numeric_limits<double>::quiet_NaN();
            } else if (isMin) {
                // The second half orders the two zeros, which compare as equal: min(0, -0) becomes
                // -0.
                if (x < acc || (x == 0 && acc == 0 && std::signbit(x)))
                    acc = x;
            } else {
                // The mirror case for the maximum: max(-0, 0) becomes +0.
                if (x > acc || (x == 0 && acc == 0 && !std::signbit(x)))
                    acc = x;
            }
        }
        return acc;
    });
}

// Ignores the operands and returns a constant. The last line serves the remaining registered name,
// "ln2".
Evaluator compileConstant(ExpressionParser &, const QString &name, const Json &)
{
    if (name == QLatin1String("e"))
        return constExpr(Value(2.718281828459045));
    if (name == QLatin1String("pi"))
        return constExpr(Value(3.141592653589793));
    return constExpr(Value(0.6931471805599453));
}

// Rebuilds part of the list as text for the error message in compileRgb; entries before first are
// left out, so [“rgb”, 300, 0, 0] with first = 1 reads [300, 0, 0].
QString listText(const Json &list, std::size_t first)
{
    QStringList parts;
    for (std::size_t i = first; i < list.size(); ++i)
        parts.append(jsonDump(list[i]));
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

Evaluator compileRgb(ExpressionParser &p, const QString &name, const Json &list)
{
    // At least three channels must be present before the colour may be computed ahead of time;
    // shorter lists go to the evaluated path.
    bool allLiteral = list.size() >= 4;
    for (std::size_t i = 1; i < list.size() && allLiteral; ++i)
        allLiteral = list[i].is_number();
    if (allLiteral) {
        ValueList channels;
        for (std::size_t i = 1; i < list.size(); ++i)
            channels.push_back(Value(list[i].get<double>()));
        // Literal channels are converted once during compilation, so a bad colour is reported with
        // the style and not as an error for each feature.
        auto color = toColor(Value(std::move(channels)));
        if (color)
            return constExpr(Value(*color));
        return p.unsupported(name + QStringLiteral(" channels out of range: ") + listText(list, 1));
    }
    std::vector<Evaluator> parts = operandsFrom(p, list, 1);
    return makeExpr([parts](const EvalContext &ctx) -> Value {
        ValueList channels;
        channels.reserve(parts.size());
        for (const auto &e : parts)
            channels.push_back(e->eval(ctx));
        // The channels are not checked one by one; toColor judges the list as a whole, and no
        // colour means an error.
        auto color = toColor(Value(std::move(channels)));
        return color ? Value(*color) : EvalError;
    });
}

Evaluator compileToRgba(ExpressionParser &p, const QString &, const Json &list)
{
    Evaluator a = operand(p, list, 1);
    return makeExpr([a](const EvalContext &ctx) -> Value {
        auto c = toColor(a->eval(ctx));
        if (!c)
            return EvalError;
        // The colour's red, green and blue are scaled by 255 without rounding, so 0.5 gives 127.5;
        // alpha is passed on unscaled.
        return Value(ValueList { Value(c->r * 255), Value(c->g * 255), Value(c->b * 255), Value(c->a) });
    });
}

} // namespace

void registerMathOperators(QHash<QString, Compiler> &t)
{
    t.insert(QStringLiteral("+"), compileSumProduct);
    t.insert(QStringLiteral("*"), compileSumProduct);
    t.insert(QStringLiteral("-"), compileMinus);
    for (const char *op : { "/", "%", "^" })
        t.insert(QString::fromLatin1(op), compileBinary);
    // These names must match the keys of the table in compileUnary.
    for (const char *op :
        { "abs", "ceil", "floor", "round", "sqrt", "ln", "log2", "log10", "sin", "cos", "tan", "asin", "acos", "atan" })
        t.insert(QString::fromLatin1(op), compileUnary);
    t.insert(QStringLiteral("min"), compileMinMax);
    t.insert(QStringLiteral("max"), compileMinMax);
    for (const char *op : { "e", "pi", "ln2" })
        t.insert(QString::fromLatin1(op), compileConstant);
    t.insert(QStringLiteral("rgb"), compileRgb);
    // Both names share one compiler, which uses the name only in its message; the number of
    // channels in the list decides what toColor receives.
    t.insert(QStringLiteral("rgba"), compileRgb);
    t.insert(QStringLiteral("to-rgba"), compileToRgba);
}

} // namespace vme::detail
