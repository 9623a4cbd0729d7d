/*
 * Turns a tool button into a dock tab: one colour, chosen by whether the tab is current, goes to
 * both the icon and the words, and a style sheet draws the states.
 */
#include "quorvane/ui/dock_tab.h"

#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/themed_icon.h"

#include <QToolButton>

namespace quorvane {

void styleDockTab(QToolButton *button, const QString &icon, const QString &label, bool current)
{
    // `current` is not kept on the button, so the caller has to style the tab again when the
    // section changes.
    const QColor colour = current ? AppTheme::currentOnDark : QColor(Qt::white);
    button->setIcon(themedIcon(icon, colour));
    button->setIconSize(QSize(22, 22));
    button->setText(label);
    button->setToolTip(plainToolTip(label));
    button->setAccessibleName(label);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setCursor(Qt::PointingHandCursor);
    // Only the base rule takes the tab's colour as %1; the disabled rule overrides it, so a
    // current tab that is disabled gets dimmed white words.
    button->setStyleSheet(QStringLiteral("QToolButton { background: transparent; border: none; border-radius: 12px;"
                                         " padding: 4px; color: %1; }"
                                         "QToolButton:hover { background: rgba(255, 255, 255, 24); }"
                                         "QToolButton:pressed { background: rgba(255, 255, 255, 48); }"
                                         "QToolButton:disabled { color: rgba(255, 255, 255, 110); }")
                              .arg(colour.name()));
    markApplicationLook(button, QStringLiteral("dockTab"));
}

} // namespace quorvane
