/*
 * Lays out a text with QTextLayout, places its lines by a fixed line height and alignment, and
 * paints it filled or as a stroked outline. The constructor runs a first layout, and each later
 * call of layout() replaces the line positions and drops the cached outline. The intrinsic width
 * queries borrow the same QTextLayout, so they must lay the text out again before they return.
 * Lines beyond the limit are still created but are left out of size, boxes, outline and painting.
 * A separate function blurs images with repeated box passes.
 */
#include "text/text_paragraph.h"

#include <QGlyphRun>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>

#include <cmath>

namespace vme {

namespace {

QString layoutText(QString text)
{
    // The layout breaks lines at line separators, not at line feeds; one code unit for one keeps every offset.
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return text;
}

double lineHeightPx(const TextParagraphStyle &style)
{
    // The style's line height is a multiple of the font's pixel size: 1.2 at 16 pixels gives 19.2.
    // The font must have been sized in pixels, as QFont reports -1 for one sized in points.
    return style.lineHeight * style.font.pixelSize();
}

} // namespace

// The layout is built from the stored text and style, so the class must declare those two members
// before it. A line limit below one is raised to one.
TextParagraph::TextParagraph(QString text, TextParagraphStyle style, Qt::Alignment alignment, int maxLines)
    : m_text(std::move(text)),
      m_style(std::move(style)),
      m_alignment(alignment),
      m_maxLines(std::max(1, maxLines)),
      m_layout(std::make_unique<QTextLayout>(layoutText(m_text), m_style.font))
{
    QTextOption option;
    option.setTextDirection(Qt::LeftToRight);
    option.setWrapMode(QTextOption::WordWrap);
    option.setUseDesignMetrics(true);
    m_layout->setTextOption(option);
    m_layout->setCacheEnabled(true);
    layout();
}

TextParagraph::~TextParagraph() = default;

// Breaks the text anew and leaves the lines unplaced; layout() places them. A caller that wants
// only the widths has to restore the layout afterwards.
void TextParagraph::relayout(double wrapWidth) const
{
    m_layout->clearLayout();
    m_layout->beginLayout();
    for (;;) {
        QTextLine line = m_layout->createLine();
        // An invalid line means that the text is used up.
        if (!line.isValid())
            break;
        if (std::isfinite(wrapWidth))
            line.setLineWidth(wrapWidth);
        else
            line.setLineWidth(1e7);
    }
    m_layout->endLayout();
}

void TextParagraph::layout(double maxWidth)
{
    m_maxWidth = maxWidth;
    // The cached outline was built from the old line positions.
    m_outline.reset();
    relayout(maxWidth);
    const double lineHeight = lineHeightPx(m_style);
    const int lines = std::min(m_layout->lineCount(), m_maxLines);
    double widest = 0;
    // Hidden lines must not widen the paragraph, so only those within the limit are measured.
    for (int i = 0; i < lines; ++i)
        widest = std::max(widest, m_layout->lineAt(i).naturalTextWidth());
    const double factor = m_alignment & Qt::AlignLeft ? 0.0 : m_alignment & Qt::AlignRight ? 1.0 : 0.5;
    for (int i = 0; i < m_layout->lineCount(); ++i) {
        QTextLine line = m_layout->lineAt(i);
        const double glyphHeight = line.ascent() + line.descent();
        // Each line is shifted within the widest one and its glyphs centred in the line height.
        // With widest 100, a centred line of 60 starts at x 20; with line height 19.2 and glyph
        // height 16, the second line's top is at 19.2 + 1.6 = 20.8.
        line.setPosition(
            QPointF((widest - line.naturalTextWidth()) * factor, i * lineHeight + (lineHeight - glyphHeight) / 2));
    }
    m_size = QSizeF(widest, lines * lineHeight);
}

double TextParagraph::minIntrinsicWidth() const
{
    if (m_minIntrinsic < 0) {
        // Zero width makes the word wrap break at every opportunity, so the widest line is the
        // widest unbreakable piece. A negative stored value means not yet measured; the result
        // does not depend on the wrap width and stays valid across layouts.
        relayout(0);
        double widest = 0;
        for (int i = 0; i < m_layout->lineCount(); ++i)
            widest = std::max(widest, m_layout->lineAt(i).naturalTextWidth());
        m_minIntrinsic = widest;
        // Measuring has overwritten the line breaks and positions, so the layout for the current
        // width is made again.
        const_cast<TextParagraph *>(this)->layout(m_maxWidth);
    }
    return m_minIntrinsic;
}

double TextParagraph::maxIntrinsicWidth() const
{
    if (m_maxIntrinsic < 0) {
        // Without wrapping, the widest line is the longest stretch between line feeds of the text.
        relayout(std::numeric_limits<double>::infinity());
        double widest = 0;
        for (int i = 0; i < m_layout->lineCount(); ++i)
            widest = std::max(widest, m_layout->lineAt(i).naturalTextWidth());
        m_maxIntrinsic = widest;
        const_cast<TextParagraph *>(this)->layout(m_maxWidth);
    }
    return m_maxIntrinsic;
}

int TextParagraph::lineCount() const
{
    return std::min(m_layout->lineCount(), m_maxLines);
}

// Takes a half-open range of UTF-16 offsets into the original text and gives at most one box per
// visible line, as high as the line height rather than the glyphs.
QList<QRectF> TextParagraph::boxesForRange(int start, int end) const
{
    QList<QRectF> boxes;
    const double lineHeight = lineHeightPx(m_style);
    for (int i = 0; i < lineCount(); ++i) {
        const QTextLine line = m_layout->lineAt(i);
        const int from = std::max(start, line.textStart());
        const int to = std::min(end, line.textStart() + line.textLength());
        if (from >= to)
            continue;
        // In right-to-left text the end of the range may lie left of its start, hence the minimum
        // and maximum below.
        const double a = line.cursorToX(from);
        const double b = line.cursorToX(to);
        const double left = std::min(a, b) + line.x();
        const double right = std::max(a, b) + line.x();
        if (right > left)
            boxes.append(QRectF(left, i * lineHeight, right - left, lineHeight));
    }
    return boxes;
}

QPainterPath TextParagraph::outline() const
{
    // Built at the paragraph's own origin and kept until the next layout; paint() moves a copy to
    // its offset.
    if (!m_outline) {
        QPainterPath path;
        for (int i = 0; i < lineCount(); ++i) {
            const QTextLine line = m_layout->lineAt(i);
            for (const QGlyphRun &run : line.glyphRuns()) {
                const QRawFont font = run.rawFont();
                const auto indexes = run.glyphIndexes();
                const auto positions = run.positions();
                for (qsizetype g = 0; g < indexes.size(); ++g) {
                    QPainterPath glyph = font.pathForGlyph(indexes[g]);
                    glyph.translate(positions[g] + QPointF(0, line.position().y() - line.y()));
                    path.addPath(glyph);
                }
            }
        }
        m_outline = path;
    }
    return *m_outline;
}

void TextParagraph::paint(QPainter &painter, QPointF offset) const
{
    // A style with a stroke width draws the outline alone, without filling the letters. The pen is
    // centred on the contour, so half its width reaches outside, which the halo picture's margin
    // allows for.
    if (m_style.strokeWidth > 0) {
        QPen pen(m_style.colour, m_style.strokeWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        const QPainterPath path = outline().translated(offset);
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.strokePath(path, pen);
        painter.restore();
        return;
    }
    const QPen old = painter.pen();
    painter.setPen(m_style.colour);
    for (int i = 0; i < lineCount(); ++i)
        m_layout->lineAt(i).draw(&painter, offset);
    painter.setPen(old);
}

namespace {

// One box-blur pass of radius r along rows (horizontal) of premultiplied ARGB.
void boxPass(QImage &src, QImage &dst, int r, bool horizontal)
{
    const int w = src.width(), h = src.height();
    const int outer = horizontal ? h : w;
    const int inner = horizontal ? w : h;
    const double scale = 1.0 / (2 * r + 1);
    for (int o = 0; o < outer; ++o) {
        auto at = [&](QImage &img, int i) -> QRgb & {
            return horizontal ? reinterpret_cast<QRgb *>(img.scanLine(o))[i]
                              : reinterpret_cast<QRgb *>(img.scanLine(i))[o];
        };
        double sum[4] = { 0, 0, 0, 0 };
        auto add = [&](int i, double sign) {
            // Pixels outside the image count as transparent while the divisor stays the same, so
            // colour fades towards the edges.
            if (i < 0 || i >= inner)
                return;
            const QRgb p = at(src, i);
            sum[0] += sign * qAlpha(p);
            sum[1] += sign * qRed(p);
            sum[2] += sign * qGreen(p);
            sum[3] += sign * qBlue(p);
        };
        for (int i = -r; i <= r; ++i)
            add(i, 1);
        for (int i = 0; i < inner; ++i) {
            auto c = [&](double v) { return std::clamp(int(std::lround(v * scale)), 0, 255); };
            // With r = 1, alphas 0, 90, 0 become 30, 30, 30. All four channels share one scale and
            // rounding, so no colour exceeds its alpha, as the premultiplied format requires.
            at(dst, i) = qRgba(c(sum[1]), c(sum[2]), c(sum[3]), c(sum[0]));
            add(i - r, -1);
            add(i + r + 1, 1);
        }
    }
}

} // namespace

// Blurs in place and keeps the image size, so the caller must leave a transparent margin for the
// spread. The image may come back in another format.
void gaussianBlur(QImage &image, double sigma)
{
    if (sigma <= 0 || image.isNull())
        return;
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Three box blurs approximate a Gaussian: box widths from the standard-deviation formula.
    const double ideal = std::sqrt(12.0 * sigma * sigma / 3 + 1);
    int lower = int(std::floor(ideal));
    // Widths must be odd for a window centred on its pixel.
    if (lower % 2 == 0)
        --lower;
    const int upper = lower + 2;
    // The number of passes that use the smaller width. Sigma 2 gives an ideal of about 4.12, so
    // widths 3 and 5, and m = round(1.5) = 2: two passes of width 3 and one of width 5.
    const double m = std::round((12 * sigma * sigma - 3.0 * lower * lower - 12.0 * lower - 9) / (-4.0 * lower - 4));
    QImage scratch(image.size(), image.format());
    for (int pass = 0; pass < 3; ++pass) {
        const int width = pass < m ? lower : upper;
        const int r = std::max(0, (width - 1) / 2);
        // A window of one pixel changes nothing. With sigma 0.5 all three passes end here and the
        // image stays as it was.
        if (r == 0)
            continue;
        // The horizontal pass fills every pixel of the uninitialised scratch image before the
        // vertical one reads it, and each pair leaves its result in the image.
        boxPass(image, scratch, r, true);
        boxPass(scratch, image, r, false);
    }
}

} // namespace vme
