/*
 * Paints small one-colour symbols with vector calls and returns them as an icon, so no image file
 * is read. Coordinates are fractions of the requested size, which keeps a symbol's proportions the
 * same at any size.
 */
#include "quorvane/ui/root_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace quorvane {

QIcon rootIcon(RootIcon icon, const QColor &colour, int size)
{
    // The pixmap holds twice the requested size in each direction, 48 by 48 pixels for size 24.
    // Since the ratio is set before the painter starts, drawing still uses coordinates from 0 to
    // 24.
    const qreal dpr = 2;
    QPixmap pixmap(QSize(size, size) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // A real number, so that s / 12 is not cut to a whole one: size 18 gives a pen 1.5 wide.
    const qreal s = size;
    QPen pen(colour, s / 12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (icon) {
    case RootIcon::Play: {
        QPainterPath path;
        path.moveTo(s * 0.32, s * 0.2);
        path.lineTo(s * 0.8, s * 0.5);
        path.lineTo(s * 0.32, s * 0.8);
        path.closeSubpath();
        p.fillPath(path, colour);
        break;
    }
    case RootIcon::Stop:
        p.fillRect(QRectF(s * 0.25, s * 0.25, s * 0.5, s * 0.5), colour);
        break;
    // Both states share the ring and its four ticks; a filled centre or a diagonal stroke then
    // tells them apart.
    case RootIcon::GpsFixed:
    case RootIcon::GpsOff:
        p.setPen(pen);
        p.drawEllipse(QPointF(s / 2, s / 2), s * 0.3, s * 0.3);
        p.drawLine(QPointF(s / 2, s * 0.05), QPointF(s / 2, s * 0.2));
        p.drawLine(QPointF(s / 2, s * 0.8), QPointF(s / 2, s * 0.95));
        p.drawLine(QPointF(s * 0.05, s / 2), QPointF(s * 0.2, s / 2));
        p.drawLine(QPointF(s * 0.8, s / 2), QPointF(s * 0.95, s / 2));
        if (icon == RootIcon::GpsFixed) {
            // Set only after the ring is drawn, which would otherwise be filled too.
            p.setBrush(colour);
            p.drawEllipse(QPointF(s / 2, s / 2), s * 0.12, s * 0.12);
        } else {
            p.drawLine(QPointF(s * 0.12, s * 0.12), QPointF(s * 0.88, s * 0.88));
        }
        break;
    case RootIcon::Book:
        p.setPen(pen);
        p.drawRoundedRect(QRectF(s * 0.22, s * 0.12, s * 0.56, s * 0.76), s * 0.06, s * 0.06);
        p.drawLine(QPointF(s * 0.36, s * 0.12), QPointF(s * 0.36, s * 0.88));
        break;
    case RootIcon::OfflinePin: {
        p.setPen(pen);
        p.drawEllipse(QPointF(s / 2, s / 2), s * 0.4, s * 0.4);
        p.drawLine(QPointF(s / 2, s * 0.25), QPointF(s / 2, s * 0.62));
        p.drawLine(QPointF(s * 0.36, s * 0.5), QPointF(s / 2, s * 0.64));
        p.drawLine(QPointF(s * 0.64, s * 0.5), QPointF(s / 2, s * 0.64));
        p.drawLine(QPointF(s * 0.34, s * 0.74), QPointF(s * 0.66, s * 0.74));
        break;
    }
    }
    // Painting ends before the pixmap is shared with the icon, as a pixmap should not be copied
    // while a painter is active on it.
    p.end();
    return QIcon(pixmap);
}

} // namespace quorvane
