#pragma once

#include "text/glyph_source.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace vme {

// Glyphs of one label text positioned line by line, in pixels at the 24-pixel em of the glyph ranges.
struct ShapedGlyphs
{
    QList<SdfGlyph> glyphs; // drawable glyphs only (those with a bitmap), in text order
    QList<float> positions; // two per glyph: pen x of its advance box from the block's left, its line's centre y
    double width = 0; // widest line
    double height = 0; // line count × line height
    int lineCount = 0;
    double justify = 0; // 0 left, 0.5 centre, 1 right
    QList<quint16> lineOf; // line of each glyph
    QList<float> lineWidths; // width of each line

    // Realigned to another justification factor; the same object when nothing moves.
    std::shared_ptr<const ShapedGlyphs> justified(const std::shared_ptr<const ShapedGlyphs> &self, double factor) const;
};

using GlyphLookup = std::function<const SdfGlyph *(char16_t)>;

// One label text shaped with glyphs from the lookup (called once per code unit in order, skipping line feeds and
// zero width spaces, never again after the first miss). None when some code unit has no glyph. A max width of
// none breaks only at line feeds.
std::shared_ptr<const ShapedGlyphs> shapeGlyphs(const QString &text, const GlyphLookup &lookup,
    std::optional<double> maxWidthEms, double justify, double letterSpacingEms, double lineHeightEms);

namespace detail {
struct ShapingEntry
{
    char16_t code = 0;
    const SdfGlyph *glyph = nullptr;
};
// The lines of a minimum-raggedness break of the entries (exposed for tests).
QList<QList<ShapingEntry>> breakLines(
    const QList<ShapingEntry> &entries, std::optional<double> maxWidth, double spacing);
// The break candidates (entry index that starts the next line, penalty).
QList<std::pair<int, double>> breakCandidates(const QList<ShapingEntry> &entries, bool hasMaxWidth);
} // namespace detail

} // namespace vme
