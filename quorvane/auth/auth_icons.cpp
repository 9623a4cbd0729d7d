#include "quorvane/auth/auth_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace quorvane {

namespace {

void drawEye(QPainter &p, bool struck)
{
    QPainterPath outline;
    outline.moveTo(2, 12);
    outline.quadTo(12, 2, 22, 12);
    outline.quadTo(12, 22, 2, 12);
    p.drawPath(outline);
    p.drawEllipse(QPointF(12, 12), 3.2, 3.2);
    if (struck)
        p.drawLine(QPointF(4, 20), QPointF(20, 4));
}

QString glyphOf(AuthIcon icon)
{
    switch (icon) {
    case AuthIcon::SignIn:
        return QStringLiteral("➜");
    case AuthIcon::Envelope:
        return QStringLiteral("✉");
    case AuthIcon::Check:
        return QStringLiteral("✓");
    case AuthIcon::Refresh:
        return QStringLiteral("↻");
    default:
        return {};
    }
}

} // namespace

QIcon authIcon(AuthIcon icon, const QColor &colour)
{
    QPixmap pixmap(48, 48);
    pixmap.setDevicePixelRatio(2.0);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(colour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    switch (icon) {
    case AuthIcon::Eye:
    case AuthIcon::EyeStruck:
        drawEye(p, icon == AuthIcon::EyeStruck);
        break;
    case AuthIcon::Book: {
        // An open book: two pages meeting at the spine.
        QPainterPath book;
        book.moveTo(12, 6);
        book.quadTo(7, 3.5, 3, 5);
        book.lineTo(3, 19);
        book.quadTo(7, 17.5, 12, 20);
        book.quadTo(17, 17.5, 21, 19);
        book.lineTo(21, 5);
        book.quadTo(17, 3.5, 12, 6);
        book.lineTo(12, 20);
        p.drawPath(book);
        break;
    }
    case AuthIcon::Business:
        // A building with windows.
        p.drawRect(QRectF(5, 4, 14, 17));
        for (int row = 0; row < 3; ++row) {
            p.drawPoint(QPointF(9, 8 + row * 4));
            p.drawPoint(QPointF(15, 8 + row * 4));
        }
        p.drawRect(QRectF(10.5, 17, 3, 4));
        break;
    case AuthIcon::Delete:
        // A bin with its lid.
        p.drawLine(QPointF(4, 6), QPointF(20, 6));
        p.drawLine(QPointF(9.5, 6), QPointF(10, 3.5));
        p.drawLine(QPointF(10, 3.5), QPointF(14, 3.5));
        p.drawLine(QPointF(14, 3.5), QPointF(14.5, 6));
        p.drawLine(QPointF(6, 6), QPointF(7, 21));
        p.drawLine(QPointF(7, 21), QPointF(17, 21));
        p.drawLine(QPointF(17, 21), QPointF(18, 6));
        break;
    case AuthIcon::Copy:
        // Two overlapping sheets.
        p.drawRoundedRect(QRectF(8, 8, 12, 13), 2, 2);
        p.drawLine(QPointF(5, 16), QPointF(5, 5));
        p.drawLine(QPointF(5, 5), QPointF(15, 5));
        break;
    case AuthIcon::Key:
        // A key: a ring and a bit.
        p.drawEllipse(QPointF(7, 12), 4, 4);
        p.drawLine(QPointF(11, 12), QPointF(21, 12));
        p.drawLine(QPointF(17, 12), QPointF(17, 16));
        p.drawLine(QPointF(20, 12), QPointF(20, 15));
        break;
    default: {
        QFont font = p.font();
        font.setPixelSize(17);
        p.setFont(font);
        p.drawText(QRectF(0, 0, 24, 24), Qt::AlignCenter, glyphOf(icon));
        break;
    }
    }
    p.end();
    return QIcon(pixmap);
}

} // namespace quorvane
