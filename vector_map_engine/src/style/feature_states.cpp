/*
 * Keeps feature states in nested ordered maps, source then layer then id, and sends ids through
 * two steps: normalizeId folds the spellings of one number into a single Value, and keyOf turns
 * that Value into an ordered map key. The writers and stateOf both take this path, so a state
 * written under one spelling is found under another; find expects the first step to be done
 * already. The revision counter moves when a write goes through, while an ignored id or a removal
 * that finds nothing leaves it alone.
 */
#include "feature_states.h"

#include <cmath>
#include <limits>

namespace vme {

namespace {

enum KeyKind { BooleanKey = 0, IntegerKey = 1, NumberKey = 2, TextKey = 3 };

} // namespace

// Kinds are compared first, so the integer 1, the boolean true and the text "1" are distinct keys.
// Within one kind just the field that keyOf filled is compared; booleans and integers share the
// integer field and so the default branch.
bool operator<(const FeatureLayerStates::Key &a, const FeatureLayerStates::Key &b)
{
    if (a.kind != b.kind)
        return a.kind < b.kind;
    switch (a.kind) {
    case NumberKey:
        return a.number < b.number;
    case TextKey:
        return a.text < b.text;
    default:
        return a.integer < b.integer;
    }
}

std::optional<FeatureLayerStates::Key> FeatureLayerStates::keyOf(const Value &id)
{
    Key key;
    switch (id.type()) {
    case Value::Type::Boolean:
        key.kind = BooleanKey;
        key.integer = id.toBool() ? 1 : 0;
        return key;
    case Value::Type::Integer:
        key.kind = IntegerKey;
        key.integer = id.toInteger();
        return key;
    case Value::Type::Double:
        // NaN compares false against every number, so as a key it would seem equivalent to all
        // number keys and break the ordering the map relies on.
        if (std::isnan(id.number()))
            return std::nullopt;
        key.kind = NumberKey;
        key.number = id.number();
        return key;
    case Value::Type::String:
        key.kind = TextKey;
        key.text = id.string();
        return key;
    default:
        return std::nullopt;
    }
}

const ValueMap *FeatureLayerStates::find(const Value &normalizedId) const
{
    const std::optional<Key> key = keyOf(normalizedId);
    if (!key)
        return nullptr;
    const auto it = m_entries.find(*key);
    return it == m_entries.end() ? nullptr : &it->second.second;
}

QList<Value> FeatureLayerStates::ids() const
{
    // Returns the stored normalised Values, not the keys; the order is that of operator<:
    // booleans, integers, floats, then texts.
    QList<Value> result;
    result.reserve(int(m_entries.size()));
    for (const auto &entry : m_entries)
        result.append(entry.second.first);
    return result;
}

Value FeatureStates::normalizeId(const Value &id)
{
    if (id.isDouble()) {
        const double d = id.number();
        // 2^63 is the first float above the 64-bit integers; whole floats beyond them stay floats.
        constexpr double limit = 9223372036854775808.0;
        // The range is half-open because -2^63 fits a 64-bit integer and 2^63 does not; converting
        // a float outside it would be undefined behaviour.
        if (std::isfinite(d) && d == std::round(d) && d >= -limit && d < limit)
            return Value(std::int64_t(d));
        return id;
    }
    if (id.isString()) {
        const QString &text = id.string();
        bool ok = false;
        const qlonglong n = text.toLongLong(&ok, 10);
        // Printing the number back must give the same text: "42" and "-5" become integers, while
        // "007" and "-0" would print as "7" and "0" and so stay texts.
        if (ok && QString::number(n) == text)
            return Value(std::int64_t(n));
        return id;
    }
    return id;
}

const FeatureLayerStates *FeatureStates::sourceLayer(
    const std::optional<QString> &source, const std::optional<QString> &sourceLayer) const
{
    if (!source || !sourceLayer)
        return nullptr;
    const auto sourceIt = m_states.find(*source);
    if (sourceIt == m_states.end())
        return nullptr;
    const auto layerIt = sourceIt->second.find(*sourceLayer);
    return layerIt == sourceIt->second.end() ? nullptr : &layerIt->second;
}

const ValueMap *FeatureStates::stateOf(const FeatureLayerStates *layerStates, const Value &id)
{
    if (!layerStates || id.isNull())
        return nullptr;
    return layerStates->find(normalizeId(id));
}

const ValueMap *FeatureStates::lookup(
    const std::optional<QString> &source, const std::optional<QString> &sourceLayer, const Value &id) const
{
    return stateOf(this->sourceLayer(source, sourceLayer), id);
}

void FeatureStates::setState(const QString &source, const QString &sourceLayer, const Value &id, ValueMap state)
{
    const Value normalized = normalizeId(id);
    const std::optional<FeatureLayerStates::Key> key = FeatureLayerStates::keyOf(normalized);
    // Checked before the maps are touched, since the indexing below would otherwise create empty
    // source and layer entries for an id that names nothing.
    if (!key)
        return;
    m_states[source][sourceLayer].m_entries[*key] = { normalized, std::move(state) };
    ++m_revision;
}

bool FeatureStates::removeState(const QString &source, const QString &sourceLayer, const Value &id)
{
    const auto sourceIt = m_states.find(source);
    if (sourceIt == m_states.end())
        return false;
    const auto layerIt = sourceIt->second.find(sourceLayer);
    if (layerIt == sourceIt->second.end())
        return false;
    const std::optional<FeatureLayerStates::Key> key = FeatureLayerStates::keyOf(normalizeId(id));
    if (!key || layerIt->second.m_entries.erase(*key) == 0)
        return false;
    ++m_revision;
    return true;
}

void FeatureStates::clearSource(const QString &source)
{
    if (m_states.erase(source) > 0)
        ++m_revision;
}

void FeatureStates::clear()
{
    // Clearing an empty store is no change, so readers keep what they derived.
    if (m_states.empty())
        return;
    m_states.clear();
    ++m_revision;
}

} // namespace vme
