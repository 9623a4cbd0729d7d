#pragma once

class QWidget;

namespace quorvane {

// Sets the tab order of the focusable widgets below `root` to their visual order (the order of their layouts).
void setFocusChainInOrder(QWidget *root);
// Moves the keyboard focus from `from` to the next visible, enabled focusable widget below `root` (the "next" key).
void focusNextInChain(QWidget *root, QWidget *from);

} // namespace quorvane
