#pragma once

#include <QString>

class QToolButton;

namespace quorvane {

// A tab of a dock (the dark bar of sections at the foot of a screen): the icon above its label, both white, the
// current section's in the blue of the current item on dark; a light veil under the mouse. `icon` names an icon of
// assets/icons; the label is also the tab's tooltip and accessible name.
void styleDockTab(QToolButton *button, const QString &icon, const QString &label, bool current);

} // namespace quorvane
