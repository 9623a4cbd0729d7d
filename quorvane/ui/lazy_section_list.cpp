/*
 * Shows a long vertical list whose item widgets are created only as scrolling nears them. Headers
 * exist from the start, and footers stay hidden until the last item is built. Construction,
 * scrolling, resizing, showing and resetItems all end in buildVisible, which compares a running
 * sum of size hints with the scroll position.
 */
#include "quorvane/ui/lazy_section_list.h"

#include <QScrollBar>
#include <QVBoxLayout>

namespace quorvane {

LazySectionList::LazySectionList(const QList<QWidget *> &headers, int itemCount, ItemBuilder itemBuilder,
                                 const QList<QWidget *> &footers, int padding, QWidget *parent)
    : QScrollArea(parent)
    , m_headers(headers)
    , m_footers(footers)
    , m_itemCount(std::max(0, itemCount))
    , m_itemBuilder(std::move(itemBuilder))
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget;
    m_layout = new QVBoxLayout(content);
    m_layout->setContentsMargins(padding, padding, padding, padding);
    m_layout->setSpacing(0);
    for (QWidget *header : m_headers) {
        m_layout->addWidget(header);
        m_builtHeight += header->sizeHint().height();
    }
    for (QWidget *footer : m_footers) {
        m_layout->addWidget(footer);
        footer->setVisible(false);
    }
    m_layout->addStretch(1);
    setWidget(content);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &LazySectionList::buildVisible);
    buildVisible();
}

void LazySectionList::resetItems(int itemCount, ItemBuilder itemBuilder)
{
    for (QWidget *item : std::as_const(m_items)) {
        m_layout->removeWidget(item);
        item->deleteLater();
    }
    m_items.clear();
    m_itemCount = std::max(0, itemCount);
    // An empty builder keeps the former one, so a reset can change the count alone.
    if (itemBuilder)
        m_itemBuilder = std::move(itemBuilder);
    // The sum restarts from the headers; leftover item heights would stop the next build too
    // early.
    m_builtHeight = 0;
    for (QWidget *header : std::as_const(m_headers))
        m_builtHeight += header->sizeHint().height();
    for (QWidget *footer : std::as_const(m_footers))
        footer->setVisible(false);
    buildVisible();
}

void LazySectionList::buildVisible()
{
    // Build until the built content reaches one viewport beyond the visible area.
    const int viewportHeight = std::max(viewport()->height(), 1);
    // With a viewport of 600 at the top, items 100 high and no headers, 12 are built; scrolling to
    // 300 adds three.
    const int wanted = verticalScrollBar()->value() + 2 * viewportHeight;
    const int footerPosition = int(m_headers.size()) + int(m_items.size());
    // Items go between headers and footers: one header and five items give index 6.
    int insertAt = footerPosition;
    while (m_items.size() < m_itemCount && m_builtHeight < wanted) {
        QWidget *item = m_itemBuilder ? m_itemBuilder(int(m_items.size())) : nullptr;
        // A placeholder keeps the item count in step with the indexes passed to the builder.
        if (!item)
            item = new QWidget;
        m_layout->insertWidget(insertAt++, item);
        m_items.append(item);
        // Counting at least one pixel keeps an invalid hint of -1 from lowering the sum.
        m_builtHeight += std::max(item->sizeHint().height(), 1);
    }
    if (m_items.size() == m_itemCount) {
        for (QWidget *footer : std::as_const(m_footers))
            footer->setVisible(true);
    }
}

void LazySectionList::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    buildVisible();
}

void LazySectionList::showEvent(QShowEvent *event)
{
    QScrollArea::showEvent(event);
    buildVisible();
}

} // namespace quorvane
