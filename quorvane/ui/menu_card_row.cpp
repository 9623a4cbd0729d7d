/*
 * Draws the focus outline of a list row and sends a right click, the menu key and Enter to the
 * subclass's menu or to the button's own click.
 */
#include "quorvane/ui/menu_card_row.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QPainter>

namespace quorvane {

void MenuCardRow::paintEvent(QPaintEvent *)
{
    if (!hasFocus())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(palette().highlight(), 2));
    // The 2 px pen is centred on its path, so pulling the rectangle in by 1 keeps the whole stroke
    // inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 22, 22);
}

void MenuCardRow::contextMenuEvent(QContextMenuEvent *event)
{
    openMenu(event->globalPos());
    event->accept();
}

void MenuCardRow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    if (event->key() == Qt::Key_Menu) {
        openMenu(mapToGlobal(QPoint(width() / 2, height() / 2)));
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

} // namespace quorvane
