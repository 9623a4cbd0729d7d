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

#include <array>
#include <cstdint>
#include <algorithm>
#include <memory>
#include <optional>
#include <tuple>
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

// Placement memory by label id; an entry not examined for more than 90 frames is forgotten at the next placing frame.
class PlacementMemory
{
public:
    static constexpr std::int64_t keepFrames = 90;

    void beginFrame(bool placing);
    // Created when missing; marks the label as seen.
    SittingPlacement &sitting(int labelId);
    const SittingPlacement *lookup(int labelId) const;
    void clear() { m_entries.clear(); }
    std::int64_t frameCount() const { return m_frameCount; }
    int size() const { return int(m_entries.size()); }

private:
    QHash<int, SittingPlacement> m_entries;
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
    QSet<int> placedIds;
    QHash<int, const SymbolInstance *> previousCopies, currentCopies;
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
    };
    QHash<QStringList, AnchorOffsetsMemo> anchorOffsets;
    // The entry used last with the list it was found for: a list sharing that list's data has the same names, so
    // the usual case (a style constant) needs no hashing.
    QStringList lastAnchorNames;
    std::optional<AnchorOffsetsMemo> lastAnchorOffsets;
    AnchorOffsets givenAnchorOffsets; // the layer's own offsets, as variableAnchors last evaluated them

    // Scratch storage of one label's preparation, kept from label to label so that placing a frame allocates
    // little: the collision boxes of its text and icon, the anchors to try and the glyph records of a curved text.
    std::vector<QRectF> textBoxScratch, iconBoxScratch;
    std::vector<const AnchorOffset *> anchorOrderScratch;
    QList<std::tuple<double, Cluster *, QPointF, double>> curvedRecordScratch;
    // The placement order of the last placing frame, as positions in its candidate list.
    std::vector<int> lastPlacementOrder;
};

} // namespace vme
