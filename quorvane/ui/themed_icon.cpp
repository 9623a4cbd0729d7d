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

class ThemedIconEngine : public QIconEngine
{
public:
    ThemedIconEngine(const QByteArray &svg, const QColor &color)
        : m_normal(coloured(svg, color)), m_disabled(coloured(svg, fadedColor(color))), m_svg(svg), m_color(color)
    { }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        QSvgRenderer renderer(mode == QIcon::Disabled ? m_disabled : m_normal);
        renderer.render(painter, QRectF(rect));
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    QIconEngine *clone() const override { return new ThemedIconEngine(m_svg, m_color); }
    QString key() const override { return QStringLiteral("quorvane-themed"); }

private:
    static QColor fadedColor(QColor color)
    {
        color.setAlphaF(color.alphaF() * 0.38);
        return color;
    }

    QByteArray m_normal;
    QByteArray m_disabled;
    QByteArray m_svg;
    QColor m_color;
};

} // namespace

QIcon themedIcon(const QString &name, const QColor &color)
{
    const QByteArray svg = iconFile(name);
    if (svg.isEmpty())
        return {};
    return QIcon(new ThemedIconEngine(svg, color));
}

} // namespace quorvane
