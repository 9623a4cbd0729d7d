#pragma once

#include <QList>
#include <QScrollArea>

#include <functional>

class QVBoxLayout;

namespace quorvane {

// A scrolling list of header widgets, then items built on demand by the item builder as they come
// near the visible area, then the footer widgets.
class LazySectionList : public QScrollArea
{
    Q_OBJECT
public:
    using ItemBuilder = std::function<QWidget *(int index)>;

    LazySectionList(const QList<QWidget *> &headers, int itemCount, ItemBuilder itemBuilder,
                    const QList<QWidget *> &footers, int padding = 16, QWidget *parent = nullptr);

    // Headers + items + footers.
    int entryCount() const { return int(m_headers.size()) + m_itemCount + int(m_footers.size()); }
    int itemCount() const { return m_itemCount; }
    // How many items the builder has made so far.
    int builtItemCount() const { return int(m_items.size()); }
    // The item at index, or null while it has not been built.
    QWidget *itemAt(int index) const { return index < m_items.size() ? m_items[index] : nullptr; }

    // Replaces the items: the built ones are dropped and built again as they come into view.
    void resetItems(int itemCount, ItemBuilder itemBuilder = {});

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void buildVisible();

    QList<QWidget *> m_headers;
    QList<QWidget *> m_footers;
    QList<QWidget *> m_items;
    int m_itemCount;
    ItemBuilder m_itemBuilder;
    QVBoxLayout *m_layout;
    int m_builtHeight = 0;
};

} // namespace quorvane
