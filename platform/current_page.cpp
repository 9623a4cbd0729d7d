/*
 * Tests whether a widget belongs to the navigator's current page, then leaves the final answer to
 * Navigator::isCurrent.
 */
#include "platform/current_page.h"

#include "platform/navigator.h"

#include <QWidget>

namespace quorvane {

bool shownInCurrentPage(const Navigator &navigator, const QWidget *widget)
{
    const QWidget *page = navigator.currentPage();
    if (!widget || !page || (page != widget && !page->isAncestorOf(widget)))
        return false;
    return navigator.isCurrent(page);
}

} // namespace quorvane
