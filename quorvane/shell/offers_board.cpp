/*
 * Draws offers as cards in a scrolling column and passes clicks to the callbacks its owner
 * supplied. The constructor lays out the fixed parts once; after that setContent turns new JSON
 * lists into card values through cardsFor, compares them with m_cards, and on a difference has
 * buildCards swap the whole card box, with cardWidget making one widget per card. Clicks change
 * nothing here by themselves: the owner reacts and hands back new content.
 */
#include "quorvane/shell/offers_board.h"

#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/gradient_button.h"
#include "quorvane/ui/sheet_parts.h"
#include "quorvane/ui/soft_card.h"
#include "quorvane/i18n/quorvane_i18n.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace quorvane {

OffersBoard::OffersBoard(OffersBoardRole role, OffersBoardActions actions, QWidget *parent)
    : QWidget(parent), m_role(role), m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("offersBoard"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("offersBoardScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(m_scroll);

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("offersBoardContent"));
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(12, 12, 12, 12);
    m_column->setSpacing(12);
    const QString title = role == OffersBoardRole::Contractor
        ? quorvane::tr("Viajes para autónomos")
        : QuorvaneI18n::get(UiStrings::currentLanguage, QStringLiteral("extra_trips"));
    m_column->addWidget(textLine(QStringLiteral("offersBoardTitle"), title, AppTheme::titleSize, true));
    if (role == OffersBoardRole::Contractor)
        m_column->addWidget(textLine(QStringLiteral("offersBoardIntro"),
            quorvane::tr(
                "Ofertas disponibles para los autónomos de tu empresa. Al aceptar, el viaje pasa a tu perfil.")));
    if (role == OffersBoardRole::Traffic) {
        auto *publish = new GradientButton(QStringLiteral("Publicar viaje extra"), [this]() {
            // An action may be left unset, and calling an empty std::function throws, so the
            // handlers test theirs first.
            if (m_actions.publish)
                m_actions.publish();
        });
        publish->setObjectName(QStringLiteral("offersPublish"));
        m_column->addWidget(publish);
    }
    // An empty placeholder that marks the cards' place between the header and the reload button;
    // buildCards needs it there to find its position.
    m_cardsBox = new QWidget;
    m_column->addWidget(m_cardsBox);
    auto *reload = outlinedButton(new QPushButton(quorvane::tr("Actualizar ofertas")));
    reload->setObjectName(QStringLiteral("offersReload"));
    connect(reload, &QPushButton::clicked, this, [this]() {
        if (m_actions.reload)
            m_actions.reload();
    });
    m_column->addWidget(reload);
    m_column->addStretch(1);
    m_scroll->setWidget(content);

    // Comes last because buildCards uses the scroll area, its content and the placeholder. m_cards
    // is still empty, so the board starts with the no-offers notice.
    buildCards();
}

// Turns the JSON lists into comparable card values, leaving widgets alone. Open offers come first,
// an order buildCards relies on for its heading. Entries that are not objects are skipped, and an
// offer whose id is in busyIds is passed on as busy.
QList<OfferCard> OffersBoard::cardsFor(OffersBoardRole role, const OffersBoardContent &content)
{
    QList<OfferCard> cards;
    for (const QJsonValue &value : content.offers) {
        if (!value.isObject())
            continue;
        const QJsonObject offer = value.toObject();
        const bool busy = content.busyIds.contains(jsonText(offer.value(QStringLiteral("id"))));
        cards.append(openOfferCard(offer, role, busy));
    }
    if (role == OffersBoardRole::Traffic)
        return cards;
    for (const QJsonValue &value : content.accepted) {
        if (!value.isObject())
            continue;
        const QJsonObject offer = value.toObject();
        const bool busy = content.busyIds.contains(jsonText(offer.value(QStringLiteral("id"))));
        cards.append(acceptedOfferCard(offer, role, busy, content.now));
    }
    return cards;
}

void OffersBoard::setContent(const OffersBoardContent &content)
{
    QList<OfferCard> cards = cardsFor(m_role, content);
    // Equal cards keep the existing widgets, and with them focus and scroll position. An empty
    // first content equals the initial empty m_cards, so cardBuilds() stays at 1.
    if (cards == m_cards)
        return;
    m_cards = std::move(cards);
    buildCards();
}

// Builds a new box beside the old one, swaps it in at the same index, then restores scroll
// position and focus. Both are read first because the swap disturbs them.
void OffersBoard::buildCards()
{
    ++m_cardBuilds;
    QScrollBar *bar = m_scroll->verticalScrollBar();
    const int scrolled = bar->value();
    // The control that has the focus is found again in the new cards by its name and offer.
    QString focusName;
    QString focusOffer;
    if (QWidget *focused = QApplication::focusWidget(); focused && m_cardsBox->isAncestorOf(focused)) {
        focusName = focused->objectName();
        focusOffer = focused->property("offerId").toString();
    }

    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("offersBoardCards"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    bool anyOpen = false;
    bool headingShown = false;
    for (const OfferCard &card : std::as_const(m_cards)) {
        // One open and two accepted cards give open, heading, accepted, accepted; the flag stops a
        // second heading.
        if (card.accepted && !headingShown) {
            column->addWidget(
                textLine(QStringLiteral("acceptedOffersHeading"), quorvane::tr("Viajes aceptados"), 17, true));
            headingShown = true;
        }
        anyOpen = anyOpen || !card.accepted;
        column->addWidget(cardWidget(card));
    }
    // Accepted cards do not count: with two of them and no open offer, the notice still appears,
    // below them.
    if (!anyOpen) {
        auto *empty = new SoftCard(textLine(QString(), quorvane::tr("No hay ofertas disponibles ahora.")));
        empty->setObjectName(QStringLiteral("offersEmpty"));
        column->addWidget(empty);
    }

    // Read before the removal, after which the layout no longer knows the old box.
    const int index = m_column->indexOf(m_cardsBox);
    m_column->removeWidget(m_cardsBox);
    // Hidden now, deleted later: the old cards may be running the click that led here.
    m_cardsBox->hide();
    m_cardsBox->deleteLater();
    m_cardsBox = box;
    m_column->insertWidget(index, box);
    box->show();
    // Lays out the new cards before the scroll value is set, since a scroll bar clamps values to
    // its current range: 900 becomes 400 when the maximum is 400.
    m_column->activate();
    if (QWidget *content = m_scroll->widget())
        content->layout()->activate();
    bar->setValue(scrolled);

    if (!focusName.isEmpty()) {
        // Buttons of the same kind share an object name across cards, so offerId picks the right
        // one. If that offer or button is gone, no control is focused here.
        for (QWidget *candidate : box->findChildren<QWidget *>(focusName)) {
            if (candidate->property("offerId").toString() == focusOffer) {
                candidate->setFocus(Qt::OtherFocusReason);
                break;
            }
        }
    }
}

QWidget *OffersBoard::cardWidget(const OfferCard &card)
{
    auto *inner = new QWidget;
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    for (const OfferLine &line : card.lines) {
        QLabel *label = textLine(QStringLiteral("offerLine"), line.text, 0, line.emphasised);
        label->setProperty("lineKind", line.kind);
        if (line.kind == QLatin1String("hint") || line.kind == QLatin1String("returnNotice"))
            label->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::textSecondary.name()));
        column->addWidget(label);
    }
    for (const OfferAction &action : card.actions) {
        // Captured by value, so a click handler keeps its offer even after m_cards has been
        // replaced.
        const QJsonObject offer = card.offer;
        // Each case has to set this, because it is dereferenced after the switch; a new kind needs
        // a case of its own.
        QAbstractButton *button = nullptr;
        switch (action.kind) {
        case OfferActionKind::EditPrice: {
            auto *edit = outlinedButton(new QPushButton(quorvane::tr(action.labelKey)));
            edit->setObjectName(QStringLiteral("offerEditPrice"));
            connect(edit, &QPushButton::clicked, this, [this, offer]() {
                if (m_actions.editPrice)
                    m_actions.editPrice(offer);
            });
            button = edit;
            break;
        }
        case OfferActionKind::Accept:
            button = new GradientButton(
                action.labelKey,
                [this, offer]() {
                    if (m_actions.accept)
                        m_actions.accept(offer);
                },
                {}, true);
            button->setObjectName(QStringLiteral("offerAccept"));
            break;
        case OfferActionKind::GiveBack:
            button = new GradientButton(
                action.labelKey,
                [this, offer]() {
                    if (m_actions.giveBack)
                        m_actions.giveBack(offer);
                },
                {}, true);
            button->setObjectName(QStringLiteral("offerGiveBack"));
            break;
        case OfferActionKind::ViewProfile: {
            auto *view = textButton(new QPushButton(quorvane::tr(action.labelKey)));
            view->setObjectName(QStringLiteral("offerViewProfile"));
            connect(view, &QPushButton::clicked, this, [this]() {
                if (m_actions.viewProfile)
                    m_actions.viewProfile();
            });
            button = view;
            break;
        }
        }
        // buildCards matches this property to return focus after a rebuild.
        button->setProperty("offerId", card.id);
        column->addSpacing(6);
        // An empty alignment lets a button fill the width; the profile button keeps its own width
        // at the left.
        column->addWidget(button, 0, action.kind == OfferActionKind::ViewProfile ? Qt::AlignLeft : Qt::Alignment());
    }
    auto *frame = new SoftCard(inner);
    frame->setObjectName(card.accepted ? QStringLiteral("acceptedOfferCard") : QStringLiteral("offerCard"));
    frame->setProperty("offerId", card.id);
    return frame;
}

} // namespace quorvane
