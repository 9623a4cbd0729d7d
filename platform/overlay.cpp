#include "platform/overlay.h"

#include "platform/navigator.h"
#include "platform/platform_style.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QFrame>
#include <QKeyEvent>
#include <QPainter>

#include <memory>

namespace quorvane {

Overlay::Overlay(QWidget *layer, QWidget *context, Kind kind, bool dismissible)
    : QWidget(layer), m_kind(kind), m_dismissible(dismissible)
{
    setAttribute(Qt::WA_NoMousePropagation);
    setFocusPolicy(Qt::StrongFocus);

    m_card = new QFrame(this);
    m_card->setObjectName(QStringLiteral("quorvaneOverlayCard"));
    m_card->setAttribute(Qt::WA_StyledBackground);
    m_card->setStyleSheet(
        kind == Kind::Dialog ? PlatformStyle::dialogCardStyleSheet() : PlatformStyle::sheetCardStyleSheet());
    m_card->setMaximumWidth(kind == Kind::Dialog ? PlatformStyle::dialogMaxWidth : PlatformStyle::sheetMaxWidth);
    m_cardLayout = new QVBoxLayout(m_card);
    m_cardLayout->setContentsMargins(
        PlatformStyle::cardPadding, PlatformStyle::cardPadding, PlatformStyle::cardPadding, PlatformStyle::cardPadding);
    m_cardLayout->setSpacing(16);

    auto *outer = new QVBoxLayout(this);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(m_card, 100);
    row->addStretch(1);
    if (kind == Kind::Dialog) {
        outer->setContentsMargins(PlatformStyle::overlayMargin, PlatformStyle::overlayMargin,
            PlatformStyle::overlayMargin, PlatformStyle::overlayMargin);
        outer->addStretch(1);
        outer->addLayout(row);
        outer->addStretch(1);
    } else {
        outer->setContentsMargins(0, PlatformStyle::overlayMargin, 0, 0);
        outer->addStretch(1);
        outer->addLayout(row);
    }

    if (context && context != layer) {
        connect(context, &QObject::destroyed, this, [this]() { finish({}); });
    }
    layer->installEventFilter(this);
    setGeometry(layer->rect());
    hide();
}

Overlay::~Overlay()
{
    // Deleted by its layer or from outside while still open: whoever awaits it gets a null result.
    m_completion.complete({});
}

void Overlay::setDefaultButton(QAbstractButton *button)
{
    m_defaultButton = button;
}

void Overlay::open()
{
    m_previousFocus = QApplication::focusWidget();
    setGeometry(parentWidget()->rect());
    show();
    raise();
    if (m_defaultButton)
        m_defaultButton->setFocus(Qt::OtherFocusReason);
    else if (!focusNextPrevChild(true))
        setFocus(Qt::OtherFocusReason);
}

void Overlay::finish(const QVariant &result)
{
    if (m_closed)
        return;
    m_closed = true;
    // The focus goes back where it was before whoever awaits the result runs (and may disable that widget, or open
    // another dialog that will give the focus back there in turn); a widget that no longer takes it passes it to
    // the nearest one around it that does, so that it is not passed down the page to some widget further on.
    hide();
    QWidget *back = m_previousFocus;
    while (back && !back->isWindow() && !(back->isVisible() && back->isEnabled()))
        back = back->parentWidget();
    if (back)
        back->setFocus(Qt::OtherFocusReason);
    m_completion.complete(result);
    deleteLater();
}

void Overlay::stepAsideFor(const std::function<void()> &push)
{
    Navigator *navigator = Navigator::of(this);
    if (!navigator) {
        push();
        return;
    }
    QPointer<QWidget> under = navigator->currentPage();
    QPointer<Overlay> self(this);
    push();
    if (!self || m_closed || navigator->currentPage() == under)
        return;
    hide();
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(navigator, &Navigator::currentPageChanged, this, [this, navigator, under, connection]() {
        if (navigator->currentPage() != under)
            return;
        disconnect(*connection);
        if (!m_closed && under)
            open();
    });
}

Overlay *Overlay::containing(QWidget *widget)
{
    for (QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *overlay = qobject_cast<Overlay *>(w))
            return overlay;
    }
    return nullptr;
}

bool Overlay::anyOpenIn(const QWidget *layer)
{
    if (!layer)
        return false;
    const auto overlays = layer->findChildren<Overlay *>(Qt::FindDirectChildrenOnly);
    // One set aside while a page is shown over it (hidden, not closed) does not cover that page.
    for (const Overlay *overlay : overlays) {
        if (!overlay->isClosed() && !overlay->isHidden())
            return true;
    }
    return false;
}

QWidget *Overlay::layerFor(QWidget *context)
{
    if (!context)
        return nullptr;
    if (Navigator *navigator = Navigator::of(context))
        return navigator->host();
    return context->window();
}

bool Overlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void Overlay::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        if (m_dismissible)
            finish({});
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (m_defaultButton && m_defaultButton->isEnabled())
            m_defaultButton->click();
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void Overlay::mousePressEvent(QMouseEvent *event)
{
    // A press on the scrim (outside the card) dismisses a dismissible overlay; nothing beneath receives it.
    if (m_dismissible && !m_card->geometry().contains(event->position().toPoint()))
        finish({});
    event->accept();
}

void Overlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), PlatformStyle::scrimColor());
}

bool Overlay::focusNextPrevChild(bool next)
{
    // Tab cycles through the card's focusable widgets only, so the keyboard cannot reach the page beneath.
    QList<QWidget *> chain;
    for (QWidget *w : m_card->findChildren<QWidget *>()) {
        if (w->isVisibleTo(this) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy())
            chain << w;
    }
    if (chain.isEmpty())
        return false;
    // Follow the tab order rather than creation order.
    QList<QWidget *> ordered;
    QWidget *start = chain.first();
    QWidget *w = start;
    do {
        if (chain.contains(w) && !ordered.contains(w))
            ordered << w;
        w = w->nextInFocusChain();
    } while (w && w != start && ordered.size() < chain.size());
    for (QWidget *c : chain) {
        if (!ordered.contains(c))
            ordered << c;
    }
    const int current = ordered.indexOf(QApplication::focusWidget());
    int target;
    if (current < 0)
        target = next ? 0 : int(ordered.size()) - 1;
    else
        target = (current + (next ? 1 : -1) + int(ordered.size())) % int(ordered.size());
    ordered[target]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

} // namespace quorvane
