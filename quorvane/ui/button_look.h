#pragma once

#include <QString>

class QAbstractButton;
class QPushButton;

namespace quorvane {

// The application's button family for push buttons that are not the page's main action (that one is a
// GradientButton): an outlined button for a secondary action, a text button for a quiet one, and a round icon
// button (a Material Symbols icon with its tooltip) where a picture says enough. Each returns the button it styles.
QPushButton *outlinedButton(QPushButton *button);
QPushButton *textButton(QPushButton *button);
// A form's own main step where a GradientButton does not fit (a dialog's save, a drawing's close): filled in the
// primary colour, white words with `padding` pixels to each side, grey while disabled.
QPushButton *filledButton(QPushButton *button, int padding = 16);
// A row of a list of choices (a suggestion, a saved value): flat, full width, its text from the left.
QPushButton *rowButton(QPushButton *button);
// A checkable chip (a tab of a list's scopes): rounded, with room around its words; the checked one is tinted.
QPushButton *chipButton(QPushButton *button);
// `icon` names an icon of assets/icons; `toolTip` (shown as plain text) is also the button's accessible name. On a
// dark bar the icon is white and the hover a light veil, so that it never turns into a white square.
QPushButton *iconButton(QPushButton *button, const QString &icon, const QString &toolTip, bool onDark = false);
// Gives an icon button another icon and tooltip (a button whose meaning changes with its state).
void setButtonIcon(QPushButton *button, const QString &icon, const QString &toolTip);
// A small button laid over a map or a picture (a credit, a source): small words on a veil that keeps them readable
// whatever passes beneath, white on a dark veil over imagery, dark on a light one elsewhere.
QPushButton *veiledButton(QPushButton *button, bool onDark);

// Whether the button wears one of the application's looks: a GradientButton, or a button styled above or by another
// part of ui/ (a bar's tool button).
bool hasApplicationLook(const QAbstractButton *button);
// Records that ui/ gave the button the look named `look`, for the parts of ui/ that style buttons of their own.
void markApplicationLook(QAbstractButton *button, const QString &look);

} // namespace quorvane
