#pragma once

// A column of cards keyed by record id: a sync with new data keeps every card whose key stays, moves it to its new
// place, rebuilds only the cards whose data changed and drops the rest, so scroll position, focus and selection
// survive periodic reloads. The column lays its cards out itself and remembers each card's height for a width, so a
// sync that changes a few cards of hundreds measures only those few.

#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QWidget>

#include <functional>

namespace quorvane {

class CardStackLayout;

class KeyedCardColumn : public QWidget
{
    Q_OBJECT
public:
    struct Entry
    {
        QString key; // the card's object name ("ordered-trip-7")
        QJsonValue signature; // the data the card shows; a change rebuilds its content
        std::function<QWidget *()> build;
        // Brings the card built earlier up to date with this entry in place; without it, or when it answers false,
        // a changed card is built again.
        std::function<bool(QWidget *)> update = {};
    };

    explicit KeyedCardColumn(QWidget *parent = nullptr);

    void sync(const QList<Entry> &entries);
    QWidget *card(const QString &key) const;
    QStringList keys() const;
    // Takes a card out of the column, hidden in its holder (still this column's child), for another column's build to
    // return: that column adopts the holder whole. A card nobody adopts is deleted by its taker and takes its holder
    // with it. None when the key is absent.
    QWidget *release(const QString &key);
    // Whether a sync lays the column out at once (the default) or leaves it to the next turn of the event loop, for
    // a page that lays out several columns and the page around them once after changing them all.
    void setLayoutAtOnce(bool atOnce) { m_layoutAtOnce = atOnce; }
    // How many times card contents were built (tests see what a sync rebuilt).
    int builds() const { return m_builds; }

private:
    struct Slot
    {
        QWidget *holder = nullptr;
        QWidget *content = nullptr;
        QJsonValue signature;
        int pass = 0; // the last sync that named it
    };
    CardStackLayout *m_layout = nullptr;
    QHash<QString, Slot> m_slots;
    QStringList m_order;
    int m_builds = 0;
    int m_pass = 0;
    bool m_layoutAtOnce = true;
};

} // namespace quorvane
