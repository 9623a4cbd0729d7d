#pragma once

class QBoxLayout;
class QVBoxLayout;
class QWidget;

namespace quorvane {

// The scrolling content of a page under its bar: a frameless scroll area, added to `pageLayout` with all of its
// stretch, whose content is a column at most AppTheme::formMaxWidth wide and centred in the area. The column holds
// its children from the top, 16 pixels in from its sides and bottom and 8 below its top, 12 apart; the page fills
// the layout it returns.
QVBoxLayout *addCentredColumn(QWidget *page, QBoxLayout *pageLayout);

} // namespace quorvane
