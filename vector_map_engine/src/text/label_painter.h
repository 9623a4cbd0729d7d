#pragma once

#include "cache/lru_cache.h"
#include "text/drawable_symbol.h"
#include "text/glyph_atlas.h"
#include "text/label_text.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QPainter;

namespace vme {

class EvalContext;
class GlyphSource;
class SymbolThemeLayer;
struct SymbolInstance;

// The text-related style values of one candidate evaluated at one zoom: colours with the quantised text opacity,
// halo width and blur in 1/128 of the text size.
struct TextStyleValues
{
    quint32 fill = 0xff000000;
    quint32 halo = 0;
    int haloWidth = 0;
    int haloBlur = 0;
    QStringList fonts;
    double letterSpacing = 0;
    double maxWidth = 10;
    double lineHeight = 1.2;

    // From the layer's text-color, text-opacity, text-halo-*, text-font, text-letter-spacing, text-max-width and
    // text-line-height at the context; textSize is the clamped text size in pixels.
    static TextStyleValues evaluate(const SymbolThemeLayer &layer, const EvalContext &context, double textSize);
    // From plain values (colours and opacity as the style gives them).
    static TextStyleValues make(const Color &colour, const Color &haloColour, double opacity, double haloWidthPx,
        double haloBlurPx, double textSize, QStringList fonts, double letterSpacing = 0, double maxWidth = 10,
        double lineHeight = 1.2);
};

// Lays out, caches and draws the texts of labels: SDF glyph runs through a bounded glyph atlas, or system-font
// paragraphs. Placement extends it with the frame, collision and hit testing.
class LabelPainter
{
public:
    static constexpr int textCacheSize = 8000;
    static constexpr int glyphCacheSize = 4000;
    static constexpr int maxSaveLayers = 7;

    LabelPainter();
    ~LabelPainter();
    LabelPainter(const LabelPainter &) = delete;
    LabelPainter &operator=(const LabelPainter &) = delete;

    // A new glyph source retires every cached text and clears the atlas.
    void setGlyphSource(std::shared_ptr<GlyphSource> source);
    const std::shared_ptr<GlyphSource> &glyphSource() const { return m_glyphSource; }
    void setForeground(bool foreground) { m_foreground = foreground; }
    bool foreground() const { return m_foreground; }
    int placementCount() const { return m_placementCount; }
    void setPlacementCount(int count) { m_placementCount = count; }

    // --- text layout
    std::shared_ptr<LaidOutText> layoutText(
        SymbolInstance &instance, const SymbolThemeLayer &layer, const EvalContext &context, double textSize);
    std::shared_ptr<LaidOutText> lookupText(SymbolInstance &instance, const SymbolThemeLayer &layer,
        const EvalContext &context, const QString &justify, double textSize);
    // The lookup with the style values already evaluated at the zoom.
    std::shared_ptr<LaidOutText> lookupText(
        SymbolInstance &instance, const TextStyleValues &values, double zoom, const QString &justify);
    std::shared_ptr<LaidOutText> cachedOrShape(const SymbolInstance &instance, const TextStyleMemo &memo);
    std::shared_ptr<LaidOutText> shape(const SymbolInstance &instance, const TextStyleMemo &memo);

    struct GlyphRunResult
    {
        std::shared_ptr<GlyphRun> run;
        std::optional<QList<std::pair<QString, int>>> pending;
    };
    GlyphRunResult glyphRun(const SymbolInstance &instance, const TextStyleMemo &memo) const;
    std::shared_ptr<LaidOutText> shapeParagraph(const SymbolInstance &instance, const TextStyleMemo &memo) const;

    static TextParagraphStyle textStyle(
        const QStringList &fonts, quint32 colour, double letterSpacing, double lineHeight);
    static Qt::Alignment textAlign(const QString &justify);
    static bool readsRightToLeft(QStringView line);
    static bool needsIsolate(QStringView line);
    static QString isolateRightToLeft(const QStringList &lines, const QList<bool> &flags);
    static QString breakAroundWideRuns(const QString &line, const TextParagraphStyle &style, double maxWidth);
    static bool breaksBetweenIdeographs(QStringView word);
    // "left" for the left anchors, "right" for the right ones, "center" otherwise (text-justify "auto").
    static QString justifyForAnchor(const QString &anchor);
    std::shared_ptr<LaidOutText> justifiedFor(
        const std::shared_ptr<LaidOutText> &shape, const QString &layerJustify, const QString &textAnchor);
    std::shared_ptr<GlyphText> glyphPainters(Cluster &cluster, const LaidOutText &text);
    QList<CurvedGlyph> curvedGlyphs(
        const QList<std::tuple<double, Cluster *, QPointF, double>> &records, const std::shared_ptr<LaidOutText> &text);

    // --- atlas
    GlyphAtlas &atlas() { return m_atlas; }
    void discardGlyphAtlas() { m_atlas.clear(); }
    void prepareAtlasGlyphs(QList<DrawableSymbol> &drawables, double pixelRatio);
    std::optional<QList<std::optional<GlyphAtlasCell>>> glyphCells(GlyphRun &run, int sizeKey, double scale);
    QList<SpriteBatch> glyphRunSprites(const DrawableSymbol &drawable, const GlyphRun &run,
        const QList<std::optional<GlyphAtlasCell>> &cells, double scale, double pixelRatio) const;
    std::optional<QList<SpriteBatch>> paragraphGlyphSprites(
        const QList<CurvedGlyph> &glyphs, int sizeKey, double scale, double pixelRatio);

    struct Sprite
    {
        QPointF anchor;
        double angle = 0;
        std::optional<quint32> argb;
        GlyphAtlasCell cell;
        QPointF position;
    };
    QList<SpriteBatch> haloAndFillBatches(
        const QList<Sprite> &halo, const QList<Sprite> &fill, double pixelRatio) const;
    QList<SpriteBatch> spriteBatches(const QList<Sprite> &sprites, double pixelRatio) const;

    // --- drawing
    // Draws the drawables (sorted in place) and answers the placed symbols drawn, in drawing order. A label whose
    // text could not be drawn at all in this frame is left out.
    QList<PlacedSymbol> draw(QPainter &painter, QList<DrawableSymbol> &drawables, bool translucent, double pixelRatio);

    // --- housekeeping
    // Runs the disposals of texts that left the caches (at the start of a paint).
    void runRetired();
    int retiredCount() const { return int(m_retired.size()); }
    // Texts shaped or laid out so far (cache misses).
    int layoutCount() const { return m_layoutCount; }
    int saveLayerCount() const { return m_saveLayers; }
    LruCache<QString, std::shared_ptr<LaidOutText>> &textCache() { return m_textCache; }
    LruCache<QString, std::shared_ptr<GlyphText>> &glyphCache() { return m_glyphCache; }
    void dispose();

private:
    std::shared_ptr<GlyphSource> m_glyphSource;
    LruCache<QString, std::shared_ptr<LaidOutText>> m_textCache;
    LruCache<QString, std::shared_ptr<GlyphText>> m_glyphCache;
    QList<std::function<void()>> m_retired;
    GlyphAtlas m_atlas;
    bool m_foreground = true;
    int m_placementCount = 0;
    int m_layoutCount = 0;
    int m_saveLayers = 0;
};

// Rasterises one SDF glyph's bordered bitmap from its range image into white premultiplied coverage of
// width × height device pixels at the top-left: alpha = k × sdf + (0.5 − cutoff × k) × 255 with the slope
// k = scale ÷ 0.125 ÷ (2.38 × blur + 1.68).
void drawSdfCoverage(QImage &target, QPoint topLeft, int width, int height, const QImage &rangeImage,
    const QRect &source, double scale, double cutoff, double blur = 0);

// A colour with its alpha multiplied by the factor (unchanged at 1 or more).
quint32 withOpacity(quint32 argb, double factor);
quint32 toArgb(const Color &colour);

} // namespace vme
