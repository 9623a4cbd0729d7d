#pragma once

#include "cache/lru_cache.h"
#include "core/shared_result.h"
#include "style/compiled_props.h"
#include "text/drawable_symbol.h"
#include "text/glyph_atlas.h"
#include "text/label_text.h"
#include "text/symbol_instance.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class QPainter;

namespace vme {

class CollisionIndex;
class EvalContext;
class FeatureStates;
class GlyphSource;
class IsolateLabelWorker;
class SymbolRules;
class SymbolThemeLayer;
struct LabelMirror;
struct LabelPlacementState;
struct LabelTileGroup;
struct PlaceResult;
struct SittingPlacement;
struct SymbolInstance;
using LabelQuad = std::array<QPointF, 4>;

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
        const QList<std::optional<GlyphAtlasCell>> &cells, double scale, double pixelRatio);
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
        std::span<const Sprite> halo, std::span<const Sprite> fill, double pixelRatio) const;
    // The batches of the sprites of first and then second, one per page in the order of the pages' first sprites.
    QList<SpriteBatch> spriteBatches(
        std::span<const Sprite> first, std::span<const Sprite> second, double pixelRatio) const;

    // --- drawing
    // Draws the drawables (sorted in place) and answers the placed symbols drawn, in drawing order. A label whose
    // text could not be drawn at all in this frame is left out.
    QList<PlacedSymbol> draw(QPainter &painter, QList<DrawableSymbol> &drawables, bool translucent, double pixelRatio);

    // --- placement (labels/)
    // Places and draws one frame of label candidates and answers the placed symbols drawn, in drawing order. now is
    // the frame time in microseconds, zoom the frame's style zoom.
    QList<PlacedSymbol> paint(QPainter &canvas, const QList<LabelTileGroup> &tiles, std::int64_t now,
        std::int64_t labelGeneration, QSizeF size, double devicePixelRatio, double zoom,
        QList<PlacedSymbol> candidates);
    // The placement part of a frame: the labels to draw, in placement order (drawing sorts them).
    QList<DrawableSymbol> placeFrame(const QList<LabelTileGroup> &tiles, std::int64_t now, std::int64_t labelGeneration,
        QSizeF size, double zoom, QList<PlacedSymbol> candidates, bool &translucent);
    // Labels that start or stop showing fade in or out over this duration (none: they show and go at once).
    void setLabelFadeDuration(std::chrono::microseconds duration);
    // Back to the empty placement state; the text caches, atlas, rules and glyph source stay.
    void reset();
    void dropPendingPass();
    bool placementPending() const;
    bool hasActiveFades() const;
    void disposeRetired() { runRetired(); }
    void setFeatureStates(const FeatureStates *states);
    // The drawn labels with a quad the test accepts, topmost first.
    QList<std::shared_ptr<SymbolInstance>> hitTestLabels(const std::function<bool(const LabelQuad &)> &hits) const;
    // The quads a drawn label answers hit tests with: its icon, then each curved glyph or its text box.
    static QList<LabelQuad> hitQuadsOf(const DrawableSymbol &drawn);
    // The labels of the last frame, in drawing order (only those drawn).
    const QList<DrawableSymbol> &drawnLabels() const;
    // The number of the last placing frame, and the painter's own placement counter.
    std::int64_t placementGeneration() const;
    LabelPlacementState &placementState() { return *m_placement; }
    const LabelPlacementState &placementState() const { return *m_placement; }
    void setWorker(IsolateLabelWorker *worker);
    IsolateLabelWorker *worker() const;

    // Frame order.
    void flagIncumbents(QList<PlacedSymbol> &candidates) const;
    static bool byPlacementPriority(const PlacedSymbol &a, const PlacedSymbol &b);
    static int compareForPlacement(const PlacedSymbol &a, const PlacedSymbol &b);
    void promoteDrawnCopies(QList<PlacedSymbol> &candidates) const;
    // The zoom fade-out factor of a layer: 1, or eighths over the last quarter zoom below its maxzoom.
    static double fadeFactor(double minzoom, double maxzoom, double zoom);

    // Preparation of one candidate against the frame's collision index (none when not shown).
    std::optional<DrawableSymbol> prepare(
        PlacedSymbol &placed, CollisionIndex &index, QSizeF viewSize, double snappedZoom, double zoom);
    SymbolRules &rulesFor(const SymbolThemeLayer &layer, int layerIndex, double zoom);
    std::optional<PlaceResult> place(const SymbolThemeLayer &layer, const EvalContext &context, CollisionIndex &index,
        const std::vector<QRectF> *textBoxes, const std::vector<QRectF> *iconBoxes, const QRectF *edgeBounds,
        bool textFits = true);
    void rememberDrops(const CollisionIndex &index, SittingPlacement &sitting, const PlaceResult &result,
        bool textPresent, bool iconPresent) const;
    const ValueMap *stateOf(const SymbolInstance &candidate) const;
    static QRectF anchoredRect(const QString &anchor, QPointF point, double width, double height);
    // The offsets of the layer's variable anchors, or null without any; valid until the next call.
    const AnchorOffsets *variableAnchors(const SymbolThemeLayer &layer, const EvalContext &context);
    static AnchorOffsets offsetsFor(const QStringList &names, double radial, double xOffset, double yOffset);
    static QPointF radialShift(const QString &anchor, double radius);
    static double ordered(SymbolRules &rules, const EvalContext &context, const PlacedSymbol &placed);

    // Line labels.
    static bool fitsLine(
        const PlacedSymbol &placed, const LaidOutText *text, const DrawableIcon *icon, double textScale);
    static bool readsBackwards(SittingPlacement &sitting, double c);
    static double orientAngle(bool backwards, double angle);
    static double uprightAngle(SittingPlacement &sitting, double angle);
    bool repeatSuppressed(const RepeatKey &key, const PlacedSymbol &placed, double radius, double height) const;

    // Icon text fit.
    struct AxisSegment
    {
        double sourceStart = 0, sourceEnd = 0, destinationStart = 0, destinationEnd = 0;
    };
    static QList<AxisSegment> fitAxis(bool fit, const std::optional<QList<std::pair<double, double>>> &zones, double a,
        double b, double length, double contentStart, double contentEnd, double scale);
    static DrawableIcon fitIcon(const DrawableIcon &icon, const QString &fitMode, const SymbolThemeLayer &layer,
        const EvalContext &context, const QRectF &textRect, double rotation, QPointF iconPoint);

    // Symbols jobs: the glyph ranges the candidates still need, and shaping ahead in slices.
    std::optional<SharedResult<bool>> glyphsPending(const SymbolList &symbols, double zoom);
    int prewarm(const SymbolList &symbols, int first, const std::function<bool()> &shouldStop, double zoom);

    // The label worker: mirrors of a tile's candidates.
    void mirror(const SymbolListPtr &candidates);
    LabelMirror mirrorOf(const SymbolList &candidates);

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
    // The halo and fill sprites of the label being prepared, kept to spare their allocations.
    std::vector<Sprite> m_haloSprites, m_fillSprites;
    bool m_foreground = true;
    int m_placementCount = 0;
    int m_layoutCount = 0;
    int m_saveLayers = 0;
    std::unique_ptr<LabelPlacementState> m_placement;
    // The icon, the icon at the chosen variable anchor and the repeat key of the candidate being prepared, kept from
    // one candidate to the next: GCC fills the whole storage of a new empty optional with zeros (some 600 bytes for
    // these three), for every candidate, where emptying a kept one costs a test.
    std::optional<DrawableIcon> m_candidateIcon, m_chosenIcon;
    std::optional<RepeatKey> m_candidateRepeatKey;

    struct Prepared;
    void applyFades(QList<DrawableSymbol> &drawables, QHash<int, PlacedSymbol> &outgoing, CollisionIndex *index,
        QSizeF size, double snapped, double zoom, std::int64_t now, bool &translucent);
    std::optional<DrawableSymbol> prepareVariableAnchor(PlacedSymbol &placed, const SymbolThemeLayer &layer,
        const EvalContext &context, const std::shared_ptr<LaidOutText> &text, const std::optional<DrawableIcon> &icon,
        double textSize, double textScale, double textAngle, const std::optional<QString> &fitMode,
        const AnchorOffsets &anchors, QPointF textPoint, CollisionIndex &index, SittingPlacement &sitting,
        const QRectF *edgeBounds);
    std::optional<DrawableSymbol> prepareCurved(PlacedSymbol &placed, const SymbolThemeLayer &layer,
        const EvalContext &context, const std::shared_ptr<LaidOutText> &text, const std::optional<DrawableIcon> &icon,
        double textSize, double textScale, QPointF textOffset, CollisionIndex &index, SittingPlacement &sitting,
        const QRectF *edgeBounds);
    std::optional<DrawableSymbol> iconAlone(PlacedSymbol &placed, const SymbolThemeLayer &layer,
        const EvalContext &context, const std::optional<DrawableIcon> &icon, CollisionIndex &index,
        SittingPlacement &sitting, const QRectF *edgeBounds);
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
