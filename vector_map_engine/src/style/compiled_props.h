#pragma once

#include "style/eval_context.h"

#include <QString>
#include <QStringList>

#include <limits>
#include <optional>
#include <vector>

namespace vme {

// Compiled style properties. Each evaluates in three steps: a constant returns its value without running
// the evaluator; a zoom-only property keeps a one-slot cache (lastZoom/lastValue) and recomputes only when
// the zoom differs (exact comparison, NaN never equals); any other property runs its evaluator every time.
// An unusable result (EvalError, wrong kind) gives the default.
//
// Not thread-safe: eval() writes the cache slot. One compiled theme is evaluated by one thread at a time;
// a worker that evaluates properties or filters compiles (or receives) its own copy.

// The shared scheme of the four scalar kinds; `Derived::convert` turns an evaluator's result into the value
// type, answering the default for anything unusable.
template<typename T, typename Derived> struct ScalarProp
{
    Evaluator evaluator;
    T defaultValue {};
    bool isConstant = false;
    bool zoomOnly = false;
    mutable double lastZoom = std::numeric_limits<double>::quiet_NaN();
    mutable T lastValue {};

    ScalarProp() = default;
    ScalarProp(Evaluator evaluator, T defaultValue, bool zoomOnly)
        : evaluator(std::move(evaluator)), defaultValue(std::move(defaultValue)), zoomOnly(zoomOnly)
    { }

    static Derived constant(T value)
    {
        Derived p(constExpr(Value(value)), value, true);
        p.isConstant = true;
        return p;
    }

    T eval(const EvalContext &context) const
    {
        if (isConstant)
            return defaultValue;
        if (zoomOnly) {
            if (context.zoom == lastZoom)
                return lastValue;
            lastZoom = context.zoom;
            lastValue = Derived::run(*evaluator, context, defaultValue);
            return lastValue;
        }
        return Derived::run(*evaluator, context, defaultValue);
    }

    // Evaluates and converts; a kind with a direct path through the evaluator hides it.
    static T run(const Expression &expression, const EvalContext &context, const T &fallback)
    {
        return Derived::convert(expression.eval(context), fallback);
    }
};

struct DoubleProp : ScalarProp<double, DoubleProp>
{
    using ScalarProp::ScalarProp;
    static double convert(const Value &value, double fallback);
};

struct ColorProp : ScalarProp<Color, ColorProp>
{
    using ScalarProp::ScalarProp;
    static Color convert(const Value &value, const Color &fallback);
    static Color run(const Expression &expression, const EvalContext &context, const Color &fallback)
    {
        return expression.evalColor(context).value_or(fallback);
    }
};

struct StringProp : ScalarProp<QString, StringProp>
{
    using ScalarProp::ScalarProp;
    static QString convert(const Value &value, const QString &fallback);
};

struct BoolProp : ScalarProp<bool, BoolProp>
{
    using ScalarProp::ScalarProp;
    static bool convert(const Value &value, bool fallback);
};

// List kinds return a reference that stays valid until the next eval() of the same property object.
struct NumListProp
{
    Evaluator evaluator;
    std::vector<double> defaultValue;
    std::optional<std::vector<double>> constantValue;
    bool zoomOnly = false;
    std::optional<int> requiredLength;
    mutable double lastZoom = std::numeric_limits<double>::quiet_NaN();
    mutable std::vector<double> lastValue;

    NumListProp() = default;
    NumListProp(
        Evaluator evaluator, std::vector<double> defaultValue, bool zoomOnly, std::optional<int> requiredLength = {});
    static NumListProp constant(std::vector<double> value);
    const std::vector<double> &eval(const EvalContext &context) const;

private:
    mutable std::vector<double> m_scratch;
};

struct StringListProp
{
    Evaluator evaluator;
    QStringList defaultValue;
    std::optional<QStringList> constantValue;
    bool zoomOnly = false;
    mutable double lastZoom = std::numeric_limits<double>::quiet_NaN();
    mutable QStringList lastValue;

    StringListProp() = default;
    StringListProp(Evaluator evaluator, QStringList defaultValue, bool zoomOnly);
    static StringListProp constant(QStringList value);
    const QStringList &eval(const EvalContext &context) const;

private:
    mutable QStringList m_scratch;
};

struct AnchorOffset
{
    QString anchor;
    double x = 0;
    double y = 0;
    friend bool operator==(const AnchorOffset &a, const AnchorOffset &b)
    {
        return a.anchor == b.anchor && a.x == b.x && a.y == b.y;
    }
};
using AnchorOffsets = std::vector<AnchorOffset>;

struct AnchorOffsetsProp
{
    Evaluator evaluator;
    std::optional<AnchorOffsets> constantValue;
    bool zoomOnly = false;
    mutable double lastZoom = std::numeric_limits<double>::quiet_NaN();
    mutable std::optional<AnchorOffsets> lastValue;

    AnchorOffsetsProp() = default;
    AnchorOffsetsProp(Evaluator evaluator, bool zoomOnly);
    static AnchorOffsetsProp constant(AnchorOffsets value);
    // The text-variable-anchor-offset form: pairs (anchor text, [x, y]); nullopt when malformed.
    static std::optional<AnchorOffsets> parse(const Value &value);
    // nullopt when the value does not parse.
    const std::optional<AnchorOffsets> &eval(const EvalContext &context) const;

private:
    mutable std::optional<AnchorOffsets> m_scratch;
};

} // namespace vme
