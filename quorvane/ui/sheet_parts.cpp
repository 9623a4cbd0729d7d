/*
 * Builds the shared pieces of a sheet: a column with the drag handle as its first row, and wrapped
 * text labels with an optional size and weight. Callers add their own rows to the returned column.
 */
#include "quorvane/ui/sheet_parts.h"

#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/text_line.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

namespace quorvane {

QVBoxLayout *sheetColumn(QWidget *sheet)
{
    // Constructing the layout on the sheet installs it there, so the sheet must not already have
    // one.
    auto *column = new QVBoxLayout(sheet);
    column->setContentsMargins(8, 4, 8, 8);
    column->setSpacing(10);
    auto *handle = new QFrame;
    handle->setObjectName(QStringLiteral("sheetDragHandle"));
    handle->setFixedSize(40, 4);
    // The selector must match the object name set above, or the handle loses its colour.
    handle->setStyleSheet(QStringLiteral("#sheetDragHandle { background: #C9CED6; border-radius: 2px; }"));
    column->addWidget(handle, 0, Qt::AlignHCenter);
    return column;
}

QLabel *sheetTitle(const QString &text)
{
    return textLine(QStringLiteral("sheetTitle"), text, AppTheme::titleSize, true);
}

QLabel *textLine(const QString &objectName, const QString &text, int pixelSize, bool bold)
{
    auto *label = plainLabel(text);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    // QFont refuses pixel sizes of 0 or below, so such a value leaves the size alone.
    if (pixelSize > 0)
        font.setPixelSize(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    return label;
}

} // namespace quorvane
