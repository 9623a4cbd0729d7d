/*
 * Rewrites style JSON so that labels try the translated name first and "resolved-locale" becomes a
 * fixed language. For each layer, localizeLayer first folds the locale in filter, layout and
 * paint, then rewrites the text-field of symbol layers. A text-field is first brought into
 * expression form, then nameRefs decides whether it reads a name at all, and wrapSmallest places
 * the translation around the parts that do. The helpers return nothing for "no change", and copies
 * are made only at the first change, so an untouched style passes through as written.
 */
#include "label_language.h"

#include "style/color.h"
#include "style/value.h"

#include <optional>
#include <string>
#include <vector>

namespace vme {

namespace {

bool textParsesAsNumber(const std::string &text)
{
    return parseNumberText(QString::fromStdString(text)).has_value();
}

bool textIsColour(const std::string &text)
{
    return parseCssColor(QString::fromStdString(text)).has_value();
}

// The type checks must come before get_ref, which throws when the element is not a string.
bool isOperator(const Json &list, const char *name)
{
    return list.is_array() && !list.empty() && list[0].is_string() && list[0].get_ref<const std::string &>() == name;
}

// Values nested deeper than this are left as they are, so that a hostile document cannot exhaust the stack.
constexpr int maxDepth = 512;

// Returns the rewritten value, or nothing when neither it nor anything inside it changed, so that
// callers need not copy or compare.
std::optional<Json> foldLocale(const Json &value, const std::string &language, int depth = 0)
{
    if (depth > maxDepth)
        return std::nullopt;
    if (value.is_array()) {
        if (value.empty())
            return std::nullopt;
        // The content of a "literal" is data, so an array in it that looks like an operator must
        // stay as it is.
        if (isOperator(value, "literal"))
            return std::nullopt;
        // The whole call is replaced, its collator argument included: with "de" the result is
        // ["literal", "de"].
        if (isOperator(value, "resolved-locale"))
            return Json::array({ "literal", language });
        std::optional<Json> copy;
        for (size_t i = 0; i < value.size(); ++i) {
            std::optional<Json> folded = foldLocale(value[i], language, depth + 1);
            if (!folded)
                continue;
            // The copy is made at the first changed element; later changes go into the same copy,
            // and the loop keeps reading the unchanged original.
            if (!copy)
                copy = value;
            (*copy)[i] = std::move(*folded);
        }
        return copy;
    }
    if (value.is_object()) {
        std::optional<Json> copy;
        for (auto it = value.begin(); it != value.end(); ++it) {
            std::optional<Json> folded = foldLocale(it.value(), language, depth + 1);
            if (!folded)
                continue;
            if (!copy)
                copy = value;
            (*copy)[it.key()] = std::move(*folded);
        }
        return copy;
    }
    return std::nullopt;
}

bool isNameKey(const Json &key)
{
    if (!key.is_string())
        return false;
    // Matches "name", "name:en" and "name_int", but not "names" or "surname"; rfind with position
    // 0 tests the prefix only.
    const std::string &text = key.get_ref<const std::string &>();
    return text == "name" || text.rfind("name:", 0) == 0 || text.rfind("name_", 0) == 0;
}

// Exactly two elements are required, so a "get" that reads from an object given as third element
// does not count as the feature's name.
bool isNameGet(const Json &value)
{
    return value.is_array() && value.size() == 2 && isOperator(value, "get") && isNameKey(value[1]);
}

// The positions of a list expression whose elements become the expression's value.
std::vector<size_t> valueArgs(const Json &list)
{
    std::vector<size_t> positions;
    if (!list.is_array() || list.empty() || !list[0].is_string())
        return positions;
    const std::string &op = list[0].get_ref<const std::string &>();
    const size_t n = list.size();
    if (op == "coalesce" || op == "concat" || op == "format" || op == "upcase" || op == "downcase" || op == "to-string"
        || op == "string") {
        for (size_t i = 1; i < n; ++i)
            positions.push_back(i);
    } else if (op == "slice") {
        if (n >= 2)
            positions.push_back(1);
    } else if (op == "case") {
        // Conditions are left out, as they only choose. In ["case", c1, v1, c2, v2, fallback] n is
        // 6: the loop gives 2 and 4, and the even length adds the fallback at 5.
        for (size_t i = 2; i < n; i += 2)
            positions.push_back(i);
        if (n % 2 == 0)
            positions.push_back(n - 1);
    } else if (op == "match") {
        // Labels sit at even positions and outputs at odd ones from 3. With two pairs and a
        // fallback n is 7, which gives 3, 5 and then 6.
        for (size_t i = 3; i < n; i += 2)
            positions.push_back(i);
        if (n % 2 == 1 && n > 2)
            positions.push_back(n - 1);
    } else if (op == "step") {
        // Outputs start at 2, before the first threshold: ["step", input, o0, s1, o1] gives 2 and
        // 4.
        for (size_t i = 2; i < n; i += 2)
            positions.push_back(i);
    } else if (op == "interpolate" || op == "interpolate-hcl" || op == "interpolate-lab") {
        for (size_t i = 4; i < n; i += 2)
            positions.push_back(i);
    } else if (op == "let") {
        // Bound values count as well as the body, because the body can return them through "var".
        // ["let", "a", v, body] gives 2 and 3.
        for (size_t i = 2; i + 1 < n; i += 2)
            positions.push_back(i);
        if (n >= 2)
            positions.push_back(n - 1);
    }
    return positions;
}

// Counts the name reads that can reach the result. A name used only in a condition or as the input
// of a "match" is not counted, so such a label stays untranslated.
int nameRefs(const Json &value, int depth = 0)
{
    if (!value.is_array() || value.empty() || depth > maxDepth)
        return 0;
    if (isNameGet(value))
        return 1;
    int count = 0;
    for (size_t position : valueArgs(value))
        count += nameRefs(value[position], depth + 1);
    return count;
}

// For "de" this gives ["coalesce", ["get", "name:de"], ["get", "name_de"], value], so the original
// value shows when the feature has neither translation.
Json preferTranslation(const Json &value, const std::string &language)
{
    return Json::array(
        { "coalesce", Json::array({ "get", "name:" + language }), Json::array({ "get", "name_" + language }), value });
}

// Pushes the translation as far down as it can go without showing it twice, so that surrounding
// text, case changes and conditions survive.
Json wrapSmallest(const Json &expression, const std::string &language)
{
    if (isNameGet(expression))
        return preferTranslation(expression, language);

    std::vector<size_t> positions;
    for (size_t position : valueArgs(expression)) {
        if (nameRefs(expression[position]) > 0)
            positions.push_back(position);
    }
    if (positions.empty())
        return expression;

    // Reading the operator as a string cannot fail here: valueArgs gives positions only for lists
    // that begin with one.
    const std::string op = expression[0].get<std::string>();
    // These operators yield one of their arguments, so each can be wrapped on its own. In others,
    // such as "concat", several wrapped names would repeat the same translation.
    const bool perOutput = op == "case" || op == "match" || op == "step" || op == "coalesce" || op == "string";
    if (positions.size() == 1 || perOutput) {
        Json copy = expression;
        bool allWrappedWhole = true;
        for (size_t position : positions) {
            Json rewritten = wrapSmallest(expression[position], language);
            if (rewritten != preferTranslation(expression[position], language))
                allWrappedWhole = false;
            copy[position] = std::move(rewritten);
        }
        // When each name-reading argument became a plain wrap, one wrap outside replaces them: a
        // "case" choosing between "name" and "name:en" is wrapped once as a whole.
        if (positions.size() >= 2 && allWrappedWhole)
            return preferTranslation(expression, language);
        return copy;
    }

    // Wraps only the run from the first name to the last. In ["concat", "A ", name, " / ",
    // name_en, "!"] the run is 2 to 4, so "A " and "!" stay around one translation.
    if (op == "concat") {
        const size_t n = expression.size();
        const size_t first = positions.front();
        const size_t last = positions.back();
        if (first <= 1 && last >= n - 1)
            return preferTranslation(expression, language);
        Json result = Json::array();
        for (size_t i = 0; i < first; ++i)
            result.push_back(expression[i]);
        Json run = Json::array({ "concat" });
        for (size_t i = first; i <= last; ++i)
            run.push_back(expression[i]);
        result.push_back(preferTranslation(run, language));
        for (size_t i = last + 1; i < n; ++i)
            result.push_back(expression[i]);
        return result;
    }
    // Other operators with several name-reading arguments, such as a "format" of two names, are
    // wrapped whole.
    return preferTranslation(expression, language);
}

// A token template ("{name} road") as an expression: literal pieces and "get" reads of the tokens.
Json templateExpression(const std::string &text)
{
    Json parts = Json::array();
    size_t literalStart = 0;
    size_t i = 0;
    bool foundToken = false;
    while (i < text.size()) {
        if (text[i] != '{') {
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < text.size() && text[j] != '{' && text[j] != '}')
            ++j;
        // Moving on by one character lets a token start at the next brace: in "{{name}" the first
        // brace stays literal text and "name" is still found.
        if (j == i + 1 || j >= text.size() || text[j] != '}') {
            // No token starts here ("{}", "{{", or no closing brace before the next opening one).
            ++i;
            continue;
        }
        foundToken = true;
        if (i > literalStart)
            parts.push_back(text.substr(literalStart, i - literalStart));
        parts.push_back(Json::array({ "get", text.substr(i + 1, j - i - 1) }));
        i = j + 1;
        literalStart = i;
    }
    if (!foundToken)
        return text;
    if (literalStart < text.size())
        parts.push_back(text.substr(literalStart));
    // A lone "{name}" becomes the bare "get" without a "concat" around it, the form isNameGet
    // recognises.
    if (parts.size() == 1)
        return parts[0];
    Json concat = Json::array({ "concat" });
    for (auto &part : parts)
        concat.push_back(std::move(part));
    return concat;
}

// A zoom function of texts as a "step" over the zoom; nothing when it is not one that steps between texts.
std::optional<Json> zoomFunctionExpression(const Json &function)
{
    // A function with a property depends on feature data, which a step over the zoom cannot
    // express.
    if (function.contains("property"))
        return std::nullopt;
    std::string type;
    const auto typeIt = function.find("type");
    if (typeIt != function.end() && !typeIt->is_null()) {
        if (!typeIt->is_string())
            return std::nullopt;
        // A missing or null type leaves the string empty, and the stops are then checked in the
        // same way as for "exponential".
        type = typeIt->get<std::string>();
        if (type != "exponential" && type != "interval")
            return std::nullopt;
    }
    const auto stopsIt = function.find("stops");
    if (stopsIt == function.end() || !stopsIt->is_array() || stopsIt->empty())
        return std::nullopt;
    const Json &stops = *stopsIt;

    Json result = Json::array({ "step", Json::array({ "zoom" }) });
    const std::string *previousText = nullptr;
    for (size_t i = 0; i < stops.size(); ++i) {
        const Json &stop = stops[i];
        if (!stop.is_array() || stop.size() < 2 || !stop[0].is_number() || !stop[1].is_string())
            return std::nullopt;
        const std::string &text = stop[1].get_ref<const std::string &>();
        if (type != "interval" && previousText) {
            // Such stops would be interpolated between, not stepped.
            if (textParsesAsNumber(*previousText) && textParsesAsNumber(text))
                return std::nullopt;
            if (textIsColour(*previousText) && textIsColour(text))
                return std::nullopt;
        }
        // The first stop's zoom is dropped, since the first output of a "step" also holds below
        // the first threshold. Stops 5 "{name}" and 10 "{ref}" give ["step", ["zoom"], ["get",
        // "name"], 10, ["get", "ref"]].
        if (i > 0)
            result.push_back(stop[0]);
        result.push_back(templateExpression(text));
        previousText = &text;
    }
    // With one stop there is nothing to step between, so its text, at position 2 after the
    // operator and the zoom, stands alone.
    if (stops.size() == 1)
        return result[2];
    return result;
}

std::optional<Json> localizeTextFieldChange(const Json &value, const std::string &language)
{
    Json expression;
    if (value.is_string()) {
        expression = templateExpression(value.get_ref<const std::string &>());
    } else if (value.is_object()) {
        std::optional<Json> converted = zoomFunctionExpression(value);
        if (!converted)
            return std::nullopt;
        expression = std::move(*converted);
    } else {
        expression = value;
    }
    // A converted template or function that reads no name is discarded here, so the caller keeps
    // the value in its written form. Plain text is still a string and fails the array test.
    if (expression.is_array() && nameRefs(expression) > 0)
        return wrapSmallest(expression, language);
    return std::nullopt;
}

// Expects an object; localizeStyle skips the other entries. Returns nothing when the layer needs
// no change.
std::optional<Json> localizeLayer(const Json &layer, const std::string &language)
{
    std::optional<Json> copy;
    for (const char *key : { "filter", "layout", "paint" }) {
        const auto it = layer.find(key);
        if (it == layer.end())
            continue;
        std::optional<Json> folded = foldLocale(*it, language);
        if (!folded)
            continue;
        if (!copy)
            copy = layer;
        (*copy)[key] = std::move(*folded);
    }

    // Looks at the folded copy if there is one, so that the text-field rewrite builds on the
    // folded locale and does not overwrite it with the old expression.
    const Json &current = copy ? *copy : layer;
    const auto typeIt = current.find("type");
    const auto layoutIt = current.find("layout");
    if (typeIt != current.end() && *typeIt == "symbol" && layoutIt != current.end() && layoutIt->is_object()) {
        const auto fieldIt = layoutIt->find("text-field");
        if (fieldIt != layoutIt->end()) {
            std::optional<Json> field = localizeTextFieldChange(*fieldIt, language);
            if (field) {
                if (!copy)
                    copy = layer;
                (*copy)["layout"]["text-field"] = std::move(*field);
            }
        }
    }
    return copy;
}

} // namespace

nlohmann::ordered_json localizeStyle(const nlohmann::ordered_json &style, const QString &language)
{
    const auto layersIt = style.is_object() ? style.find("layers") : style.end();
    if (!style.is_object() || layersIt == style.end() || !layersIt->is_array())
        return style;
    const std::string lang = language.toStdString();
    const Json &layers = *layersIt;
    std::optional<Json> newLayers;
    for (size_t i = 0; i < layers.size(); ++i) {
        if (!layers[i].is_object())
            continue;
        std::optional<Json> layer = localizeLayer(layers[i], lang);
        if (!layer)
            continue;
        // Entries are replaced at their own index, so the order of the layers, which is their
        // drawing order, and any entries that are not objects stay in place.
        if (!newLayers)
            newLayers = layers;
        (*newLayers)[i] = std::move(*layer);
    }
    if (!newLayers)
        return style;
    Json result = style;
    result["layers"] = std::move(*newLayers);
    return result;
}

nlohmann::ordered_json localizeTextField(const nlohmann::ordered_json &value, const QString &language)
{
    // Only names are handled on this path; "resolved-locale" is folded by localizeStyle alone.
    std::optional<Json> changed = localizeTextFieldChange(value, language.toStdString());
    return changed ? std::move(*changed) : value;
}

} // namespace vme
