#pragma once

class QMenu;
class QToolButton;

namespace quorvane {

// Opens `menu` under `button` when it is clicked, without a nested event loop: the menu pops up and the caller
// goes on (a tool button's own popup modes run the menu modally). The menu becomes a child of the button.
void attachPopupMenu(QToolButton *button, QMenu *menu);

} // namespace quorvane
