#include "quorvane/ui/themed_icon.h"

#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace quorvane {

namespace {

// The icon files hold bare paths: the colour is given to the whole drawing.
QByteArray coloured(const QByteArray &svg, const QColor &color)
{
    QByteArray result = svg;
    const QByteArray fill = "<svg fill=\"" + color.name(QColor::HexRgb).toLatin1() + "\" fill-opacity=\""
        + QByteArray::number(color.alphaF(), 'f', 3) + "\" ";
    result.replace("<svg ", fill);
    return result;
}

QByteArray iconFile(const QString &name)
{
    static QHash<QString, QByteArray> cache;
    auto it = cache.constFind(name);
    if (it != cache.constEnd())
        return *it;
    QFile file(QStringLiteral(":/assets/icons/") + name + QStringLiteral(".svg"));
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    cache.insert(name, bytes);
    return bytes;
}

// Drawn pictures, by icon name, colour, mode and pixel size: lists that show the same icon on hundreds of rows,
// and polls that set it again, draw it once. Icons are few, colours and sizes fewer, so the cache stays small.
class ThemedPixmaps
{
public:
    static QPixmap get(
        const QString &name, const QByteArray &svg, const QColor &color, QIcon::Mode mode, const QSize &pixels)
    {
        static QHash<QString, QPixmap> pixmaps;
        const QString key = name + QLatin1Char('|') + QString::number(color.rgba(), 16) + QLatin1Char('|')
            + QString::number(int(mode == QIcon::Disabled)) + QLatin1Char('|') + QString::number(pixels.width())
            + QLatin1Char('x') + QString::number(pixels.height());
        if (const auto it = pixmaps.constFind(key); it != pixmaps.constEnd())
            return *it;
        QPixmap pixmap(pixels);
        pixmap.fill(Qt::transparent);
        {
            QPainter painter(&pixmap);
            QSvgRenderer renderer(coloured(svg, mode == QIcon::Disabled ? fadedColor(color) : color));
            renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
        }
        // A bound against a caller that asks for ever new sizes; a reset only costs drawing again.
        if (pixmaps.size() > 2048)
            pixmaps.clear();
        pixmaps.insert(key, pixmap);
        return pixmap;
    }

    static QColor fadedColor(QColor color)
    {
        color.setAlphaF(color.alphaF() * 0.38);
        return color;
    }
};

class ThemedIconEngine : public QIconEngine
{
public:
    ThemedIconEngine(const QString &name, const QByteArray &svg, const QColor &color)
        : m_name(name), m_svg(svg), m_color(color)
    { }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const QSize pixels = (QSizeF(rect.size()) * ratio).toSize();
        if (pixels.isEmpty())
            return;
        QPixmap pixmap = ThemedPixmaps::get(m_name, m_svg, m_color, mode, pixels);
        pixmap.setDevicePixelRatio(ratio);
        painter->drawPixmap(rect.topLeft(), pixmap);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State) override
    {
        if (size.isEmpty())
            return {};
        return ThemedPixmaps::get(m_name, m_svg, m_color, mode, size);
    }

    QIconEngine *clone() const override { return new ThemedIconEngine(m_name, m_svg, m_color); }
    QString key() const override { return QStringLiteral("quorvane-themed"); }

private:
    QString m_name;
    QByteArray m_svg;
    QColor m_color;
};

} // namespace

QIcon themedIcon(const QString &name, const QColor &color)
{
    const QByteArray svg = iconFile(name);
    if (svg.isEmpty())
        return {};
    return QIcon(new ThemedIconEngine(name, svg, color));
}

} // namespace quorvane
