#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace quorvane {

// Every label of the application is made here (or is an ElidedLabel), so that what members, files and the backend
// supply is always shown as text and never read as markup: a name such as `<img src="...">` shows those characters.

// A label that shows its text as plain text, never as markup.
QLabel *plainLabel(const QString &text = {}, QWidget *parent = nullptr);
QLabel *plainLabel(QWidget *parent);

// A word-wrapped label that shows its text as plain text (never as markup), with an optional style sheet.
QLabel *plainTextLine(const QString &text, const QString &style = {});

// A label for markup the page writes itself. Every piece of data placed in `html` must pass through
// QString::toHtmlEscaped() first; nothing else in the application shows markup.
QLabel *markupLabel(const QString &html, QWidget *parent = nullptr);
// The same for a label made elsewhere (a styled one): it shows `html` as markup from now on.
void showMarkup(QLabel *label, const QString &html);

// A tooltip that shows `text` literally. Qt shows a tooltip as markup whenever Qt::mightBeRichText() says so: such
// a text is escaped and wrapped (keeping its line breaks), any other text is kept as it is.
QString plainToolTip(const QString &text);

} // namespace quorvane
