/*
 * Stacks form children in columns whose layouts have no spacing of their own: the gaps are real
 * SpacerBox widgets put in by spaced(), which lets a caller's own spacer replace the standard gap.
 * FormLayout wraps its column in an outer widget that it scrolls, and fills it through
 * setChildren(), at construction and on later changes. FormColumn is filled once, in its
 * constructor.
 */
#include "quorvane/ui/form_layout.h"

#include "quorvane/ui/app_theme.h"

#include <QVBoxLayout>

namespace quorvane {

SpacerBox::SpacerBox(std::optional<int> width, std::optional<int> height, QWidget *parent)
    : QWidget(parent)
    , m_width(width)
    , m_height(height)
{
    // A dimension without a value stays free for the layout to decide, whereas 0 fixes it at zero.
    setSizePolicy(width ? QSizePolicy::Fixed : QSizePolicy::Preferred, height ? QSizePolicy::Fixed : QSizePolicy::Preferred);
    if (width)
        setFixedWidth(*width);
    if (height)
        setFixedHeight(*height);
}

namespace {
// A box with no height, or a height of 0, counts as an ordinary child and still gets gaps around
// it.
bool separatesOnItsOwn(QWidget *widget)
{
    const auto *box = qobject_cast<SpacerBox *>(widget);
    return box && box->boxHeight() && *box->boxHeight() > 0;
}

void fillColumn(QVBoxLayout *layout, const QList<QWidget *> &children, Qt::Alignment alignment)
{
    for (QWidget *child : spaced(children))
        layout->addWidget(child, 0, alignment);
}
} // namespace

QList<QWidget *> spaced(const QList<QWidget *> &children)
{
    QList<QWidget *> result;
    result.reserve(children.size() * 2);
    for (qsizetype i = 0; i < children.size(); ++i) {
        // For A, B, a box 20 high and C, the result is A, gap, B, box, C: only the first pair gets
        // a new gap.
        if (i > 0 && !separatesOnItsOwn(children[i - 1]) && !separatesOnItsOwn(children[i]))
            result.append(new SpacerBox(std::nullopt, formGap));
        result.append(children[i]);
    }
    return result;
}

FormLayout::FormLayout(const QList<QWidget *> &children, int padding, int maxWidth, QWidget *parent)
    : QScrollArea(parent)
    , m_column(new QWidget)
    , m_padding(padding)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setStyleSheet(AppTheme::formStyleSheet());

    auto *outer = new QWidget;
    outer->setObjectName(QStringLiteral("formOuter"));
    auto *outerLayout = new QHBoxLayout(outer);
    outerLayout->setContentsMargins(0, 0, 0, 0);
    // The column takes the whole width up to its maximum; beyond it the two equal stretches centre
    // it. (A horizontal alignment flag would hold the column at its size hint instead.)
    m_column->setMaximumWidth(maxWidth);
    m_column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    outerLayout->addStretch(0);
    outerLayout->addWidget(m_column, 1, Qt::AlignTop);
    outerLayout->addStretch(0);
    setWidget(outer);

    // The column's layout must exist, as a QVBoxLayout, before setChildren() runs, since that
    // casts it without a check.
    auto *layout = new QVBoxLayout(m_column);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(0);
    setChildren(children);
}

// Takes over the widgets: a child left out of a later call is destroyed, so a caller that wants to
// keep one must pass it again. The old gaps are never in the new list, so they go too and spaced()
// makes fresh ones.
void FormLayout::setChildren(const QList<QWidget *> &children)
{
    auto *layout = static_cast<QVBoxLayout *>(m_column->layout());
    while (QLayoutItem *item = layout->takeAt(0)) {
        // Children handed in again are kept; everything else that was shown goes.
        if (QWidget *widget = item->widget(); widget && !children.contains(widget))
            widget->deleteLater();
        // Deleting the item leaves its widget alive; deleteLater() above waits for the event loop,
        // so a child's own signal may lead to this call.
        delete item;
    }
    fillColumn(layout, children, {});
    // Takes up spare height below the last child; the next call removes it with the other items.
    layout->addStretch(1);
}

FormColumn::FormColumn(const QList<QWidget *> &children, Alignment alignment, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // AlignLeft holds each child at its preferred width on the left; an empty alignment lets it
    // fill the column.
    fillColumn(layout, children, alignment == Alignment::Start ? Qt::AlignLeft : Qt::Alignment {});
}

} // namespace quorvane
