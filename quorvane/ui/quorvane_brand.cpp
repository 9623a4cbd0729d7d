#include "quorvane/ui/quorvane_brand.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <cmath>

namespace quorvane {

namespace {
constexpr qreal markBoxRatio = 5.51; // width of the wordmark box, in units of its height
constexpr qreal markShownRatio = 2.16; // the part of it that is shown (the symbol)
constexpr qreal gapRatio = 0.25; // gap between symbol and name, in units of the brand height
constexpr qreal nameSizeRatio = 0.82; // font size of the name, in units of the brand height
constexpr qreal letterSpacing = 0.15;

const QString &productName()
{
    static const QString name = QStringLiteral("Quorvane");
    return name;
}

QFont nameFont(qreal height)
{
    QFont font;
    font.setPixelSize(std::max(1, qRound(nameSizeRatio * height)));
    font.setWeight(QFont::Normal);
    font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return font;
}

const QImage &whiteWordmark()
{
    static const QImage image = [] {
        QImage source(QStringLiteral(":/assets/branding/wordmark.png"));
        if (source.isNull())
            return source;
        QImage white = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&white);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(white.rect(), Qt::white);
        return white;
    }();
    return image;
}
} // namespace

QuorvaneBrand::QuorvaneBrand(qreal width, qreal height, QWidget *parent)
    : QWidget(parent), m_width(width), m_height(height)
{
    setFixedSize(qCeil(width), qCeil(height));
    setAccessibleName(productName());
    setAttribute(Qt::WA_TranslucentBackground);
}

qreal QuorvaneBrand::naturalWidth(qreal height)
{
    const qreal c = 0.9 * height;
    const QFontMetricsF metrics(nameFont(height));
    return markShownRatio * c + gapRatio * height + metrics.horizontalAdvance(productName());
}

qreal QuorvaneBrand::fitScale(qreal width, qreal height)
{
    const qreal natural = naturalWidth(height);
    if (natural <= 0)
        return 1;
    return std::min<qreal>(1.0, width / natural);
}

void QuorvaneBrand::setBox(qreal width, qreal height)
{
    if (qFuzzyCompare(width, m_width) && qFuzzyCompare(height, m_height))
        return;
    m_width = width;
    m_height = height;
    setFixedSize(qCeil(width), qCeil(height));
    update();
}

QSize QuorvaneBrand::sizeHint() const
{
    return { qCeil(m_width), qCeil(m_height) };
}

void QuorvaneBrand::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    const qreal h = m_height;
    const qreal c = 0.9 * h;
    const qreal scale = fitScale(m_width, h);
    // Centred vertically, aligned left.
    painter.translate(0, (height() - h * scale) / 2);
    painter.scale(scale, scale);

    const QImage &mark = whiteWordmark();
    if (!mark.isNull()) {
        // The wordmark is fitted into a box markBoxRatio*c wide and c high, aligned left; only the
        // left markShownRatio*c of the box is shown.
        const QSizeF box(markBoxRatio * c, c);
        QSizeF fitted = QSizeF(mark.size()).scaled(box, Qt::KeepAspectRatio);
        const QRectF target(0, (h - fitted.height()) / 2, fitted.width(), fitted.height());
        painter.save();
        painter.setClipRect(QRectF(0, 0, markShownRatio * c, h));
        painter.drawImage(target, mark);
        painter.restore();
    }

    painter.setFont(nameFont(h));
    painter.setPen(Qt::white);
    const qreal x = markShownRatio * c + gapRatio * h;
    painter.drawText(QRectF(x, 0, naturalWidth(h) - x + 1, h), Qt::AlignLeft | Qt::AlignVCenter, productName());
}

} // namespace quorvane
