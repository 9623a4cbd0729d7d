#pragma once

// A column of cards keyed by record id: a sync with new data keeps every card whose key stays, moves it to its new
// place, rebuilds only the cards whose data changed and drops the rest, so scroll position, focus and selection
// survive periodic reloads. The column lays its cards out itself and remembers each card's height for a width, so a
// sync that changes a few cards of hundreds measures only those few. It may hold several columns side by side (the
// stages of a board), between which cards move without leaving it.

#include <QColor>
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QMargins>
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
        int column = 0; // the column it stands in (see setColumns)
    };

    explicit KeyedCardColumn(QWidget *parent = nullptr);

    // Lays the cards out in `count` columns side by side, `gap` apart (one column by default). An entry names its
    // column; a card whose entry names another column only moves there: it never leaves this widget, so it is not
    // hidden, shown, polished or laid out again on the way.
    void setColumns(int count, int gap);
    // What stands above a column's cards: `heading` (a child of this widget from then on; none for no heading), the
    // margins around the heading and the cards, and the colour of the rounded panel painted under them (none when
    // invalid). Each column's panel is as tall as what it holds.
    void setColumnFrame(int column, QWidget *heading, QMargins margins, QColor panel);

    void sync(const QList<Entry> &entries);
    QWidget *card(const QString &key) const;
    // The keys in the order of the last sync; those of one column.
    QStringList keys() const;
    QStringList keys(int column) const;
    // Whether a sync lays the column out at once (the default) or leaves it to the next turn of the event loop, for
    // a page that lays out several columns and the page around them once after changing them all.
    void setLayoutAtOnce(bool atOnce) { m_layoutAtOnce = atOnce; }
    // How many times card contents were built (tests see what a sync rebuilt).
    int builds() const { return m_builds; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    struct Slot
    {
        QWidget *holder = nullptr;
        QWidget *content = nullptr;
        QJsonValue signature;
        int column = 0;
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
