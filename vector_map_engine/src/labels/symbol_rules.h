#pragma once

#include "labels/collision_index.h"
#include "style/layer_kinds.h"
#include "text/drawable_symbol.h"

#include <QHash>
#include <QMarginsF>
#include <QPointF>
#include <QString>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace vme {

class EvalContext;
class SymbolThemeLayer;
struct NumListProp;
struct StringProp;

// The drawing order within a symbol layer.
enum class ZOrder : std::uint8_t { none, screenY, sortKey };

// The placement rules of one symbol style layer: every rule that does not depend on the feature is resolved once
// per zoom; the others are evaluated per feature on demand.
class SymbolRules
{
public:
    explicit SymbolRules(const SymbolThemeLayer &layer);

    const SymbolThemeLayer *layer;
    std::uint64_t serial; // the layer's
    double zoom = std::numeric_limits<double>::quiet_NaN();

    std::optional<Overlap> resolvedTextOverlap, resolvedIconOverlap;
    std::optional<bool> resolvedTextIgnore, resolvedIconIgnore, resolvedTextOptional, resolvedIconOptional;
    std::optional<bool> resolvedAvoidEdges;
    std::optional<QString> resolvedIconTextFit, resolvedJustify, resolvedBaseJustify;
    std::optional<QMarginsF> resolvedIconPadding;
    std::optional<bool> textMoves, iconMoves;
    std::optional<double> textRotate; // radians
    std::optional<bool> rotatesWithMap;
    std::optional<ZOrder> zOrder;
    std::optional<bool> linePlacement; // symbol-placement "line"
    std::optional<bool> textAlongLine; // text-rotation-alignment other than "viewport"
    std::optional<std::vector<double>> resolvedTextOffset;
    std::optional<bool> justifiesByAnchor; // text-justify "auto"

    // Resolves the feature-independent rules at the zoom (nothing when the zoom is the last one).
    void resolve(double zoom);

    // Inline: placement asks these for every label it tries, and they are mostly resolved.
    Overlap textOverlap(const EvalContext &context) const
    {
        return resolvedTextOverlap ? *resolvedTextOverlap : featureTextOverlap(context);
    }
    Overlap iconOverlap(const EvalContext &context) const
    {
        return resolvedIconOverlap ? *resolvedIconOverlap : featureIconOverlap(context);
    }
    bool textIgnore(const EvalContext &context) const
    {
        return resolvedTextIgnore ? *resolvedTextIgnore : featureTextIgnore(context);
    }
    bool iconIgnore(const EvalContext &context) const
    {
        return resolvedIconIgnore ? *resolvedIconIgnore : featureIconIgnore(context);
    }
    bool textOptional(const EvalContext &context) const
    {
        return resolvedTextOptional ? *resolvedTextOptional : featureTextOptional(context);
    }
    bool iconOptional(const EvalContext &context) const
    {
        return resolvedIconOptional ? *resolvedIconOptional : featureIconOptional(context);
    }
    bool avoidEdges(const EvalContext &context) const
    {
        return resolvedAvoidEdges ? *resolvedAvoidEdges : featureAvoidEdges(context);
    }
    bool placedOnLine(const EvalContext &context) const
    {
        return linePlacement ? *linePlacement : layer->placement.eval(context) == QLatin1String("line");
    }
    bool textFollowsLine(const EvalContext &context) const
    {
        return textAlongLine ? *textAlongLine
                             : layer->textRotationAlignment.eval(context) != QLatin1String("viewport");
    }
    const std::vector<double> &textOffset(const EvalContext &context) const
    {
        return resolvedTextOffset ? *resolvedTextOffset : layer->textOffset.eval(context);
    }
    // Whether justify(context) is "auto".
    bool justifyFollowsAnchor(const EvalContext &context) const
    {
        return justifiesByAnchor ? *justifiesByAnchor : layer->textJustify.eval(context) == QLatin1String("auto");
    }
    QString iconTextFit(const EvalContext &context) const;
    QString justify(const EvalContext &context) const;
    QString baseJustify(const EvalContext &context) const;
    // baseJustify without a copy when it is resolved; otherwise valid until the next call.
    const QString &baseJustifyOf(const EvalContext &context) const
    {
        if (resolvedBaseJustify)
            return *resolvedBaseJustify;
        m_featureJustify = baseJustify(context);
        return m_featureJustify;
    }
    QMarginsF iconPadding(const EvalContext &context) const;
    QPointF textTranslation(const EvalContext &context, const PlacedSymbol &placed) const;
    QPointF iconTranslation(const EvalContext &context, const PlacedSymbol &placed) const;
    double pointTextAngle(const EvalContext &context, const PlacedSymbol &placed) const
    {
        if (textRotate && rotatesWithMap)
            return *textRotate + (*rotatesWithMap ? placed.angle : 0.0);
        return featurePointTextAngle(context, placed);
    }
    double zOrderKey(const EvalContext &context, const PlacedSymbol &placed) const;

    // --- the rule helpers, shared with per-feature evaluation
    // Without an overlap property, allow-overlap true gives `always` and false `never`; otherwise "always",
    // "cooperative", and `never` for anything else.
    static Overlap overlapOf(const StringProp *overlap, bool allowOverlap, const EvalContext &context);
    // "left", "right" or "center"; "auto" follows the anchor.
    static QString justify(const QString &value, const QString &anchor);
    // The sides an anchor name puts the box's anchor point on: horizontal −1 left, 1 right; vertical −1 top,
    // 1 bottom; 0 for the centre (also for an unknown name).
    struct AnchorSides
    {
        int horizontal = 0;
        int vertical = 0;
    };
    static AnchorSides anchorSides(const QString &name);
    // [a]: all sides; [a, b]: top and bottom a, left and right b; [a, b, c]: top a, sides b, bottom c;
    // [a, b, c, d, …]: top, right, bottom, left.
    static QMarginsF insetsOf(const std::vector<double> &list);
    static QPointF translation(
        const NumListProp &translate, const StringProp &anchor, const EvalContext &context, const PlacedSymbol &placed);
    // The z-order decision for one feature, as the key itself.
    static double zOrderKeyFor(const SymbolThemeLayer &layer, const EvalContext &context, const PlacedSymbol &placed);
    static ZOrder zOrderOf(const SymbolThemeLayer &layer, Overlap textOverlap, Overlap iconOverlap, bool textIgnore,
        bool iconIgnore, const EvalContext &context);

private:
    mutable QString m_featureJustify;
    // The rules evaluated for the feature, when they depend on it.
    Overlap featureTextOverlap(const EvalContext &context) const;
    Overlap featureIconOverlap(const EvalContext &context) const;
    bool featureTextIgnore(const EvalContext &context) const;
    bool featureIconIgnore(const EvalContext &context) const;
    bool featureTextOptional(const EvalContext &context) const;
    bool featureIconOptional(const EvalContext &context) const;
    bool featureAvoidEdges(const EvalContext &context) const;
    double featurePointTextAngle(const EvalContext &context, const PlacedSymbol &placed) const;
};

// The rules of every symbol layer one painter has seen, by layer object, with a one-entry cache of the last rules.
// Entries live as long as the table (a few per style layer); layers of a replaced style are never asked for again,
// as a layer's serial is never reused.
class SymbolRulesTable
{
public:
    // Inline: placement asks for the rules of the last layer again and again.
    SymbolRules &of(const SymbolThemeLayer &layer, double zoom)
    {
        if (m_last && m_last->serial == layer.serial() && m_last->zoom == zoom)
            return *m_last;
        return lookUp(layer, zoom);
    }
    int size() const { return int(m_rules.size()); }

private:
    SymbolRules &lookUp(const SymbolThemeLayer &layer, double zoom);
    QHash<std::uint64_t, std::shared_ptr<SymbolRules>> m_rules; // by the layer's serial, never reused
    SymbolRules *m_last = nullptr;
};

} // namespace vme
