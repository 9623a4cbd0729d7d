/*
 * Lays out label texts, keeps the results in caches and draws labels with their icons. A text
 * becomes a run of signed-distance glyphs when the glyph source has all it needs, and otherwise a
 * system font paragraph. draw sorts the symbols, lets prepareAtlasGlyphs turn glyphs into sprites
 * on shared atlas pages, and then paints each one; symbols that get no sprites are drawn directly
 * from the same layout. The instance's style memo, the text caches and the atlas generation decide
 * what can be reused, and cached texts that are dropped wait in a list until runRetired disposes
 * them.
 */
#include "text/label_painter.h"

#include "labels/label_placement.h"
#include "style/eval_context.h"
#include "style/layer_kinds.h"
#include "text/glyph_script.h"
#include "text/glyph_source.h"
#include "text/symbol_instance.h"

#include <QPainter>
#include <QTextBoundaryFinder>
#include <QVarLengthArray>

#include <algorithm>
#include <numeric>
#include <cmath>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// The AVX2 functions carry their own target attribute, so they compile without a global compiler
// switch; hasAvx2 decides at run time whether they are called.
#define QUORVANE_BLEND_AVX2 1
#endif
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vme {

// ---------------------------------------------------------------- colours

quint32 toArgb(const Color &c)
{
    // Rounds to the nearest step and clamps, so components outside 0 to 1 stay valid bytes: 0.5
    // gives 127.5 and so 128.
    auto byte = [](double v) { return std::clamp(int(std::lround(v * 255)), 0, 255); };
    return qRgba(byte(c.r), byte(c.g), byte(c.b), byte(c.a));
}

quint32 withOpacity(quint32 argb, double factor)
{
    if (factor >= 1)
        return argb;
    const int alpha = std::clamp(int(std::lround(qAlpha(argb) * std::max(factor, 0.0))), 0, 255);
    return (argb & 0x00ffffffu) | (quint32(alpha) << 24);
}

// ---------------------------------------------------------------- style values

TextStyleValues TextStyleValues::make(const Color &colour, const Color &haloColour, double opacity, double haloWidthPx,
    double haloBlurPx, double textSize, QStringList fonts, double letterSpacing, double maxWidth, double lineHeight)
{
    TextStyleValues v;
    const double clamped = std::isnan(opacity) ? 0.0 : std::clamp(opacity, 0.0, 1.0);
    // Opacity is cut to 32 steps, so that small changes give the same colours and the memo still
    // matches: 0.50 and 0.51 both become 16 / 32.
    const double q = std::round(clamped * 32);
    v.fill = withOpacity(toArgb(colour), q / 32);
    const quint32 halo = withOpacity(toArgb(haloColour), q / 32);
    // Widths are limited to 8 pixels and stored in 1/128 of the text size, which makes them
    // independent of the size drawn: 1 pixel at size 16 gives 8.
    auto units = [textSize](double px) {
        const double c = std::isnan(px) ? 0.0 : std::clamp(px, 0.0, 8.0);
        return int(std::lround(c / textSize * 128));
    };
    // Without a visible halo the width, blur and colour are all zero, so styles that differ only
    // in an unseen halo compare equal.
    v.haloWidth = qAlpha(halo) > 0 ? units(haloWidthPx) : 0;
    v.haloBlur = v.haloWidth != 0 ? units(haloBlurPx) : 0;
    v.halo = v.haloWidth != 0 ? halo : 0;
    v.fonts = std::move(fonts);
    v.letterSpacing = letterSpacing;
    v.maxWidth = maxWidth;
    v.lineHeight = lineHeight;
    return v;
}

TextStyleValues TextStyleValues::evaluate(const SymbolThemeLayer &layer, const EvalContext &context, double textSize)
{
    return make(layer.textColor.eval(context), layer.textHaloColor.eval(context), layer.textOpacity.eval(context),
        layer.textHaloWidth.eval(context), layer.textHaloBlur.eval(context), textSize, layer.textFont.eval(context),
        layer.textLetterSpacing.eval(context), layer.textMaxWidth.eval(context), layer.textLineHeight.eval(context));
}

// ---------------------------------------------------------------- painter state

LabelPainter::LabelPainter()
    : m_textCache(textCacheSize, std::nullopt, {},
        [this](const QString &, const std::shared_ptr<LaidOutText> &text) {
            // A text leaving the cache is queued instead of disposed at once, so one handed out
            // earlier keeps its content until runRetired.
            m_retired.append([text] { text->dispose(); });
        }),
      m_glyphCache(glyphCacheSize, std::nullopt, {}, [this](const QString &, const std::shared_ptr<GlyphText> &text) {
          // The flag tells glyphPainters not to reuse this object through a cluster that still
          // points to it.
          text->retired = true;
          m_retired.append([text] { text->dispose(); });
      }),
      m_placement(std::make_unique<LabelPlacementState>())
{ }

LabelPainter::~LabelPainter()
{
    dispose();
}

void LabelPainter::setGlyphSource(std::shared_ptr<GlyphSource> source)
{
    if (source == m_glyphSource)
        return;
    m_glyphSource = std::move(source);
    // Cached texts hold glyphs of the previous source, and sprite keys name only the font stack,
    // glyph and size, so nothing cached may carry over to the new source.
    m_textCache.clear();
    m_glyphCache.clear();
    m_atlas.clear();
}

void LabelPainter::runRetired()
{
    // The list is taken out before it runs, so a disposal that queues another one does not change
    // the list being walked.
    const auto retired = std::exchange(m_retired, {});
    for (const auto &dispose : retired)
        dispose();
}

void LabelPainter::dispose()
{
    // The drawn symbols go first, then the caches, and runRetired follows so that texts queued by
    // clearing are disposed here too.
    m_placement->drawn.clear();
    m_textCache.clear();
    m_glyphCache.clear();
    runRetired();
    m_atlas.clear();
}

// ---------------------------------------------------------------- text lookup

namespace {

// a == b, without comparing the characters of two strings that share them (a justification is mostly one
// shared string).
bool sameString(const QString &a, const QString &b)
{
    return (a.size() == b.size() && a.constData() == b.constData()) || a == b;
}

} // namespace

std::shared_ptr<LaidOutText> LabelPainter::layoutText(
    SymbolInstance &instance, const SymbolThemeLayer &layer, const EvalContext &context, double textSize)
{
    // An automatic justification is laid out centred for now; justifiedFor realigns the text once
    // its anchor is known.
    QString justify = layer.textJustify.eval(context);
    if (justify == QLatin1String("auto"))
        justify = QStringLiteral("center");
    return lookupText(instance, layer, context, justify, textSize);
}

std::shared_ptr<LaidOutText> LabelPainter::lookupText(SymbolInstance &instance, const SymbolThemeLayer &layer,
    const EvalContext &context, const QString &justify, double textSize)
{
    // With the same zoom and justification the style expressions are not evaluated at all. This
    // relies on an instance's other text values changing only with the zoom.
    const auto &memo = instance.textStyle;
    if (memo && memo->zoom == context.zoom && sameString(memo->justify, justify))
        return cachedOrShape(instance, *memo);
    return lookupText(instance, TextStyleValues::evaluate(layer, context, textSize), context.zoom, justify);
}

std::shared_ptr<LaidOutText> LabelPainter::lookupText(
    SymbolInstance &instance, const TextStyleValues &v, double zoom, const QString &justify)
{
    auto &memo = instance.textStyle;
    // There are three outcomes: the memo fits as it is; the zoom differs but all values are equal,
    // so only the zoom is updated and the keys stay; or a value differs and a new memo with new
    // keys replaces the old one.
    if (!(memo && memo->zoom == zoom && memo->justify == justify)) {
        if (memo
            && memo->matches(
                v.fill, v.halo, v.haloWidth, v.haloBlur, v.fonts, v.letterSpacing, v.maxWidth, v.lineHeight, justify)) {
            memo->zoom = zoom;
        } else {
            auto made = std::make_shared<TextStyleMemo>();
            made->fill = v.fill;
            made->halo = v.halo;
            made->haloWidth = v.haloWidth;
            made->haloBlur = v.haloBlur;
            made->fonts = v.fonts;
            made->letterSpacing = v.letterSpacing;
            made->maxWidth = v.maxWidth;
            made->justify = justify;
            made->lineHeight = v.lineHeight;
            made->zoom = zoom;
            made->makeKeys(instance.text, instance.alongLine);
            memo = std::move(made);
        }
    }
    return cachedOrShape(instance, *memo);
}

std::shared_ptr<LaidOutText> LabelPainter::cachedOrShape(const SymbolInstance &instance, const TextStyleMemo &memo)
{
    if (auto hit = m_textCache.get(memo.textKey, memo.textHint)) {
        auto &text = *hit;
        // A text with pending ranges was laid out in system fonts while its glyphs were loading.
        // It is returned as long as one of those ranges still loads; after that the lookup falls
        // through and shapes it again.
        if (!text->pendingRanges || !m_glyphSource)
            return std::move(text);
        for (const auto &[stack, start] : std::as_const(*text->pendingRanges)) {
            if (m_glyphSource->isLoading(stack, start))
                return std::move(text);
        }
    }
    return shape(instance, memo);
}

std::shared_ptr<LaidOutText> LabelPainter::shape(const SymbolInstance &instance, const TextStyleMemo &memo)
{
    ++m_layoutCount;
    std::shared_ptr<LaidOutText> text;
    if (m_glyphSource && instance.glyphShapeable) {
        auto result = glyphRun(instance, memo);
        if (result.run) {
            text = std::make_shared<LaidOutText>();
            text->text = instance.text;
            // Glyph runs are measured at a 24-pixel em and paragraphs at 16 pixels, so the factor
            // 2/3 brings both to one scale: a width of 120 becomes 80.
            text->size = QSizeF(result.run->shaped->width * 2 / 3, result.run->shaped->height * 2 / 3);
            text->styleKey = memo.styleKey;
            text->justify = memo.justify;
            text->glyphRun = std::move(result.run);
            text->maxLines = 1;
        } else {
            text = shapeParagraph(instance, memo);
            // The ranges are kept with the paragraph so that cachedOrShape knows when another
            // attempt can succeed.
            text->pendingRanges = std::move(result.pending);
        }
    } else {
        text = shapeParagraph(instance, memo);
    }
    // Stored under the key that cachedOrShape looks up, so a glyph run takes the place of the
    // paragraph shown while its range was loading.
    m_textCache.put(memo.textKey, text);
    return text;
}

LabelPainter::GlyphRunResult LabelPainter::glyphRun(const SymbolInstance &instance, const TextStyleMemo &memo) const
{
    const QString &stack = memo.fontStack();
    // Text along a line breaks only at its line feeds; other text wraps at no less than 2 ems.
    const std::optional<double> maxWidth
        = instance.alongLine ? std::nullopt : std::optional<double>(std::max(memo.maxWidth, 2.0));
    const double factor = memo.justify == QLatin1String("left") ? 0.0
        : memo.justify == QLatin1String("right")                ? 1.0
                                                                : 0.5;
    int lastStart = -1;
    std::shared_ptr<const GlyphRange> range;
    QList<std::shared_ptr<const GlyphRange>> used;
    bool failed = false;
    std::optional<std::pair<QString, int>> pending;
    GlyphSource &source = *m_glyphSource;
    const GlyphLookup lookup = [&](char16_t c) -> const SdfGlyph * {
        // Clears the low byte to find the block of 256: U+0416 belongs to the range starting at
        // 0x0400. The range is fetched again only when the block differs from that of the previous
        // character.
        const int start = c & ~0xff;
        if (start != lastStart) {
            lastStart = start;
            range = source.rangeOf(stack, start);
            if (range) {
                used.append(range);
            } else if (source.isLoading(stack, start)) {
                // A range still loading is worth another attempt, while one neither present nor
                // loading has failed for good. Either way the lookup returns null and shapeGlyphs
                // stops, so at most one pending range is found per attempt.
                pending = std::make_pair(stack, start);
            } else {
                failed = true;
            }
        }
        if (!range)
            return nullptr;
        auto it = range->glyphs.constFind(c);
        // The pointer leads into the range's own map. The list of used ranges keeps that map alive
        // until shapeGlyphs has copied the glyph.
        return it == range->glyphs.cend() ? nullptr : &*it;
    };
    auto shaped = shapeGlyphs(instance.text, lookup, maxWidth, factor, memo.letterSpacing, memo.lineHeight);
    GlyphRunResult result;
    if (!shaped) {
        // When the range is there but lacks the character, nothing is pending, and the text stays
        // a system font paragraph.
        if (!failed && pending)
            result.pending = QList<std::pair<QString, int>> { *pending };
        return result;
    }
    auto run = std::make_shared<GlyphRun>();
    run->ranges.reserve(shaped->glyphs.size());
    for (const SdfGlyph &glyph : shaped->glyphs) {
        const int start = glyph.id & ~0xff;
        std::shared_ptr<const GlyphRange> holder;
        for (const auto &candidate : std::as_const(used)) {
            // Matches a glyph to the range it came from by its id and by the block of the range's
            // first key. Each glyph's range is kept beside it, because its image is needed for
            // drawing long after shaping.
            if (candidate->glyphs.contains(glyph.id) && (candidate->glyphs.firstKey() & ~0xff) == start) {
                holder = candidate;
                break;
            }
        }
        run->ranges.append(holder ? holder : source.rangeOf(stack, start));
    }
    run->shaped = std::move(shaped);
    run->fontStack = stack;
    run->fill = memo.fill;
    run->halo = memo.halo;
    run->haloWidth = memo.haloWidth;
    run->haloBlur = memo.haloBlur;
    result.run = std::move(run);
    return result;
}

// ---------------------------------------------------------------- paragraphs

TextParagraphStyle LabelPainter::textStyle(
    const QStringList &fonts, quint32 colour, double letterSpacing, double lineHeight)
{
    const QString name = fonts.join(QLatin1Char(' ')).toLower();
    int weight = 400;
    // The longer names must be tested before "bold", which they contain; otherwise "semibold"
    // would get 700 instead of 600. A name with none of these words gets 400.
    if (name.contains(QLatin1String("extrabold")) || name.contains(QLatin1String("extra bold")))
        weight = 800;
    else if (name.contains(QLatin1String("semibold")) || name.contains(QLatin1String("semi bold")))
        weight = 600;
    else if (name.contains(QLatin1String("bold")))
        weight = 700;
    else if (name.contains(QLatin1String("medium")))
        weight = 500;
    else if (name.contains(QLatin1String("light")))
        weight = 300;
    else if (name.contains(QLatin1String("thin")))
        weight = 200;
    TextParagraphStyle style;
    style.font = QFont();
    // Paragraphs are always built at 16 pixels; the painter is scaled for other text sizes. Letter
    // spacing in ems is therefore multiplied by 16 too.
    style.font.setPixelSize(16);
    style.font.setWeight(QFont::Weight(weight));
    style.font.setItalic(name.contains(QLatin1String("italic")));
    style.font.setKerning(true);
    if (letterSpacing != 0)
        style.font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing * 16);
    style.lineHeight = lineHeight > 0 ? lineHeight : 1.2;
    style.colour = QColor::fromRgba(colour);
    return style;
}

Qt::Alignment LabelPainter::textAlign(const QString &justify)
{
    if (justify == QLatin1String("left"))
        return Qt::AlignLeft;
    if (justify == QLatin1String("right"))
        return Qt::AlignRight;
    return Qt::AlignHCenter;
}

namespace {

bool inRightToLeftRanges(char32_t c)
{
    // Whole blocks are tested, so marks and digits within them count as well as letters.
    return (c >= 0x0590 && c <= 0x08ff) || (c >= 0xfb1d && c <= 0xfdff) || (c >= 0xfe70 && c <= 0xfeff)
        || (c >= 0x10800 && c <= 0x10fff) || (c >= 0x1e800 && c <= 0x1efff);
}

bool isLetter(char32_t c)
{
    return QChar::isLetter(c);
}

bool isLetterOrMark(char32_t c)
{
    return QChar::isLetter(c) || QChar::isMark(c);
}

} // namespace

// The first letter or direction mark decides, and digits, spaces and punctuation before it are
// passed over: a Hebrew word after "12 " still makes the line read right to left. A line without
// any letter reads left to right.
bool LabelPainter::readsRightToLeft(QStringView line)
{
    for (char32_t c : line.toUcs4()) {
        if (c > 0x7f) {
            if (c == 0x061c || c == 0x200f)
                return true;
            if (c == 0x200e)
                return false;
            if (isLetter(c))
                return inRightToLeftRanges(c);
        } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            return false;
        }
    }
    return false;
}

bool LabelPainter::needsIsolate(QStringView line)
{
    if (line.isEmpty())
        return false;
    const auto points = line.toUcs4();
    // A digit or punctuation mark at either end has no strong direction of its own and would
    // follow the surrounding paragraph, so such a line needs the isolate.
    if (!isLetterOrMark(points.first()) || !isLetterOrMark(points.last()))
        return true;
    for (char32_t c : points) {
        if (inRightToLeftRanges(c))
            continue;
        // Explicit direction controls and letters from outside the right-to-left blocks mix
        // directions within the line. A line purely of right-to-left letters gets past this loop
        // and stays without extra characters.
        if (c == 0x200e || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || isLetter(c))
            return true;
    }
    return false;
}

QString LabelPainter::isolateRightToLeft(const QStringList &lines, const QList<bool> &flags)
{
    if (!flags.contains(true))
        return lines.join(QLatin1Char('\n'));
    QStringList out;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Wraps the line in a right-to-left isolate (U+2067) and its end (U+2069). Each line gets
        // its own pair, so the direction of one does not reach into the next.
        if (flags.value(i) && needsIsolate(lines[i]))
            out.append(QChar(0x2067) + lines[i] + QChar(0x2069));
        else
            out.append(lines[i]);
    }
    return out.join(QLatin1Char('\n'));
}

// One character from these ranges is enough for the whole word to count as breakable. Hangul
// syllables lie outside them, so a long Korean word is kept in one piece by breakAroundWideRuns.
bool LabelPainter::breaksBetweenIdeographs(QStringView word)
{
    for (char32_t c : word.toUcs4()) {
        if ((c >= 0x2e80 && c <= 0x312f) || (c >= 0x3190 && c <= 0x9fff) || (c >= 0xa000 && c <= 0xa4cf)
            || (c >= 0xf900 && c <= 0xfaff) || (c >= 0xfe10 && c <= 0xfe1f) || (c >= 0xfe30 && c <= 0xfe4f)
            || (c >= 0xff00 && c <= 0xff9f) || (c >= 0x16fe0 && c <= 0x18d7f) || (c >= 0x1aff0 && c <= 0x1b2ff)
            || (c >= 0x1f200 && c <= 0x1f2ff) || (c >= 0x20000 && c <= 0x3ffff))
            return true;
    }
    return false;
}

// Gives a word wider than the limit a line of its own and wraps the words between such words at
// the normal limit. With narrow words a and b before a wide word W and c after it, the calls to
// addLines are "a b", then W at its own width, then "c".
QString LabelPainter::breakAroundWideRuns(const QString &line, const TextParagraphStyle &style, double maxWidth)
{
    QStringList output;
    auto addLines = [&](const QString &text, double width) {
        TextParagraph paragraph(text, style, Qt::AlignLeft, 1000);
        paragraph.layout(width);
        // Steps by grapheme so that a letter and its combining marks are never put on different
        // lines. The finder returns -1 past the end, which ends the loop.
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        QString collected;
        std::optional<double> previousTop;
        int start = 0;
        for (int end = int(finder.toNextBoundary()); end > 0; end = int(finder.toNextBoundary())) {
            const auto boxes = paragraph.boxesForRange(start, end);
            if (!boxes.isEmpty()) {
                // A line break shows as a box more than half a pixel lower than the one before.
                // The text collected so far is then one finished line. Graphemes without a box
                // join the current line.
                if (previousTop && boxes.first().top() > *previousTop + 0.5) {
                    output.append(collected.trimmed());
                    collected.clear();
                }
                previousTop = boxes.first().top();
            }
            collected += text.mid(start, end - start);
            start = end;
        }
        output.append(collected.trimmed());
    };
    for (const QString &part : line.split(QLatin1Char('\n'))) {
        QStringList pending;
        for (const QString &word : part.split(QLatin1Char(' '))) {
            if (word.isEmpty())
                continue;
            TextParagraph alone(word, style, Qt::AlignLeft, 1);
            const double m = alone.minIntrinsicWidth();
            if (m > maxWidth && !breaksBetweenIdeographs(word)) {
                if (!pending.isEmpty())
                    addLines(pending.join(QLatin1Char(' ')), maxWidth);
                pending.clear();
                // Rounded up so that the word fits its own width and is not broken by it.
                addLines(word, std::ceil(m));
            } else {
                pending.append(word);
            }
        }
        if (!pending.isEmpty())
            addLines(pending.join(QLatin1Char(' ')), maxWidth);
    }
    // Trimming can leave empty lines, which would otherwise take up line height in the label.
    output.removeAll(QString());
    return output.join(QLatin1Char('\n'));
}

std::shared_ptr<LaidOutText> LabelPainter::shapeParagraph(
    const SymbolInstance &instance, const TextStyleMemo &memo) const
{
    // The limit is converted to the 16-pixel em and is at least 32 pixels, the same 2 ems as for
    // glyph runs.
    double maxWidth = instance.alongLine ? std::numeric_limits<double>::infinity() : std::max(memo.maxWidth * 16, 32.0);
    const TextParagraphStyle style = textStyle(memo.fonts, memo.fill, memo.letterSpacing, memo.lineHeight);
    const Qt::Alignment alignment = textAlign(memo.justify);
    const int maxLines = instance.alongLine ? 1 : 4;
    QStringList lines = instance.text.split(QLatin1Char('\n'));
    QList<bool> flags;
    for (const QString &line : std::as_const(lines))
        flags.append(readsRightToLeft(line));
    QString text = isolateRightToLeft(lines, flags);
    auto painter = std::make_shared<TextParagraph>(text, style, alignment, maxLines);
    if (painter->maxIntrinsicWidth() > maxWidth) {
        // The narrowest possible layout is still too wide, so some word exceeds the limit. Such
        // text is broken by hand and the limit lifted to infinity, so that the paragraph keeps
        // these breaks and adds none. If every word fits, the paragraph wraps itself.
        if (painter->minIntrinsicWidth() > maxWidth) {
            QStringList broken;
            QList<bool> brokenFlags;
            for (qsizetype i = 0; i < lines.size(); ++i) {
                for (const QString &piece : breakAroundWideRuns(lines[i], style, maxWidth).split(QLatin1Char('\n'))) {
                    if (!piece.isEmpty()) {
                        broken.append(piece);
                        // Each piece takes the direction of the line it was cut from; judged
                        // alone, a piece of digits would read left to right.
                        brokenFlags.append(flags[i]);
                    }
                }
            }
            text = isolateRightToLeft(broken, brokenFlags);
            painter = std::make_shared<TextParagraph>(text, style, alignment, maxLines);
            maxWidth = std::numeric_limits<double>::infinity();
        } else {
            painter->layout(maxWidth);
        }
    }
    auto result = std::make_shared<LaidOutText>();
    const int w = memo.haloWidth;
    // Halo sizes are in 1/128 em, so dividing by 8 gives pixels at the 16-pixel em.
    const double sigma = memo.haloBlur / 8.0 * 0.565;
    if (w >= 1) {
        TextParagraphStyle halo = style;
        halo.colour = QColor::fromRgba(memo.halo);
        // A stroke covers both sides of the outline, so it is twice the halo width: 8 units are a
        // halo of 1 pixel and a stroke of 2.
        halo.strokeWidth = w / 4.0;
        halo.blurSigma = sigma;
        result->haloStyle = halo;
        // Built from the same text, alignment and limits as the fill, so that both break at the
        // same places and the halo lies exactly under the letters.
        result->haloPainter = std::make_shared<TextParagraph>(text, halo, alignment, maxLines);
        result->haloPainter->layout(maxWidth);
    }
    result->text = text;
    result->painter = std::move(painter);
    result->style = style;
    result->justify = memo.justify;
    // Zero without a halo, so that glyphPainters adds no blur margin.
    result->haloSigma = result->haloPainter ? sigma : 0;
    result->maxWidth = maxWidth;
    result->maxLines = maxLines;
    result->size = result->painter->size();
    result->styleKey = memo.styleKey;
    result->makeHaloPicture();
    return result;
}

QString LabelPainter::justifyForAnchor(const QString &anchor)
{
    if (anchor == QLatin1String("left") || anchor == QLatin1String("top-left")
        || anchor == QLatin1String("bottom-left"))
        return QStringLiteral("left");
    if (anchor == QLatin1String("right") || anchor == QLatin1String("top-right")
        || anchor == QLatin1String("bottom-right"))
        return QStringLiteral("right");
    return QStringLiteral("center");
}

std::shared_ptr<LaidOutText> LabelPainter::justifiedFor(
    const std::shared_ptr<LaidOutText> &shape, const QString &layerJustify, const QString &textAnchor)
{
    // A justification fixed by the layer was already applied in the layout; only an automatic one
    // follows the anchor side chosen for the label.
    if (!shape || layerJustify != QLatin1String("auto"))
        return shape;
    return shape->justified(shape, justifyForAnchor(textAnchor));
}

std::shared_ptr<GlyphText> LabelPainter::glyphPainters(Cluster &cluster, const LaidOutText &text)
{
    // An object already confirmed in this placement pass is used without a cache lookup. One from
    // an earlier pass goes through the cache again, and a retired one is never returned here.
    if (cluster.glyphText && cluster.glyphText->pass == m_placementCount && !cluster.glyphText->retired)
        return cluster.glyphText;
    // The style key and the cluster's text form the key, so the same letter in the same style is
    // shared between labels.
    const QString key = cluster.glyphText ? cluster.glyphText->key : text.styleKey + QLatin1Char('#') + cluster.text;
    if (auto hit = m_glyphCache.get(key)) {
        cluster.glyphText = *hit;
        cluster.glyphText->pass = m_placementCount;
        return cluster.glyphText;
    }
    auto made = std::make_shared<GlyphText>();
    made->key = key;
    const TextParagraphStyle style = text.style ? *text.style : textStyle({}, 0xff000000, 0, 1.2);
    made->painter = std::make_shared<TextParagraph>(cluster.text, style, Qt::AlignLeft, 1);
    if (text.haloStyle)
        made->haloPainter = std::make_shared<TextParagraph>(cluster.text, *text.haloStyle, Qt::AlignLeft, 1);
    const double stroke = text.haloStyle ? text.haloStyle->strokeWidth : 0.0;
    // The margin around the letter holds the outer half of the stroke, 2 pixels of slack and three
    // sigmas of blur: a stroke of 2 without blur gives 1 + 2 + 0 = 3.
    made->pad = stroke / 2 + 2 + 3 * text.haloSigma;
    made->pass = m_placementCount;
    m_glyphCache.put(key, made);
    cluster.glyphText = made;
    return made;
}

QList<CurvedGlyph> LabelPainter::curvedGlyphs(
    const QList<std::tuple<double, Cluster *, QPointF, double>> &records, const std::shared_ptr<LaidOutText> &text)
{
    QList<CurvedGlyph> out;
    for (const auto &[angle, cluster, position, width] : records) {
        CurvedGlyph glyph;
        glyph.position = position;
        glyph.angle = angle;
        if (text && cluster) {
            // Paragraph text gets painters of its own for each cluster, while a glyph run only
            // needs the index of the glyph in the run. prepareAtlasGlyphs and draw later take the
            // matching path.
            if (!text->glyphRun) {
                glyph.glyphText = glyphPainters(*cluster, *text);
                const auto &paragraph
                    = glyph.glyphText->haloPainter ? glyph.glyphText->haloPainter : glyph.glyphText->painter;
                glyph.size = QSizeF(paragraph->contentWidth(), paragraph->height());
            } else {
                glyph.glyphIndex = cluster->glyphIndex;
                // The bordered bitmap is brought to the 16-pixel em and then doubled. bounds
                // centres a square on the glyph's position, which in general is not the middle of
                // the bitmap, so the larger size leaves room.
                const SdfGlyph &g = text->glyphRun->shaped->glyphs.at(cluster->glyphIndex);
                glyph.size = QSizeF((g.width + 6) * 2 * 2.0 / 3, (g.height + 6) * 2 * 2.0 / 3);
            }
        }
        Q_UNUSED(width);
        out.append(glyph);
    }
    return out;
}

// ---------------------------------------------------------------- glyph atlas

void drawSdfCoverage(QImage &target, QPoint topLeft, int width, int height, const QImage &rangeImage,
    const QRect &source, double scale, double cutoff, double blur)
{
    // Nothing is drawn when the source lies outside the range image, which includes an image
    // emptied by GlyphRange::dispose.
    if (scale <= 0 || source.isEmpty() || !rangeImage.rect().contains(source))
        return;
    // The slope sets how fast coverage rises across the edge. It grows with the scale, which keeps
    // edges about as sharp at every size, and falls with the blur.
    const double k = scale / 0.125 / (2.38 * blur + 1.68);
    // Chosen so that a distance equal to the cutoff gives half coverage. At scale 1 without blur k
    // is 4.76; with cutoff 0.75 the offset is -783, and a distance of 191.25 gives 910.7 - 783.2 =
    // 127.5.
    const double offset = (0.5 - cutoff * k) * 255;
    const int sw = source.width(), sh = source.height();
    auto value = [&](int x, int y) {
        // Samples beyond the border repeat the edge pixel, because the next pixels of the range
        // image belong to other glyphs.
        x = std::clamp(x, 0, sw - 1);
        y = std::clamp(y, 0, sh - 1);
        return double(rangeImage.constScanLine(source.top() + y)[(source.left() + x) * 4 + 3]);
    };
    const QRect clip = QRect(topLeft, QSize(width, height)) & target.rect();
    for (int y = clip.top(); y <= clip.bottom(); ++y) {
        // Maps the centre of a target pixel to source samples: at scale 2 the first row gives 0.5
        // / 2 - 0.5 = -0.25, so y0 is -1 and the weight of row 0 is 0.75.
        const double v = (y - topLeft.y() + 0.5) / scale - 0.5;
        const int y0 = int(std::floor(v));
        const double fy = v - y0;
        auto *line = reinterpret_cast<QRgb *>(target.scanLine(y));
        for (int x = clip.left(); x <= clip.right(); ++x) {
            const double u = (x - topLeft.x() + 0.5) / scale - 0.5;
            const int x0 = int(std::floor(u));
            const double fx = u - x0;
            const double sdf = (value(x0, y0) * (1 - fx) + value(x0 + 1, y0) * fx) * (1 - fy)
                + (value(x0, y0 + 1) * (1 - fx) + value(x0 + 1, y0 + 1) * fx) * fy;
            const int coverage = std::clamp(int(std::lround(k * sdf + offset)), 0, 255);
            // Coverage is stored as premultiplied white, so one sprite serves every text colour;
            // the colour is applied when it is drawn.
            line[x] = qRgba(coverage, coverage, coverage, coverage);
        }
    }
}

double DrawableSymbol::snapTextScale(double textScale, double r)
{
    if (textScale == 1)
        return 1;
    // Rounds down to a whole number of device pixels for the 16-pixel em, at least 1, so that few
    // different sprite sizes arise: scale 1.3 at ratio 1 gives 20.8, then 20, and so 1.25. The
    // small addend keeps a product that falls just short of a whole number from losing a pixel.
    return std::max(std::floor(textScale * r * 16 + 1e-6), 1.0) / (r * 16);
}

std::shared_ptr<GlyphRun> DrawableSymbol::glyphRun() const
{
    return text ? text->glyphRun : nullptr;
}

// Works in two passes: the first collects a cell for every glyph of every symbol, the second
// attaches the page images after the flush. A symbol that cannot get all its cells is left without
// batches, and DrawableSymbol::draw then uses its slower paths.
void LabelPainter::prepareAtlasGlyphs(QList<DrawableSymbol> &drawables, double r)
{
    m_atlas.beginFrame();
    QList<qsizetype> remembered;
    remembered.reserve(drawables.size());
    for (qsizetype i = 0; i < drawables.size(); ++i) {
        DrawableSymbol &d = drawables[i];
        // Batches of an earlier frame may point to atlas pages that have changed since, so they
        // are built anew each time.
        d.spriteBatches.reset();
        const auto run = d.glyphRun();
        if (!run && !d.curvedGlyphs)
            continue;
        const double s = DrawableSymbol::snapTextScale(d.textScale, r) * r;
        // The scale in 1/64 steps serves as the integer size in sprite keys, where comparing
        // doubles would be fragile.
        const int k = int(std::lround(s * 64));
        std::optional<QList<SpriteBatch>> batches;
        if (!run) {
            batches = paragraphGlyphSprites(*d.curvedGlyphs, k, s, r);
        } else if (auto cells = glyphCells(*run, k, s)) {
            batches = glyphRunSprites(d, *run, *cells, s, r);
        }
        if (batches) {
            d.spriteBatches = std::move(batches);
            remembered.append(i);
        }
    }
    m_atlas.flush();
    for (qsizetype i : std::as_const(remembered)) {
        DrawableSymbol &d = drawables[i];
        for (SpriteBatch &batch : *d.spriteBatches) {
            // Page images and the generation are read only after the flush, when all cells of the
            // frame have been asked for; taken in the first loop they could be out of date.
            batch.image = m_atlas.pageImage(batch.cell.page);
            batch.atlas = &m_atlas;
            batch.generation = m_atlas.generation();
            if (batch.image.isNull()) {
                d.spriteBatches.reset();
                break;
            }
        }
    }
}

namespace {

// Device pixel sides of a glyph's bordered bitmap at g device pixels per glyph unit, within the atlas's limit;
// none when the glyph is too large (its sides come from the network).
std::optional<std::pair<double, double>> spriteSize(const SdfGlyph &glyph, double g)
{
    if (!glyph.hasBitmap())
        return std::nullopt;
    const double w = double(glyph.width + 6) * g, h = double(glyph.height + 6) * g;
    // Written as a negated comparison so that a size that is not a number is rejected too.
    if (!(w <= GlyphAtlas::pageSize - 2) || !(h <= GlyphAtlas::pageSize - 2))
        return std::nullopt;
    return std::make_pair(w, h);
}

QRect glyphSourceRect(const SdfGlyph &glyph)
{
    return QRect(glyph.atlasX, glyph.atlasY, glyph.width + 6, glyph.height + 6);
}

double haloCutoff(int haloWidth)
{
    // 0.75 is the cutoff of the glyph's own edge, and a lower one reaches further out. A halo
    // width of 8 is 1.5 units of the 24-pixel em, times 0.125 gives 0.1875, so the cutoff is
    // 0.5625.
    return std::max(0.75 - haloWidth / 128.0 * 24 * 0.125, 0.0);
}

} // namespace

// Returns two slots per glyph, the fill at 2i and the halo at 2i + 1, with the halo slots empty
// when there is no halo. The result is all or nothing: one glyph without a cell gives none for the
// whole run.
std::optional<QList<std::optional<GlyphAtlasCell>>> LabelPainter::glyphCells(GlyphRun &run, int k, double s)
{
    // Cells remain valid for the same size and atlas generation. Their pages are still touched, so
    // that the atlas knows they are in use this frame.
    if (run.cells && run.sizeKey == k && run.generation == m_atlas.generation()) {
        for (const auto &cell : std::as_const(*run.cells)) {
            if (cell)
                m_atlas.touch(cell->page);
        }
        return run.cells;
    }
    const double g = s * 2 / 3;
    const double cutoff = haloCutoff(run.haloWidth);
    const double blur = run.haloBlur / 128.0 * 24 * g;
    const ShapedGlyphs &shaped = *run.shaped;
    QList<std::optional<GlyphAtlasCell>> cells(shaped.glyphs.size() * 2);
    for (qsizetype i = 0; i < shaped.glyphs.size(); ++i) {
        const SdfGlyph &glyph = shaped.glyphs[i];
        const auto range = run.ranges.value(i);
        const auto size = spriteSize(glyph, g);
        if (!size || !range)
            return std::nullopt;
        for (int halo = 0; halo < (run.haloWidth > 0 ? 2 : 1); ++halo) {
            // The fill uses zero halo values, so labels with different halos share it. The colour
            // is not part of the key, because sprites are tinted only when drawn.
            const SpriteKey key
                = GlyphSpriteKey { run.fontStack, glyph.id, k, halo ? run.haloWidth : 0, halo ? run.haloBlur : 0 };
            auto cell = m_atlas.lookup(key);
            // New sprites are made only while m_foreground is set; otherwise only cells already in
            // the atlas are used.
            if (!cell && m_foreground) {
                const QImage image = range->image;
                const QRect source = glyphSourceRect(glyph);
                const int width = int(std::ceil(size->first)), height = int(std::ceil(size->second));
                const double a = halo ? cutoff : 0.75, b = halo ? blur : 0.0;
                // Captures by value: the copied image shares the range's pixels and keeps them
                // alive until the atlas calls the function, even if the range is disposed in
                // between.
                cell = m_atlas.reserve(key, width, height, [=](QImage &page, QPoint topLeft) {
                    drawSdfCoverage(page, topLeft, width, height, image, source, g, a, b);
                });
            }
            if (!cell)
                return std::nullopt;
            cells[i * 2 + halo] = cell;
        }
    }
    // Remembered only once every glyph has its cell, so the shortcut at the top never returns a
    // partial list.
    run.cells = cells;
    run.sizeKey = k;
    run.generation = m_atlas.generation();
    return cells;
}

namespace {

// The anchor is a point inside the sprite in device pixels; the sprite is turned by the angle
// about it and placed so that it lands on the position. A position that is not a number means the
// glyph is not drawn.
struct GlyphPlacement
{
    QPointF anchor;
    double angle = 0;
    QPointF position;
};

// What every glyph of one label's run shares: for text along a curve, the first curved glyph of each glyph index
// (-1 for none); for rotated straight text, the angle's cosine and sine.
struct RunPlacement
{
    std::vector<int> curvedOf;
    double cosine = 1, sine = 0;

    void prepare(const DrawableSymbol &d, const ShapedGlyphs &shaped)
    {
        // The object is reused from label to label. The cosine and sine keep old values when the
        // angle is 0, which does no harm because placeGlyph reads them only for other angles.
        curvedOf.clear();
        if (d.curvedGlyphs) {
            curvedOf.assign(std::size_t(shaped.glyphs.size()), -1);
            for (qsizetype k = 0; k < d.curvedGlyphs->size(); ++k) {
                const int index = (*d.curvedGlyphs)[k].glyphIndex;
                // The bounds test skips glyphs without an index, and the first curved glyph of an
                // index wins.
                if (index >= 0 && index < shaped.glyphs.size() && curvedOf[std::size_t(index)] < 0)
                    curvedOf[std::size_t(index)] = int(k);
            }
        } else if (d.angle != 0) {
            cosine = std::cos(d.angle);
            sine = std::sin(d.angle);
        }
    }
};

// Where glyph i of a run goes: straight text about the text rectangle, or along the curve.
GlyphPlacement placeGlyph(
    const DrawableSymbol &d, const ShapedGlyphs &shaped, qsizetype i, double g, double r, const RunPlacement &run)
{
    const SdfGlyph &glyph = shaped.glyphs[i];
    if (d.curvedGlyphs) {
        const int k = run.curvedOf[std::size_t(i)];
        if (k < 0)
            return { QPointF(), 0, QPointF(qQNaN(), qQNaN()) };
        const CurvedGlyph &curved = (*d.curvedGlyphs)[k];
        // The anchor is the middle of the advance box, measured from the bitmap's left edge with
        // its border of 3: advance 12 and left 1 give 6 - 1 + 3 = 8 units. Vertically it is the
        // line's centre, top + 20 units below the bitmap's upper edge, as in the straight case
        // below.
        return { QPointF((glyph.advance / 2.0 - glyph.left + 3) * g, (glyph.top + 17 + 3) * g), curved.angle,
            curved.position };
    }
    const double theta = d.angle;
    const QPointF centre = d.textRect.center();
    // Rotated text turns about the label's anchor and keeps the distance of its rectangle's centre
    // from it; straight text is simply centred on the rectangle.
    const QPointF c = theta != 0 ? d.textAnchor : centre;
    const QPointF shift = theta != 0 ? centre - d.textAnchor : QPointF();
    // m and o are the bitmap's top-left corner in device pixels, measured from the centre of the
    // text block.
    const double m = (shaped.positions[i * 2] - shaped.width / 2 + glyph.left - 3) * g;
    const double o = (shaped.positions[i * 2 + 1] - shaped.height / 2 - 17 - glyph.top - 3) * g;
    if (theta != 0) {
        const double x = m / r + shift.x(), y = o / r + shift.y();
        return { QPointF(), theta,
            QPointF(x * run.cosine - y * run.sine + c.x(), x * run.sine + y * run.cosine + c.y()) };
    }
    // Straight text is rounded to whole device pixels, which keeps it sharp and lets
    // SpriteBatch::draw blend it directly: ratio 2, centre 10.3 and m 5.2 give 25.8, then 26, and
    // so 13.
    return { QPointF(), 0, QPointF(std::round(m + c.x() * r) / r, std::round(o + c.y() * r) / r) };
}

} // namespace

QList<SpriteBatch> LabelPainter::glyphRunSprites(
    const DrawableSymbol &d, const GlyphRun &run, const QList<std::optional<GlyphAtlasCell>> &cells, double s, double r)
{
    const double g = s * 2 / 3;
    const ShapedGlyphs &shaped = *run.shaped;
    // The member vectors are cleared and refilled for each label so that their memory is reused;
    // the batches must be built from them before the next label starts.
    std::vector<Sprite> &halo = m_haloSprites, &fill = m_fillSprites;
    halo.clear();
    fill.clear();
    static thread_local RunPlacement placement;
    placement.prepare(d, shaped);
    for (qsizetype i = 0; i < shaped.glyphs.size(); ++i) {
        const GlyphPlacement place = placeGlyph(d, shaped, i, g, r, placement);
        if (std::isnan(place.position.x()))
            continue;
        if (const auto &cell = cells.value(i * 2 + 1))
            halo.push_back(Sprite { place.anchor, place.angle, run.halo, *cell, place.position });
        if (const auto &cell = cells.value(i * 2))
            fill.push_back(Sprite { place.anchor, place.angle, run.fill, *cell, place.position });
    }
    return haloAndFillBatches(halo, fill, r);
}

std::optional<QList<SpriteBatch>> LabelPainter::paragraphGlyphSprites(
    const QList<CurvedGlyph> &glyphs, int k, double s, double r)
{
    std::vector<Sprite> &halo = m_haloSprites, &fill = m_fillSprites;
    halo.clear();
    fill.clear();
    for (const CurvedGlyph &curved : glyphs) {
        if (!curved.glyphText)
            continue;
        GlyphText &text = *curved.glyphText;
        const double e = text.pad;
        for (int isHalo = 1; isHalo >= 0; --isHalo) {
            const auto paragraph = isHalo ? text.haloPainter : text.painter;
            // Letters without a halo have no halo painter and add only the fill sprite.
            if (!paragraph)
                continue;
            const AtlasKey key = text.atlasKey(isHalo, k);
            auto cell = m_atlas.lookup(key);
            if (!cell && m_foreground) {
                const double w = std::ceil((paragraph->contentWidth() + 2 * e) * s);
                const double h = std::ceil((paragraph->height() + 2 * e) * s);
                // A letter too large for a page gets no cell, which sends the whole label to the
                // path without the atlas.
                if (w <= GlyphAtlas::pageSize - 2 && h <= GlyphAtlas::pageSize - 2) {
                    const QSize size { int(w), int(h) };
                    cell = m_atlas.reserve(
                        key, size.width(), size.height(), [paragraph, e, s, size](QImage &page, QPoint topLeft) {
                            QPainter p(&page);
                            // Kept to its own cell: ink beyond it would show in a neighbour's sprite.
                            p.setClipRect(QRect(topLeft, size));
                            p.setRenderHint(QPainter::Antialiasing);
                            p.setRenderHint(QPainter::TextAntialiasing);
                            p.translate(topLeft);
                            p.scale(s, s);
                            paragraph->paint(p, QPointF(e, e));
                        });
                }
            }
            if (!cell)
                return std::nullopt;
            // The middle of the letter including its margin, so that it turns about its own
            // centre. These sprites are painted in their final colour and therefore carry no tint.
            const QPointF anchor((paragraph->contentWidth() / 2 + e) * s, (paragraph->height() / 2 + e) * s);
            (isHalo ? halo : fill).push_back(Sprite { anchor, curved.angle, std::nullopt, *cell, curved.position });
        }
    }
    return haloAndFillBatches(halo, fill, r);
}

QList<SpriteBatch> LabelPainter::haloAndFillBatches(
    std::span<const Sprite> halo, std::span<const Sprite> fill, double r) const
{
    const auto onPage = [](std::span<const Sprite> sprites, int page) {
        return std::all_of(
            sprites.begin(), sprites.end(), [page](const Sprite &sprite) { return sprite.cell.page == page; });
    };
    // With everything on one page a single batch draws all halos and then all fills. Over several
    // pages, batches grouped by page could put the halo of one letter over the fill of its
    // neighbour, so all halo batches are made before the fill ones.
    if (!halo.empty() || !fill.empty()) {
        const int page = halo.empty() ? fill.front().cell.page : halo.front().cell.page;
        if (onPage(halo, page) && onPage(fill, page))
            return spriteBatches(halo, fill, r);
    }
    return spriteBatches(halo, {}, r) + spriteBatches(fill, {}, r);
}

QList<SpriteBatch> LabelPainter::spriteBatches(
    std::span<const Sprite> first, std::span<const Sprite> second, double r) const
{
    // The pages in the order of their first sprites, with their sprite counts; each batch is then sized once and
    // written in place.
    QVarLengthArray<std::pair<int, int>, GlyphAtlas::maxPages> pages;
    const auto indexOf = [&pages](int page) {
        for (qsizetype i = 0; i < pages.size(); ++i)
            if (pages[i].first == page)
                return i;
        return qsizetype(-1);
    };
    for (const auto sprites : { first, second }) {
        for (const Sprite &sprite : sprites) {
            const qsizetype index = indexOf(sprite.cell.page);
            if (index < 0)
                pages.append({ sprite.cell.page, 1 });
            else
                ++pages[index].second;
        }
    }
    QList<SpriteBatch> batches(pages.size());
    QVarLengthArray<int, GlyphAtlas::maxPages> written(pages.size(), 0);
    // The starting values match angle 0, so unrotated labels never call the trigonometric
    // functions.
    double angle = 0, cosine = 1, sine = 0;
    for (const auto sprites : { first, second }) {
        for (const Sprite &sprite : sprites) {
            const qsizetype index = indexOf(sprite.cell.page);
            SpriteBatch &batch = batches[index];
            const int at = written[index]++;
            // The first sprite of a page sizes the lists by the count found above; later ones only
            // write into their slots. It also decides whether the batch has colours at all.
            if (at == 0) {
                const int count = pages[index].second;
                batch.cell = sprite.cell;
                batch.transforms.resize(count * 4);
                batch.rects.resize(count * 4);
                batch.rows.resize(count);
                if (sprite.argb)
                    batch.colours = QList<quint32>(count);
            }
            // A straight label's sprites share one angle, halo and fill one glyph's.
            if (sprite.angle != angle) {
                angle = sprite.angle;
                cosine = std::cos(angle);
                sine = std::sin(angle);
            }
            // The transform scales by 1 / r, rotates, and moves the anchor onto the position.
            // Unrotated at ratio 2 with anchor (8, 10) and position (50, 40), the translation is
            // (50 - 4, 40 - 5) = (46, 35).
            const double scos = cosine / r;
            const double ssin = sine / r;
            const double ax = sprite.anchor.x(), ay = sprite.anchor.y();
            float *transform = batch.transforms.data() + at * 4;
            transform[0] = float(scos);
            transform[1] = float(ssin);
            transform[2] = float(sprite.position.x() - scos * ax + ssin * ay);
            transform[3] = float(sprite.position.y() - ssin * ax - scos * ay);
            const QRect &rect = sprite.cell.rect;
            float *corners = batch.rects.data() + at * 4;
            corners[0] = float(rect.left());
            corners[1] = float(rect.top());
            // Computed from the width, because QRect::right is one less than the edge wanted here.
            corners[2] = float(rect.left() + rect.width());
            corners[3] = float(rect.top() + rect.height());
            batch.rows.data()[at] = sprite.cell.rows;
            if (batch.colours)
                batch.colours->data()[at] = sprite.argb.value_or(0xffffffffu);
        }
    }
    return batches;
}

// ---------------------------------------------------------------- drawing

namespace {

// Source-over of one premultiplied pixel: s + d × (255 − alpha of s) ÷ 255, two channels at a time, rounded.
inline QRgb blendPixel(QRgb s, QRgb d)
{
    const uint inverse = 255 - qAlpha(s);
    // Adding 128 and then the value's own high byte divides by 255 with rounding. For inverse 127
    // and channel 200: 25400 + 128 = 25528, plus 99 is 25627, and shifted by 8 gives 100, the
    // rounded value of 99.6.
    quint32 rb = (d & 0x00ff00ffu) * inverse + 0x00800080u;
    rb = ((rb + ((rb >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
    quint32 ag = ((d >> 8) & 0x00ff00ffu) * inverse + 0x00800080u;
    ag = (ag + ((ag >> 8) & 0x00ff00ffu)) & 0xff00ff00u;
    // A plain addition is enough because s is premultiplied: its channels do not exceed its alpha,
    // so no sum passes 255 and carries into the next channel.
    return s + (rb | ag);
}

// The columns of a sprite row, of count from the area's left edge, that hold ink; false when none do.
inline bool rowSpan(const RowSpan *spans, int y, int skipped, int count, int &begin, int &end)
{
    begin = 0;
    end = count;
    if (spans) {
        // Spans count from the sprite's own left edge, so the columns cut off are subtracted: a
        // span of 5 to 20 with 8 skipped and 10 left gives 0 to 10.
        begin = std::max(0, spans[y].begin - skipped);
        end = std::min(count, spans[y].end - skipped);
    }
    return begin < end;
}

// Each row of a sprite lies on its own memory page of the target: asking for all of them ahead lets the memory
// fetch them at once instead of one row after the other. The first and the last pixel of each row of the sprite's
// area are asked for, without looking up its row spans: the lines between them follow in order, and the area's
// edges lie on lines that the sprites beside it mostly take anyway. Always inlined: the compiler takes a function
// of prefetch hints alone for one without effects and drops its calls.
__attribute__((always_inline)) inline void prefetchRows(const uchar *dstBits, qsizetype dstStride, int rows, int count)
{
#ifdef __SSE2__
    const uchar *row = dstBits;
    for (int y = 0; y < rows; ++y, row += dstStride) {
        _mm_prefetch(reinterpret_cast<const char *>(row), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char *>(row + (count - 1) * 4), _MM_HINT_T0);
    }
#else
    Q_UNUSED(dstBits);
    Q_UNUSED(dstStride);
    Q_UNUSED(rows);
    Q_UNUSED(count);
#endif
}

void blendRow(QRgb *dst, const QRgb *src, int count)
{
    int x = 0;
#ifdef __SSE2__
    // Four pixels at a time with the same arithmetic as blendPixel in 16-bit lanes; runs of empty coverage (most of
    // a sprite's border) are skipped and opaque runs copied.
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi32(255);
    const __m128i lowBytes = _mm_set1_epi32(0x00ff00ff);
    const __m128i half = _mm_set1_epi16(0x80);
    for (; x + 4 <= count; x += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + x));
        const __m128i alpha = _mm_srli_epi32(s, 24);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(alpha, zero)) == 0xffff)
            continue;
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(alpha, full)) == 0xffff) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + x), s);
            continue;
        }
        __m128i inverse = _mm_sub_epi32(full, alpha);
        // Copies 255 - alpha into both 16-bit halves of each pixel, so that one multiplication
        // handles two channels.
        inverse = _mm_or_si128(inverse, _mm_slli_epi32(inverse, 16));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(dst + x));
        __m128i rb = _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(d, lowBytes), inverse), half);
        rb = _mm_srli_epi16(_mm_add_epi16(rb, _mm_srli_epi16(rb, 8)), 8);
        __m128i ag = _mm_add_epi16(_mm_mullo_epi16(_mm_srli_epi16(d, 8), inverse), half);
        ag = _mm_andnot_si128(lowBytes, _mm_add_epi16(ag, _mm_srli_epi16(ag, 8)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + x), _mm_add_epi32(s, _mm_or_si128(rb, ag)));
    }
#endif
    // Takes the last one to three pixels after the vector loop, or the whole row where SSE2 is not
    // available, with the same result.
    for (; x < count; ++x) {
        const QRgb s = src[x];
        const uint alpha = qAlpha(s);
        if (alpha == 0)
            continue;
        dst[x] = alpha == 255 ? s : blendPixel(s, dst[x]);
    }
}

#ifdef QUORVANE_BLEND_AVX2
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
__attribute__((target("avx2"), always_inline)) inline __m256i blendLanes(__m256i s, __m256i d)
{
    const __m256i lowBytes = _mm256_set1_epi32(0x00ff00ff);
    const __m256i half = _mm256_set1_epi16(0x80);
    // 255 − alpha in both 16-bit halves of each pixel: the alpha byte moved to bytes 0 and 2, then flipped.
    const __m256i toHalves = _mm256_setr_epi8(3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1, 3, -1, 3,
        -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1);
    const __m256i inverse = _mm256_xor_si256(_mm256_shuffle_epi8(s, toHalves), lowBytes);
    __m256i rb = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_and_si256(d, lowBytes), inverse), half);
    rb = _mm256_srli_epi16(_mm256_add_epi16(rb, _mm256_srli_epi16(rb, 8)), 8);
    __m256i ag = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_srli_epi16(d, 8), inverse), half);
    ag = _mm256_andnot_si256(lowBytes, _mm256_add_epi16(ag, _mm256_srli_epi16(ag, 8)));
    return _mm256_add_epi32(s, _mm256_or_si256(rb, ag));
}
#pragma GCC diagnostic pop

__attribute__((target("avx2"), always_inline)) inline __m256i loadPixels(const int *at)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
}
__attribute__((target("avx2"), always_inline)) inline void storePixels(int *at, __m256i pixels)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(at), pixels);
}

// blendRow's arithmetic eight pixels at a time, for rows of at least eight pixels, without a branch on the pixels:
// a pixel without ink blends to the target's own, an opaque one to itself. The first and the last eight pixels are
// blended from the target as it was before the row; the last are stored after the rest. Where runs overlap, they
// give the same result, so the row needs no masked loads and stores (slow on some processors), and rows of up to
// sixteen pixels, the most of a glyph's, take no loop; a row of eight (every row of fewer inked pixels, widened)
// takes one run.
__attribute__((target("avx2"), always_inline)) inline void blendRowAvx2(int *dst, const int *src, int count)
{
    if (count == 8) {
        storePixels(dst, blendLanes(loadPixels(src), loadPixels(dst)));
        return;
    }
    // For 20 pixels last is 12: the first run covers 0 to 7, the loop 8 to 15 and the last run 12
    // to 19. Its result is computed before anything is stored, so pixels 12 to 15 are not blended
    // twice.
    const int last = count - 8;
    const __m256i firstResult = blendLanes(loadPixels(src), loadPixels(dst));
    const __m256i lastResult = blendLanes(loadPixels(src + last), loadPixels(dst + last));
    storePixels(dst, firstResult);
    for (int x = 8; x < last; x += 8)
        storePixels(dst + x, blendLanes(loadPixels(src + x), loadPixels(dst + x)));
    storePixels(dst + last, lastResult);
}

// Every row of an area at least eight pixels wide from its first to its last inked pixel, so that short sprite rows
// cost no call each. A row of fewer than eight inked pixels is widened to eight within the area: the pixels it takes
// in hold no ink, whose blend leaves the target as it was.
__attribute__((target("avx2"))) void blendRowsAvx2(uchar *dstBits, qsizetype dstStride, const uchar *srcBits,
    qsizetype srcStride, int rows, int count, const RowSpan *spans, int skipped)
{
    for (int y = 0; y < rows; ++y) {
        int begin, end;
        if (!rowSpan(spans, y, skipped, count, begin, end))
            continue;
        auto *dst = reinterpret_cast<QRgb *>(dstBits + y * dstStride);
        const auto *src = reinterpret_cast<const QRgb *>(srcBits + y * srcStride);
        // Unchanged for a row of eight pixels or more.
        begin = std::min(begin, count - 8);
        end = std::max(end, begin + 8);
        blendRowAvx2(reinterpret_cast<int *>(dst) + begin, reinterpret_cast<const int *>(src) + begin, end - begin);
    }
}

bool hasAvx2()
{
    // The processor is asked once, at the first call.
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
}
#endif

// One sprite's source-over blend onto an image at a whole-pixel position: where its rows start on the target and
// on the atlas page, and, with the sprite's row spans, which of its pixels hold ink (those outside, all of zero
// alpha that the blend leaves out anyway, are not read).
struct SpriteBlend
{
    uchar *dst = nullptr;
    qsizetype dstStride = 0;
    const uchar *src = nullptr;
    qsizetype srcStride = 0;
    int rows = 0;
    int width = 0;
    const RowSpan *spans = nullptr;
    int skipped = 0; // the sprite's columns that the target's left edge cuts off

    explicit operator bool() const { return dst != nullptr; }

    // Each row lies on its own memory page of the target: asked for before the blend of the sprite drawn before
    // this one, they arrive while that one is blended.
    void prefetch() const { prefetchRows(dst, dstStride, rows, width); }

    void blend() const
    {
#ifdef QUORVANE_BLEND_AVX2
        if (width >= 8 && hasAvx2()) {
            blendRowsAvx2(dst, dstStride, src, srcStride, rows, width, spans, skipped);
            return;
        }
#endif
        // Narrow areas and processors without AVX2 go row by row through blendRow, which has no
        // minimum width.
        for (int y = 0; y < rows; ++y) {
            int begin, end;
            if (rowSpan(spans, y, skipped, width, begin, end))
                blendRow(reinterpret_cast<QRgb *>(dst + y * dstStride) + begin,
                    reinterpret_cast<const QRgb *>(src + y * srcStride) + begin, end - begin);
        }
    }
};

// The pixels of the image that sprites are blended into, and of the page they are blended from, taken once for all
// of a batch's sprites.
struct TargetPixels
{
    uchar *bits = nullptr;
    qsizetype stride = 0;
    int width = 0;
    int height = 0;
};
struct PagePixels
{
    const uchar *bits = nullptr;
    qsizetype stride = 0;
};

// The blend of a page's sprite area onto the target with its top-left at (x, y); empty where it lies off the target.
inline SpriteBlend spriteBlend(
    const TargetPixels &target, int x, int y, const PagePixels &page, QRect source, const RowSpan *spans)
{
    // Clips the sprite to the target. At x = -3 a sprite 10 wide gives left 0, width 7 and skipped
    // 3, and reading starts 3 columns into the source.
    const int left = std::max(x, 0), top = std::max(y, 0);
    const int right = std::min(x + source.width(), target.width);
    const int bottom = std::min(y + source.height(), target.height);
    if (left >= right || top >= bottom)
        return {};
    const int dx = source.left() - x, dy = source.top() - y;
    SpriteBlend blend;
    blend.dstStride = target.stride;
    blend.srcStride = page.stride;
    blend.dst = target.bits + qsizetype(top) * blend.dstStride + qsizetype(left) * 4;
    blend.src = page.bits + qsizetype(top + dy) * blend.srcStride + qsizetype(left + dx) * 4;
    blend.rows = bottom - top;
    blend.width = right - left;
    blend.skipped = left - x;
    // Rows cut off at the top are skipped in the spans too, so that row 0 of the blend finds its
    // own span.
    blend.spans = spans ? spans + (top - y) : nullptr;
    return blend;
}

// std::lround for the positions of sprites on an image (the same value, without a call for each).
inline int roundToPixel(double v)
{
    // Values too large for the shortcut, and those that are not numbers, go to the library
    // function.
    if (!(std::abs(v) < 1 << 30))
        return int(std::lround(v));
    int whole = int(v); // toward zero
    const double fraction = v - whole; // exact
    // Halves are rounded away from zero, as lround does: 2.5 gives 3 and -2.5 gives -3.
    if (fraction >= 0.5)
        ++whole;
    else if (fraction <= -0.5)
        --whole;
    return whole;
}

} // namespace

// Picks one of three ways for each sprite: blended straight into the target image, drawn unrotated
// by the painter, or drawn under its own transform. The order of the sprites is kept across all
// three, and the painter's transform and hints are put back at the end.
void SpriteBatch::draw(QPainter &painter) const
{
    const QTransform base = painter.worldTransform();
    const bool smooth = painter.testRenderHint(QPainter::SmoothPixmapTransform);
    // Sprites carry their own soft edges inside a transparent border, so antialiasing the image's outline adds
    // nothing; with it on, the raster engine sends each rotated or scaled sprite through its antialiased
    // transform path, which splits even a glyph across the thread pool.
    // Turned off at the first sprite the painter draws: sprites blended straight into the image need no change of
    // the painter's state.
    bool antialiased = false;
    const auto painterDraws = [&] {
        if (!antialiased && painter.testRenderHint(QPainter::Antialiasing)) {
            painter.setRenderHint(QPainter::Antialiasing, false);
            antialiased = true;
        }
    };
    bool transformed = false;
    // Sprites land on whole device pixels of an image painted without clip, opacity or other blending: they are
    // blended into it directly.
    QImage *target = nullptr;
    const QTransform device = painter.deviceTransform();
    if (painter.device() && painter.device()->devType() == QInternal::Image && !painter.hasClipping()
        && painter.opacity() == 1 && painter.compositionMode() == QPainter::CompositionMode_SourceOver
        && device.type() <= QTransform::TxScale && device.m11() == device.m22()) {
        auto *image = static_cast<QImage *>(painter.device());
        if (image->format() == QImage::Format_ARGB32_Premultiplied || image->format() == QImage::Format_RGB32)
            target = image;
    }
    quint32 lastColour = 0;
    const QImage *tinted = nullptr;
    TargetPixels targetPixels;
    PagePixels pagePixels { image.constBits(), image.bytesPerLine() };
    if (target)
        targetPixels = { target->bits(), target->bytesPerLine(), target->width(), target->height() };
    // The stored row handles belong to the atlas generation of the batch. After a change they are
    // not looked up, and whole rows are blended instead.
    const bool spansCurrent = atlas && generation == atlas->generation();
    const double deviceScale = device.m11();
    // The sprite blended straight into the target last, blended once the next one's rows are asked for.
    SpriteBlend pending;
    const auto flush = [&pending] {
        if (pending) {
            pending.blend();
            pending = {};
        }
    };
    for (int i = 0; i < size(); ++i) {
        const float *t = transforms.constData() + i * 4;
        const float *r = rects.constData() + i * 4;
        const QRectF source(r[0], r[1], r[2] - r[0], r[3] - r[1]);
        const QImage *page = &image;
        if (colours && atlas) {
            const quint32 colour = (*colours)[i];
            if (!tinted || colour != lastColour) {
                // The waiting sprite holds pointers into the previous tinted page, so it is
                // blended before another page is asked for.
                flush();
                tinted = &atlas->tintedPage(cell.page, colour);
                lastColour = colour;
                pagePixels = { tinted->constBits(), tinted->bytesPerLine() };
            }
            page = tinted;
        }
        // Sprites are scaled by 1 / r and the device by r, so at device size the product is 1: 0.5
        // × 2 at ratio 2. The tolerance absorbs the float rounding of 1 / r.
        if (t[1] == 0 && t[0] > 0 && target && std::abs(device.m11() * t[0] - 1) < 1e-6) {
            // Unrotated on an image at device size: blended straight into its pixels.
#ifdef __FMA__
            const QPointF at = device.map(QPointF(t[2], t[3]));
#else
            // As QTransform::map maps a point under a translation or scale, rounded alike (a fused multiply-add
            // would not be).
            const QPointF at(t[2] * deviceScale + device.dx(), t[3] * deviceScale + device.dy());
#endif
            const QRect rect { int(r[0]), int(r[1]), int(r[2] - r[0]), int(r[3] - r[1]) };
            const RowSpan *spans = nullptr;
            if (spansCurrent && i < this->rows.size()) {
                const GlyphAtlasCell spriteCell { cell.page, rect, this->rows[i] };
                spans = atlas->rowSpans(spriteCell);
            }
            const SpriteBlend next
                = spriteBlend(targetPixels, roundToPixel(at.x()), roundToPixel(at.y()), pagePixels, rect, spans);
            // Asks for the new sprite's memory, then blends the previous sprite, then keeps the
            // new one waiting. A sprite wholly off the target changes nothing.
            if (next) {
                next.prefetch();
                flush();
                pending = next;
            }
            continue;
        }
        // The waiting sprite comes earlier in the drawing order, so it must be in the image before
        // the painter draws over it.
        flush();
        painterDraws();
        if (t[1] == 0 && t[0] > 0) {
            // Unrotated: device-size sprites on whole device pixels, drawn without a transform of their own.
            if (transformed) {
                painter.setWorldTransform(base);
                painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
                transformed = false;
            }
            painter.drawImage(QRectF(t[2], t[3], source.width() * t[0], source.height() * t[0]), *page, source);
            continue;
        }
        if (!transformed) {
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            transformed = true;
        }
        // Qt multiplies row vectors from the left, so the sprite's own transform comes first and
        // the painter's after it.
        painter.setWorldTransform(QTransform(t[0], t[1], -t[1], t[0], t[2], t[3]) * base);
        painter.drawImage(QPointF(0, 0), *page, source);
    }
    // The last directly blended sprite is still waiting when the loop ends.
    flush();
    if (transformed)
        painter.setWorldTransform(base);
    if (painter.testRenderHint(QPainter::SmoothPixmapTransform) != smooth)
        painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    if (antialiased)
        painter.setRenderHint(QPainter::Antialiasing, true);
}

// A glyph run drawn without the atlas: each glyph's sprite made for this draw alone from its range image.
bool drawGlyphRunDirect(QPainter &painter, const DrawableSymbol &d, double r)
{
    const auto run = d.glyphRun();
    if (!run)
        return false;
    const double s = DrawableSymbol::snapTextScale(d.textScale, r) * r;
    const double g = s * 2 / 3;
    const ShapedGlyphs &shaped = *run->shaped;
    RunPlacement placement;
    placement.prepare(d, shaped);
    const QTransform base = painter.worldTransform();
    // As for sprite batches: the sprites' edges are soft already, and antialiasing would thread every glyph.
    const bool antialiased = painter.testRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::Antialiasing, false);
    bool drew = false;
    // All halos are drawn before the first fill, so that no halo covers a neighbouring letter.
    for (int halo = run->haloWidth > 0 ? 1 : 0; halo >= 0; --halo) {
        const double cutoff = halo ? haloCutoff(run->haloWidth) : 0.75;
        const double blur = halo ? run->haloBlur / 128.0 * 24 * g : 0.0;
        const QColor colour = QColor::fromRgba(halo ? run->halo : run->fill);
        for (qsizetype i = 0; i < shaped.glyphs.size(); ++i) {
            const SdfGlyph &glyph = shaped.glyphs[i];
            const auto range = run->ranges.value(i);
            if (!range || !glyph.hasBitmap())
                continue;
            const double w = double(glyph.width + 6) * g, h = double(glyph.height + 6) * g;
            // Limits the temporary image to 4096 pixels a side; a larger glyph is left out and the
            // rest of the run is still drawn.
            if (!(w <= 4096 && h <= 4096))
                continue;
            const GlyphPlacement place = placeGlyph(d, shaped, i, g, r, placement);
            if (std::isnan(place.position.x()))
                continue;
            QImage sprite(int(std::ceil(w)), int(std::ceil(h)), QImage::Format_ARGB32_Premultiplied);
            sprite.fill(Qt::transparent);
            drawSdfCoverage(sprite, QPoint(0, 0), sprite.width(), sprite.height(), range->image, glyphSourceRect(glyph),
                g, cutoff, blur);
            {
                // SourceIn replaces the white of the sprite with the colour and keeps its
                // coverage. The inner block ends this painter before the sprite itself is drawn.
                QPainter tint(&sprite);
                tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
                tint.fillRect(sprite.rect(), colour);
            }
            const double scos = std::cos(place.angle) / r, ssin = std::sin(place.angle) / r;
            const double ax = place.anchor.x(), ay = place.anchor.y();
            painter.setWorldTransform(QTransform(scos, ssin, -ssin, scos, place.position.x() - scos * ax + ssin * ay,
                                          place.position.y() - ssin * ax - scos * ay)
                * base);
            painter.drawImage(QPointF(0, 0), sprite);
            drew = true;
        }
    }
    painter.setWorldTransform(base);
    painter.setRenderHint(QPainter::Antialiasing, antialiased);
    // A text without drawable glyphs, such as spaces alone, counts as drawn; otherwise at least
    // one glyph must have been.
    return drew || shaped.glyphs.isEmpty();
}

// Draws the icon under the text and takes the first form of the text available: atlas sprites, the
// glyph run directly, a straight paragraph, or single letters along a curve. False means that the
// text could not be drawn, and LabelPainter::draw then leaves the symbol out of its result, even
// though its icon may have been painted.
bool DrawableSymbol::draw(QPainter &painter, double r) const
{
    if (icon)
        icon->draw(painter, r);
    if (!text && !curvedGlyphs)
        return true;
    const double s = snapTextScale(textScale, r);
    if (spriteBatches) {
        for (const SpriteBatch &batch : *spriteBatches)
            batch.draw(painter);
        return true;
    }
    if (glyphRun())
        return drawGlyphRunDirect(painter, *this, r);
    if (!curvedGlyphs) {
        if (!text->painter)
            return false;
        const double w = text->size.width(), h = text->size.height();
        auto paintBoth = [&](QPointF offset) {
            text->paintHalo(painter, offset);
            text->painter->paint(painter, offset);
        };
        // Applied from the inside out: the text is centred on the origin, scaled, moved to its
        // offset from the anchor and only then turned about the anchor.
        if (angle != 0) {
            painter.save();
            painter.translate(textAnchor);
            painter.rotate(qRadiansToDegrees(angle));
            const QPointF shift = textRect.center() - textAnchor;
            if (!shift.isNull())
                painter.translate(shift);
            if (s != 1)
                painter.scale(s, s);
            paintBoth(QPointF(-w / 2, -h / 2));
            painter.restore();
        } else if (s == 1) {
            // At its natural size the text is painted at the rectangle's corner without touching
            // the painter's state.
            paintBoth(textRect.topLeft());
        } else {
            painter.save();
            painter.translate(textRect.center());
            painter.scale(s, s);
            paintBoth(QPointF(-w / 2, -h / 2));
            painter.restore();
        }
        return true;
    }
    // The first pass paints every halo and the second every letter, so neighbouring halos stay
    // below the fills.
    for (int pass = 0; pass < 2; ++pass) {
        for (const CurvedGlyph &glyph : *curvedGlyphs) {
            if (!glyph.glyphText)
                continue;
            const auto &paragraph = pass == 0 ? glyph.glyphText->haloPainter : glyph.glyphText->painter;
            if (!paragraph)
                continue;
            painter.save();
            painter.translate(glyph.position);
            painter.rotate(qRadiansToDegrees(glyph.angle));
            if (s != 1)
                painter.scale(s, s);
            paragraph->paint(painter, QPointF(-paragraph->contentWidth() / 2, -paragraph->height() / 2));
            painter.restore();
        }
    }
    return true;
}

namespace {

// Sorts by layer, then z-order key, then placement order, keeping equal ones in place. The drawables are large:
// their indices are sorted and the order applied by moving each one once, without a copy of the whole list.
void sortForDrawing(QList<DrawableSymbol> &drawables)
{
    const auto before = [](const DrawableSymbol &a, const DrawableSymbol &b) {
        const int la = a.placed.symbol ? a.placed.symbol->layerIndex : 0;
        const int lb = b.placed.symbol ? b.placed.symbol->layerIndex : 0;
        if (la != lb)
            return la < lb;
        // Keys in the total order of doubles: -0 before 0, NaN after every number.
        const double ka = a.zOrderKey, kb = b.zOrderKey;
        if (std::isnan(ka) != std::isnan(kb))
            return std::isnan(kb);
        if (!std::isnan(ka)) {
            if (ka != kb)
                return ka < kb;
            if (std::signbit(ka) != std::signbit(kb))
                return std::signbit(ka);
        }
        return a.placed.order < b.placed.order;
    };
    // A list already in order is left untouched.
    if (std::is_sorted(drawables.cbegin(), drawables.cend(), before))
        return;
    std::vector<qsizetype> order(size_t(drawables.size()));
    std::iota(order.begin(), order.end(), qsizetype(0));
    std::stable_sort(order.begin(), order.end(),
        [&](qsizetype a, qsizetype b) { return before(drawables.at(a), drawables.at(b)); });
    // Position i takes the drawable at order[i]: each cycle of the permutation is walked once.
    std::vector<bool> placed(order.size(), false);
    for (size_t i = 0; i < order.size(); ++i) {
        if (placed[i] || order[i] == qsizetype(i))
            continue;
        // For the order 2, 0, 1 the first drawable is held, position 0 takes number 2, position 2
        // takes number 1, and position 1 gets the held one. The placed flags keep a finished cycle
        // from being walked again.
        DrawableSymbol held = std::move(drawables[qsizetype(i)]);
        size_t j = i;
        for (;;) {
            placed[j] = true;
            const auto from = size_t(order[j]);
            if (from == i) {
                drawables[qsizetype(j)] = std::move(held);
                break;
            }
            drawables[qsizetype(j)] = std::move(drawables[qsizetype(from)]);
            j = from;
        }
    }
}

} // namespace

// Returns the symbols whose draw succeeded, in the order drawn. Without translucency that is the
// sorted order; otherwise the opaque symbols come first and the groups of equal opacity follow.
QList<PlacedSymbol> LabelPainter::draw(QPainter &painter, QList<DrawableSymbol> &drawables, bool translucent, double r)
{
    sortForDrawing(drawables);
    prepareAtlasGlyphs(drawables, r);
    m_saveLayers = 0;
    QList<PlacedSymbol> drawn;
    drawn.reserve(drawables.size());
    if (!translucent) {
        for (const DrawableSymbol &d : std::as_const(drawables)) {
            if (d.draw(painter, r))
                drawn.append(d.placed);
        }
        return drawn;
    }
    // Symbols of equal opacity share one layer that is painted fully opaque and then blended once,
    // so overlapping halos, fills and icons within it do not show through each other. Symbols with
    // an opacity of 0 or less are neither drawn nor returned.
    QList<double> opacities;
    for (const DrawableSymbol &d : std::as_const(drawables)) {
        if (d.opacity >= 1) {
            if (d.draw(painter, r))
                drawn.append(d.placed);
        } else if (d.opacity > 0 && !opacities.contains(d.opacity)) {
            opacities.append(d.opacity);
        }
    }
    // The faintest group is drawn first, so more opaque symbols end up on top.
    std::sort(opacities.begin(), opacities.end());
    const QTransform base = painter.worldTransform();
    for (double opacity : std::as_const(opacities)) {
        QRectF bounds;
        for (const DrawableSymbol &d : std::as_const(drawables)) {
            if (d.opacity == opacity)
                bounds |= d.bounds();
        }
        // The bounds are widened by 24 on each side for ink outside the text rectangles, such as
        // halos, and then aligned to whole device pixels so that the layer is not resampled.
        const QRectF device = base.mapRect(bounds.adjusted(-24, -24, 24, 24)).toAlignedRect();
        const QRect pixels = QRectF(device.topLeft() * r, device.size() * r).toAlignedRect();
        // A group whose layer would be empty or over 16384 pixels on a side is skipped, and its
        // symbols are not reported as drawn.
        if (pixels.isEmpty() || pixels.width() > 16384 || pixels.height() > 16384)
            continue;
        QImage layer(pixels.size(), QImage::Format_ARGB32_Premultiplied);
        layer.setDevicePixelRatio(r);
        layer.fill(Qt::transparent);
        {
            QPainter group(&layer);
            group.setRenderHints(painter.renderHints());
            // Shifts the painter's own transform so that the layer's corner falls on the first
            // pixel of the area. The offset is divided by r because the layer has that device
            // pixel ratio.
            group.setWorldTransform(base * QTransform::fromTranslate(-pixels.left() / r, -pixels.top() / r));
            for (const DrawableSymbol &d : std::as_const(drawables)) {
                if (d.opacity == opacity && d.draw(group, r))
                    drawn.append(d.placed);
            }
        }
        ++m_saveLayers;
        painter.save();
        // The layer's content already includes the transform, so applying it again would move and
        // scale the group twice.
        painter.resetTransform();
        painter.setOpacity(painter.opacity() * opacity);
        painter.drawImage(QPointF(pixels.left() / r, pixels.top() / r), layer);
        painter.restore();
    }
    return drawn;
}

// ---------------------------------------------------------------- bounds and icons

QRectF rotatedBounds(const QRectF &rect, QPointF pivot, double angle)
{
    if (angle == 0)
        return rect;
    const double c = std::cos(angle), s = std::sin(angle);
    const QPointF d = rect.center() - pivot;
    // The centre is turned about the pivot, and the size becomes that of the upright box around
    // the turned rectangle: 40 × 10 turned by 90 degrees gives 10 × 40.
    const QPointF centre(pivot.x() + d.x() * c - d.y() * s, pivot.y() + d.x() * s + d.y() * c);
    const double w = rect.width() * std::abs(c) + rect.height() * std::abs(s);
    const double h = rect.width() * std::abs(s) + rect.height() * std::abs(c);
    return QRectF(centre.x() - w / 2, centre.y() - h / 2, w, h);
}

QRectF DrawableSymbol::bounds() const
{
    QRectF result;
    if (icon)
        result = icon->bounds();
    if (text || curvedGlyphs) {
        QRectF extent;
        if (curvedGlyphs) {
            for (const CurvedGlyph &glyph : *curvedGlyphs) {
                // A square with the diagonal as its side contains the glyph box at any angle, so
                // the angle is not needed here.
                const double side = std::hypot(glyph.size.width(), glyph.size.height()) * textScale;
                extent |= QRectF(glyph.position.x() - side / 2, glyph.position.y() - side / 2, side, side);
            }
        } else {
            extent = rotatedBounds(textRect, textAnchor, angle);
        }
        result = result.isNull() ? extent : result | extent;
    }
    return result;
}

QRectF DrawableIcon::bounds() const
{
    return rotatedBounds(rectangle, anchor, rotation);
}

IconMesh::Vertices IconMesh::vertices() const
{
    Vertices v;
    const qsizetype columns = xStops.size(), rows = yStops.size();
    for (qsizetype j = 0; j < rows; ++j) {
        for (qsizetype i = 0; i < columns; ++i) {
            // Points are stored row by row, so point (i, j) has the index j × columns + i, on
            // which the triangles below rely.
            v.positions.append(QPointF(xStops[i], yStops[j]));
            v.textureCoordinates.append(QPointF(textureXStops.value(i), textureYStops.value(j)));
        }
    }
    for (qsizetype j = 0; j + 1 < rows; ++j) {
        for (qsizetype i = 0; i + 1 < columns; ++i) {
            // Two triangles per cell that share a diagonal: with 3 columns the cell at i = 1, j =
            // 0 has p = 1 and the indices 1, 2, 4 and 2, 5, 4.
            const auto p = quint16(j * columns + i);
            v.indices.append({ p, quint16(p + 1), quint16(p + columns), quint16(p + 1), quint16(p + columns + 1),
                quint16(p + columns) });
        }
    }
    return v;
}

void DrawableIcon::draw(QPainter &painter, double r) const
{
    if (rotation == 0) {
        paint(painter, r);
        return;
    }
    painter.save();
    // Moving to the anchor and back makes the icon turn about its anchor instead of the origin.
    painter.translate(anchor);
    painter.rotate(qRadiansToDegrees(rotation));
    painter.translate(-anchor);
    paint(painter, r);
    painter.restore();
}

DrawableIcon::SdfPaint DrawableIcon::sdfPaint(Color c, double cutoff, double r, double blur) const
{
    // The slope follows the icon's device pixels per sheet pixel, so the edge stays about equally
    // sharp at every size, and blur flattens it. The limits keep an edge without blur from getting
    // softer than a slope of 4, while a blurred one may go down to 0.5.
    double k = size / sprite.pixelRatio * r * 8 / (2.38 * blur * r + 1);
    k = blur > 0 ? std::clamp(k, 0.5, 128.0) : std::clamp(k, 4.0, 128.0);
    return SdfPaint { c, std::clamp(opacity * c.a, 0.0, 1.0), cutoff, k };
}

void DrawableIcon::paint(QPainter &painter, double r) const
{
    // An icon without a colour is an ordinary picture and is drawn as it is; one with a colour is
    // treated as a distance field.
    if (!colour) {
        drawSprite(painter, std::nullopt, opacity);
        return;
    }
    if (haloColour && haloColour->a > 0 && haloWidth > 0) {
        // A halo lowers the cutoff from the fill's 0.75: at size 1 a width of 2 gives (6 - 2) / 8
        // = 0.5. Wide halos stop at 0.
        const double cutoff = std::clamp((6 - haloWidth / size) / 8, 0.0, 0.75);
        drawSprite(painter, sdfPaint(*haloColour, cutoff, r, haloBlur), 1);
    }
    drawSprite(painter, sdfPaint(*colour, 0.75, r), 1);
}

void DrawableIcon::drawSprite(QPainter &painter, const std::optional<SdfPaint> &sdf, double plainAlpha) const
{
    if (!sheet || sheet->isNull())
        return;
    // Clipped to the sheet, so a sprite reaching past its edge shows only what is there.
    const QRect area = QRectF(sprite.x, sprite.y, sprite.width, sprite.height).toAlignedRect() & sheet->rect();
    if (area.isEmpty())
        return;
    // Works on a copy, because the pixels are recoloured below and the sheet is shared.
    QImage image = sheet->copy(area).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    double alpha = plainAlpha;
    if (sdf) {
        // The colour is taken as opaque here, because its alpha is already part of sdf->alpha;
        // using both would fade the icon twice.
        const QRgb colour = qPremultiply(toArgb(Color(sdf->colour.r, sdf->colour.g, sdf->colour.b, 1)));
        const double offset = (0.5 - sdf->cutoff * sdf->slope) * 255;
        for (int y = 0; y < image.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const int a = std::clamp(int(std::lround(sdf->slope * qAlpha(line[x]) + offset)), 0, 255);
                // Scales the colour by the coverage, which gives the premultiplied pixels the
                // image format expects.
                line[x] = qRgba(qRed(colour) * a / 255, qGreen(colour) * a / 255, qBlue(colour) * a / 255, a);
            }
        }
        alpha = sdf->alpha;
    }
    painter.save();
    // Multiplied with the painter's present opacity, so that an opacity set by the caller still
    // counts.
    painter.setOpacity(painter.opacity() * alpha);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!mesh) {
        painter.drawImage(rectangle, image, QRectF(image.rect()));
    } else {
        // The mesh is a grid of stops: each cell maps one axis-aligned sheet rectangle onto one screen rectangle.
        const IconMesh &m = *mesh;
        for (qsizetype j = 0; j + 1 < m.yStops.size(); ++j) {
            for (qsizetype i = 0; i + 1 < m.xStops.size(); ++i) {
                const QRectF target(QPointF(m.xStops[i], m.yStops[j]), QPointF(m.xStops[i + 1], m.yStops[j + 1]));
                // Texture stops are given in sheet coordinates, while the image holds only the
                // cut-out area, so its origin is subtracted.
                const QRectF source(
                    QPointF(m.textureXStops.value(i) - area.left(), m.textureYStops.value(j) - area.top()),
                    QPointF(m.textureXStops.value(i + 1) - area.left(), m.textureYStops.value(j + 1) - area.top()));
                painter.drawImage(target, image, source);
            }
        }
    }
    painter.restore();
}

} // namespace vme
