#pragma once

#include "cache/lru_cache.h"
#include "text/glyph_atlas.h"
#include "text/glyph_shaper.h"
#include "text/text_paragraph.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <limits>
#include <memory>
#include <optional>

namespace vme {

// The evaluated text style of one candidate, kept so that style properties are evaluated at most once per zoom
// step. Colours are ARGB with the quantised text opacity applied; halo width and blur are in 1/128 of the text size.
struct LaidOutText;

struct TextStyleMemo
{
    quint32 fill = 0;
    quint32 halo = 0;
    int haloWidth = 0;
    int haloBlur = 0;
    QStringList fonts;
    double letterSpacing = 0;
    double maxWidth = 10;
    QString justify;
    double lineHeight = 1.2;
    QString styleKey;
    QString textKey;
    double zoom = 0;
    // Where the text of textKey sits in the text cache that last answered it.
    mutable LruCache<QString, std::shared_ptr<LaidOutText>>::Hint textHint;

    const QString &fontStack() const;

    bool matches(quint32 fill, quint32 halo, int haloWidth, int haloBlur, const QStringList &fonts,
        double letterSpacing, double maxWidth, double lineHeight, const QString &justify) const;
    static bool sameFonts(const QStringList &a, const QStringList &b);

    // Fills the two keys from the fields and the candidate's text and placement.
    void makeKeys(const QString &text, bool alongLine);

private:
    mutable std::optional<QString> m_fontStack;
};

// Shaped SDF glyphs of a text with what drawing needs: the images of their ranges, the colours and halo, and the
// atlas cells cached for one size key in one atlas generation.
struct GlyphRun
{
    std::shared_ptr<const ShapedGlyphs> shaped;
    QList<std::shared_ptr<const GlyphRange>> ranges; // one per glyph: the range holding it (its image)
    QString fontStack;
    quint32 fill = 0;
    quint32 halo = 0;
    int haloWidth = 0;
    int haloBlur = 0;
    std::optional<QList<std::optional<GlyphAtlasCell>>> cells; // fill at 2i, halo at 2i + 1
    int sizeKey = -1;
    int generation = -1;

    std::shared_ptr<GlyphRun> justified(double factor) const;
};

// The paragraphs of one grapheme cluster for system-font text along a curve.
struct GlyphText
{
    QString key;
    std::shared_ptr<TextParagraph> painter;
    std::shared_ptr<TextParagraph> haloPainter;
    double pad = 0;
    int pass = -1;
    bool retired = false;
    std::optional<AtlasKey> fillAtlasKey;
    std::optional<AtlasKey> haloAtlasKey;

    // The atlas key of the fill or halo sprite, made anew only when the size key changes.
    const AtlasKey &atlasKey(bool halo, int sizeKey);
    void dispose();
};

// One drawable unit of a text along a curve, in base pixels.
struct Cluster
{
    QString text;
    double centre = 0;
    double width = 0;
    int glyphIndex = -1;
    std::shared_ptr<GlyphText> glyphText;
};

// A label text measured at the 16-pixel base size: an SDF glyph run or system-font paragraphs.
struct LaidOutText
{
    QString text;
    std::shared_ptr<TextParagraph> painter;
    std::shared_ptr<TextParagraph> haloPainter;
    std::shared_ptr<GlyphRun> glyphRun;
    QSizeF size;
    QString styleKey;
    std::optional<TextParagraphStyle> style;
    std::optional<TextParagraphStyle> haloStyle;
    double haloSigma = 0;
    QString justify;
    int maxLines = 1;
    double maxWidth = std::numeric_limits<double>::infinity();
    std::optional<QList<std::pair<QString, int>>> pendingRanges;

    // The blurred halo recorded once: an image at haloPictureScale device pixels per base pixel, whose top-left
    // lies at haloPictureOrigin relative to the paragraph's top-left.
    std::optional<QImage> haloPicture;
    QPointF haloPictureOrigin;
    static constexpr double haloPictureScale = 2.0;

    int lineCount() const;
    const QList<Cluster> &clusters() const;
    // A measured text without paragraphs or glyphs (inside the label worker) takes its clusters as given.
    void setClusters(QList<Cluster> clusters) { m_clusters = std::move(clusters); }
    // The variant laid out with another justification ("left", "center", "right").
    std::shared_ptr<LaidOutText> justified(const std::shared_ptr<LaidOutText> &self, const QString &justify);
    void paintHalo(QPainter &painter, QPointF offset) const;
    void makeHaloPicture();
    void dispose();

private:
    mutable std::optional<QList<Cluster>> m_clusters;
    QHash<QString, std::shared_ptr<LaidOutText>> m_justified;
};

} // namespace vme
