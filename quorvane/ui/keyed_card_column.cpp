#include "quorvane/ui/keyed_card_column.h"

#include "quorvane/core/same_ui_data.h"

#include <QApplication>
#include <QLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QVarLengthArray>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <vector>

namespace quorvane {

namespace {

// Whether the keyboard focus is in `widget` (or is it).
bool holdsFocus(const QWidget *widget)
{
    const QWidget *focus = QApplication::focusWidget();
    return focus && widget && (focus == widget || widget->isAncestorOf(focus));
}

// Gives the focus to the first widget in `card` that takes it from the keyboard, or to the card itself. Given this
// way, the focus moves no scroll area: a card that goes away with the focus would otherwise pass it on along the
// focus chain, and the scroll area around would scroll to wherever that lands.
void focusInto(QWidget *card)
{
    for (QWidget *child : card->findChildren<QWidget *>())
        if ((child->focusPolicy() & Qt::TabFocus) && child->isEnabled() && child->isVisibleTo(card)) {
            child->setFocus(Qt::OtherFocusReason);
            return;
        }
    card->setFocus(Qt::OtherFocusReason);
}

} // namespace

// Cards one under another at the column's full width, each as tall as its height for that width; or, with several
// columns, each card under the previous one of its column. A box layout measures every card again whenever any of
// them changes (and each word-wrapped label twice); this one asks each card's layout item, which keeps its heights
// until that card's geometry changes, and keeps the column's total per width until a card is added, removed or
// changes.
class CardStackLayout : public QLayout
{
public:
    // A column's heading, margins and panel, and where its panel was last placed.
    struct Column
    {
        QLayoutItem *heading = nullptr;
        QMargins margins;
        QColor panel;
        mutable QRect placed; // written while the layout places its items
    };
    static constexpr int panelRadius = 14;

    explicit CardStackLayout(QWidget *parent) : QLayout(parent), m_columns(1) { }
    ~CardStackLayout() override
    {
        for (QLayoutItem *item : std::as_const(m_items))
            delete item;
        for (const Column &column : std::as_const(m_columns))
            delete column.heading;
    }

    void setColumns(int count, int gap)
    {
        count = std::max(1, count);
        while (int(m_columns.size()) > count) {
            delete m_columns.back().heading;
            m_columns.pop_back();
        }
        m_columns.resize(size_t(count));
        m_gap = gap;
        for (int &column : m_cardColumns)
            column = std::min(column, count - 1);
        invalidate();
    }
    void setColumnFrame(int index, QWidget *heading, QMargins margins, QColor panel)
    {
        if (index < 0 || index >= columnCount())
            return;
        Column &column = m_columns[size_t(index)];
        if (column.heading && column.heading->widget() != heading) {
            delete column.heading;
            column.heading = nullptr;
        }
        if (heading && !column.heading) {
            addChildWidget(heading);
            column.heading = new QWidgetItemV2(heading);
        }
        column.margins = margins;
        column.panel = panel;
        invalidate();
    }
    int columnCount() const { return int(m_columns.size()); }
    int clampColumn(int column) const { return std::clamp(column, 0, columnCount() - 1); }
    const Column &column(int index) const { return m_columns[size_t(index)]; }
    // The width a card of `column` gets in a layout `width` wide.
    int cardWidth(int column, int width) const
    {
        const QMargins outer = contentsMargins();
        const QMargins &margins = m_columns[size_t(clampColumn(column))].margins;
        return span(clampColumn(column), width - outer.left() - outer.right()).second - margins.left()
            - margins.right();
    }

    void insertCard(int index, QWidget *card, int column)
    {
        addChildWidget(card);
        index = int(std::clamp<qsizetype>(index, 0, m_items.size()));
        m_items.insert(index, new QWidgetItemV2(card));
        m_cardColumns.insert(index, clampColumn(column));
        invalidate();
    }
    // Where the card is, looked for from `hint` on (where a sync that keeps the order finds every card, and a sync
    // finds the cards not yet placed), then before it.
    int indexOfCard(QWidget *card, int hint) const
    {
        hint = int(std::clamp<qsizetype>(hint, 0, m_items.size()));
        for (qsizetype i = hint; i < m_items.size(); ++i)
            if (m_items[i]->widget() == card)
                return int(i);
        for (qsizetype i = 0; i < hint; ++i)
            if (m_items[i]->widget() == card)
                return int(i);
        return -1;
    }
    void moveCard(int from, int to)
    {
        m_items.move(from, to);
        m_cardColumns.move(from, to);
        invalidate();
    }
    void setCardColumn(int index, int column)
    {
        column = clampColumn(column);
        if (m_cardColumns[index] != column) {
            m_cardColumns[index] = column;
            invalidate();
        }
    }

    void addItem(QLayoutItem *item) override
    {
        m_items.append(item);
        m_cardColumns.append(0);
        invalidate();
    }
    // The cards, then the columns' headings.
    int count() const override
    {
        int headings = 0;
        for (const Column &column : m_columns)
            headings += column.heading ? 1 : 0;
        return int(m_items.size()) + headings;
    }
    QLayoutItem *itemAt(int index) const override
    {
        if (index < 0)
            return nullptr;
        if (index < m_items.size())
            return m_items[index];
        index -= int(m_items.size());
        for (const Column &column : m_columns)
            if (column.heading && index-- == 0)
                return column.heading;
        return nullptr;
    }
    QLayoutItem *takeAt(int index) override
    {
        QLayoutItem *item = nullptr;
        if (index >= 0 && index < m_items.size()) {
            item = m_items.takeAt(index);
            m_cardColumns.removeAt(index);
        } else if ((item = itemAt(index))) {
            for (Column &column : m_columns)
                if (column.heading == item)
                    column.heading = nullptr;
        }
        if (item)
            invalidate();
        return item;
    }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        if (width != m_heightWidth) {
            m_heightWidth = width;
            m_height = stack(width, nullptr);
        }
        return m_height;
    }
    int minimumHeightForWidth(int width) const override { return heightForWidth(width); }
    QSize minimumSize() const override
    {
        measure();
        return m_minimum;
    }
    QSize sizeHint() const override
    {
        measure();
        return QSize(m_hintWidth, heightForWidth(m_hintWidth));
    }
    void invalidate() override
    {
        m_heightWidth = -1;
        m_measured = false;
        QLayout::invalidate();
    }
    void setGeometry(const QRect &rect) override
    {
        QLayout::setGeometry(rect);
        const QRect inner = rect.marginsRemoved(contentsMargins());
        stack(inner.width(), &inner);
    }

private:
    // Where column `index` starts and how wide it is, in a width of `inner`.
    std::pair<int, int> span(int index, int inner) const
    {
        const int count = columnCount();
        const int room = std::max(0, inner - m_gap * (count - 1));
        const int start = room * index / count;
        return { start + m_gap * index, room * (index + 1) / count - start };
    }
    static int heightOf(QLayoutItem *item, int width)
    {
        return item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
    }
    static void place(QLayoutItem *item, const QRect &rect)
    {
        // An item already in its place is left alone: placing it again costs as much as moving it.
        if (item->geometry() != rect)
            item->setGeometry(rect);
    }

    // Places the headings and cards in `area` when given; returns their total height at `width`.
    int stack(int width, const QRect *area) const
    {
        const QMargins outer = contentsMargins();
        const int inner = area ? width : width - outer.left() - outer.right();
        const int count = columnCount();
        // Per column: its left edge and card width, how far down it is filled and whether anything is in it.
        struct Fill
        {
            int x = 0;
            int width = 0;
            int y = 0;
            bool used = false;
        };
        QVarLengthArray<Fill, 4> fills(count);
        for (int c = 0; c < count; ++c) {
            const Column &column = m_columns[size_t(c)];
            const auto [start, wide] = span(c, inner);
            Fill &fill = fills[c];
            fill.x = start + column.margins.left();
            fill.width = std::max(0, wide - column.margins.left() - column.margins.right());
            fill.y = column.margins.top();
            if (column.heading && !column.heading->isEmpty()) {
                const int height = heightOf(column.heading, fill.width);
                if (area)
                    place(column.heading, QRect(area->x() + fill.x, area->y() + fill.y, fill.width, height));
                fill.y += height;
                fill.used = true;
            }
        }
        for (qsizetype i = 0; i < m_items.size(); ++i) {
            QLayoutItem *item = m_items[i];
            if (item->isEmpty())
                continue;
            Fill &fill = fills[size_t(m_cardColumns[i])];
            if (fill.used)
                fill.y += spacing();
            fill.used = true;
            const int height = heightOf(item, fill.width);
            if (area)
                place(item, QRect(area->x() + fill.x, area->y() + fill.y, fill.width, height));
            fill.y += height;
        }
        int total = 0;
        for (int c = 0; c < count; ++c) {
            const int bottom = fills[c].y + m_columns[size_t(c)].margins.bottom();
            total = std::max(total, bottom);
            if (area) {
                const auto [start, wide] = span(c, inner);
                placePanel(c, QRect(area->x() + start, area->y(), wide, bottom));
            }
        }
        return total + (area ? 0 : outer.top() + outer.bottom());
    }
    // Repaints what changed of a column's panel: when only its height changed, the band between its old and new
    // bottom (with the rounded corners above it), not the cards over the rest of it.
    void placePanel(int index, const QRect &rect) const
    {
        const Column &column = m_columns[size_t(index)];
        const QRect old = column.placed;
        if (old == rect)
            return;
        column.placed = rect;
        QWidget *widget = parentWidget();
        if (!column.panel.isValid() || !widget)
            return;
        if (old.topLeft() == rect.topLeft() && old.width() == rect.width()) {
            const int top = std::min(old.bottom(), rect.bottom()) - panelRadius;
            widget->update(QRect(rect.x(), top, rect.width(), std::max(old.bottom(), rect.bottom()) - top + 1));
        } else {
            widget->update(old.united(rect));
        }
    }
    void measure() const
    {
        if (m_measured)
            return;
        m_measured = true;
        int minimumWidth = 0;
        int hintWidth = 0;
        for (int c = 0; c < columnCount(); ++c) {
            const Column &column = m_columns[size_t(c)];
            const int sides = column.margins.left() + column.margins.right();
            if (column.heading && !column.heading->isEmpty()) {
                minimumWidth = std::max(minimumWidth, column.heading->minimumSize().width() + sides);
                hintWidth = std::max(hintWidth, column.heading->sizeHint().width() + sides);
            }
        }
        for (qsizetype i = 0; i < m_items.size(); ++i) {
            QLayoutItem *item = m_items[i];
            if (item->isEmpty())
                continue;
            const QMargins &margins = m_columns[size_t(m_cardColumns[i])].margins;
            const int sides = margins.left() + margins.right();
            minimumWidth = std::max(minimumWidth, item->minimumSize().width() + sides);
            hintWidth = std::max(hintWidth, item->sizeHint().width() + sides);
        }
        const QMargins margins = contentsMargins();
        const int gaps = m_gap * (columnCount() - 1);
        const int sides = margins.left() + margins.right();
        m_minimum = QSize(minimumWidth * columnCount() + gaps + sides, 0);
        m_hintWidth = hintWidth * columnCount() + gaps + sides;
    }

    QList<QLayoutItem *> m_items;
    QList<int> m_cardColumns; // each card's column, beside m_items
    std::vector<Column> m_columns;
    int m_gap = 0;
    mutable int m_heightWidth = -1;
    mutable int m_height = 0;
    mutable bool m_measured = false;
    mutable QSize m_minimum;
    mutable int m_hintWidth = 0;
};

KeyedCardColumn::KeyedCardColumn(QWidget *parent) : QWidget(parent)
{
    m_layout = new CardStackLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(10);
}

void KeyedCardColumn::setColumns(int count, int gap)
{
    m_layout->setColumns(count, gap);
}

void KeyedCardColumn::setColumnFrame(int column, QWidget *heading, QMargins margins, QColor panel)
{
    m_layout->setColumnFrame(column, heading, margins, panel);
    update();
}

void KeyedCardColumn::paintEvent(QPaintEvent *event)
{
    // A painter only for a column with a panel (most columns have none).
    std::optional<QPainter> painter;
    for (int c = 0; c < m_layout->columnCount(); ++c) {
        const CardStackLayout::Column &column = m_layout->column(c);
        if (!column.panel.isValid() || column.placed.isEmpty() || !event->rect().intersects(column.placed))
            continue;
        if (!painter) {
            painter.emplace(this);
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
        }
        painter->setBrush(column.panel);
        painter->drawRoundedRect(QRectF(column.placed), CardStackLayout::panelRadius, CardStackLayout::panelRadius);
    }
}

void KeyedCardColumn::sync(const QList<Entry> &entries)
{
    // The column is laid out once, after every card is in place: while it is off, a card shown or replaced does not
    // lay out the column and its ancestors again.
    m_layout->setEnabled(false);
    // Each slot an entry names is marked with this sync's number; the unmarked ones are dropped after (the cards
    // kept are placed before them, so dropping them last leaves the order as the entries give it).
    const int pass = ++m_pass;
    // The card holding the focus, and those to pass it on to if it goes, nearest first: after it then before it in
    // its column, then after it and before it in the others.
    QString focusKey;
    QStringList heirs;
    if (holdsFocus(this)) {
        QStringList after;
        QStringList before;
        for (const QString &key : std::as_const(m_order)) {
            if (!focusKey.isEmpty())
                after << key;
            else if (holdsFocus(m_slots.value(key).holder))
                focusKey = key;
            else
                before.prepend(key);
        }
        const int focusColumn = m_slots.value(focusKey).column;
        for (const bool sameColumn : { true, false })
            for (const QStringList *side : { &after, &before })
                for (const QString &key : *side)
                    if ((m_slots.value(key).column == focusColumn) == sameColumn)
                        heirs << key;
    }
    m_order.clear();
    QList<QWidget *> shown;
    for (int i = 0; i < entries.size(); ++i) {
        const Entry &entry = entries[i];
        m_order << entry.key;
        Slot &slot = m_slots[entry.key];
        slot.pass = pass;
        slot.column = m_layout->clampColumn(entry.column);
        const bool built = !slot.holder;
        if (built) {
            // A child from the start: the card is laid out once it is in its place.
            slot.holder = new QWidget(this);
            slot.holder->setObjectName(entry.key);
            auto *column = new QVBoxLayout(slot.holder);
            column->setContentsMargins(0, 0, 0, 0);
            if (QWidget *content = entry.build()) {
                slot.content = content;
                slot.signature = entry.signature;
                column->addWidget(content);
                if (content->isHidden())
                    content->show();
                ++m_builds;
            }
        } else {
            // Plain equality first: it is cheap and holds for most cards of a poll.
            const bool same = slot.content
                && (slot.signature == entry.signature || sameUiData(slot.signature, entry.signature));
            if (!same && slot.content && entry.update && entry.update(slot.content)) {
                slot.signature = entry.signature;
            } else if (!same) {
                const bool hadFocus = holdsFocus(slot.content);
                if (slot.content) {
                    // The old content may be running the click that led here: it goes at the next turn of the loop.
                    if (hadFocus)
                        slot.holder->setFocus(Qt::OtherFocusReason);
                    slot.holder->layout()->removeWidget(slot.content);
                    slot.content->hide();
                    slot.content->setObjectName(QString());
                    slot.content->deleteLater();
                }
                slot.content = entry.build();
                slot.signature = entry.signature;
                slot.holder->layout()->addWidget(slot.content);
                if (slot.content->isHidden())
                    slot.content->show();
                if (hadFocus)
                    focusInto(slot.content);
                ++m_builds;
            }
        }
        const int at = built ? -1 : m_layout->indexOfCard(slot.holder, i);
        if (at < 0) {
            m_layout->insertCard(i, slot.holder, slot.column);
        } else {
            if (at != i)
                m_layout->moveCard(at, i);
            m_layout->setCardColumn(i, slot.column);
        }
        if (slot.holder->isHidden())
            shown << slot.holder;
    }
    // A card that goes with the focus hands it to the card that takes its place (or the one before it).
    if (!focusKey.isEmpty() && m_slots.value(focusKey).pass != pass) {
        QWidget *heir = nullptr;
        for (const QString &key : std::as_const(heirs))
            if (!heir && m_slots.value(key).pass == pass)
                heir = m_slots.value(key).holder;
        focusInto(heir ? heir : this);
    }
    for (auto it = m_slots.begin(); it != m_slots.end();) {
        if (it->pass == pass) {
            ++it;
            continue;
        }
        m_layout->removeWidget(it->holder);
        it->holder->hide();
        it->holder->setObjectName(QString());
        it->holder->deleteLater();
        it = m_slots.erase(it);
    }
    for (QWidget *holder : std::as_const(shown)) {
        // At its column's width, so its card is measured once, for the width it gets.
        holder->resize(m_layout->cardWidth(m_slots.value(holder->objectName()).column, width()), holder->height());
        holder->show();
    }
    m_layout->setEnabled(true);
    if (isVisible() && m_layoutAtOnce)
        m_layout->activate();
}

QWidget *KeyedCardColumn::card(const QString &key) const
{
    return m_slots.value(key).holder;
}

QStringList KeyedCardColumn::keys() const
{
    return m_order;
}

QStringList KeyedCardColumn::keys(int column) const
{
    QStringList keys;
    for (const QString &key : m_order)
        if (m_slots.value(key).column == column)
            keys << key;
    return keys;
}

} // namespace quorvane
