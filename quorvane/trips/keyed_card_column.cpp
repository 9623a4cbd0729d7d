#include "quorvane/trips/keyed_card_column.h"

#include "quorvane/same_ui_data.h"

#include <QApplication>
#include <QLayout>
#include <QSet>
#include <QVBoxLayout>

namespace quorvane {

namespace {

// A holder given up by a column, with its card still in it, until another column adopts it.
constexpr char releasedHolder[] = "quorvaneReleasedHolder";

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

// Cards one under another at the column's full width, each as tall as its height for that width. A box layout
// measures every card again whenever any of them changes (and each word-wrapped label twice); this one asks each
// card's layout item, which keeps its heights until that card's geometry changes, and keeps the column's total per
// width until a card is added, removed or changes.
class CardStackLayout : public QLayout
{
public:
    explicit CardStackLayout(QWidget *parent) : QLayout(parent) { }
    ~CardStackLayout() override
    {
        for (QLayoutItem *item : std::as_const(m_items))
            delete item;
    }

    void insertCard(int index, QWidget *card)
    {
        addChildWidget(card);
        m_items.insert(std::clamp<qsizetype>(index, 0, m_items.size()), new QWidgetItemV2(card));
        invalidate();
    }
    // Where the card is, looked for first at `hint` (where a sync that keeps the order finds every card).
    int indexOfCard(QWidget *card, int hint) const
    {
        if (hint >= 0 && hint < m_items.size() && m_items[hint]->widget() == card)
            return hint;
        for (qsizetype i = 0; i < m_items.size(); ++i)
            if (m_items[i]->widget() == card)
                return int(i);
        return -1;
    }
    void moveCard(int from, int to)
    {
        m_items.move(from, to);
        invalidate();
    }

    void addItem(QLayoutItem *item) override
    {
        m_items.append(item);
        invalidate();
    }
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override
    {
        if (index < 0 || index >= m_items.size())
            return nullptr;
        QLayoutItem *item = m_items.takeAt(index);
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
    // Places the cards in `area` when given; returns their total height at `width`.
    int stack(int width, const QRect *area) const
    {
        const QMargins margins = contentsMargins();
        const int inner = area ? width : width - margins.left() - margins.right();
        int y = 0;
        bool first = true;
        for (QLayoutItem *item : m_items) {
            if (item->isEmpty())
                continue;
            if (!first)
                y += spacing();
            first = false;
            const int height = item->hasHeightForWidth() ? item->heightForWidth(inner) : item->sizeHint().height();
            if (area) {
                // A card already in its place is left alone: placing it again costs as much as moving it.
                const QRect place(area->x(), area->y() + y, inner, height);
                if (item->geometry() != place)
                    item->setGeometry(place);
            }
            y += height;
        }
        return y + (area ? 0 : margins.top() + margins.bottom());
    }
    void measure() const
    {
        if (m_measured)
            return;
        m_measured = true;
        int minimumWidth = 0;
        int hintWidth = 0;
        for (QLayoutItem *item : m_items) {
            if (item->isEmpty())
                continue;
            minimumWidth = std::max(minimumWidth, item->minimumSize().width());
            hintWidth = std::max(hintWidth, item->sizeHint().width());
        }
        const QMargins margins = contentsMargins();
        const int sides = margins.left() + margins.right();
        m_minimum = QSize(minimumWidth + sides, 0);
        m_hintWidth = hintWidth + sides;
    }

    QList<QLayoutItem *> m_items;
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

void KeyedCardColumn::sync(const QList<Entry> &entries)
{
    // The column is laid out once, after every card is in place: while it is off, a card shown or replaced does not
    // lay out the column and its ancestors again.
    m_layout->setEnabled(false);
    // Each slot an entry names is marked with this sync's number; the unmarked ones are dropped after (the cards
    // kept are placed before them, so dropping them last leaves the order as the entries give it).
    const int pass = ++m_pass;
    // The card holding the focus, and the cards after it and before it, to pass the focus on if it goes.
    QString focusKey;
    QStringList after;
    QStringList before;
    if (holdsFocus(this)) {
        for (const QString &key : std::as_const(m_order)) {
            if (!focusKey.isEmpty())
                after << key;
            else if (holdsFocus(m_slots.value(key).holder))
                focusKey = key;
            else
                before.prepend(key);
        }
    }
    m_order.clear();
    QList<QWidget *> shown;
    for (int i = 0; i < entries.size(); ++i) {
        const Entry &entry = entries[i];
        m_order << entry.key;
        Slot &slot = m_slots[entry.key];
        slot.pass = pass;
        if (!slot.holder) {
            // A card another column released comes in its holder: the holder moves here, and the card is neither
            // taken out of it nor laid out again.
            QWidget *content = entry.build();
            QWidget *from = content ? content->parentWidget() : nullptr;
            if (from && from->property(releasedHolder).toBool()) {
                disconnect(content, &QObject::destroyed, from, nullptr);
                from->setProperty(releasedHolder, false);
                from->setParent(this);
                from->setObjectName(entry.key);
                slot.holder = from;
                slot.content = content;
                slot.signature = entry.signature;
                ++m_builds;
            } else {
                // A child from the start: cards moving in from another column stay in this window.
                slot.holder = new QWidget(this);
                slot.holder->setObjectName(entry.key);
                auto *column = new QVBoxLayout(slot.holder);
                column->setContentsMargins(0, 0, 0, 0);
                if (content) {
                    slot.content = content;
                    slot.signature = entry.signature;
                    slot.holder->layout()->addWidget(content);
                    if (content->isHidden())
                        content->show();
                    ++m_builds;
                }
            }
        }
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
            // A card released by another column comes hidden.
            if (slot.content->isHidden())
                slot.content->show();
            if (hadFocus)
                focusInto(slot.content);
            ++m_builds;
        }
        const int at = m_layout->indexOfCard(slot.holder, i);
        if (at < 0)
            m_layout->insertCard(i, slot.holder);
        else if (at != i)
            m_layout->moveCard(at, i);
        if (slot.holder->isHidden())
            shown << slot.holder;
    }
    // A card that goes with the focus hands it to the card that takes its place (or the one before it).
    if (!focusKey.isEmpty() && m_slots.value(focusKey).pass != pass) {
        QWidget *heir = nullptr;
        for (const QStringList *side : { &after, &before })
            for (const QString &key : *side)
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
        // At the column's width, so its card is measured once, for the width it gets.
        holder->resize(width(), holder->height());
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

QWidget *KeyedCardColumn::release(const QString &key)
{
    const auto it = m_slots.find(key);
    if (it == m_slots.end())
        return nullptr;
    QWidget *content = it->content;
    m_layout->removeWidget(it->holder);
    it->holder->hide();
    it->holder->setObjectName(QString());
    if (content) {
        // The card stays in its holder, which the adopting column takes whole (kept in this window: leaving it
        // would walk the window's whole focus chain); a card nobody adopts takes its holder with it.
        it->holder->setProperty(releasedHolder, true);
        connect(content, &QObject::destroyed, it->holder, &QObject::deleteLater);
    } else {
        it->holder->deleteLater();
    }
    m_slots.erase(it);
    m_order.removeAll(key);
    return content;
}

QStringList KeyedCardColumn::keys() const
{
    return m_order;
}

} // namespace quorvane
