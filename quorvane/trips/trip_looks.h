#pragma once

// Small pieces of the trip screens' look: a heading's font, a rule between a card's parts, a line of text the mouse
// can select, and a line of text after an icon of the set.

#include <QString>

class QLabel;
class QWidget;

namespace quorvane {

// Makes `label` a heading: its font scaled from the body size to `pixels` (in the application's pixel-sized font), in
// the given weight.
void makeHeading(QWidget *label, qreal pixels, int weight = 700);

// A thin rule between the parts of a card, in the cards' border colour.
QWidget *cardDivider();

// A word-wrapped line of plain text that the mouse can select, with an optional style sheet: the lines of the
// schedule report and of its transport card.
QLabel *selectableTextLine(const QString &text, const QString &style = {});

// `text` after the icon `icon` of the set (18 pixels, muted), the icon at the text's first line.
QWidget *iconTextLine(const QString &icon, QLabel *text);

} // namespace quorvane
