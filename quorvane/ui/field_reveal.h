#pragma once

class QWidget;

namespace quorvane {

// After a failed save: scrolls every scroll area around `field` so that it lies in view with room above it, and gives
// it the focus, so that the eye lands on the first field to correct. Does nothing for a null field.
void revealField(QWidget *field);

// Scrolls `widget` (an error line, a button) into view without moving the focus.
void revealWidget(QWidget *widget);

} // namespace quorvane
