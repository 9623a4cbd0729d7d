/*
 * Pops up a menu at a button's lower left corner.
 */
#include "quorvane/ui/popup_menu_button.h"

#include <QMenu>
#include <QToolButton>

namespace quorvane {

void attachPopupMenu(QToolButton *button, QMenu *menu)
{
    // Without the flags, setParent would turn the popup window into an embedded child.
    menu->setParent(button, menu->windowFlags());
    QObject::connect(button, &QToolButton::clicked, menu, [button, menu]() {
        if (!menu->isVisible())
            menu->popup(button->mapToGlobal(QPoint(0, button->height())));
    });
}

} // namespace quorvane
