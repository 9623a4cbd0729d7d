#pragma once

#include "style/value.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>

namespace vme {

// The state values of the features of one source layer, by normalised feature id.
class FeatureLayerStates
{
public:
    // The state of an id that is already normalised; nullptr when there is none.
    const ValueMap *find(const Value &normalizedId) const;
    // The normalised ids that have a state, in a stable order.
    QList<Value> ids() const;
    int size() const { return int(m_entries.size()); }
    bool isEmpty() const { return m_entries.empty(); }

private:
    friend class FeatureStates;

public:
    // Feature ids as ordered keys: integers, whole-less floats, texts and booleans. Other values (null, NaN,
    // lists, maps, colours) name no feature.
    struct Key
    {
        int kind = 0;
        std::int64_t integer = 0;
        double number = 0;
        QString text;
        friend bool operator<(const Key &a, const Key &b);
    };
    static std::optional<Key> keyOf(const Value &normalizedId);

private:
    std::map<Key, std::pair<Value, ValueMap>> m_entries;
};

// The per-feature state values read by "feature-state" expressions: source id -> source-layer name -> normalised
// feature id -> state values by name. Entries are stored and looked up under normalised ids, so an integer id
// from a vector tile, a whole float id and a decimal text id of the same number meet one entry.
//
// Its owner (the application's map) fills it; the engine only reads it. Every change bumps `revision`, so a reader
// can tell that what it derived from the store is out of date. Pointers answered by the lookups stay valid until
// the next change. Used on the UI thread only.
class FeatureStates
{
public:
    // Integers unchanged; a finite whole float becomes that integer (when a 64-bit integer holds it); a text that
    // reads as a 64-bit integer whose decimal form is exactly that text becomes the integer; anything else is
    // returned unchanged.
    static Value normalizeId(const Value &id);

    // The states of one source layer; nullptr when either name is none or nothing is stored for them.
    const FeatureLayerStates *sourceLayer(
        const std::optional<QString> &source, const std::optional<QString> &sourceLayer) const;
    // The state of a feature id among the states of one source layer; nullptr when either is none.
    static const ValueMap *stateOf(const FeatureLayerStates *layerStates, const Value &id);
    // stateOf(sourceLayer(source, sourceLayer), id).
    const ValueMap *lookup(
        const std::optional<QString> &source, const std::optional<QString> &sourceLayer, const Value &id) const;
    // True when no source has an entry; a source whose inner maps are empty still counts as content.
    bool isEmpty() const { return m_states.empty(); }
    // 0 for a new store; grows with every change.
    std::uint64_t revision() const { return m_revision; }

    // The owner's writes. setState replaces the feature's whole state; an id that names no feature (null, NaN,
    // a list, a map) is ignored. removeState keeps the (possibly empty) maps of the source and source layer;
    // clearSource forgets a source and all of its layers.
    void setState(const QString &source, const QString &sourceLayer, const Value &id, ValueMap state);
    bool removeState(const QString &source, const QString &sourceLayer, const Value &id);
    void clearSource(const QString &source);
    void clear();

private:
    std::map<QString, std::map<QString, FeatureLayerStates>> m_states;
    std::uint64_t m_revision = 0;
};

} // namespace vme
