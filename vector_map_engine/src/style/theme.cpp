/*
 * Numbers each theme, finds the background colour for a zoom, and files themes under the global
 * state they were compiled for. GlobalStates::adopt builds a theme that holds the states object
 * strongly, while the map holds the theme weakly, so the two form no ownership cycle. A map key is
 * made by sorting the state and then writing it as text, so the order in which a state's values
 * were entered does not change its key.
 */
#include "theme.h"

#include "style/layer_kinds.h"

#include <algorithm>
#include <atomic>

namespace vme {

namespace {

// Atomic, because workers build their own themes at the same time and two of them must not draw
// the same number.
std::atomic<std::uint64_t> nextThemeSerial { 1 };

// Appends to `out` recursively and does not sort, so key() has to pass a sorted value. The state
// {b: 1, a: [true, null]} ends up as {"a":[true,null],"b":1}.
void writeKeyText(const Value &value, QString &out)
{
    switch (value.type()) {
    case Value::Type::Null:
        out += QLatin1String("null");
        return;
    case Value::Type::Boolean:
        out += value.toBool() ? QLatin1String("true") : QLatin1String("false");
        return;
    case Value::Type::Integer:
        out += QString::number(value.toInteger());
        return;
    case Value::Type::Double:
        if (std::isfinite(value.number()))
            out += numberToString(value.number());
        else
            out += jsonQuote(toStringValue(value));
        return;
    case Value::Type::String:
        out += jsonQuote(value.string());
        return;
    case Value::Type::List: {
        out += QLatin1Char('[');
        bool first = true;
        for (const Value &item : value.list()) {
            if (!first)
                out += QLatin1Char(',');
            first = false;
            writeKeyText(item, out);
        }
        out += QLatin1Char(']');
        return;
    }
    case Value::Type::Map: {
        out += QLatin1Char('{');
        bool first = true;
        for (const auto &entry : value.map()) {
            if (!first)
                out += QLatin1Char(',');
            first = false;
            out += jsonQuote(entry.first);
            out += QLatin1Char(':');
            writeKeyText(entry.second, out);
        }
        out += QLatin1Char('}');
        return;
    }
    case Value::Type::Color:
    case Value::Type::Error:
        out += jsonQuote(toStringValue(value));
        return;
    }
}

} // namespace

Theme::Theme(QString id, ThemeLayers layers, std::shared_ptr<GlobalStates> globalStates)
    : id(std::move(id)), layers(std::move(layers)), globalStates(std::move(globalStates)), m_serial(nextThemeSerial++)
{ }

std::optional<Color> Theme::backgroundColor(double zoom) const
{
    for (const auto &layer : layers) {
        if (layer->type() != ThemeLayerType::Background || !layer->isVisibleAt(zoom))
            continue;
        // The first visible background decides alone: with a pattern it yields no colour, even if
        // a later background has one.
        const auto &background = static_cast<const BackgroundThemeLayer &>(*layer);
        if (background.pattern)
            return std::nullopt;
        const EvalContext context(zoom);
        Color color = background.color.eval(context);
        const double opacity = background.opacity.eval(context);
        // Alpha 0.8 with opacity 0.5 gives 0.4, a negative opacity gives 0, and an opacity of 1 or
        // more leaves alpha as it is.
        if (opacity < 1)
            color.a *= std::max(opacity, 0.0);
        return color;
    }
    return std::nullopt;
}

GlobalStates::GlobalStates(QString id, ValueMap defaults) : id(std::move(id)), defaults(std::move(defaults)) { }

std::shared_ptr<Theme> GlobalStates::adopt(ThemeLayers layers)
{
    auto theme = std::make_shared<Theme>(id, std::move(layers), shared_from_this());
    themes[key(defaults)] = theme;
    return theme;
}

QString GlobalStates::key(const ValueMap &state)
{
    QString out;
    writeKeyText(sorted(Value(state)), out);
    return out;
}

Value GlobalStates::sorted(const Value &value)
{
    if (value.isMap()) {
        std::vector<const ValueMap::Entry *> entries;
        for (const auto &entry : value.map())
            entries.push_back(&entry);
        // Sorting pointers avoids copying the entries; the values are copied once, by the
        // recursive call below.
        std::stable_sort(entries.begin(), entries.end(),
            [](const ValueMap::Entry *a, const ValueMap::Entry *b) { return a->first < b->first; });
        ValueMap result;
        result.reserve(int(entries.size()));
        for (const ValueMap::Entry *entry : entries)
            result.insert(entry->first, sorted(entry->second));
        return Value(std::move(result));
    }
    if (value.isList()) {
        ValueList result;
        result.reserve(value.list().size());
        for (const Value &item : value.list())
            result.push_back(sorted(item));
        return Value(std::move(result));
    }
    return value;
}

} // namespace vme
