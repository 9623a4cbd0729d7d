#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QPainterPath>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <limits>
#include <memory>

class QPainter;
class QTextLayout;

namespace vme {

// The style of a system-font paragraph: the platform's default font with the weight, slant and letter spacing of
// a font stack, the line height in ems (leading spread evenly above and below), the fill colour, and for a halo
// paragraph the stroke drawn around the outlines instead of a fill.
struct TextParagraphStyle
{
    QFont font;
    double lineHeight = 1.2;
    QColor colour;
    double strokeWidth = 0; // above 0: a halo stroke of this width with round joins
    double blurSigma = 0;
};

// A paragraph laid out left to right with the toolkit's text layout: lines aligned inside the longest line,
// at most maxLines lines, wrapped at maxWidth (infinity: only at line feeds).
class TextParagraph
{
public:
    TextParagraph(QString text, TextParagraphStyle style, Qt::Alignment alignment, int maxLines);
    ~TextParagraph();
    TextParagraph(const TextParagraph &) = delete;
    TextParagraph &operator=(const TextParagraph &) = delete;

    void layout(double maxWidth = std::numeric_limits<double>::infinity());

    const QString &text() const { return m_text; }
    const TextParagraphStyle &style() const { return m_style; }
    Qt::Alignment alignment() const { return m_alignment; }
    int maxLines() const { return m_maxLines; }
    double maxWidth() const { return m_maxWidth; }

    double width() const { return m_size.width(); }
    double height() const { return m_size.height(); }
    QSizeF size() const { return m_size; }
    // The widest line's own width (content width).
    double contentWidth() const { return m_size.width(); }
    // Widest unbreakable run, and the widest line without any wrapping.
    double minIntrinsicWidth() const;
    double maxIntrinsicWidth() const;
    int lineCount() const;
    // Boxes of the UTF-16 range [start, end), one per line touched; each box spans its line's full height.
    QList<QRectF> boxesForRange(int start, int end) const;

    // Paints the fill, or the stroked halo, with the top-left at the offset.
    void paint(QPainter &painter, QPointF offset) const;
    // Outlines of the laid-out glyphs, top-left at the origin.
    QPainterPath outline() const;

private:
    struct Line
    {
        int start = 0;
        int length = 0;
        double width = 0;
    };
    void relayout(double wrapWidth) const;

    QString m_text;
    TextParagraphStyle m_style;
    Qt::Alignment m_alignment;
    int m_maxLines;
    double m_maxWidth = std::numeric_limits<double>::infinity();
    std::unique_ptr<QTextLayout> m_layout;
    QSizeF m_size;
    mutable double m_minIntrinsic = -1;
    mutable double m_maxIntrinsic = -1;
    mutable std::optional<QPainterPath> m_outline;
};

// A Gaussian blur of an image's alpha and colours (premultiplied ARGB), done in place with three box passes per
// axis. sigma in pixels.
void gaussianBlur(QImage &image, double sigma);

} // namespace vme
