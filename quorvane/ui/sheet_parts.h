#pragma once

// The common parts of the application's bottom sheets and the text lines they and the shell's pages are made of.

#include <QString>

class QLabel;
class QVBoxLayout;
class QWidget;

namespace quorvane {

// Lays the sheet's content out in a column topped by the sheet's drag handle ("sheetDragHandle").
QVBoxLayout *sheetColumn(QWidget *sheet);

// The sheet's title ("sheetTitle"), bold and wrapped.
QLabel *sheetTitle(const QString &text);

// A wrapped line of plain text; the font keeps its size when `pixelSize` is 0.
QLabel *textLine(const QString &objectName, const QString &text, int pixelSize = 0, bool bold = false);

} // namespace quorvane
