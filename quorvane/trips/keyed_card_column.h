#pragma once

// A column of cards keyed by record id: a sync with new data keeps every card whose key stays, moves it to its new
// place, rebuilds only the cards whose data changed and drops the rest, so scroll position, focus and selection
// survive periodic reloads.

#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace quorvane {

class KeyedCardColumn : public QWidget
{
    Q_OBJECT
public:
    struct Entry
    {
        QString key; // the card's object name ("ordered-trip-7")
        QJsonValue signature; // the data the card shows; a change rebuilds its content
        std::function<QWidget *()> build;
    };

    explicit KeyedCardColumn(QWidget *parent = nullptr);

    void sync(const QList<Entry> &entries);
    QWidget *card(const QString &key) const;
    QStringList keys() const;
    // How many times card contents were built (tests see what a sync rebuilt).
    int builds() const { return m_builds; }

private:
    struct Slot
    {
        QWidget *holder = nullptr;
        QWidget *content = nullptr;
        QJsonValue signature;
    };
    QVBoxLayout *m_layout = nullptr;
    QHash<QString, Slot> m_slots;
    QStringList m_order;
    int m_builds = 0;
};

} // namespace quorvane
