/*
 * Builds the column layout and the title label that bottom sheets share, leaving the caller to add
 * the title and content below the handle.
 */
#include "quorvane/app/sheet_parts.h"

#include "quorvane/app/app_theme.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

namespace quorvane {

// The layout installs itself on the sheet, so the sheet must not have a layout yet.
QVBoxLayout *sheetColumn(QWidget *sheet)
{
    auto *column = new QVBoxLayout(sheet);
    column->setContentsMargins(8, 4, 8, 8);
    column->setSpacing(10);
    auto *handle = new QFrame;
    handle->setObjectName(QStringLiteral("sheetDragHandle"));
    handle->setFixedSize(40, 4);
    // The 2 px radius is half the handle's 4 px height, which rounds its ends fully.
    handle->setStyleSheet(QStringLiteral("#sheetDragHandle { background: #C9CED6; border-radius: 2px; }"));
    column->addWidget(handle, 0, Qt::AlignHCenter);
    return column;
}

QLabel *sheetTitle(const QString &text)
{
    auto *title = new QLabel(text);
    title->setObjectName(QStringLiteral("sheetTitle"));
    QFont font = title->font();
    font.setPixelSize(AppTheme::titleSize);
    font.setBold(true);
    title->setFont(font);
    title->setWordWrap(true);
    return title;
}

} // namespace quorvane
