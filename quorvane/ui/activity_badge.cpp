/*
 * Keeps a small count label in step with the widget it covers. Changes of count or language go
 * through refresh(), which sets text, visibility and the widget's accessible name and ends in
 * place(); a resize of the widget, seen through an event filter, needs place() alone. The badge is
 * a Qt child of that widget and is destroyed with it.
 */
#include "quorvane/ui/activity_badge.h"

#include "quorvane/i18n/ui_strings.h"

#include <QEvent>
#include <QToolButton>

namespace quorvane {

ActivityBadge::ActivityBadge(int count, QWidget *child, const QString &label)
    : QLabel(child), m_count(count), m_child(child), m_label(label)
{
    setObjectName(QStringLiteral("activityBadge"));
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignCenter);
    // Clicks on the badge go through to the widget below, so the covered corner still works as
    // part of the button.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setStyleSheet(QStringLiteral("background: %1; color: white; border-radius: 8px; padding: 0 4px; "
                                 "font-size: 10px; font-weight: bold; min-width: 8px;")
                      .arg(colour().name()));
    if (m_child) {
        // Read before the first refresh(), which overwrites it while the count is above 0. A name
        // given to the child later is lost at the next refresh.
        m_childName = m_child->accessibleName();
        m_child->installEventFilter(this);
    }
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, &ActivityBadge::refresh);
    refresh();
}

QColor ActivityBadge::colour()
{
    return QColor(0xD8, 0x32, 0x50);
}

QString ActivityBadge::countText(int count)
{
    if (count <= 0)
        return QString();
    return count >= 100 ? QStringLiteral("99+") : QString::number(count);
}

QString ActivityBadge::accessibleText(int count, const QString &label)
{
    if (count <= 0)
        return QString();
    // The full number, not the capped one: at 150 the badge shows "99+" and the name begins with
    // "150".
    return QString::number(count) + QLatin1Char(' ') + UiStrings::owned(label);
}

void ActivityBadge::setCount(int count)
{
    if (count == m_count)
        return;
    m_count = count;
    refresh();
}

void ActivityBadge::refresh()
{
    setText(countText(m_count));
    setVisible(m_count > 0);
    if (m_child)
        m_child->setAccessibleName(m_count > 0 ? accessibleText(m_count, m_label) : m_childName);
    // Size before position: place() works from the badge's own width, which changes with the text.
    adjustSize();
    place();
}

void ActivityBadge::place()
{
    if (!m_child)
        return;
    // With a button 120 wide, an icon of 24 and a badge of 18, the far edge gives 102 and the
    // icon's corner (120 + 24) / 2 - 18 / 3 = 66; the smaller one is taken.
    int x = m_child->width() - width();
    // A button that shows its text under a centred icon may be much wider than the icon: the badge sits on the icon's
    // top right corner, not at the far edge of the button.
    if (const auto *button = qobject_cast<const QToolButton *>(m_child.data());
        button && button->toolButtonStyle() == Qt::ToolButtonTextUnderIcon)
        x = std::min(x, (button->width() + button->iconSize().width()) / 2 - width() / 3);
    move(std::max(0, x), 0);
    raise();
}

bool ActivityBadge::eventFilter(QObject *watched, QEvent *event)
{
    // The event is only observed and goes on to the base class, so the child still handles its own
    // resize.
    if (watched == m_child && event->type() == QEvent::Resize)
        place();
    return QLabel::eventFilter(watched, event);
}

} // namespace quorvane
