#pragma once

#include "quorvane/planning/shell_offer_card.h"

#include <QJsonArray>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace quorvane {

// What the board's controls ask of their owner.
struct OffersBoardActions
{
    std::function<void()> publish;
    std::function<void(const QJsonObject &offer)> editPrice;
    std::function<void(const QJsonObject &offer)> accept;
    std::function<void(const QJsonObject &offer)> giveBack;
    std::function<void()> viewProfile;
    std::function<void()> reload;
};

// The lists the board shows and the moment its time tests are made.
struct OffersBoardContent
{
    QJsonArray offers;
    QJsonArray accepted;
    QSet<QString> busyIds;
    QDateTime now;
};

// The offers board: a title for the role, the open offers as cards, the member's accepted offers, and a reload
// button, in one vertically scrolling list. New content replaces only the cards, and only when they would look
// different; the scroll position and the focused control stay where they were.
class OffersBoard : public QWidget
{
    Q_OBJECT
public:
    OffersBoard(OffersBoardRole role, OffersBoardActions actions, QWidget *parent = nullptr);

    void setContent(const OffersBoardContent &content);

    // The cards shown now, open offers first.
    const QList<OfferCard> &cards() const { return m_cards; }
    // How many times the cards were built.
    int cardBuilds() const { return m_cardBuilds; }
    QScrollArea *scrollArea() const { return m_scroll; }

    static QList<OfferCard> cardsFor(OffersBoardRole role, const OffersBoardContent &content);

private:
    void buildCards();
    QWidget *cardWidget(const OfferCard &card);

    OffersBoardRole m_role;
    OffersBoardActions m_actions;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_column = nullptr;
    QWidget *m_cardsBox = nullptr;
    QList<OfferCard> m_cards;
    bool m_hasContent = false;
    int m_cardBuilds = 0;
};

} // namespace quorvane
