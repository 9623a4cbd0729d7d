#pragma once

class QWidget;

namespace quorvane {

class Navigator;

// Whether the widget is shown within the navigator's current page (the page itself or a part of it) and no dialog
// or sheet covers it. A screen that another screen embeds (the root's first screens, the shell's sections) runs
// its periodic work by this rule.
bool shownInCurrentPage(const Navigator &navigator, const QWidget *widget);

} // namespace quorvane
