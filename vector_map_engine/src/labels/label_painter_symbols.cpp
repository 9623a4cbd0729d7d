// The label side of a symbols job: glyph ranges still missing, and texts shaped ahead of placement.
#include "labels/label_placement.h"
#include "style/feature_states.h"
#include "style/layer_kinds.h"
#include "text/glyph_source.h"
#include "text/label_painter.h"

#include <QMap>

#include <bitset>
#include <cmath>

namespace vme {

std::optional<SharedResult<bool>> LabelPainter::glyphsPending(const SymbolList &symbols, double zoom)
{
    if (!m_glyphSource)
        return std::nullopt;
    const double snapped = std::round(zoom * 8) / 8;
    QStringList order;
    QHash<QString, std::bitset<256>> marks;
    for (const SymbolInstancePtr &symbol : symbols) {
        if (!symbol || !symbol->layer || symbol->text.isEmpty() || !symbol->glyphShapeable)
            continue;
        const EvalContext context(snapped, symbol->propertyMap(), symbol->geometryType, symbol->featureId);
        const QString stack = symbol->layer->textFont.eval(context).join(QLatin1Char(','));
        auto it = marks.find(stack);
        if (it == marks.end()) {
            it = marks.insert(stack, {});
            order.append(stack);
        }
        // One flag per block of 256 UTF-16 units: U+0416 is 1046, sets flag 4 and later yields the
        // range starting at 1024.
        for (QChar c : symbol->text)
            it->set(c.unicode() / 256);
    }
    if (order.isEmpty())
        return std::nullopt;
    QList<GlyphSource::RangeKey> keys;
    // Walks the list, not the hash, so keys keep the order in which stacks first appeared.
    for (const QString &stack : std::as_const(order)) {
        const auto &flags = marks[stack];
        for (int i = 0; i < 256; ++i) {
            if (flags.test(std::size_t(i)))
                keys.append({ stack, i * 256 });
        }
    }
    return m_glyphSource->ensure(keys);
}

int LabelPainter::prewarm(const SymbolList &symbols, int first, const std::function<bool()> &shouldStop, double zoom)
{
    const double snapped = std::round(zoom * 8) / 8;
    const int n = int(symbols.size());
    for (int i = std::max(first, 0); i < n; ++i) {
        // Not asked at a non-negative first, so each call handles at least one symbol; the
        // returned index is the next to resume from.
        if (i > first && shouldStop && shouldStop())
            return i;
        SymbolInstance &symbol = *symbols[i];
        if (symbol.text.isEmpty() || !symbol.layer)
            continue;
        const SymbolThemeLayer &layer = *symbol.layer;
        const FeatureEvalContext context(snapped, symbol.propertyMap(), symbol.geometryType, symbol.featureId,
            symbol.geometry.get(), stateOf(symbol));
        const bool fits = symbol.icon && layer.iconTextFit.eval(context) != QLatin1String("none");
        const double opacity = layer.textOpacity.eval(context);
        // A fitted icon keeps even a transparent text in play, and a NaN opacity passes too.
        if (!fits && !(opacity > 0 || std::isnan(opacity)))
            continue;
        double size = layer.textSize.eval(context);
        // Written negated so that a NaN size is skipped as well.
        if (!(size >= 1))
            continue;
        size = std::min(size, 96.0);
        SymbolRules &rules = rulesFor(layer, symbol.layerIndex, snapped);
        auto text = lookupText(symbol, layer, context, rules.baseJustify(context), size);
        if (!text)
            continue;
        if (!symbol.alongLine && layer.textJustify.eval(context) == QLatin1String("auto")
            && rules.justify(context) == QLatin1String("auto")) {
            // Automatic justification follows the anchor, so each candidate anchor gets its
            // variant here.
            if (const auto anchors = variableAnchors(layer, context)) {
                for (const AnchorOffset &a : *anchors)
                    text->justified(text, SymbolRules::justify(QStringLiteral("auto"), a.anchor));
            } else {
                text->justified(text, SymbolRules::justify(QStringLiteral("auto"), layer.textAnchor.eval(context)));
            }
        }
        if (symbol.alongLine && !text->glyphRun && symbol.curveSafe() && symbol.path) {
            for (const Cluster &cluster : text->clusters())
                glyphPainters(const_cast<Cluster &>(cluster), *text);
        }
    }
    return n;
}

} // namespace vme
