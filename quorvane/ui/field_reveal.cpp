#include "quorvane/ui/field_reveal.h"

#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/text_line.h"

#include <QBoxLayout>
#include <QLabel>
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

QLabel *fieldErrorLine(QWidget *form)
{
    return form ? form->findChild<QLabel *>(QStringLiteral("fieldErrorLine")) : nullptr;
}

void showErrorAtField(QWidget *form, QWidget *field, const QString &text)
{
    if (QLabel *earlier = fieldErrorLine(form)) {
        earlier->hide();
        earlier->setObjectName(QString());
        earlier->deleteLater();
    }
    if (!field || text.isEmpty())
        return;
    // The nearest holder of the field that sits in a box layout: the field itself, or the widget around it (a
    // labelled field, a row with a button).
    for (QWidget *holder = field; holder && holder != form; holder = holder->parentWidget()) {
        QWidget *parent = holder->parentWidget();
        auto *box = parent ? qobject_cast<QBoxLayout *>(parent->layout()) : nullptr;
        const int at = box ? box->indexOf(holder) : -1;
        if (at < 0)
            continue;
        QLabel *line = plainTextLine(text, QStringLiteral("color: %1;").arg(AppTheme::error.name()));
        line->setObjectName(QStringLiteral("fieldErrorLine"));
        line->setAccessibleName(text);
        box->insertWidget(at + 1, line);
        line->show();
        revealWidget(line);
        break;
    }
    revealField(field);
}

} // namespace quorvane
