/*
 * Compiles the layers of a style document into a Theme. ThemeReader::read gives each layer a new
 * ExpressionParser, and LayerReader compiles the filter first and then the layout and paint
 * values, through one read function per layer type and the typed helpers of ValueReaders. The
 * parser is the shared state on this path: it gathers warnings, property names and what the
 * expressions read, and readLayer copies these facts to the finished layer. Facts about the filter
 * alone must therefore be taken before the first property is compiled. A layer that throws is
 * logged and skipped, and the others still load.
 */
#include "theme_reader.h"

#include "style/compiled_props.h"
#include "style/expression_parser.h"
#include "style/filter_ids.h"
#include "style/layer_kinds.h"
#include "style/logger.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

namespace vme {

namespace {

using Accepts = ExpressionParser::Accepts;

const Color black(0, 0, 0, 1);
const Color white(1, 1, 1, 1);
const Color transparent(0, 0, 0, 0);

const QStringList nineAnchors
    = { "center", "left", "right", "top", "bottom", "top-left", "top-right", "bottom-left", "bottom-right" };

// A failure that makes the reader skip the whole layer.
class LayerFailure : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The value of a key; nullptr when the key is absent or null, or the object is no map.
const Json *member(const Json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    // Points into the document, so the result is valid only while that JSON stays alive and
    // unchanged.
    return &*it;
}

// A static object, so that mapOf can return a reference that outlives the call. Layers without
// "layout" or "paint" then need no special case: each lookup finds nothing and the defaults apply.
const Json &emptyMap()
{
    static const Json empty = Json::object();
    return empty;
}

// The value when it is a map, an empty map otherwise.
const Json &mapOf(const Json *value)
{
    return value && value->is_object() ? *value : emptyMap();
}

QString plainText(const Json &value)
{
    return toStringValue(valueFromJson(value));
}

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// A text or absent (none); anything else fails the layer.
std::optional<QString> optionalText(const Json &layer, const char *key)
{
    const Json *value = member(layer, key);
    if (!value)
        return std::nullopt;
    // A wrong type is not replaced by a default here. An "id" of 7 throws, and ThemeReader::read
    // catches that, logs it and goes on with the next layer.
    if (!value->is_string())
        throw LayerFailure(std::string("\"") + key + "\" is not a text");
    return QString::fromStdString(value->get<std::string>());
}

// This and the predicates below are handed to the parser as the test for what a property can take.
// isAny is for values such as "text-field", where no kind of value is ruled out beforehand.
bool isAny(const Value &)
{
    return true;
}
bool isBool(const Value &value)
{
    return value.isBool();
}
bool isColor(const Value &value)
{
    return toColor(value).has_value();
}
bool isNumber(const Value &value)
{
    return value.isNumber();
}
bool isString(const Value &value)
{
    return value.isString();
}
bool isStringList(const Value &value)
{
    return asStringList(value).has_value();
}
// Takes one finite number or a list of finite numbers of whatever length. An empty list passes as
// well, since the loop finds nothing to reject; [2, "4"] fails on its second item.
bool isPadding(const Value &value)
{
    if (value.isNumber())
        return std::isfinite(value.number());
    if (!value.isList())
        return false;
    for (const Value &item : value.list()) {
        if (!item.isNumber() || !std::isfinite(item.number()))
            return false;
    }
    return true;
}

bool isNumberList(const Json &value)
{
    // The empty list has to be ruled out here, because std::all_of answers true for an empty
    // range.
    if (!value.is_array() || value.empty())
        return false;
    return std::all_of(value.begin(), value.end(), [](const Json &item) { return item.is_number(); });
}

// A non-empty list whose first element is not an operator name (so it is not an expression).
bool isLiteralList(const Json &value)
{
    if (!value.is_array() || value.empty())
        return false;
    const Json &first = value.front();
    // ["red", "blue"] and [1, 2] are literal lists, while ["get", "colour"] is an expression
    // because its first text names an operator. Callers check this before they take a list of
    // texts at face value.
    return !(
        first.is_string() && ExpressionParser::isExpressionOperator(QString::fromStdString(first.get<std::string>())));
}

// Text with property names in braces ("{name} ({ref})"): the names' values as texts between the literal pieces.
class TokenExpression : public Expression
{
public:
    struct Piece
    {
        QString literal; // text before the token
        QString property; // the token's property name
    };

    TokenExpression(std::vector<Piece> pieces, QString tail) : m_pieces(std::move(pieces)), m_tail(std::move(tail)) { }

    Value eval(const EvalContext &context) const override
    {
        // A lone token such as "{name}" needs no joining; the loop below would give the same text.
        if (m_pieces.size() == 1 && m_pieces.front().literal.isEmpty() && m_tail.isEmpty())
            return Value(propertyText(context, m_pieces.front().property));
        QString text;
        for (const Piece &piece : m_pieces) {
            text += piece.literal;
            text += propertyText(context, piece.property);
        }
        text += m_tail;
        return Value(std::move(text));
    }

private:
    static QString propertyText(const EvalContext &context, const QString &name)
    {
        // A missing property, or a context without properties, gives an empty text and no error.
        // With name "A1" and no ref, "{name} ({ref})" becomes "A1 ()".
        const Value *value = context.properties ? context.properties->find(name) : nullptr;
        return value ? toStringValue(*value) : QString();
    }

    std::vector<Piece> m_pieces;
    QString m_tail;
};

// A legacy function over token templates: when the function yields a text that is a template, the template's
// result.
class TokenFunctionExpression : public Expression
{
public:
    // The map is keyed by the raw template text, exactly as the function yields it, because eval
    // finds the template by that text.
    TokenFunctionExpression(Evaluator function, std::map<QString, Evaluator> templates)
        : m_function(std::move(function)), m_templates(std::move(templates))
    { }

    Value eval(const EvalContext &context) const override
    {
        // Works in two steps: the function first picks an output, say the text "{name}", and the
        // template stored under that text then fills in the feature's values. Texts without a
        // template and results that are no text are returned unchanged.
        Value result = m_function->eval(context);
        if (result.isString()) {
            const auto it = m_templates.find(result.string());
            if (it != m_templates.end())
                return it->second->eval(context);
        }
        return result;
    }

private:
    Evaluator m_function;
    std::map<QString, Evaluator> m_templates;
};

// A padding result: a single number becomes a one-element list.
class PaddingExpression : public Expression
{
public:
    explicit PaddingExpression(Evaluator inner) : m_inner(std::move(inner)) { }

    Value eval(const EvalContext &context) const override
    {
        // A result of 4 becomes [4], because the padding property is a list of numbers. Lists and
        // other results pass through for the property to judge.
        Value result = m_inner->eval(context);
        if (result.isNumber())
            return Value(ValueList { Value(result.number()) });
        return result;
    }

private:
    Evaluator m_inner;
};

// "stops" outputs and "default" of a legacy function of texts, as one-element lists of texts.
Json bracketStringOutputs(const Json &map)
{
    // The changes go to a copy, so the style document stays as it is and the iterators taken from
    // `map` below remain valid.
    Json copy = map;
    const auto stopsIt = map.find("stops");
    if (stopsIt != map.end() && stopsIt->is_array()) {
        Json stops = Json::array();
        for (const Json &stop : *stopsIt) {
            // Turns [5, "A"] into [5, ["A"]] and leaves [10, ["B"]] alone. A stop with fewer than
            // two elements has no output to wrap and is handed on as it is.
            if (stop.is_array() && stop.size() >= 2) {
                // Json::array is spelled out because nlohmann's braced lists become an object when
                // every item is a pair that starts with a text.
                Json rebuilt = Json::array({ stop[0], stop[1].is_string() ? Json::array({ stop[1] }) : stop[1] });
                for (size_t i = 2; i < stop.size(); ++i)
                    rebuilt.push_back(stop[i]);
                stops.push_back(std::move(rebuilt));
            } else {
                stops.push_back(stop);
            }
        }
        copy["stops"] = std::move(stops);
    }
    const auto defaultIt = map.find("default");
    if (defaultIt != map.end() && defaultIt->is_string())
        copy["default"] = Json::array({ *defaultIt });
    return copy;
}

// An ordinary "interpolate" expression over the density, so it is compiled on the same path as a
// colour from the style. Density 0 is fully transparent, and 0.2 lies halfway between "royalblue"
// at 0.1 and "cyan" at 0.3. It is static because readHeatmap passes its address on.
const Json &defaultHeatmapRamp()
{
    static const Json ramp = Json::array({ "interpolate", Json::array({ "linear" }), Json::array({ "heatmap-density" }),
        0, "rgba(0, 0, 255, 0)", 0.1, "royalblue", 0.3, "cyan", 0.5, "lime", 0.7, "yellow", 1, "red" });
    return ramp;
}

// The value readers: each compiles one style value (nullptr when absent) into a compiled property through the
// layer's parser.
class ValueReaders
{
public:
    // Keeps a reference, so the parser must outlive this object. Warnings and used properties from
    // successive calls pile up in that one parser, which is how readLayer gets them for the whole
    // layer.
    explicit ValueReaders(ExpressionParser &parser) : parser(parser) { }

    ColorProp color(const Json *value, const Color &defaultValue)
    {
        if (!value)
            return ColorProp::constant(defaultValue);
        // A text that names a colour becomes a constant and skips the parser. A text that does not
        // is passed on to the parser together with isColor.
        if (value->is_string()) {
            if (const std::optional<Color> parsed = toColor(valueFromJson(*value)))
                return ColorProp::constant(*parsed);
        }
        const auto compiled = parser.parseForProperty(*value, isColor);
        return ColorProp(compiled.eval, defaultValue, compiled.zoomOnly);
    }

    // `interpolated` is handed to the parser and matters only for values that are not plain
    // numbers. Sort keys pass false. The default serves twice: as the constant for an absent value
    // and as the fallback given to the compiled property.
    DoubleProp number(const Json *value, double defaultValue, bool interpolated = true)
    {
        if (!value)
            return DoubleProp::constant(defaultValue);
        if (value->is_number())
            return DoubleProp::constant(value->get<double>());
        const auto compiled = parser.parseForProperty(*value, isNumber, {}, interpolated);
        return DoubleProp(compiled.eval, defaultValue, compiled.zoomOnly);
    }

    std::optional<DoubleProp> optionalNumber(const Json *value)
    {
        // An absent value stays unset and does not become 0, so the code that draws the layer can
        // tell "not given" from "given as 0".
        if (!value)
            return std::nullopt;
        return number(value, 0);
    }

    std::optional<DoubleProp> sortKey(const Json *value)
    {
        if (!value)
            return std::nullopt;
        return number(value, 0, false);
    }

    // The property and whether its value reads the zoom.
    std::pair<DoubleProp, bool> numberReadingZoom(const Json *value, double defaultValue)
    {
        // An absent value or a plain number cannot read the zoom. For the rest the flag comes from
        // this one compiled value, not from the parser, whose own flag is shared by the whole
        // layer.
        if (!value || value->is_number())
            return { number(value, defaultValue), false };
        const auto compiled = parser.parseForProperty(*value, isNumber);
        return { DoubleProp(compiled.eval, defaultValue, compiled.zoomOnly), compiled.readsZoom };
    }

    std::vector<DoubleProp> numbers(const Json *value, double defaultValue)
    {
        std::vector<DoubleProp> result;
        // [315, 45] gives two constants, while one number or an expression gives a single
        // property. The result is never empty, because isNumberList refuses an empty list and the
        // other path adds one entry.
        if (value && isNumberList(*value)) {
            for (const Json &item : *value)
                result.push_back(DoubleProp::constant(item.get<double>()));
            return result;
        }
        result.push_back(number(value, defaultValue));
        return result;
    }

    std::vector<ColorProp> colors(const Json *value, const Color &defaultValue)
    {
        std::vector<ColorProp> result;
        // The check for a literal list keeps an expression such as ["get", "colour"] from being
        // taken for a list of colours.
        if (value && isLiteralList(*value)) {
            std::vector<Color> parsed;
            for (const Json &item : *value) {
                if (!item.is_string())
                    break;
                const std::optional<Color> c = toColor(valueFromJson(item));
                if (!c)
                    break;
                parsed.push_back(*c);
            }
            // The sizes match only if each item was a valid colour. For ["red", 5] one of two was
            // parsed, so the partial result is dropped and the whole value goes to color() as a
            // single property.
            if (parsed.size() == value->size()) {
                for (const Color &c : parsed)
                    result.push_back(ColorProp::constant(c));
                return result;
            }
        }
        result.push_back(color(value, defaultValue));
        return result;
    }

    BoolProp boolean(const Json *value, bool defaultValue)
    {
        if (!value)
            return BoolProp::constant(defaultValue);
        if (value->is_boolean())
            return BoolProp::constant(value->get<bool>());
        const auto compiled = parser.parseForProperty(*value, isBool);
        return BoolProp(compiled.eval, defaultValue, compiled.zoomOnly);
    }

    StringProp string(const Json *value, const QString &defaultValue, const Accepts &accepts = isString,
        const std::optional<QStringList> &enumValues = {})
    {
        if (!value)
            return StringProp::constant(defaultValue);
        // A plain text is kept as written: `accepts` and `enumValues` apply only to values that go
        // through the parser.
        if (value->is_string()) {
            const QString text = QString::fromStdString(value->get<std::string>());
            if (!text.contains(QLatin1Char('{')))
                return StringProp::constant(text);
            // The last argument says the value depends on the zoom only. It must be false for a
            // template, whose text differs from feature to feature.
            return StringProp(tokenExpr(text), defaultValue, false);
        }
        const auto compiled = parser.parseForProperty(*value, accepts, enumValues);
        return StringProp(compiled.eval, defaultValue, compiled.zoomOnly);
    }

    StringProp enumeration(const Json *value, const QString &defaultValue, const QStringList &allowed)
    {
        return string(value, defaultValue, isString, allowed);
    }

    std::optional<StringProp> optionalEnumeration(
        const Json *value, const QString &defaultValue, const QStringList &allowed)
    {
        if (!value)
            return std::nullopt;
        return enumeration(value, defaultValue, allowed);
    }

    std::optional<StringProp> optionalString(const Json *value)
    {
        if (!value)
            return std::nullopt;
        return string(value, QString(), isAny);
    }

    // "text-field" and "icon-image": token templates, also inside the stops of a legacy function.
    StringProp tokenString(const Json *value)
    {
        // Plain texts, expressions and absent values need nothing special, because string()
        // compiles templates in plain texts itself. Only an object with a "stops" list can hide
        // templates among its outputs.
        if (!value || !value->is_object()) {
            return string(value, QString(), isAny);
        }
        const auto stopsIt = value->find("stops");
        if (stopsIt == value->end() || !stopsIt->is_array())
            return string(value, QString(), isAny);

        // For {"stops": [[5, "{ref}"], [10, "{name}"]]} this holds two templates. At zoom 12 the
        // function yields the text "{name}", and TokenFunctionExpression swaps it for the
        // feature's name.
        std::map<QString, Evaluator> templates;
        const auto addTemplate = [&](const Json &candidate) {
            if (!candidate.is_string())
                return;
            const QString text = QString::fromStdString(candidate.get<std::string>());
            // A text that occurs in several stops is compiled once. A text without a brace gets no
            // entry, and eval then returns it as it is.
            if (text.contains(QLatin1Char('{')) && templates.find(text) == templates.end())
                templates.emplace(text, tokenExpr(text));
        };
        for (const Json &stop : *stopsIt) {
            if (stop.is_array() && stop.size() >= 2)
                addTemplate(stop[1]);
        }
        if (const Json *fallback = member(*value, "default"))
            addTemplate(*fallback);

        const auto compiled = parser.parseForProperty(*value, isAny);
        // Without templates the function may keep its zoom-only mark. With them the result also
        // depends on the feature, so the property below is built with false even if the function
        // itself reads nothing but the zoom.
        if (templates.empty())
            return StringProp(compiled.eval, QString(), compiled.zoomOnly);
        return StringProp(
            std::make_shared<TokenFunctionExpression>(compiled.eval, std::move(templates)), QString(), false);
    }

    NumListProp numList(const Json *value, const std::vector<double> &defaultValue, bool interpolated = true,
        std::optional<int> length = {})
    {
        if (!value)
            return NumListProp::constant(defaultValue);
        if (isNumberList(*value)) {
            // With a required length of 2, the list [1, 2, 3] is not cut short: the default is
            // used and a warning is left in the parser. readLayer later logs it with the layer's
            // id, which is not known here.
            if (length && int(value->size()) != *length) {
                parser.warnings.append(plainText(*value) + QStringLiteral(" is not a list of ")
                    + QString::number(*length) + QStringLiteral(" numbers"));
                return NumListProp::constant(defaultValue);
            }
            std::vector<double> numbers;
            for (const Json &item : *value)
                numbers.push_back(item.get<double>());
            return NumListProp::constant(std::move(numbers));
        }
        // The required length is checked twice: the parser gets it inside this test, and the
        // property gets it for the results it evaluates later.
        const Accepts accepts = [length](const Value &v) { return asNumberList(v, length).has_value(); };
        const auto compiled = parser.parseForProperty(*value, accepts, {}, interpolated);
        return NumListProp(compiled.eval, defaultValue, compiled.zoomOnly, length);
    }

    std::optional<NumListProp> optionalNumList(const Json *value)
    {
        if (!value)
            return std::nullopt;
        // The only lists read this way are translations, so the length is fixed at two. The
        // fallback [0, 0] is no shift and applies only when a value was given.
        return numList(value, { 0, 0 }, true, 2);
    }

    NumListProp padding(const Json *value)
    {
        const std::vector<double> defaultValue { 2 };
        if (!value)
            return NumListProp::constant(defaultValue);
        if (value->is_number())
            return NumListProp::constant({ value->get<double>() });
        // No length is passed, so a list of numbers of whatever size is taken as written.
        if (isNumberList(*value))
            return numList(value, defaultValue);
        const auto compiled = parser.parseForProperty(*value, isPadding);
        // isPadding also accepts a single number, so the wrapper is needed to turn such a result
        // into the list that the property works with.
        return NumListProp(std::make_shared<PaddingExpression>(compiled.eval), defaultValue, compiled.zoomOnly);
    }

    StringListProp stringList(const Json *value, const QStringList &defaultValue)
    {
        if (!value)
            return StringListProp::constant(defaultValue);
        if (value->is_string())
            return StringListProp::constant({ QString::fromStdString(value->get<std::string>()) });
        // Checking that the items are texts is not enough: ["get", "font"] consists of texts too,
        // but is an expression and must reach the parser.
        if (isLiteralList(*value)
            && std::all_of(value->begin(), value->end(), [](const Json &item) { return item.is_string(); })) {
            QStringList texts;
            for (const Json &item : *value)
                texts.append(QString::fromStdString(item.get<std::string>()));
            return StringListProp::constant(texts);
        }
        // An object is a legacy function. Its outputs are often bare texts, so they are put into
        // lists first, to have the form that a list property takes.
        const auto compiled = value->is_object() ? parser.parseForProperty(bracketStringOutputs(*value), isStringList)
                                                 : parser.parseForProperty(*value, isStringList);
        return StringListProp(compiled.eval, defaultValue, compiled.zoomOnly);
    }

    std::optional<StringListProp> optionalStringList(const Json *value, const QStringList &defaultValue)
    {
        if (!value)
            return std::nullopt;
        return stringList(value, defaultValue);
    }

    std::optional<AnchorOffsetsProp> anchorOffsets(const Json *value)
    {
        if (!value)
            return std::nullopt;
        // A literal list starts with an anchor name, as in ["top", [0, 1], "left", [1, 0]]. If it
        // cannot be parsed, it is not dropped here but goes to the parser like an expression.
        if (isLiteralList(*value) && value->front().is_string()) {
            if (std::optional<AnchorOffsets> parsed = AnchorOffsetsProp::parse(valueFromJson(*value)))
                return AnchorOffsetsProp::constant(std::move(*parsed));
        }
        const auto compiled = parser.parseForProperty(*value);
        return AnchorOffsetsProp(compiled.eval, compiled.zoomOnly);
    }

    // A token template: the properties named in braces, between the literal pieces.
    Evaluator tokenExpr(const QString &text)
    {
        // Needs at least one character between the braces and no brace inside them, so "{}" and a
        // single "{" stay literal text. It is static, so the pattern is built only once.
        static const QRegularExpression token(QStringLiteral("\\{([^{}]+)\\}"));
        std::vector<TokenExpression::Piece> pieces;
        qsizetype position = 0;
        auto it = token.globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            const QString name = match.captured(1);
            // The parser does not see these names as expressions, so they are entered by hand.
            // Without this, usedProperties of the layer would lack properties that its labels
            // need.
            parser.usedProperties.insert(name);
            parser.readsFeature = true;
            // "{name} ({ref})" gives the pieces ("", name) and (" (", ref). What follows the last
            // token, here ")", becomes the tail.
            pieces.push_back({ text.mid(position, match.capturedStart() - position), name });
            position = match.capturedEnd();
        }
        // The text had a brace but no complete token, so it is the same for every feature and can
        // be a constant.
        if (pieces.empty())
            return constExpr(Value(text));
        return std::make_shared<TokenExpression>(std::move(pieces), text.mid(position));
    }

    ExpressionParser &parser;
};

struct LayerSource
{
    std::optional<QString> source;
    std::optional<QString> sourceLayer;
};

void readBackground(BackgroundThemeLayer &layer, ValueReaders &r, const Json &layout, const Json &paint)
{
    layer.color = r.color(member(paint, "background-color"), black);
    layer.opacity = r.number(member(paint, "background-opacity"), 1);
    layer.pattern = r.optionalString(member(paint, "background-pattern"));
}

void readFill(FillThemeLayer &layer, ValueReaders &r, const Json &layout, const Json &paint, bool extrusion)
{
    // Both kinds use the same key endings, so the prefix selects "fill-color" or
    // "fill-extrusion-color". Keys without an extrusion form are read only when `extrusion` is
    // false, apart from "fill-antialias", which is looked up for both.
    const std::string type = extrusion ? "fill-extrusion" : "fill";
    layer.extrusion = extrusion;
    layer.color = r.color(member(paint, (type + "-color").c_str()), black);
    layer.opacity = r.number(member(paint, (type + "-opacity").c_str()), 1);
    if (!extrusion) {
        // The colour stays unset when the style gives none, so an absent outline colour is not
        // mistaken for a transparent one.
        if (const Json *outline = member(paint, "fill-outline-color"))
            layer.outlineColor = r.color(outline, transparent);
    }
    const Json *antialias = member(paint, "fill-antialias");
    // Only a literal false turns antialiasing off. A missing value, true or an expression leaves
    // it on, and an expression here is not compiled.
    layer.antialias = !(antialias && antialias->is_boolean() && !antialias->get<bool>());
    layer.pattern = r.optionalString(member(paint, (type + "-pattern").c_str()));
    layer.translate = r.optionalNumList(member(paint, (type + "-translate").c_str()));
    if (!extrusion)
        layer.sortKey = r.sortKey(member(layout, "fill-sort-key"));
}

void readLine(LineThemeLayer &layer, ValueReaders &r, const Json &layout, const Json &paint)
{
    layer.color = r.color(member(paint, "line-color"), black);
    layer.width = r.number(member(paint, "line-width"), 1);
    layer.opacity = r.number(member(paint, "line-opacity"), 1);
    layer.gapWidth = r.number(member(paint, "line-gap-width"), 0);
    // Dash patterns are compiled with interpolation off. The property stays unset when the key is
    // absent, and the empty list is only the fallback for a value that was given.
    if (const Json *dashes = member(paint, "line-dasharray"))
        layer.dasharray = r.numList(dashes, {}, false);
    layer.cap = r.enumeration(member(layout, "line-cap"), QStringLiteral("butt"), { "butt", "round", "square" });
    layer.join = r.enumeration(member(layout, "line-join"), QStringLiteral("miter"), { "bevel", "round", "miter" });
    layer.pattern = r.optionalString(member(paint, "line-pattern"));
    layer.translate = r.optionalNumList(member(paint, "line-translate"));
    layer.offset = r.optionalNumber(member(paint, "line-offset"));
    layer.blur = r.optionalNumber(member(paint, "line-blur"));
    // Unset unless the style names a limit; 2 is only the fallback for a value that yields no
    // usable number.
    if (const Json *miter = member(layout, "line-miter-limit"))
        layer.miterLimit = r.number(miter, 2);
    layer.sortKey = r.sortKey(member(layout, "line-sort-key"));
}

void readCircle(CircleThemeLayer &layer, ValueReaders &r, const Json &layout, const Json &paint)
{
    layer.radius = r.number(member(paint, "circle-radius"), 5);
    layer.color = r.color(member(paint, "circle-color"), black);
    layer.opacity = r.number(member(paint, "circle-opacity"), 1);
    layer.strokeColor = r.color(member(paint, "circle-stroke-color"), black);
    // With the default width of 0, the black default stroke colour has no visible effect until a
    // style sets a width.
    layer.strokeWidth = r.number(member(paint, "circle-stroke-width"), 0);
    layer.strokeOpacity = r.number(member(paint, "circle-stroke-opacity"), 1);
    layer.blur = r.optionalNumber(member(paint, "circle-blur"));
    layer.translate = r.optionalNumList(member(paint, "circle-translate"));
    layer.sortKey = r.sortKey(member(layout, "circle-sort-key"));
}

void readSymbol(SymbolThemeLayer &layer, ValueReaders &r, const Json &layout, const Json &paint)
{
    const QStringList overlap { "never", "always", "cooperative" };
    const QStringList translateAnchors { "map", "viewport" };
    layer.placement = r.enumeration(member(layout, "symbol-placement"), "point", { "point", "line", "line-center" });
    // Unlike the sort keys of fills, lines and circles, this one is always present, with 0 as its
    // default. It is compiled with interpolation off too.
    layer.sortKey = r.number(member(layout, "symbol-sort-key"), 0, false);
    layer.spacing = r.number(member(layout, "symbol-spacing"), 250);
    // Goes through tokenString, so that old templates like "{name}" work, also inside stops. An
    // absent text field gives an empty text, whereas an absent "icon-image" below leaves the
    // property unset.
    layer.textField = r.tokenString(member(layout, "text-field"));
    layer.textSize = r.number(member(layout, "text-size"), 16);
    layer.textFont = r.stringList(member(layout, "text-font"), { "Open Sans Regular" });
    layer.textMaxWidth = r.number(member(layout, "text-max-width"), 10);
    layer.textLetterSpacing = r.number(member(layout, "text-letter-spacing"), 0);
    layer.textTransform = r.enumeration(member(layout, "text-transform"), "none", { "none", "uppercase", "lowercase" });
    layer.textAnchor = r.enumeration(member(layout, "text-anchor"), "center", nineAnchors);
    layer.textVariableAnchor = r.optionalStringList(member(layout, "text-variable-anchor"), {});
    layer.textRadialOffset = r.number(member(layout, "text-radial-offset"), 0);
    // Here and for the other offsets and translations the list must have exactly two numbers. A
    // literal of another length gives a warning and [0, 0].
    layer.textOffset = r.numList(member(layout, "text-offset"), { 0, 0 }, true, 2);
    layer.textPadding = r.number(member(layout, "text-padding"), 2);
    layer.textAllowOverlap = r.boolean(member(layout, "text-allow-overlap"), false);
    layer.textOptional = r.boolean(member(layout, "text-optional"), false);
    layer.textMaxAngle = r.number(member(layout, "text-max-angle"), 45);
    layer.textKeepUpright = r.boolean(member(layout, "text-keep-upright"), true);
    layer.textRotationAlignment = r.enumeration(
        member(layout, "text-rotation-alignment"), "auto", { "map", "viewport", "viewport-glyph", "auto" });
    if (const Json *image = member(layout, "icon-image"))
        layer.iconImage = r.tokenString(image);
    layer.iconSize = r.number(member(layout, "icon-size"), 1);
    layer.iconAnchor = r.enumeration(member(layout, "icon-anchor"), "center", nineAnchors);
    layer.iconOffset = r.numList(member(layout, "icon-offset"), { 0, 0 }, true, 2);
    layer.iconAllowOverlap = r.boolean(member(layout, "icon-allow-overlap"), false);
    layer.iconRotate = r.number(member(layout, "icon-rotate"), 0);
    layer.iconRotationAlignment
        = r.enumeration(member(layout, "icon-rotation-alignment"), "auto", { "map", "viewport", "auto" });
    layer.textJustify = r.enumeration(member(layout, "text-justify"), "center", { "auto", "left", "center", "right" });
    layer.textLineHeight = r.number(member(layout, "text-line-height"), 1.2);
    layer.textRotate = r.number(member(layout, "text-rotate"), 0);
    layer.textVariableAnchorOffset = r.anchorOffsets(member(layout, "text-variable-anchor-offset"));
    layer.textIgnorePlacement = r.boolean(member(layout, "text-ignore-placement"), false);
    layer.iconIgnorePlacement = r.boolean(member(layout, "icon-ignore-placement"), false);
    // The overlap modes stay unset when the style does not give them, so a reader of the layer can
    // tell that apart from "never" and look at the older allow-overlap flags, which are compiled
    // as well.
    layer.textOverlap = r.optionalEnumeration(member(layout, "text-overlap"), "never", overlap);
    layer.iconOverlap = r.optionalEnumeration(member(layout, "icon-overlap"), "never", overlap);
    layer.iconOptional = r.boolean(member(layout, "icon-optional"), false);
    // Takes one number as well as a list, unlike "icon-text-fit-padding" below, whose literal must
    // have exactly four numbers.
    layer.iconPadding = r.padding(member(layout, "icon-padding"));
    layer.iconTextFit = r.enumeration(member(layout, "icon-text-fit"), "none", { "none", "width", "height", "both" });
    layer.iconTextFitPadding = r.numList(member(layout, "icon-text-fit-padding"), { 0, 0, 0, 0 }, true, 4);
    layer.iconKeepUpright = r.boolean(member(layout, "icon-keep-upright"), false);
    layer.zOrder = r.enumeration(member(layout, "symbol-z-order"), "auto", { "auto", "viewport-y", "source" });
    layer.avoidEdges = r.boolean(member(layout, "symbol-avoid-edges"), false);
    layer.textColor = r.color(member(paint, "text-color"), black);
    layer.textHaloColor = r.color(member(paint, "text-halo-color"), transparent);
    layer.textHaloWidth = r.number(member(paint, "text-halo-width"), 0);
    layer.textHaloBlur = r.number(member(paint, "text-halo-blur"), 0);
    layer.textOpacity = r.number(member(paint, "text-opacity"), 1);
    layer.textTranslate = r.numList(member(paint, "text-translate"), { 0, 0 }, true, 2);
    layer.textTranslateAnchor = r.enumeration(member(paint, "text-translate-anchor"), "map", translateAnchors);
    layer.iconTranslate = r.numList(member(paint, "icon-translate"), { 0, 0 }, true, 2);
    layer.iconTranslateAnchor = r.enumeration(member(paint, "icon-translate-anchor"), "map", translateAnchors);
    layer.iconOpacity = r.number(member(paint, "icon-opacity"), 1);
    layer.iconColor = r.color(member(paint, "icon-color"), black);
    layer.iconHaloColor = r.color(member(paint, "icon-halo-color"), transparent);
    layer.iconHaloWidth = r.number(member(paint, "icon-halo-width"), 0);
    layer.iconHaloBlur = r.number(member(paint, "icon-halo-blur"), 0);
}

void readRaster(RasterThemeLayer &layer, ValueReaders &r, const Json &layout, const Json &paint)
{
    layer.opacity = r.number(member(paint, "raster-opacity"), 1);
    layer.brightnessMin = r.number(member(paint, "raster-brightness-min"), 0);
    layer.brightnessMax = r.number(member(paint, "raster-brightness-max"), 1);
    layer.contrast = r.number(member(paint, "raster-contrast"), 0);
    layer.saturation = r.number(member(paint, "raster-saturation"), 0);
    layer.hueRotate = r.number(member(paint, "raster-hue-rotate"), 0);
    const Json *resampling = member(paint, "resampling");
    // "resampling" wins if both keys are given. Since member() treats null as absent, a null there
    // also falls back to "raster-resampling".
    if (!resampling)
        resampling = member(paint, "raster-resampling");
    layer.resampling = r.optionalEnumeration(resampling, "linear", { "linear", "nearest" });
}

void readHillshade(HillshadeThemeLayer &layer, ValueReaders &r, const Json &layout, const Json &paint)
{
    layer.method = r.enumeration(
        member(paint, "hillshade-method"), "standard", { "standard", "basic", "combined", "igor", "multidirectional" });
    // Directions, altitudes and the two colour lists are read independently and may differ in
    // length; a single value becomes a list of one. readLayer compares the lengths when it checks
    // the number of lights.
    layer.directions = r.numbers(member(paint, "hillshade-illumination-direction"), 335);
    layer.altitudes = r.numbers(member(paint, "hillshade-illumination-altitude"), 45);
    layer.exaggeration = r.number(member(paint, "hillshade-exaggeration"), 0.5);
    layer.shadowColors = r.colors(member(paint, "hillshade-shadow-color"), black);
    layer.highlightColors = r.colors(member(paint, "hillshade-highlight-color"), white);
    layer.accentColor = r.color(member(paint, "hillshade-accent-color"), black);
    layer.resampling = r.enumeration(member(paint, "resampling"), "linear", { "linear", "nearest" });
    // Not drawn, but its warnings and what it reads still count for the layer.
    r.enumeration(member(paint, "hillshade-illumination-anchor"), "viewport", { "map", "viewport" });
}

void readHeatmap(HeatmapThemeLayer &layer, ValueReaders &r, const Json &layout, const Json &paint)
{
    // Radius and weight also record whether they read the zoom, which the other properties of this
    // layer do not.
    auto [radius, radiusReadsZoom] = r.numberReadingZoom(member(paint, "heatmap-radius"), 30);
    layer.radius = std::move(radius);
    layer.radiusReadsZoom = radiusReadsZoom;
    auto [weight, weightReadsZoom] = r.numberReadingZoom(member(paint, "heatmap-weight"), 1);
    layer.weight = std::move(weight);
    layer.weightReadsZoom = weightReadsZoom;
    layer.intensity = r.number(member(paint, "heatmap-intensity"), 1);
    const Json *color = member(paint, "heatmap-color");
    // The default ramp is compiled like a value from the style, so the density lookup works the
    // same with and without "heatmap-color". `transparent` is only the fallback for a ramp that
    // gives no colour.
    layer.color = r.color(color ? color : &defaultHeatmapRamp(), transparent);
    layer.opacity = r.number(member(paint, "heatmap-opacity"), 1);
}

double zoomOf(const Json &layer, const char *key, double defaultValue)
{
    const Json *value = member(layer, key);
    if (!value)
        return defaultValue;
    // A zoom here is a plain number, not an expression: the JSON value is converted directly and
    // the parser is not involved.
    const std::optional<double> zoom = toNumber(valueFromJson(*value));
    // A zoom that reads as NaN ("NaN") would hide the layer at every zoom: treat it as unusable.
    if (!zoom || std::isnan(*zoom))
        return defaultValue;
    return *zoom;
}

// Turns one JSON layer into one compiled layer. It holds only the logger, so a single reader
// serves the whole document. What belongs to one layer lives in the parser passed to readLayer,
// which must therefore be new for each call.
class LayerReader
{
public:
    explicit LayerReader(Logger &logger) : m_logger(logger) { }

    // The compiled layer, or nullptr when it is left out. Throws when the layer is malformed.
    std::unique_ptr<ThemeLayer> readLayer(const Json &element, ExpressionParser &parser)
    {
        // A missing type becomes an empty text and ends in the "unknown type" branch, where it is
        // logged and skipped. A type that is no text throws instead.
        const QString type = optionalText(element, "type").value_or(QString());
        const QString id = optionalText(element, "id").value_or(QString());
        const Json &layout = mapOf(member(element, "layout"));
        const Json &paint = mapOf(member(element, "paint"));

        const Json *visibility = member(layout, "visibility");
        // Hidden layers leave before anything is compiled, so they cause no warnings and their
        // global-state keys do not count for the theme.
        if (visibility && *visibility == "none")
            return nullptr;

        const Json *rawFilter = member(element, "filter");
        Evaluator filter = rawFilter ? parser.parseFilter(*rawFilter) : constExpr(Value(true));
        // Must be taken before the properties are compiled, because the parser gathers facts for
        // the whole layer. Read later, a zoom function in "line-width" would make the filter look
        // as if it read the zoom.
        const bool filterReadsZoom = parser.readsZoom;
        // Also describes the filter alone. A layer whose properties test geometry can still have
        // its filter run by the workers, although usesGeometry further down is then true.
        const bool workerEligible = !filterReadsZoom && !parser.readsGlobalState() && !parser.readsGeometry;

        const double minzoom = zoomOf(element, "minzoom", 0);
        const double maxzoom = zoomOf(element, "maxzoom", 24);
        const std::optional<QString> source = optionalText(element, "source");
        const std::optional<QString> sourceLayer = optionalText(element, "source-layer");

        ValueReaders readers(parser);
        std::unique_ptr<ThemeLayer> layer;
        // Raster and hillshade layers clear this, so that a stray "source-layer" in the style is
        // not kept. Background layers are excluded by their type where the field is set.
        bool hasSourceLayer = true;
        if (type == QLatin1String("background")) {
            auto background = std::make_unique<BackgroundThemeLayer>();
            readBackground(*background, readers, layout, paint);
            layer = std::move(background);
        } else if (type == QLatin1String("fill") || type == QLatin1String("fill-extrusion")) {
            auto fill = std::make_unique<FillThemeLayer>();
            readFill(*fill, readers, layout, paint, type == QLatin1String("fill-extrusion"));
            layer = std::move(fill);
        } else if (type == QLatin1String("line")) {
            auto line = std::make_unique<LineThemeLayer>();
            readLine(*line, readers, layout, paint);
            layer = std::move(line);
        } else if (type == QLatin1String("circle")) {
            auto circle = std::make_unique<CircleThemeLayer>();
            readCircle(*circle, readers, layout, paint);
            layer = std::move(circle);
        } else if (type == QLatin1String("symbol")) {
            auto symbol = std::make_unique<SymbolThemeLayer>();
            readSymbol(*symbol, readers, layout, paint);
            layer = std::move(symbol);
            // Only a message: the layer is still kept and drawn.
            if (member(layout, "text-writing-mode"))
                report(id, QStringLiteral("text-writing-mode not supported, text is laid out horizontally"));
        } else if (type == QLatin1String("raster")) {
            auto raster = std::make_unique<RasterThemeLayer>();
            readRaster(*raster, readers, layout, paint);
            layer = std::move(raster);
            hasSourceLayer = false;
        } else if (type == QLatin1String("hillshade")) {
            auto hillshade = std::make_unique<HillshadeThemeLayer>();
            readHillshade(*hillshade, readers, layout, paint);
            // The longest list sets the number of lights: two directions, one altitude and three
            // shadow colours count as three. Exceeding the limit is only reported here, and the
            // lists keep their full length.
            const size_t count = std::max({ hillshade->directions.size(), hillshade->altitudes.size(),
                hillshade->shadowColors.size(), hillshade->highlightColors.size() });
            if (count > size_t(HillshadeThemeLayer::maxLights)) {
                report(id,
                    QStringLiteral("%1 light sources, only the first %2 are drawn")
                        .arg(count)
                        .arg(HillshadeThemeLayer::maxLights));
            }
            layer = std::move(hillshade);
            hasSourceLayer = false;
        } else if (type == QLatin1String("heatmap")) {
            auto heatmap = std::make_unique<HeatmapThemeLayer>();
            readHeatmap(*heatmap, readers, layout, paint);
            layer = std::move(heatmap);
        } else if (type == QLatin1String("sky")) {
            report(id, QStringLiteral("type %1 not supported, skipped").arg(quoted(type)));
            return nullptr;
        } else {
            report(id, QStringLiteral("unknown type %1, skipped").arg(quoted(type)));
            return nullptr;
        }

        // Reached only by layers that are kept and did not throw, so warnings gathered for a
        // failing layer are not logged; reportSkipped names just the failure. std::as_const keeps
        // the loop from detaching the Qt list.
        for (const QString &warning : std::as_const(parser.warnings))
            report(id, warning);

        layer->id = id;
        // A background layer covers the map without tile data, so a source given for it in the
        // style is ignored.
        layer->source = layer->type() == ThemeLayerType::Background ? std::nullopt : source;
        layer->sourceLayer = hasSourceLayer && layer->type() != ThemeLayerType::Background ? sourceLayer : std::nullopt;
        layer->minzoom = minzoom;
        layer->maxzoom = maxzoom;
        layer->filter = std::move(filter);
        layer->filterReadsZoom = filterReadsZoom;
        layer->usesFeatureState = parser.readsFeatureState;
        // Without a source layer there are no tile features to filter ahead, so no number is given
        // out. A layer without a filter passes a null JSON value as its filter text.
        if (workerEligible && layer->sourceLayer)
            layer->filterId = FilterIds::intern(rawFilter ? *rawFilter : Json());
        // Read after filter and properties are compiled, so it covers both, as usesFeatureState
        // does.
        layer->usesGeometry = parser.readsGeometry;
        // An unset usedProperties means that any property may be read. The set is therefore stored
        // only if the parser could name them all; otherwise properties the layer needs might be
        // taken for unused.
        if (layer->type() != ThemeLayerType::Background && !parser.readsAllProperties)
            layer->usedProperties = parser.usedProperties;
        return layer;
    }

    void report(const QString &id, const QString &text)
    {
        m_logger.log(QStringLiteral("layer ") + quoted(id) + QStringLiteral(": ") + text);
    }

private:
    Logger &m_logger;
};

ValueMap stateDefaults(const Json &style)
{
    ValueMap defaults;
    const Json *state = member(style, "state");
    if (!state || !state->is_object())
        return defaults;
    for (auto it = state->begin(); it != state->end(); ++it) {
        // For {"lang": {"default": "en"}, "mode": {}, "x": 5} the result holds lang as "en" and
        // mode as a null value. x is left out, because its declaration is no object.
        if (!it.value().is_object())
            continue;
        const auto defaultIt = it.value().find("default");
        defaults.insert(
            QString::fromStdString(it.key()), defaultIt == it.value().end() ? Value() : valueFromJson(*defaultIt));
    }
    return defaults;
}

} // namespace

ThemeReader::ThemeReader(Logger &logger) : logger(logger) { }

void ThemeReader::reportSkipped(const nlohmann::ordered_json &layer, const QString &failure)
{
    // The id is read without optionalText, which would throw again if an id that is no text was
    // the very reason for the failure.
    const Json *layerId = member(layer, "id");
    logger.log(QStringLiteral("skipping layer ") + quoted(layerId ? plainText(*layerId) : QString())
        + QStringLiteral(": ") + failure);
}

QString ThemeReader::idOf(const nlohmann::ordered_json &style)
{
    const Json *name = member(style, "name");
    const Json *version = member(style, "version");
    const Json *modified = member(style, "modified");
    // A style named "Basic" with version 8 and no "modified" gives "Basic@8#"; one with none of
    // the three keys gives "style@0#". Two styles that agree in these keys get the same id, so a
    // caller that must tell them apart passes its own.
    return (name ? plainText(*name) : QStringLiteral("style")) + QLatin1Char('@')
        + (version ? plainText(*version) : QStringLiteral("0")) + QLatin1Char('#')
        + (modified ? plainText(*modified) : QString());
}

std::shared_ptr<Theme> ThemeReader::read(const nlohmann::ordered_json &style, const std::optional<QString> &id)
{
    const QString themeId = id ? *id : idOf(style);
    const ValueMap defaults = stateDefaults(style);

    // Collects the global-state keys of the kept layers. Whether it is empty at the end decides if
    // the theme needs a GlobalStates object.
    QSet<QString> keys;
    ThemeLayers layers;
    const Json *styleLayers = member(style, "layers");
    if (styleLayers && styleLayers->is_array()) {
        LayerReader reader(logger);
        for (const Json &element : *styleLayers) {
            if (!element.is_object())
                continue;
            try {
                // A new parser for each layer keeps flags, warnings and property names from
                // leaking into the next one. They all start from the same state defaults.
                ExpressionParser parser(defaults);
                std::unique_ptr<ThemeLayer> layer = reader.readLayer(element, parser);
                if (!layer)
                    continue;
                // Layers are appended in document order, which is the drawing order, so this loop
                // must not reorder them.
                layers.push_back(std::move(layer));
                keys.unite(parser.globalStateKeys);
            } catch (const std::exception &failure) {
                // Catching inside the loop limits a failure to its layer. The handler below does
                // the same for exceptions not derived from std::exception, which carry no message
                // to log.
                reportSkipped(element, QString::fromUtf8(failure.what()));
            } catch (...) {
                reportSkipped(element, QStringLiteral("unexpected failure"));
            }
        }
    }

    // If no kept layer reads global state, a change of state cannot alter the theme, so it is made
    // without state bookkeeping even if the style declares defaults.
    if (keys.isEmpty())
        return std::make_shared<Theme>(themeId, std::move(layers));
    // Must be owned by a shared pointer, because adopt() calls shared_from_this(). The returned
    // theme then keeps the object alive after this local pointer is gone.
    auto globalStates = std::make_shared<GlobalStates>(themeId, defaults);
    return globalStates->adopt(std::move(layers));
}

} // namespace vme
