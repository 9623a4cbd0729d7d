#pragma once

#include "style/eval_context.h"
#include "style/interpolation.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <optional>
#include <stdexcept>

namespace vme {

// A value that cannot be compiled at all (a legacy function whose "property" or "type" is not a text).
// The theme reader skips the layer that holds it; compileExpression reports it as an error text.
class ExpressionCompileError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Compiles the JSON values of a map style (filters, paint and layout property values) into evaluators.
// Problems never stop compilation: they are collected in `warnings` and the faulty piece compiles to the
// null evaluator. While compiling, the parser records what the compiled expressions read. One parser
// serves the compilation of one layer (or one worker filter); its records only ever grow.
class ExpressionParser
{
public:
    using Accepts = std::function<bool(const Value &)>;

    // Result of parseForProperty.
    struct PropertyExpression
    {
        Evaluator eval;
        bool readsZoom = false;
        bool zoomOnly = true; // reads no feature data (constants included)
    };

    explicit ExpressionParser(ValueMap globalState = {});

    // Records, in declaration order.
    ValueMap globalState;
    QSet<QString> usedProperties;
    bool readsAllProperties = false;
    QStringList warnings;
    bool readsFeature = false;
    bool readsZoom = false;
    bool readsFeatureState = false;
    QSet<QString> globalStateKeys;
    bool readsGeometry = false;

    bool readsGlobalState() const { return !globalStateKeys.isEmpty(); }

    // One style value (expression, literal or legacy function map).
    Evaluator parse(const Json &value);
    // A paint or layout property value. `accepts` and `enumValues` apply to legacy function maps only.
    PropertyExpression parseForProperty(const Json &value, const Accepts &accepts = {},
        const std::optional<QStringList> &enumValues = {}, bool interpolated = true);
    // A layer filter (legacy or expression syntax). The evaluator yields a boolean.
    Evaluator parseFilter(const Json &value);

    Evaluator unsupported(const QString &message);
    Evaluator parseOp(const QString &name, const Json &list);
    void refProp(const Json &key);

    // Legacy filters and functions.
    static bool isExpressionFilter(const Json &list);
    Evaluator parseLegacyFilter(const Json &list);
    static QString legacyKey(const Json &list);
    void refLegacyKey(const QString &key);
    static Value legacyValue(const EvalContext &context, const QString &key);
    Evaluator parseLegacyFunction(const Json &map, const Accepts &accepts = {}, bool interpolated = true);
    Evaluator parseCompositeFunction(const Json &map, const Json &stops, bool interpolated);
    static ColorSpace legacyColorSpace(const Json &map);
    static Value blendOrHold(const Value &a, const Value &b, ColorSpace space, double t);

    // Shared helpers.
    static bool looseEquals(const Value &x, const Value &y);
    static Value matchKey(const Value &value);
    static bool cannotFail(const Json &operand);
    static QString typeName(const Value &value);
    static QString itemType(const ValueList &list);
    static std::vector<double> inverseDenominators(const std::vector<double> &stops, double base);
    static double intervalFactor(const std::vector<double> &stops, int index,
        const std::vector<double> *inverseDenominators, double input, double base);
    static std::optional<Value> blend(const Value &a, const Value &b, ColorSpace space, double t);

    // The 88 operator names, in dispatch order.
    static const QStringList &expressionOperators();
    static bool isExpressionOperator(const QString &name);

private:
    friend struct OperatorCompilers;
};

// Expected value type of a compiled property (from a property definition's "type").
enum class ExpectedType {
    Value,
    Number,
    String,
    Boolean,
    Color,
    Enum,
    NumberArray,
    StringArray,
    Formatted,
    ResolvedImage,
    Padding
};

// Everything a caller needs to know about one compiled property value.
struct CompiledExpression
{
    Evaluator eval;
    QStringList errors; // the parser's warnings for this value
    bool zoomOnly = true;
    bool readsZoom = false;
    bool readsFeatureState = false;
    bool readsGeometry = false;
    bool readsAllProperties = false;
    QSet<QString> usedProperties;
    QSet<QString> globalStateKeys;
};

// Compiles one property value with a fresh parser. `interpolated` false compiles legacy stop functions
// without a "type" as interval functions.
CompiledExpression compileExpression(const Json &value, ExpectedType expected = ExpectedType::Value,
    bool interpolated = true, const ValueMap &globalState = {});
// Applies the result conversion of the compiled property of that type (number: finite numbers only; colour:
// toColor; string: toStringValue; boolean: booleans only; arrays: asNumberList/asStringList). A value that
// does not convert gives EvalError. Value/Enum/Formatted/ResolvedImage pass values through unchanged.
Value convertToExpected(const Value &value, ExpectedType expected);

} // namespace vme
