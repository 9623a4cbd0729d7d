#pragma once

#include "labels/collision_index.h"
#include "labels/symbol_rules.h"
#include "style/compiled_props.h"
#include "style/sprite_atlas.h"
#include "text/drawable_symbol.h"
#include "text/symbol_instance.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QSizeF>
#include <QString>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace vme {

struct Cluster;
class FeatureStates;
class IsolateLabelWorker;
struct LaidOutText;

// What placement remembers of one label id between frames.
struct SittingPlacement
{
    std::optional<QString> anchor; // the variable anchor chosen last
    std::optional<bool> readsBackwards; // the last keep-upright decision
    bool textDropped = false;
    bool iconDropped = false;
    std::int64_t dropsGeneration = 0; // the placement generation of the two drop flags
    std::int64_t lastSeen = 0; // the memory's frame count when last looked up
};

// A table by label id, looked up for every candidate of every frame: one flat array probed linearly from the id's
// own slot. Label ids are handed out in sequence, so the ids of one frame fill neighbouring slots. References to
// values stay valid until the next insertion or erasure.
template<typename V> class LabelIdTable
{
public:
    bool isEmpty() const { return m_size == 0; }
    int size() const { return m_size; }
    bool contains(int id) const { return constFind(id) != nullptr; }
    // The value, or null.
    const V *constFind(int id) const
    {
        if (m_size == 0)
            return nullptr;
        for (std::size_t i = slotOf(id);; i = (i + 1) & m_mask) {
            const Slot &slot = m_slots[i];
            if (!slot.used)
                return nullptr;
            if (slot.id == id)
                return &slot.value;
        }
    }
    // The end of constFind: null.
    const V *cend() const { return nullptr; }
    V *find(int id) { return const_cast<V *>(std::as_const(*this).constFind(id)); }
    V value(int id) const
    {
        const V *v = constFind(id);
        return v ? *v : V();
    }
    // The value of the id, made when missing.
    V &operator[](int id)
    {
        if (std::size_t(m_size + 1) * 2 > m_slots.size())
            grow();
        std::size_t i = slotOf(id);
        for (;; i = (i + 1) & m_mask) {
            Slot &slot = m_slots[i];
            if (!slot.used)
                break;
            if (slot.id == id)
                return slot.value;
        }
        Slot &slot = m_slots[i];
        slot.used = true;
        slot.id = id;
        slot.value = V();
        ++m_size;
        return slot.value;
    }
    void insert(int id, V value) { (*this)[id] = std::move(value); }
    // Empties the table, keeping its storage.
    void clear()
    {
        if (m_size == 0)
            return;
        for (Slot &slot : m_slots) {
            if (slot.used) {
                slot.used = false;
                slot.value = V();
            }
        }
        m_size = 0;
    }
    // Erases every entry the test holds for.
    template<typename F> void eraseIf(F test)
    {
        for (std::size_t i = 0; i < m_slots.size();) {
            Slot &slot = m_slots[i];
            if (slot.used && test(slot.id, slot.value))
                eraseAt(i); // the slot may take a later entry: look at it again
            else
                ++i;
        }
    }
    template<typename F> void forEach(F f) const
    {
        for (const Slot &slot : m_slots)
            if (slot.used)
                f(slot.id, slot.value);
    }
    friend void swap(LabelIdTable &a, LabelIdTable &b) noexcept
    {
        std::swap(a.m_slots, b.m_slots);
        std::swap(a.m_mask, b.m_mask);
        std::swap(a.m_size, b.m_size);
    }

private:
    struct Slot
    {
        int id = 0;
        bool used = false;
        V value {};
    };
    std::size_t slotOf(int id) const
    {
        const auto u = std::uint32_t(id);
        return std::size_t(u ^ (u >> 16)) & m_mask;
    }
    void grow()
    {
        std::vector<Slot> old = std::move(m_slots);
        m_slots.assign(std::max<std::size_t>(16, old.size() * 2), Slot());
        m_mask = m_slots.size() - 1;
        m_size = 0;
        for (Slot &slot : old)
            if (slot.used)
                (*this)[slot.id] = std::move(slot.value);
    }
    // Backward-shift deletion: the entries after the slot that probed past it move up.
    void eraseAt(std::size_t i)
    {
        std::size_t hole = i;
        for (std::size_t j = (i + 1) & m_mask; m_slots[j].used; j = (j + 1) & m_mask) {
            const std::size_t home = slotOf(m_slots[j].id);
            // The entry at j may fill the hole when its home is not cyclically in (hole, j].
            const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
            if (!stays) {
                m_slots[hole] = std::move(m_slots[j]);
                hole = j;
            }
        }
        m_slots[hole].used = false;
        m_slots[hole].value = V();
        --m_size;
    }

    std::vector<Slot> m_slots;
    std::size_t m_mask = 0;
    int m_size = 0;
};

// The label ids of a set: the values say nothing.
using LabelIdSet = LabelIdTable<bool>;

// Placement memory by label id; an entry not examined for more than 90 frames is forgotten at the next placing frame.
class PlacementMemory
{
public:
    static constexpr std::int64_t keepFrames = 90;

    void beginFrame(bool placing)
    {
        ++m_frameCount;
        if (placing)
            m_entries.eraseIf([&](int, const SittingPlacement &s) { return m_frameCount - s.lastSeen > keepFrames; });
    }
    // Created when missing; marks the label as seen.
    SittingPlacement &sitting(int labelId)
    {
        SittingPlacement &s = m_entries[labelId];
        s.lastSeen = m_frameCount;
        return s;
    }
    const SittingPlacement *lookup(int labelId) const { return m_entries.constFind(labelId); }
    void clear() { m_entries.clear(); }
    std::int64_t frameCount() const { return m_frameCount; }
    int size() const { return m_entries.size(); }

private:
    LabelIdTable<SittingPlacement> m_entries;
    std::int64_t m_frameCount = 0;
};

// Decides whether a frame places labels anew or reuses the last placement.
struct PlacementThrottle
{
    std::optional<std::int64_t> lastTime; // microseconds
    std::optional<std::int64_t> lastGeneration;
    QSizeF lastSize { 0, 0 };
    bool deferred = false;

    bool shouldPlace(std::int64_t labelGeneration, std::int64_t intervalMicros, std::int64_t now, QSizeF size);
    void reset()
    {
        lastTime.reset();
        lastGeneration.reset();
        deferred = false;
    }
};

// Label fades by label id, with a non-zero fade duration: a label shown anew fades in from when it first showed;
// one that stops showing fades out from then, drawn where its candidate (or ghost) still is, taking no space.
// With the zero duration nothing fades: label opacity comes from the zoom fade-out alone.
struct LabelFadeTracker
{
    std::int64_t durationMicros = 0;
    QHash<int, std::int64_t> fadingIn; // start, microseconds
    QHash<int, std::int64_t> fadingOut; // start, microseconds
    QSet<int> shown; // the ids drawn in the last frame, faded in or not
    bool active = false;
    // The share of the fade done at `now`, from 0 to 1.
    double progress(std::int64_t start, std::int64_t now) const
    {
        return durationMicros > 0 ? std::clamp(double(now - start) / double(durationMicros), 0.0, 1.0) : 1.0;
    }
    void clear()
    {
        fadingIn.clear();
        fadingOut.clear();
        shown.clear();
        active = false;
    }
};

// One drawn line label with text in a placing frame, for the repeat distance.
struct RepeatAnchor
{
    QPointF anchor;
    double cos = 1;
    double sin = 0;
    SymbolPathPtr path;
};

// The candidates of one tile in a frame, as the map painter lists them (the input of a worker pass).
struct LabelTileGroup
{
    bool ghostOnly = false;
    QList<qint32> ids;
    int order = 0;
    bool retained = false;
    SymbolListPtr symbols;
    TileTransform transform;
};

// What LabelPainter::place decided for a label.
struct PlaceResult
{
    bool icon = false;
    bool text = false;
};

// A quad of a drawn label for hit testing: four corners in order.
using LabelQuad = std::array<QPointF, 4>;
// The corners of a box of size w × h centred on the point and rotated by the angle.
LabelQuad rotatedBox(QPointF centre, double w, double h, double angle);
// The corners top-left, top-right, bottom-right, bottom-left rotated about the pivot (unchanged at angle 0).
LabelQuad rotatedRect(const QRectF &rect, QPointF pivot, double angle);

// A measured text attached to a mirrored candidate inside the label worker.
struct MeasuredTexts
{
    QHash<const SymbolInstance *, std::shared_ptr<LaidOutText>> texts;
};

// The placement state of one label painter: the frame's tables, the placement memory and the rules. Every table
// here belongs to its painter; two painters share nothing.
struct LabelPlacementState
{
    IsolateLabelWorker *worker = nullptr;
    std::unique_ptr<MeasuredTexts> measuredTexts; // only inside the label worker
    std::unique_ptr<QHash<QString, Sprite>> sprites; // only inside the label worker
    std::shared_ptr<const QImage> spriteSheet;
    bool pendingPass = false;
    std::int64_t pendingPassTime = 0;
    bool passReply = false;
    std::int64_t frameCount = 0;
    struct WorkerResult
    {
        std::optional<QString> anchor;
        bool textDropped = false;
        bool iconDropped = false;
    };
    QHash<int, WorkerResult> workerResults;
    const FeatureStates *featureStates = nullptr;
    QList<DrawableSymbol> drawn;
    LabelFadeTracker fades;
    PlacementThrottle throttle;
    LabelIdSet placedIds;
    LabelIdTable<const SymbolInstance *> previousCopies, currentCopies;
    PlacementMemory memory;
    std::int64_t placementGeneration = 0;
    std::int64_t placementCounter = 0; // the painter's own counter of placing frames
    QHash<RepeatKey, QList<RepeatAnchor>> repeatAnchors;
    std::vector<SymbolRules *> rules; // by layer index
    SymbolRulesTable rulesTable;
    CollisionIndex grid; // reused from frame to frame
    CollisionIndex permissive;

    // The variable-anchor offsets of one anchor list, for the offsets it was last computed with.
    struct AnchorOffsetsMemo
    {
        double radial = 0;
        double x = 0;
        double y = 0;
        AnchorOffsets offsets;
        std::vector<SymbolRules::AnchorSides> sides; // of each anchor, in order
    };
    QHash<QStringList, AnchorOffsetsMemo> anchorOffsets;
    // The entry used last with the list it was found for: a list sharing that list's data has the same names, so
    // the usual case (a style constant) needs no hashing.
    QStringList lastAnchorNames;
    std::optional<AnchorOffsetsMemo> lastAnchorOffsets;
    AnchorOffsets givenAnchorOffsets; // the layer's own offsets, as variableAnchors last evaluated them
    std::vector<SymbolRules::AnchorSides> givenAnchorSides;

    // Scratch storage of one label's preparation, kept from label to label so that placing a frame allocates
    // little: the collision boxes of its text and icon and the glyph records of a curved text.
    std::vector<QRectF> textBoxScratch, iconBoxScratch;
    QList<std::tuple<double, Cluster *, QPointF, double>> curvedRecordScratch;
    std::vector<std::pair<double, int>> glyphSampleScratch; // each glyph's distance along the path and segment
    // The placement order of the last placing frame, as positions in its candidate list.
    std::vector<int> lastPlacementOrder;
};

} // namespace vme
