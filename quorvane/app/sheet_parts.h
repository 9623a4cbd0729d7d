#pragma once

// The common parts of the application's bottom sheets.

#include <QString>

class QLabel;
class QVBoxLayout;
class QWidget;

namespace quorvane {

// Lays the sheet's content out in a column topped by the sheet's drag handle ("sheetDragHandle").
QVBoxLayout *sheetColumn(QWidget *sheet);

// The sheet's title ("sheetTitle"), bold and wrapped.
QLabel *sheetTitle(const QString &text);

} // namespace quorvane
