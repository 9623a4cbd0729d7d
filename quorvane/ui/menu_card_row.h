#pragma once

#include <QAbstractButton>

namespace quorvane {

// A list row that is one button and has an actions menu: a right click or the menu key opens the menu, Enter
// presses the row, and a focused row is outlined (the card inside draws the rest).
class MenuCardRow : public QAbstractButton
{
    Q_OBJECT
public:
    using QAbstractButton::QAbstractButton;

    // Opens the row's actions at `globalPos`; a row without actions now does nothing.
    virtual void openMenu(const QPoint &globalPos) = 0;

protected:
    void paintEvent(QPaintEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};

} // namespace quorvane
