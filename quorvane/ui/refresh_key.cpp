/*
 * Binds the platform's refresh key to a callback for one page.
 */
#include "quorvane/ui/refresh_key.h"

#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

namespace quorvane {

void addRefreshKey(QWidget *page, std::function<void()> reload)
{
    auto *refresh = new QShortcut(QKeySequence::Refresh, page);
    // With the default window context, the key would also fire while focus is elsewhere in the
    // same window.
    refresh->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(refresh, &QShortcut::activated, page, [reload = std::move(reload)]() { reload(); });
}

} // namespace quorvane
