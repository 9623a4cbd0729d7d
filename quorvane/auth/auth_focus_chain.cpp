/*
 * Derives keyboard order from the layouts instead of from the order in which widgets were created.
 * Both entry points flatten the tree below a root into one list, depth first; one links neighbours
 * for Tab, the other walks the list from a given widget.
 */
#include "quorvane/auth/auth_focus_chain.h"

#include <QLayout>
#include <QList>
#include <QWidget>

namespace quorvane {

namespace {

void collect(QLayout *layout, QList<QWidget *> &out);

void collectWidget(QWidget *widget, QList<QWidget *> &out)
{
    // Must come before the layout test: an AuthField has both, and its proxy, the line edit, is
    // the widget that takes the focus.
    if (widget->focusProxy()) {
        out.append(widget->focusProxy());
        return;
    }
    if (widget->layout()) {
        collect(widget->layout(), out);
        return;
    }
    // Tests one bit, so StrongFocus passes and ClickFocus does not.
    if (widget->focusPolicy() & Qt::TabFocus)
        out.append(widget);
}

void collect(QLayout *layout, QList<QWidget *> &out)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (QWidget *widget = item->widget())
            collectWidget(widget, out);
        else if (QLayout *inner = item->layout())
            collect(inner, out);
    }
}

QList<QWidget *> chainOf(QWidget *root)
{
    QList<QWidget *> widgets;
    if (root)
        collectWidget(root, widgets);
    return widgets;
}

} // namespace

void setFocusChainInOrder(QWidget *root)
{
    const QList<QWidget *> widgets = chainOf(root);
    // For A, B, C this links A to B, then B to C.
    for (qsizetype i = 1; i < widgets.size(); ++i)
        QWidget::setTabOrder(widgets[i - 1], widgets[i]);
}

void focusNextInChain(QWidget *root, QWidget *from)
{
    const QList<QWidget *> widgets = chainOf(root);
    // An unlisted `from` gives -1, so the search starts at the first widget. There is no wrap at
    // the end: the focus then stays put.
    const qsizetype at = widgets.indexOf(from);
    for (qsizetype i = at + 1; i < widgets.size(); ++i) {
        QWidget *next = widgets[i];
        if (next->isVisible() && next->isEnabled()) {
            next->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

} // namespace quorvane
