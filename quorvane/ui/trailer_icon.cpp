/*
 * Paints a line drawing in a fixed square widget, choosing the stroke colour at paint time.
 */
#include "quorvane/ui/trailer_icon.h"

#include <QPainter>

namespace quorvane {

TrailerIcon::TrailerIcon(int size, QWidget *parent) : QWidget(parent), m_size(size)
{
    setFixedSize(size, size);
    // Mouse events pass through to the parent, so the icon does not block clicks on whatever holds
    // it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TrailerIcon::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

QColor TrailerIcon::strokeColor() const
{
    // m_color starts out invalid, which selects the palette; passing an invalid colour to setColor
    // returns to that state.
    return m_color.isValid() ? m_color : palette().color(QPalette::WindowText);
}

void TrailerIcon::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 24 by 24 grid.
    painter.scale(width() / 24.0, height() / 24.0);
    // The pen width is in grid units and scales with the drawing: 1.6 becomes 3.2 at size 48.
    QPen pen(strokeColor(), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(QPointF(3, 5), QPointF(22, 16)), 1.5, 1.5);
    painter.drawLine(QPointF(1, 17), QPointF(22, 17));
    painter.drawLine(QPointF(5, 16), QPointF(5, 19));
    painter.drawEllipse(QPointF(15, 19), 2, 2);
    painter.drawEllipse(QPointF(20, 19), 2, 2);
}

} // namespace quorvane
