/*
 * Shows a five-step introduction as a card over a veil and, in the first two steps, marks a
 * control of the window beneath. m_step drives it: advance and back change it, then render
 * rewrites the texts and buttons, refits the card and watches the step's control. Painting and
 * mouse presses both look the control up anew through target, so the mark and the clickable place
 * agree. showOver opens the guide and waits for the result that the last step passes to finish.
 * advance is a coroutine that may outlast the guide, so it checks a guarded pointer before going
 * on.
 */
#include "quorvane/ui/quick_start_guide.h"

#include "quorvane/i18n/ui_strings.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/text_line.h"

#include <QApplication>
#include <QBoxLayout>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>

#include <algorithm>

#include <QCoro/QCoroSignal>

#include <cmath>

namespace quorvane {

namespace {

const QColor ringBlue(0xFF2E9CF8);
const QColor veil(0, 0, 0, 0xB3);

// Steps count from 0 here, and the default branch serves the last one, step 4.
QString stepTitle(int step)
{
    switch (step) {
    case 0:
        return quorvane::tr("Abre Conductores");
    case 1:
        return quorvane::tr("Crea el conductor");
    case 2:
        return quorvane::tr("Elige los datos de acceso");
    case 3:
        return quorvane::tr("Entrega el acceso al conductor");
    default:
        return quorvane::tr("Inicia la jornada para aparecer en el mapa");
    }
}

QString stepBody(int step)
{
    switch (step) {
    case 0:
        return quorvane::tr("Pulsa el icono de las tres personas para abrir la lista de conductores de tu empresa.");
    case 1:
        return quorvane::tr("El botón para añadir un conductor está arriba. Pulsa aquí para crear su cuenta; no "
                            "necesitas buscar al final de la lista.");
    case 2:
        return quorvane::tr("Escribe el nombre, el correo, el usuario y una contraseña temporal de al menos 8 "
                            "caracteres, con mayúscula, minúscula y número. Elige el idioma del conductor.");
    case 3:
        return quorvane::tr("El conductor debe instalar Quorvane y entrar con el código de empresa, el usuario y la "
                            "contraseña temporal. Al crear la cuenta verás estos datos para copiarlos. El correo "
                            "también guarda el código y el usuario.");
    default:
        // The two button names are translated on their own and put in for {0} and {1}, so the
        // sentence itself holds no copy of them.
        return quorvane::tr("Asigna un camión al conductor. Después, el conductor debe pulsar {0} y permitir la "
                            "ubicación para que el camión aparezca en el mapa. Al terminar el trabajo debe pulsar {1}.",
            quorvane::tr("Iniciar jornada"), quorvane::tr("Finalizar jornada"));
    }
}

} // namespace

// ---- Painters -------------------------------------------------------------------------------------------------------

void GuideShade::paint(QPainter &painter, const QSizeF &size) const
{
    QPainterPath path;
    // With the odd-even rule a point inside both shapes counts as outside, which leaves the
    // rounded rectangle unfilled and makes the hole.
    path.setFillRule(Qt::OddEvenFill);
    path.addRect(QRectF(QPointF(0, 0), size));
    if (target)
        path.addRoundedRect(target->adjusted(-5, -5, 5, 5), 32, 32);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(path, veil);
    painter.restore();
}

QPointF GuideArrow::start(const QSizeF &size) const
{
    // The tail sits at 52 % of the height, or 55 below the tip if that is lower, so the arrow
    // always points upwards. In a height of 800, a tip at y 100 gives max(155, 416) = 416, and a
    // tip at y 500 gives max(555, 416) = 555.
    return QPointF(size.width() / 2, std::max(tip.y() + 55, 0.52 * size.height()));
}

void GuideArrow::paint(QPainter &painter, const QSizeF &size) const
{
    const QPointF from = start(size);
    const QPointF d = tip - from;
    const double length = std::hypot(d.x(), d.y());
    // Protects the division below from a length near zero.
    if (length < 1)
        return;
    // u is the unit vector along the shaft and n is at right angles to it. The head's two ends lie
    // 15 back from the tip and 8 to either side: for an arrow straight up to (200, 100), u is (0,
    // -1) and n is (1, 0), so they are (208, 115) and (192, 115).
    const QPointF u = d / length;
    const QPointF n(-u.y(), u.x());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(ringBlue, 4);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawLine(from, tip);
    QPainterPath head;
    head.moveTo(tip - 15 * u + 8 * n);
    head.lineTo(tip);
    head.lineTo(tip - 15 * u - 8 * n);
    painter.drawPath(head);
    painter.restore();
}

// ---- Guide ----------------------------------------------------------------------------------------------------------

QuickStartGuide::QuickStartGuide(QWidget *context, QString companyCode, QString createButtonKey,
    std::function<void()> openDrivers, QString driversButtonKey)
    : Overlay(Overlay::layerFor(context), context, Kind::Sheet, false),
      m_context(context),
      m_companyCode(std::move(companyCode)),
      m_createButtonKey(std::move(createButtonKey)),
      m_openDrivers(std::move(openDrivers)),
      m_driversButtonKey(std::move(driversButtonKey))
{
    setObjectName(QStringLiteral("quickStartGuide"));
    setProperty("companyCode", m_companyCode);
    // fitCard counts these margins of 16 and the card's margins of 20 as the fixed numbers 32 and
    // 40, so they have to change together.
    layout()->setContentsMargins(16, 16, 16, 16);
    card()->setObjectName(QStringLiteral("quickStartCard"));
    card()->setMaximumWidth(480);
    card()->setStyleSheet(QStringLiteral("QFrame#quickStartCard { background: white; border-radius: 24px; }"));
    cardLayout()->setContentsMargins(20, 20, 20, 20);
    cardLayout()->setSpacing(10);

    m_counter = plainLabel();
    m_counter->setObjectName(QStringLiteral("quickStartStep"));
    cardLayout()->addWidget(m_counter);

    auto *texts = new QWidget;
    auto *column = new QVBoxLayout(texts);
    column->setContentsMargins(0, 0, 0, 0);
    m_title = plainLabel();
    m_title->setObjectName(QStringLiteral("quickStartTitle"));
    m_title->setWordWrap(true);
    QFont big = m_title->font();
    big.setPixelSize(20);
    big.setBold(true);
    m_title->setFont(big);
    m_body = plainLabel();
    m_body->setObjectName(QStringLiteral("quickStartBody"));
    m_body->setWordWrap(true);
    column->addWidget(m_title);
    column->addWidget(m_body);
    m_codeBlock = new QWidget;
    auto *code = new QVBoxLayout(m_codeBlock);
    code->setContentsMargins(0, 8, 0, 0);
    m_codeLabel = plainLabel();
    m_code = plainLabel(m_companyCode);
    m_code->setObjectName(QStringLiteral("quickStartCompanyCode"));
    m_code->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont emphasised = m_code->font();
    emphasised.setBold(true);
    emphasised.setPixelSize(18);
    m_code->setFont(emphasised);
    code->addWidget(m_codeLabel);
    code->addWidget(m_code);
    column->addWidget(m_codeBlock);
    // Keeps the texts at the top when the scroll area is taller than they are.
    column->addStretch(1);
    m_scroll = new QScrollArea;
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidget(texts);
    m_scroll->setStyleSheet(QStringLiteral("background: transparent;"));
    cardLayout()->addWidget(m_scroll, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_previous = textButton(new QPushButton);
    m_previous->setObjectName(QStringLiteral("quickStartPrevious"));
    m_previous->setAutoDefault(false);
    m_previous->setCursor(Qt::PointingHandCursor);
    // The guide's way on is the step's main action, a push button so that it can be the card's default.
    m_next = filledButton(new QPushButton, 20);
    m_next->setObjectName(QStringLiteral("quickStartNext"));
    m_next->setAutoDefault(false);
    buttons->addWidget(m_previous);
    buttons->addWidget(m_next);
    cardLayout()->addLayout(buttons);
    setDefaultButton(m_next);
    connect(m_previous, &QPushButton::clicked, this, [this]() { back(); });
    // A QCoro task starts running when it is called and goes on after its Task object is dropped,
    // so the click handler need not wait for it.
    connect(m_next, &QPushButton::clicked, this, [this]() { advance(); });
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, [this]() { render(); });
    // The screen beneath may take the focus while the guide shows (the drivers' list opening): it comes back here,
    // so that no key reaches what the veil covers.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        // Nothing is done when the focus left the application, stayed within the guide or went to
        // another window, or when the guide is closed or hidden.
        if (!now || isClosed() || !isVisible() || now == this || isAncestorOf(now) || now->window() != window())
            return;
        // Another dialog or sheet keeps its own focus.
        if (Overlay *other = Overlay::containing(now); other && other != this)
            return;
        // Lets the current focus change finish first, then asks again, as the focus may have moved
        // on by then. With this as the context, the call is dropped if the guide is deleted
        // meanwhile.
        QTimer::singleShot(0, this, [this]() {
            QWidget *focus = QApplication::focusWidget();
            if (!isClosed() && isVisible() && focus && focus != this && !isAncestorOf(focus)
                && focus->window() == window())
                m_next->setFocus(Qt::OtherFocusReason);
        });
    });
    auto *shadow = new QGraphicsDropShadowEffect(card());
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(0, 0, 0, 90));
    card()->setGraphicsEffect(shadow);
    // Has to come last, since it uses the labels, buttons and scroll area made above.
    render();
}

// Finds the control by object name in the whole window. Several widgets may share the name, so the
// first one that is visible, has a size and lies outside the guide is taken.
QWidget *QuickStartGuide::targetWidget() const
{
    const QString key = m_step == 0 ? m_driversButtonKey : (m_step == 1 ? m_createButtonKey : QString());
    QWidget *layer = parentWidget();
    // Steps from the third on have a null key, which findChildren would take as a match for any
    // name.
    if (key.isEmpty() || !layer)
        return nullptr;
    QWidget *root = layer->window();
    for (QWidget *w : root->findChildren<QWidget *>(key)) {
        if (w != this && !isAncestorOf(w) && w->isVisible() && !w->size().isEmpty())
            return w;
    }
    return nullptr;
}

std::optional<QRectF> QuickStartGuide::target() const
{
    QWidget *w = targetWidget();
    if (!w)
        return std::nullopt;
    // The control need not be a descendant of the guide, so its position goes through the window
    // they share: a control at (300, 60) in the window, with the guide at (0, 40), gives (300,
    // 20).
    const QPoint topLeft = w->mapTo(window(), QPoint(0, 0));
    return QRectF(QPointF(mapFrom(window(), topLeft)), QSizeF(w->size()));
}

// Moves the event filter from the previous control to the present one, so at most one control is
// watched. m_followed is a guarded pointer and turns null if that control is deleted.
void QuickStartGuide::followTarget()
{
    QWidget *w = targetWidget();
    if (w == m_followed)
        return;
    if (m_followed)
        m_followed->removeEventFilter(this);
    m_followed = w;
    if (w)
        w->installEventFilter(this);
}

// Brings everything that depends on the step, the advancing flag or the language up to date, so a
// change of any of them has to end with this call.
void QuickStartGuide::render()
{
    setAccessibleName(quorvane::tr("Guía de inicio"));
    // The property counts from 1, while m_step counts from 0.
    setProperty("step", m_step + 1);
    const QString key = m_step == 0 ? m_driversButtonKey : (m_step == 1 ? m_createButtonKey : QString());
    setProperty("target", key);
    m_counter->setText(quorvane::tr("Paso {0} de {1}", m_step + 1, steps));
    m_title->setText(stepTitle(m_step));
    m_body->setText(stepBody(m_step));
    m_codeLabel->setText(quorvane::tr("Código de empresa"));
    m_codeBlock->setVisible(m_step == 3 && !m_companyCode.isEmpty());
    m_previous->setText(quorvane::tr("Anterior"));
    m_previous->setVisible(m_step > 0);
    m_next->setText(m_step == steps - 1 ? quorvane::tr("He entendido") : quorvane::tr("Siguiente"));
    // Next is disabled while advance is waiting, and the render at its end enables it again.
    m_next->setEnabled(!m_advancing);
    followTarget();
    // Measures the texts, so it must follow the new words and the showing or hiding of the code
    // block.
    fitCard();
    update();
}

void QuickStartGuide::fitCard()
{
    // The texts take the height they need, up to the card's limit, and scroll beyond it.
    QWidget *texts = m_scroll->widget();
    // Takes off the outer margins (32) and the card's own (40): a guide 400 wide leaves min(480,
    // 368) - 40 = 328 for the texts.
    const int width = std::max(100, std::min(480, this->width() - 32) - 40);
    QLayout *column = texts->layout();
    // Wrapped labels grow taller as they get narrower, so the height is asked for this width where
    // the layout supports it.
    const int wanted = column->hasHeightForWidth() ? column->totalHeightForWidth(width) : texts->sizeHint().height();
    // What remains of 65 % of the guide's height after the card's margins, two gaps, the counter
    // and the button: at height 800 with gaps of 10 that is 520 - 40 - 20 = 460, less the counter
    // and the button.
    const int cap = int(height() * 0.65) - 40 - 2 * cardLayout()->spacing() - m_counter->sizeHint().height()
        - m_next->sizeHint().height();
    // The floor of 40 also covers a very low window, where the cap can fall below zero.
    m_scroll->setMinimumHeight(std::max(40, std::min(wanted, cap)));
}

void QuickStartGuide::back()
{
    // The button is hidden in the first step, but the method is public and can still be called
    // then.
    if (m_step == 0)
        return;
    --m_step;
    render();
}

// Moves one step on, or finishes from the last step. Leaving the first step opens the drivers'
// list and waits for a timer; the other steps move on without waiting. Calls made during that wait
// are ignored.
QCoro::Task<> QuickStartGuide::advance()
{
    if (m_advancing)
        co_return;
    if (m_step == steps - 1) {
        // This true is the value that showOver turns into its own result.
        finish(QVariant(true));
        co_return;
    }
    // Taken before the callback, which runs outside code and may delete the guide; after it and
    // after the wait, no member may be touched until this pointer has been checked.
    QPointer<QuickStartGuide> self(this);
    m_advancing = true;
    render();
    if (m_step == 0) {
        if (m_openDrivers)
            m_openDrivers();
        if (!self)
            co_return;
        // The second step looks for the list's button once the list is on screen: after this frame.
        auto *frame = new QTimer(this);
        frame->setSingleShot(true);
        frame->start(0);
        co_await qCoro(frame, &QTimer::timeout);
        if (!self)
            co_return;
        frame->deleteLater();
    }
    // The guide may have closed during the wait, and then the step stays as it is.
    if (self->isClosed()) {
        self->m_advancing = false;
        co_return;
    }
    ++self->m_step;
    self->m_advancing = false;
    self->render();
}

bool QuickStartGuide::event(QEvent *event)
{
    // No shortcut of the window beneath fires while the guide has the keyboard.
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    return Overlay::event(event);
}

bool QuickStartGuide::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_followed) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            followTarget();
            update();
            break;
        default:
            break;
        }
        // The guide only watches: false lets the control handle its own event.
        return false;
    }
    return Overlay::eventFilter(watched, event);
}

void QuickStartGuide::keyPressEvent(QKeyEvent *event)
{
    // Esc does nothing and Enter presses the filled button (the overlay's own rules); every other key stays here.
    Overlay::keyPressEvent(event);
    // An accepted key is not passed on to the parent widget.
    event->accept();
}

void QuickStartGuide::mousePressEvent(QMouseEvent *event)
{
    // A press on the ringed control moves on instead of reaching the control; nothing else beneath gets it.
    if (event->button() == Qt::LeftButton) {
        // The area tested is the control's own rectangle, without the 5 px by which the hole and
        // the ring are grown.
        if (const std::optional<QRectF> rect = target(); rect && rect->contains(event->position()))
            advance();
    }
    event->accept();
}

void QuickStartGuide::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
}

void QuickStartGuide::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QSizeF area = size();
    const std::optional<QRectF> rect = target();
    GuideShade { rect }.paint(painter, area);
    // Steps without a control on screen show the plain veil.
    if (!rect)
        return;
    painter.setRenderHint(QPainter::Antialiasing);
    const double radius = m_step == 0 ? 40 : 32;
    painter.setPen(QPen(ringBlue, 3));
    painter.setBrush(Qt::NoBrush);
    // The same growth of 5 as in GuideShade puts the ring's line on the edge of the hole.
    painter.drawRoundedRect(rect->adjusted(-5, -5, 5, 5), radius, radius);
    // The tip stops 8 below the control, which is 3 below the ring's line.
    GuideArrow { QPointF(rect->center().x(), rect->bottom() + 8) }.paint(painter, area);
}

void QuickStartGuide::resizeEvent(QResizeEvent *event)
{
    Overlay::resizeEvent(event);
    // The same 65 % as in fitCard, but at least 120: a height of 800 gives 520, and 150 gives 120
    // in place of 97. The limit is set before fitCard sizes the texts.
    card()->setMaximumHeight(std::max(120, int(height() * 0.65)));
    fitCard();
    update();
}

QCoro::Task<bool> QuickStartGuide::showOver(QWidget *context, QString companyCode, QString createButtonKey,
    std::function<void()> openDrivers, QString driversButtonKey)
{
    if (!context || !Overlay::layerFor(context))
        co_return false;
    auto *guide = new QuickStartGuide(context, std::move(companyCode), std::move(createButtonKey),
        std::move(openDrivers), std::move(driversButtonKey));
    Completion<QVariant> done = guide->completion();
    guide->open();
    // The guide pointer is not used after this wait, as the guide may be gone by then.
    const QVariant result = co_await done;
    // Only a stored bool counts, so an empty result or one of another type gives false.
    co_return result.typeId() == QMetaType::Bool &&result.toBool();
}

} // namespace quorvane
