/*
 * Turns evaluated text styles into cache keys and serves measured label texts, whether these hold
 * SDF glyphs or paragraphs. A style memo is filled first and then asked for its keys, one for the
 * style alone and one for the styled text. From a measured text come its clusters, its variants
 * with another justification and its blurred halo picture; clusters and variants are kept once
 * made. Where lines, clusters or variants are asked for, a glyph run takes precedence over a
 * paragraph.
 */
#include "text/label_text.h"

#include <QLocale>
#include <QPainter>
#include <QTextBoundaryFinder>

#include <algorithm>

#include <cmath>

namespace vme {

namespace {

// Writes the shortest digits that read back as the same double, so equal values give equal key
// parts. Whole numbers gain a decimal part: 2 becomes "2.0", while 1.5, exponent forms and
// infinity stay as they are.
QString keyNumber(double value)
{
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && std::isfinite(value))
        text += QLatin1String(".0");
    return text;
}

} // namespace

const QString &TextStyleMemo::fontStack() const
{
    // Joined on the first call and kept, so a later change of the fonts does not reach the result.
    if (!m_fontStack)
        m_fontStack = fonts.join(QLatin1Char(','));
    return *m_fontStack;
}

bool TextStyleMemo::sameFonts(const QStringList &a, const QStringList &b)
{
    // Two lists sharing one buffer are equal without a look at their strings. Otherwise the order
    // counts too, since it decides which font is tried first.
    if (a.isSharedWith(b))
        return true;
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

bool TextStyleMemo::matches(quint32 fill_, quint32 halo_, int haloWidth_, int haloBlur_, const QStringList &fonts_,
    double letterSpacing_, double maxWidth_, double lineHeight_, const QString &justify_) const
{
    // Doubles are compared exactly, and the font lists come last because they may need a walk
    // through their strings. Text, placement and zoom take no part.
    return fill == fill_ && halo == halo_ && haloWidth == haloWidth_ && haloBlur == haloBlur_
        && letterSpacing == letterSpacing_ && maxWidth == maxWidth_ && lineHeight == lineHeight_ && justify == justify_
        && sameFonts(fonts, fonts_);
}

void TextStyleMemo::makeKeys(const QString &text, bool alongLine)
{
    const QChar bar = QLatin1Char('|');
    // Wrap width and justification stay out of this key and go into the text key alone. Fill 1,
    // halo 2, width 3, blur 4, fonts A and B, spacing 0 and line height 1.2 give
    // "1|2|3|4|A,B|0.0|1.2".
    styleKey = QString::number(fill) + bar + QString::number(halo) + bar + QString::number(haloWidth) + bar
        + QString::number(haloBlur) + bar + fonts.join(QLatin1Char(',')) + bar + keyNumber(letterSpacing) + bar
        + keyNumber(lineHeight);
    textKey = text + bar + styleKey + bar + keyNumber(maxWidth) + bar + justify + bar
        + (alongLine ? QLatin1String("true") : QLatin1String("false"));
}

std::shared_ptr<GlyphRun> GlyphRun::justified(double factor) const
{
    auto run = std::make_shared<GlyphRun>(*this);
    run->shaped = shaped->justified(shaped, factor);
    // The copy brought along the cached atlas cells with their size key and generation; all three
    // are cleared together, so the new run starts with no cells.
    run->cells.reset();
    run->sizeKey = -1;
    run->generation = -1;
    return run;
}

const AtlasKey &GlyphText::atlasKey(bool halo, int sizeKey)
{
    // Fill and halo have a slot each, so asking for them in turn does not rebuild either key. The
    // returned reference shows a new value once the same slot is asked for another size key.
    auto &slot = halo ? haloAtlasKey : fillAtlasKey;
    if (!slot || slot->sizeKey != sizeKey)
        slot = AtlasKey(key, halo, sizeKey);
    return *slot;
}

void GlyphText::dispose()
{
    painter.reset();
    haloPainter.reset();
}

int LaidOutText::lineCount() const
{
    // A text with neither glyphs nor a paragraph counts zero lines, which makes justified() hand
    // it back unchanged.
    if (glyphRun)
        return glyphRun->shaped->lineCount;
    return painter ? painter->lineCount() : 0;
}

const QList<Cluster> &LaidOutText::clusters() const
{
    if (m_clusters)
        return *m_clusters;
    QList<Cluster> clusters;
    if (glyphRun) {
        const ShapedGlyphs &shaped = *glyphRun->shaped;
        for (qsizetype i = 0; i < shaped.glyphs.size(); ++i) {
            const SdfGlyph &glyph = shaped.glyphs[i];
            Cluster cluster;
            cluster.text = QString(QChar(char16_t(glyph.id)));
            // Positions hold two numbers per glyph, x at the even index. The factor 2/3 brings
            // them to base pixels: x 30 with advance 12 gives centre 24 and width 8.
            cluster.centre = (shaped.positions[i * 2] + glyph.advance / 2.0) * 2 / 3;
            cluster.width = glyph.advance * 2.0 / 3;
            cluster.glyphIndex = int(i);
            clusters.append(cluster);
        }
    } else if (painter) {
        // Letters of joining scripts take their shapes from their neighbours: such a text is laid along a line
        // word by word, so that each word keeps its joined forms; other texts go letter by letter.
        const bool joins = std::any_of(text.cbegin(), text.cend(), [](QChar c) {
            switch (c.script()) {
            case QChar::Script_Arabic:
            case QChar::Script_Syriac:
            case QChar::Script_Nko:
            case QChar::Script_Mongolian:
            case QChar::Script_Mandaic:
            case QChar::Script_Adlam:
                return true;
            default:
                return false;
            }
        });
        QTextBoundaryFinder finder(joins ? QTextBoundaryFinder::Word : QTextBoundaryFinder::Grapheme, text);
        int start = 0;
        // The finder returns -1 after the last boundary, which ends the loop. Blank pieces make no
        // cluster, but the start still moves past them.
        for (int end = int(finder.toNextBoundary()); end > 0; end = int(finder.toNextBoundary())) {
            const QString piece = text.mid(start, end - start);
            const bool blank = piece.trimmed().isEmpty();
            if (!blank) {
                const auto boxes = painter->boxesForRange(start, end);
                // A piece lying wholly on lines beyond the line limit has no boxes and is dropped.
                // Several boxes are merged into one horizontal extent.
                if (!boxes.isEmpty()) {
                    double left = boxes.first().left(), right = boxes.first().right();
                    for (const QRectF &box : boxes) {
                        left = std::min(left, box.left());
                        right = std::max(right, box.right());
                    }
                    clusters.append(Cluster { piece, (left + right) / 2, right - left, -1, nullptr });
                }
            }
            start = end;
        }
    }
    m_clusters = std::move(clusters);
    return *m_clusters;
}

std::shared_ptr<LaidOutText> LaidOutText::justified(const std::shared_ptr<LaidOutText> &self, const QString &j)
{
    // The caller passes the shared pointer that owns this object, so that it can be returned as it
    // is. It is not stored among the variants, where it would keep itself alive.
    if (j == justify || lineCount() < 2)
        return self;
    if (auto found = m_justified.value(j))
        return found;
    auto variant = std::make_shared<LaidOutText>();
    variant->text = text;
    variant->styleKey = styleKey;
    variant->justify = j;
    variant->size = size;
    if (glyphRun) {
        // Any value other than "left" and "right" is treated as centred, here and in the paragraph
        // branch.
        const double factor = j == QLatin1String("left") ? 0.0 : j == QLatin1String("right") ? 1.0 : 0.5;
        variant->glyphRun = glyphRun->justified(factor);
        variant->maxLines = 1;
    } else {
        const Qt::Alignment alignment = j == QLatin1String("left") ? Qt::AlignLeft
            : j == QLatin1String("right")                          ? Qt::AlignRight
                                                                   : Qt::AlignHCenter;
        variant->style = style;
        variant->haloStyle = haloStyle;
        // Reaching this branch means at least two lines without a glyph run, so a paragraph
        // exists; its style must be set as well.
        variant->painter = std::make_shared<TextParagraph>(text, *style, alignment, maxLines);
        variant->painter->layout(maxWidth);
        if (haloStyle) {
            variant->haloPainter = std::make_shared<TextParagraph>(text, *haloStyle, alignment, maxLines);
            variant->haloPainter->layout(maxWidth);
        }
        variant->size = variant->painter->size();
        // The halo painter and sigma must both be in place before makeHaloPicture() reads them;
        // with sigma still zero it would record nothing.
        variant->haloSigma = haloSigma;
        variant->maxLines = maxLines;
        variant->maxWidth = maxWidth;
        variant->makeHaloPicture();
    }
    m_justified.insert(j, variant);
    return variant;
}

void LaidOutText::makeHaloPicture()
{
    haloPicture.reset();
    if (!haloPainter || haloSigma <= 0)
        return;
    // Room for half the stroke, three sigmas of blur and two spare pixels on each side. Stroke 4
    // and sigma 1 give 7, so a 100 by 20 paragraph fills 114 by 34 base pixels, an image of 228 by
    // 68.
    const double margin = haloPainter->style().strokeWidth / 2 + 3 * haloSigma + 2;
    const double scale = haloPictureScale;
    const QSizeF area = haloPainter->size() + QSizeF(2 * margin, 2 * margin);
    QImage image(std::max(1, int(std::ceil(area.width() * scale))), std::max(1, int(std::ceil(area.height() * scale))),
        QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the blur rewrites the pixels and the image is
        // moved away.
        QPainter p(&image);
        p.scale(scale, scale);
        haloPainter->paint(p, QPointF(margin, margin));
    }
    // The blur works in image pixels, so sigma is scaled like the drawing.
    gaussianBlur(image, haloSigma * scale);
    haloPicture = std::move(image);
    haloPictureOrigin = QPointF(-margin, -margin);
}

void LaidOutText::paintHalo(QPainter &p, QPointF offset) const
{
    if (!haloPainter)
        return;
    // Without a picture, as when sigma is zero, the halo paragraph is drawn directly and
    // unblurred.
    if (!haloPicture) {
        haloPainter->paint(p, offset);
        return;
    }
    const QSizeF size = QSizeF(haloPicture->size()) / haloPictureScale;
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(offset + haloPictureOrigin, size), *haloPicture);
    p.restore();
}

void LaidOutText::dispose()
{
    painter.reset();
    haloPainter.reset();
    haloPicture.reset();
    // Variants are shared, so a holder of one finds its paragraphs gone too. Clusters already
    // computed stay readable.
    for (const auto &variant : std::as_const(m_justified))
        variant->dispose();
    m_justified.clear();
}

} // namespace vme
