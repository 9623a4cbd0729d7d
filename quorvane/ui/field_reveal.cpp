#include "quorvane/ui/field_reveal.h"

#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <algorithm>

namespace quorvane {

void revealWidget(QWidget *widget)
{
    if (!widget)
        return;
    // Innermost first: an inner area brings the widget into its viewport, an outer one then brings that viewport in.
    QWidget *target = widget;
    for (QWidget *parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
        auto *area = qobject_cast<QScrollArea *>(parent);
        if (!area || !area->widget() || !area->widget()->isAncestorOf(target))
            continue;
        if (QLayout *layout = area->widget()->layout())
            layout->activate();
        const int above = area->viewport()->height() * 3 / 10;
        area->ensureWidgetVisible(target, 20, std::min(above, std::max(20, area->viewport()->height() / 2)));
        target = area;
    }
}

void revealField(QWidget *field)
{
    if (!field)
        return;
    revealWidget(field);
    field->setFocus(Qt::OtherFocusReason);
}

} // namespace quorvane
