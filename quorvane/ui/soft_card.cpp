/*
 * Draws a rounded, bordered panel around a single replaceable child widget. The layout holds the
 * child inside the padding, the paint handler fills the background, and the graphics effect
 * derives the shadow from what is painted.
 */
#include "quorvane/ui/soft_card.h"

#include "quorvane/ui/app_theme.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace quorvane {

SoftCard::SoftCard(QWidget *child, int padding, QWidget *parent)
    : QFrame(parent)
    , m_padding(padding)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAttribute(Qt::WA_TranslucentBackground);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(0);

    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(AppTheme::cardShadow);
    shadow->setBlurRadius(AppTheme::cardShadowBlur);
    shadow->setOffset(0, 0);
    setGraphicsEffect(shadow);

    setChild(child);
}

// The card disposes of the child it replaces, so a caller must not keep using the old pointer.
// Null leaves the card empty.
void SoftCard::setChild(QWidget *child)
{
    // Without this check, setting the current child again would schedule the deletion of the
    // widget still in use.
    if (m_child == child)
        return;
    if (m_child) {
        layout()->removeWidget(m_child);
        // Deferred to the event loop, so a child can be replaced from within one of its own
        // signals.
        m_child->deleteLater();
    }
    m_child = child;
    if (child)
        layout()->addWidget(child);
}

void SoftCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side keeps the 1-pixel border inside the widget: a card 100 wide is
    // outlined from 0.5 to 99.5.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, AppTheme::cardRadius, AppTheme::cardRadius);
    painter.fillPath(path, AppTheme::surface);
    painter.setPen(QPen(AppTheme::cardBorder, 1));
    painter.drawPath(path);
}

} // namespace quorvane
