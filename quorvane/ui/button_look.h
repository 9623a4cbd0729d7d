#pragma once

#include <QColor>
#include <QString>

class QAbstractButton;
class QPushButton;
class QToolButton;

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

// Variants of the looks above, for a button whose colour tells what it does or where it sits.
// A row whose words (and icon, if drawn in the same colour) are in `textColour`: an entry that deletes, in the error
// colour.
QPushButton *rowButton(QPushButton *button, const QColor &textColour);
// A row that lines up with the lines of text around it (a name under a title, a stop's name above its place): no
// room to its left and little above and below, its words from the left, a tint under the mouse.
QPushButton *flushRowButton(QPushButton *button);
// A chip in the tone of what it stands for (a stage of a process): its words in `tone`; the checked one on `light`,
// outlined in `tone`.
QPushButton *chipButton(QPushButton *button, const QColor &tone, const QColor &light);
// An outlined button on a dark surface: white words and a light outline, a veil under the mouse.
QPushButton *outlinedButton(QPushButton *button, bool onDark);

// A whole card that is one button (a conversation or a notification in a list): white, a thin border, rounded
// corners, a light tint under the mouse and its content laid out inside it from the left. The look is written in
// cardButtonSheet(), to set once on the widget that holds the cards (a style sheet of each card's own would be
// parsed again for every card); cardButton() marks a card for it.
QPushButton *cardButton(QPushButton *button);
QString cardButtonSheet();

// A row that shows and hides the part under it (a collapsed list, a text read on demand): checkable, flat, as wide
// as it is given, its words from the left after a chevron that points right while closed and down while open.
QToolButton *disclosureButton(QToolButton *button);

// A day of a month's grid: checkable, flat and rounded, the checked day outlined in the primary colour and tinted.
// `fill` (the colour of the day's state, such as a leave) tints it instead; `accent` writes its number in the
// primary colour (a day with activity). Styling a cell again changes its state's look.
QToolButton *dayButton(QToolButton *button, const QColor &fill = {}, bool accent = false);

// A card's main step where the card needs a push button (a stop's next step, resuming a trip, sending a report): the
// gradient of the application's main action on a compact button, white bold words; grey while disabled.
QPushButton *stepButton(QPushButton *button);

// A large action filled in the colour of what it does (the primary colour for a plain one, green to begin a shift,
// red to end it or to delete): white bold words, as tall as the page makes it. Disabled, a light page shows the grey
// face of a disabled filled button; on a dark bar (`onDark`) the face becomes one of the bar's tiles with dimmed words,
// as a darker colour would sink into the bar.
QPushButton *colouredButton(QPushButton *button, const QColor &fill, bool onDark = false);

// A cell of a dark bar of shortcuts laid over a map: its words with room around them, a light veil under the mouse,
// the current cell on the gradient of the main action. `words` tints the words (something waits behind the cell);
// called again when that changes.
QPushButton *barCellButton(QPushButton *button, bool current = false, const QColor &words = Qt::white);

// A shortcut on a dark bar: a white icon on a raised tile of the bar, lighter under the mouse and darker while
// pressed. An accent tile (something waits behind it, such as open offers) is red. Called again when that changes.
QToolButton *barTileButton(QToolButton *button, bool accent = false);

// A form field that opens a chooser (a day, a saved place): the face of the form's text fields with its words from
// the left, a blue frame under the mouse and with the focus, the red frame of a field to correct while `invalid`
// (called again when that changes), muted while disabled.
QPushButton *fieldButton(QPushButton *button, bool invalid = false);

// A control floating over a map (a layer switch, the button that adds a place, a chip that says the map is read-only):
// a white face with a thin grey frame, or filled in the primary colour, rounded to half its fixed height (to a disc or
// a pill); tinted under the mouse and while checked. A tool button is a chip, its words beside the icon.
QAbstractButton *mapButton(QAbstractButton *button, bool filled = false);

} // namespace quorvane
