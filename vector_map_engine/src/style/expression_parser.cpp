/*
 * Compiles JSON style values into evaluators, choosing by JSON kind and, for arrays headed by a
 * text, by a table of operator compilers. Along the way the parser gathers warnings and records of
 * what the expressions read. parseForProperty isolates the feature and zoom records of one value,
 * and compileExpression wraps it with a fresh parser and copies the records out. The static
 * helpers cover comparison, type names and the arithmetic of blending between stops.
 */
#include "style/expression_parser.h"

#include "style/expression_parser_internal.h"

#include <QHash>

#include <cmath>

namespace vme {

using namespace detail;

namespace {

// Filled once, on the first lookup, and then shared by all parsers.
const QHash<QString, Compiler> &compilers()
{
    static const QHash<QString, Compiler> table = [] {
        QHash<QString, Compiler> t;
        registerDataOperators(t);
        registerDecisionOperators(t);
        registerRampOperators(t);
        registerMathOperators(t);
        registerTypeOperators(t);
        registerTextOperators(t);
        return t;
    }();
    return table;
}

} // namespace

ExpressionParser::ExpressionParser(ValueMap globalState) : globalState(std::move(globalState)) { }

// Dispatch does not use this list: parseOp and isExpressionOperator look in compilers(), so a new
// operator must be registered there as well as named here.
const QStringList &ExpressionParser::expressionOperators()
{
    static const QStringList names = { "literal", "get", "has", "properties", "id", "geometry-type", "zoom",
        "global-state", "let", "var", "!", "==", "!=", "<", "<=", ">", ">=", "all", "any", "case", "match", "coalesce",
        "within", "distance", "step", "interpolate", "interpolate-hcl", "interpolate-lab", "in", "index-of", "at",
        "slice", "length", "to-string", "to-number", "to-boolean", "to-color", "typeof", "string", "number", "boolean",
        "object", "array", "semiliteral", "image", "format", "number-format", "concat", "join", "split", "upcase",
        "downcase", "is-supported-script", "resolved-locale", "collator", "rgb", "rgba", "to-rgba", "+", "*", "-", "/",
        "%", "^", "abs", "ceil", "floor", "round", "sqrt", "ln", "log2", "log10", "sin", "cos", "tan", "asin", "acos",
        "atan", "min", "max", "e", "pi", "ln2", "feature-state", "heatmap-density", "line-progress", "accumulated",
        "elevation" };
    return names;
}

bool ExpressionParser::isExpressionOperator(const QString &name)
{
    return compilers().contains(name);
}

Evaluator ExpressionParser::unsupported(const QString &message)
{
    warnings.append(message);
    return nullExpr();
}

Evaluator ExpressionParser::parse(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return nullExpr();
    // Every number literal becomes a double, even 5; matchKey turns whole doubles back into
    // integers where keys must agree.
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        return constExpr(Value(value.get<double>()));
    case Json::value_t::boolean:
    case Json::value_t::string:
        return constExpr(valueFromJson(value));
    case Json::value_t::object:
        return parseLegacyFunction(value, {}, true);
    case Json::value_t::array:
        if (value.empty())
            return unsupported(QStringLiteral("empty expression"));
        // A text in first place always means an operator, so a plain list of texts has to be
        // wrapped in "literal". A list such as [1, 2] falls through to a constant.
        if (value[0].is_string())
            return parseOp(qstr(value[0]), value);
        return constExpr(valueFromJson(value));
    default:
        return unsupported(QStringLiteral("unrecognized expression ") + jsonDump(value));
    }
}

Evaluator ExpressionParser::parseOp(const QString &name, const Json &list)
{
    auto it = compilers().constFind(name);
    if (it == compilers().constEnd())
        return unsupported(QStringLiteral("unsupported operator \"%1\"").arg(name));
    return (*it)(*this, name, list);
}

// A literal key is recorded by name. A computed key is unknown until evaluation, so the expression
// must count as reading all properties.
void ExpressionParser::refProp(const Json &key)
{
    readsFeature = true;
    if (key.is_string())
        usedProperties.insert(qstr(key));
    else
        readsAllProperties = true;
}

ExpressionParser::PropertyExpression ExpressionParser::parseForProperty(
    const Json &value, const Accepts &accepts, const std::optional<QStringList> &enumValues, bool interpolated)
{
    // The flags are cleared so that they describe this value alone, then merged back below.
    // Without this, a literal compiled after a feature-dependent value on the same parser would
    // not count as zoom-only.
    const bool hadFeature = readsFeature, hadZoom = readsZoom;
    readsFeature = false;
    readsZoom = false;
    Evaluator eval;
    if (value.is_object()) {
        const Json *fn = &value;
        Json copy;
        auto typeIt = value.find("type");
        auto stopsIt = value.find("stops");
        bool hasType = typeIt != value.end() && !typeIt->is_null();
        bool hasStops = stopsIt != value.end() && !stopsIt->is_null();
        // Stops without a type become an interval function when the property cannot interpolate.
        // The input is const, so the type is added to a copy, which is declared outside this block
        // because fn still points to it afterwards.
        if (!interpolated && !hasType && hasStops) {
            copy = value;
            copy["type"] = "interval";
            fn = &copy;
        }
        Accepts test = accepts;
        auto defIt = value.find("default");
        // With both a default and a list of enum values, the membership test replaces the caller's
        // accepts. It captures the list by value, so it does not depend on this scope.
        if (defIt != value.end() && !defIt->is_null() && enumValues) {
            QStringList allowed = *enumValues;
            test = [allowed](const Value &v) { return v.isString() && allowed.contains(v.string()); };
        }
        eval = parseLegacyFunction(*fn, test, interpolated);
    } else {
        eval = parse(value);
    }
    PropertyExpression result { eval, readsZoom, !readsFeature };
    readsFeature = readsFeature || hadFeature;
    readsZoom = readsZoom || hadZoom;
    return result;
}

// Numbers compare by numeric value however they are stored, so integer 1 equals double 1.0.
bool ExpressionParser::looseEquals(const Value &x, const Value &y)
{
    if (x.isNumber() && y.isNumber())
        return x.number() == y.number();
    return x == y;
}

// Brings equal numbers to one key form: 2.0 becomes integer 2, while 2.5, NaN and infinities stay
// as they are. The bound is 2 to the power 63, beyond which the cast would be undefined.
Value ExpressionParser::matchKey(const Value &value)
{
    if (value.isDouble()) {
        double d = value.number();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2233720368547758e18)
            return Value(std::int64_t(d));
    }
    return value;
}

// Judges from the JSON alone, and false only means not proven. ["get", "name"] passes, but a
// computed key or an extra argument does not; an object is a legacy function and never passes.
bool ExpressionParser::cannotFail(const Json &operand)
{
    if (!operand.is_array())
        return !operand.is_object();
    if (operand.empty() || !operand[0].is_string())
        return false;
    const std::string &op = operand[0].get_ref<const std::string &>();
    if (op == "literal" || op == "zoom" || op == "id" || op == "geometry-type" || op == "properties"
        || op == "global-state")
        return true;
    if ((op == "get" || op == "has") && operand.size() == 2 && operand[1].is_string())
        return true;
    return false;
}

QString ExpressionParser::typeName(const Value &value)
{
    switch (value.type()) {
    case Value::Type::Null:
        return QStringLiteral("null");
    case Value::Type::Boolean:
        return QStringLiteral("boolean");
    case Value::Type::Integer:
    case Value::Type::Double:
        return QStringLiteral("number");
    case Value::Type::String:
        return QStringLiteral("string");
    case Value::Type::Color:
        return QStringLiteral("color");
    case Value::Type::List:
        // Recurses through itemType, so [1, 2] gives "array<number, 2>" and an empty list
        // "array<value, 0>".
        return QStringLiteral("array<%1, %2>").arg(itemType(value.list())).arg(value.list().size());
    default:
        return QStringLiteral("object");
    }
}

QString ExpressionParser::itemType(const ValueList &list)
{
    if (list.empty())
        return QStringLiteral("value");
    QString first = typeName(list[0]);
    for (std::size_t i = 1; i < list.size(); ++i) {
        // Types are compared as text including list lengths, so [[1], [1, 2]] has the item type
        // "value".
        if (typeName(list[i]) != first)
            return QStringLiteral("value");
    }
    return first;
}

// Gives one entry per gap between stops. For base 2 and stops 0 and 2 the entry is 1 / (4 - 1). A
// power of exactly 1, from base 1 or from equal stops, is stored as 0 to avoid dividing by zero.
std::vector<double> ExpressionParser::inverseDenominators(const std::vector<double> &stops, double base)
{
    std::vector<double> out;
    for (std::size_t i = 0; i + 1 < stops.size(); ++i) {
        double p = std::pow(base, stops[i + 1] - stops[i]);
        out.push_back(p == 1 ? 0 : 1 / (p - 1));
    }
    return out;
}

// The stop after index must exist. A null table selects linear interpolation: stops 10 and 20 with
// input 15 give 0.5. Base 1 has to take that path, since its table holds only zeros. The result is
// not clamped, so an input outside the interval gives a factor outside 0..1.
double ExpressionParser::intervalFactor(const std::vector<double> &stops, int index,
    const std::vector<double> *inverseDenominators, double input, double base)
{
    double lower = stops[std::size_t(index)];
    if (!inverseDenominators) {
        double width = stops[std::size_t(index) + 1] - lower;
        // A NaN width is let through so that the result is NaN, while a zero or negative width
        // gives 0.
        if (width > 0 || std::isnan(width))
            return (input - lower) / width;
        return 0;
    }
    double d = (*inverseDenominators)[std::size_t(index)];
    // Returning early also avoids infinity times zero, which would be NaN when the power
    // overflows.
    if (d == 0)
        return 0;
    // With base 2, stops 0 and 2 and input 1, this is (2 - 1) / 3, a third of the way.
    return (std::pow(base, input - lower) - 1) * d;
}

// Numbers blend linearly, other non-list pairs must both read as colours, and lists blend item by
// item. Anything else, such as a list against a number, gives nullopt.
std::optional<Value> ExpressionParser::blend(const Value &a, const Value &b, ColorSpace space, double t)
{
    if (a.isNumber() && b.isNumber())
        return Value(a.number() + (b.number() - a.number()) * t);
    if (!a.isList() && !b.isList()) {
        auto ca = toColor(a);
        auto cb = toColor(b);
        if (!ca || !cb)
            return std::nullopt;
        return Value(lerpColor(*ca, *cb, space, t));
    }
    if (a.isList() && b.isList()) {
        const ValueList &la = a.list(), &lb = b.list();
        if (la.size() != lb.size())
            return std::nullopt;
        ValueList out;
        out.reserve(la.size());
        for (std::size_t i = 0; i < la.size(); ++i) {
            // Texts inside lists are labels here, not colours, and must be equal. Halfway between
            // ["top", [0, 1]] and ["top", [2, 3]] lies ["top", [1, 2]]; differing texts fail the
            // whole blend.
            if (la[i].isString() && lb[i].isString()) {
                if (la[i].string() != lb[i].string())
                    return std::nullopt;
                out.push_back(la[i]);
                continue;
            }
            auto item = blend(la[i], lb[i], space, t);
            if (!item)
                return std::nullopt;
            out.push_back(*item);
        }
        return Value(std::move(out));
    }
    return std::nullopt;
}

CompiledExpression compileExpression(
    const Json &value, ExpectedType expected, bool interpolated, const ValueMap &globalState)
{
    ExpressionParser parser(globalState);
    std::optional<QStringList> enumValues;
    CompiledExpression out;
    ExpressionParser::PropertyExpression prop;
    try {
        prop = parser.parseForProperty(value, {}, enumValues, interpolated);
    } catch (const ExpressionCompileError &e) {
        // The failure becomes the null evaluator, with its text placed after the warnings gathered
        // so far. The read records keep their defaults, so the result counts as zoom-only.
        out.eval = nullExpr();
        out.errors = parser.warnings;
        out.errors.append(QString::fromStdString(e.what()));
        return out;
    }
    out.eval = prop.eval;
    out.errors = parser.warnings;
    out.zoomOnly = prop.zoomOnly;
    out.readsZoom = prop.readsZoom;
    out.readsFeatureState = parser.readsFeatureState;
    out.readsGeometry = parser.readsGeometry;
    out.readsAllProperties = parser.readsAllProperties;
    out.usedProperties = parser.usedProperties;
    out.globalStateKeys = parser.globalStateKeys;
    (void)expected;
    return out;
}

Value convertToExpected(const Value &value, ExpectedType expected)
{
    // Errors leave unchanged, so the cases below need not consider them.
    if (value.isError())
        return value;
    switch (expected) {
    case ExpectedType::Number: {
        auto n = asNumber(value);
        return n ? Value(*n) : EvalError;
    }
    case ExpectedType::Color: {
        auto c = toColor(value);
        return c ? Value(*c) : EvalError;
    }
    case ExpectedType::String:
        return value.isNull() ? EvalError : Value(toStringValue(value));
    case ExpectedType::Boolean:
        return value.isBool() ? value : EvalError;
    case ExpectedType::NumberArray:
    case ExpectedType::Padding: {
        auto l = asNumberList(value);
        if (!l) {
            // Padding alone also accepts a bare number: 4 becomes the one-item list [4], which a
            // number array would reject.
            if (expected == ExpectedType::Padding) {
                if (auto n = asNumber(value))
                    return Value(ValueList { Value(*n) });
            }
            return EvalError;
        }
        ValueList out;
        for (double d : *l)
            out.push_back(Value(d));
        return Value(std::move(out));
    }
    case ExpectedType::StringArray: {
        auto l = asStringList(value);
        if (!l)
            return EvalError;
        ValueList out;
        for (const auto &s : *l)
            out.push_back(Value(s));
        return Value(std::move(out));
    }
    default:
        return value;
    }
}

} // namespace vme
