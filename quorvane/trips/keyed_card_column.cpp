#include "quorvane/trips/keyed_card_column.h"

#include "quorvane/same_ui_data.h"

#include <QSet>
#include <QVBoxLayout>

namespace quorvane {

KeyedCardColumn::KeyedCardColumn(QWidget *parent) : QWidget(parent)
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(10);
}

void KeyedCardColumn::sync(const QList<Entry> &entries)
{
    QSet<QString> wanted;
    for (const Entry &entry : entries)
        wanted.insert(entry.key);
    for (auto it = m_slots.begin(); it != m_slots.end();) {
        if (wanted.contains(it.key())) {
            ++it;
            continue;
        }
        m_layout->removeWidget(it->holder);
        it->holder->hide();
        it->holder->setObjectName(QString());
        it->holder->deleteLater();
        it = m_slots.erase(it);
    }
    m_order.clear();
    for (int i = 0; i < entries.size(); ++i) {
        const Entry &entry = entries[i];
        m_order << entry.key;
        Slot &slot = m_slots[entry.key];
        if (!slot.holder) {
            slot.holder = new QWidget;
            slot.holder->setObjectName(entry.key);
            auto *column = new QVBoxLayout(slot.holder);
            column->setContentsMargins(0, 0, 0, 0);
        }
        if (!slot.content || !sameUiData(slot.signature, entry.signature)) {
            if (slot.content) {
                // The old content may be running the click that led here: it goes at the next turn of the loop.
                slot.holder->layout()->removeWidget(slot.content);
                slot.content->hide();
                slot.content->setObjectName(QString());
                slot.content->deleteLater();
            }
            slot.content = entry.build();
            slot.signature = entry.signature;
            slot.holder->layout()->addWidget(slot.content);
            ++m_builds;
        }
        if (m_layout->indexOf(slot.holder) != i) {
            m_layout->removeWidget(slot.holder);
            m_layout->insertWidget(i, slot.holder);
        }
        slot.holder->show();
    }
}

QWidget *KeyedCardColumn::card(const QString &key) const
{
    return m_slots.value(key).holder;
}

QStringList KeyedCardColumn::keys() const
{
    return m_order;
}

} // namespace quorvane
