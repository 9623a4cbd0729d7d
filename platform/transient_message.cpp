/*
 * Lays out a message bar as a child of the layer it covers and keeps it at the bottom while the
 * layer resizes. The constructor gives it either an action and a close button or a timer, and
 * places it without showing it. Button clicks and the timer all end in dismiss(), which hides the
 * message at once and deletes it later; current() skips messages in that state.
 */
#include "platform/transient_message.h"

#include "platform/platform_style.h"
#include "platform/platform_text.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

namespace quorvane {

namespace {

// The close button's cross, drawn in the message's light blue (this layer has no icon set of its own).
QIcon closeIcon()
{
    // Drawn at 32 px and shown at 16 px, so the 3.5 px pen appears about 1.75 px wide. The strokes
    // run from 9 to 23, leaving 9 px on each side.
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x8a, 0xb4, 0xf8), 3.5, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(9, 9), QPointF(23, 23));
    painter.drawLine(QPointF(23, 9), QPointF(9, 23));
    return QIcon(pixmap);
}

} // namespace

TransientMessage::TransientMessage(
    QWidget *layer, const QString &text, const QString &actionLabel, std::function<void()> action)
    : QFrame(layer), m_text(text), m_action(std::move(action))
{
    setObjectName(QStringLiteral("quorvaneTransientMessage"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(PlatformStyle::transientMessageStyleSheet());

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 10, 8, 10);
    auto *label = new QLabel(text, this);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    // Markup in the text is shown literally instead of being rendered.
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label, 1);
    if (!actionLabel.isEmpty() && m_action) {
        auto *button = new QPushButton(actionLabel, this);
        PlatformStyle::styleButton(button, PlatformStyle::transientButtonStyleSheet());
        button->setCursor(Qt::PointingHandCursor);
        connect(button, &QPushButton::clicked, this, [this]() {
            // The local copy keeps the callable alive even if the message is destroyed while the
            // action runs. Dismissing first means current() no longer reports this message if the
            // action looks for one.
            auto action = m_action;
            dismiss();
            action();
        });
        layout->addWidget(button);
        // A message with an action stays until its action is pressed or it is closed.
        auto *close = new QPushButton(this);
        close->setIcon(closeIcon());
        close->setIconSize(QSize(16, 16));
        close->setObjectName(QStringLiteral("transientMessageClose"));
        PlatformStyle::styleButton(close, PlatformStyle::transientButtonStyleSheet());
        close->setCursor(Qt::PointingHandCursor);
        close->setToolTip(platformTr("Cerrar"));
        close->setAccessibleName(platformTr("Cerrar"));
        connect(close, &QPushButton::clicked, this, &TransientMessage::dismiss);
        layout->addWidget(close);
    }

    layer->installEventFilter(this);
    // The exact opposite of the condition for the buttons above, so a label without a callable
    // also gets the time-out.
    if (actionLabel.isEmpty() || !m_action) {
        auto *timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, &TransientMessage::dismiss);
        timer->start(PlatformStyle::transientMessageMs);
    }
    place();
}

void TransientMessage::dismiss()
{
    // Guards against a second call, for instance a click after the message was already dismissed,
    // while deletion is still pending.
    if (m_dismissed)
        return;
    m_dismissed = true;
    hide();
    deleteLater();
}

TransientMessage *TransientMessage::current(const QWidget *layer)
{
    if (!layer)
        return nullptr;
    const auto messages = layer->findChildren<TransientMessage *>(Qt::FindDirectChildrenOnly);
    for (TransientMessage *message : messages) {
        if (!message->m_dismissed)
            return message;
    }
    return nullptr;
}

bool TransientMessage::eventFilter(QObject *watched, QEvent *event)
{
    // The event is only observed: the layer still receives its own resize.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QFrame::eventFilter(watched, event);
}

void TransientMessage::place()
{
    QWidget *layer = parentWidget();
    const int margin = 16;
    // A layer 1000 px wide gives a width of 640 at x 180; one 400 px wide gives 368 at x 16. At 32
    // px or less nothing is left, and the old geometry stays.
    const int width = std::min(layer->width() - 2 * margin, 640);
    if (width <= 0)
        return;
    // The word-wrapped label makes the height depend on the width; the size hint serves when the
    // layout reports no such height.
    const int height = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
    setGeometry((layer->width() - width) / 2, layer->height() - height - margin, width, height);
}

} // namespace quorvane
