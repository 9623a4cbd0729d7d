/*
 * Nests the page's content as scroll area, full-width row and width-limited column, and returns
 * the column's layout for the caller to fill.
 */
#include "quorvane/ui/centred_column.h"

#include "quorvane/ui/app_theme.h"

#include <QBoxLayout>
#include <QScrollArea>
#include <QWidget>

namespace quorvane {

QVBoxLayout *addCentredColumn(QWidget *page, QBoxLayout *pageLayout)
{
    auto *scroll = new QScrollArea(page);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    content->setMaximumWidth(AppTheme::formMaxWidth);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 8, 16, 16);
    column->setSpacing(12);
    column->setAlignment(Qt::AlignTop);
    auto *centre = new QWidget(scroll);
    auto *centreLayout = new QHBoxLayout(centre);
    // Added without an alignment flag, the column fills the row up to its maximum width; beyond
    // that the row centres it.
    centreLayout->addWidget(content);
    scroll->setWidget(centre);
    pageLayout->addWidget(scroll, 1);
    return column;
}

} // namespace quorvane
