/*
 * Draws one or two ticks for a message's delivery status, as a button that can carry an action.
 * The static functions turn a status into its text, colour and tick count, and the widget combines
 * them with the status it holds. A status change or a language change goes through retranslate(),
 * which refreshes the texts, while paintEvent() reads the status afresh at each paint. A status
 * other than "read" or "delivered" falls back to the look of a sent message.
 */
#include "quorvane/messaging/message_delivery_indicator.h"

#include "quorvane/i18n/ui_strings.h"
#include "quorvane/ui/text_line.h"

#include <QPainter>
#include <QPainterPath>

namespace quorvane {

MessageDeliveryIndicator::MessageDeliveryIndicator(
    const QString &deliveryStatus, std::function<void()> onTap, QWidget *parent)
    : QAbstractButton(parent), m_status(deliveryStatus), m_onTap(std::move(onTap))
{
    // Without an action the mark gets the plain arrow and stays out of the tab order, so it
    // doesn't look clickable.
    setCursor(m_onTap ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFocusPolicy(m_onTap ? Qt::StrongFocus : Qt::NoFocus);
    connect(this, &QAbstractButton::clicked, this, [this]() {
        if (m_onTap)
            m_onTap();
    });
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, &MessageDeliveryIndicator::retranslate);
    retranslate();
}

void MessageDeliveryIndicator::setStatus(const QString &deliveryStatus)
{
    if (deliveryStatus == m_status)
        return;
    m_status = deliveryStatus;
    retranslate();
    update();
}

QString MessageDeliveryIndicator::statusText(const QString &deliveryStatus)
{
    if (deliveryStatus == QLatin1String("read"))
        return quorvane::tr("Leído");
    if (deliveryStatus == QLatin1String("delivered"))
        return quorvane::tr("Entregado");
    return quorvane::tr("Enviado");
}

QColor MessageDeliveryIndicator::statusColor(const QString &deliveryStatus)
{
    return deliveryStatus == QLatin1String("read") ? QColor(0x16, 0x87, 0xD9) : QColor(0x87, 0x93, 0x9D);
}

int MessageDeliveryIndicator::tickCount(const QString &deliveryStatus)
{
    return deliveryStatus == QLatin1String("read") || deliveryStatus == QLatin1String("delivered") ? 2 : 1;
}

void MessageDeliveryIndicator::retranslate()
{
    const QString text = statusText(m_status);
    setToolTip(plainToolTip(text));
    setAccessibleName(text);
    // The button text is not painted, because paintEvent() draws the ticks alone.
    setText(text);
}

QSize MessageDeliveryIndicator::sizeHint() const
{
    // An 18 px icon with 4 px at the left and right and 5 px above and below gives 26 × 28;
    // paintEvent() places its icon at (4, 5) to match.
    return QSize(18 + 8, 18 + 10);
}

void MessageDeliveryIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(statusColor(m_status), 1.8);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    const QRectF icon(4, 5, 18, 18);
    const int ticks = tickCount(m_status);
    for (int i = 0; i < ticks; ++i) {
        // Two ticks are shifted 2.5 px left and right of the single tick's place: they start at x
        // = 4.5 and 9.5 instead of 7.
        const double dx = ticks == 2 ? (i == 0 ? -2.5 : 2.5) : 0;
        QPainterPath path;
        path.moveTo(icon.left() + 3 + dx, icon.center().y());
        path.lineTo(icon.left() + 7 + dx, icon.center().y() + 4);
        path.lineTo(icon.right() - 3 + dx, icon.center().y() - 4);
        painter.drawPath(path);
    }
}

} // namespace quorvane
