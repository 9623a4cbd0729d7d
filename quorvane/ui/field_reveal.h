#pragma once

class QLabel;
class QWidget;
class QString;

namespace quorvane {

// After a failed save: scrolls every scroll area around `field` so that it lies in view with room above it, and gives
// it the focus, so that the eye lands on the first field to correct. Does nothing for a null field.
void revealField(QWidget *field);

// Scrolls `widget` (an error line, a button) into view without moving the focus.
void revealWidget(QWidget *widget);

// Shows `text` as a red line right under `field` (in the box layout that holds the field or its nearest holder),
// in place of the line an earlier call put anywhere inside `form`, and reveals the field with the focus. With an
// empty text, only the earlier line goes.
void showErrorAtField(QWidget *form, QWidget *field, const QString &text);
// The line shown by showErrorAtField inside `form`, or none.
QLabel *fieldErrorLine(QWidget *form);

} // namespace quorvane
