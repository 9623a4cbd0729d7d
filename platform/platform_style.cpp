/*
 * Builds the colours and style sheets of the platform layer's overlays and marks the buttons it
 * styles. The sheet functions only return text, which takes effect once a caller sets it on a
 * widget; their id selectors match only widgets with that exact object name. styleButton applies a
 * sheet and sets a dynamic property, which hasPlatformLook reads back to recognise such buttons.
 */
#include "platform/platform_style.h"

#include <QAbstractButton>

namespace quorvane {

namespace {

// The one key for both writing and reading the mark, so the two sides cannot drift apart in
// spelling.
const char platformLookProperty[] = "quorvanePlatformLook";

} // namespace

void PlatformStyle::styleButton(QAbstractButton *button, const QString &styleSheet)
{
    button->setStyleSheet(styleSheet);
    button->setProperty(platformLookProperty, true);
}

bool PlatformStyle::hasPlatformLook(const QAbstractButton *button)
{
    // A button that was never marked yields an invalid QVariant, which converts to false.
    return button->property(platformLookProperty).toBool();
}

QColor PlatformStyle::scrimColor()
{
    // Alpha 110 of 255 is about 43 % black, so the content beneath stays visible but dimmed.
    return QColor(0, 0, 0, 110);
}

QString PlatformStyle::dialogCardStyleSheet()
{
    return QStringLiteral("#quorvaneOverlayCard { background: white; border-radius: %1px; }").arg(cardRadius);
}

QString PlatformStyle::sheetCardStyleSheet()
{
    // A single arg call fills both %1 places, giving 22px for each top corner; the bottom corners
    // stay square.
    return QStringLiteral("#quorvaneOverlayCard { background: white; border-top-left-radius: %1px;"
                          " border-top-right-radius: %1px; }")
        .arg(cardRadius);
}

QString PlatformStyle::transientMessageStyleSheet()
{
    return QStringLiteral("#quorvaneTransientMessage { background: #323232; border-radius: 8px; }"
                          "#quorvaneTransientMessage QLabel { color: white; }");
}

QString PlatformStyle::transientButtonStyleSheet()
{
    return QStringLiteral("QPushButton { color: #8ab4f8; background: transparent; border: none; font-weight: bold;"
                          " padding: 4px 8px; border-radius: 6px; }"
                          "QPushButton:hover { background: rgba(255, 255, 255, 28); }");
}

QString PlatformStyle::calendarStyleSheet()
{
    // The ids are the object names QCalendarWidget gives its internal navigation widgets; if one
    // did not match, its rule would silently have no effect.
    return QStringLiteral(
        "QWidget#qt_calendar_navigationbar { background: white; }"
        "QToolButton#qt_calendar_prevmonth, QToolButton#qt_calendar_nextmonth { border: none; padding: 4px;"
        " border-radius: 14px; qproperty-iconSize: 20px; }"
        "QToolButton#qt_calendar_monthbutton, QToolButton#qt_calendar_yearbutton { border: none; color: #1B2333;"
        " font-weight: 600; padding: 4px 8px; border-radius: 8px; }"
        "QToolButton#qt_calendar_prevmonth:hover, QToolButton#qt_calendar_nextmonth:hover,"
        " QToolButton#qt_calendar_monthbutton:hover, QToolButton#qt_calendar_yearbutton:hover"
        " { background: #E3EEFE; }"
        "QToolButton#qt_calendar_monthbutton::menu-indicator { image: none; }");
}

// Both variants share the same minimum height: 24 px of content plus 10 px of padding above and
// below makes 44 px.
QString PlatformStyle::dialogButtonStyleSheet(bool isDefault)
{
    // The application's colours (its theme lives above this layer): the brand's blue and its gradient.
    if (isDefault)
        return QStringLiteral("QPushButton { border: none; color: white; font-weight: 600; padding: 10px 20px;"
                              " border-radius: 12px; min-height: 24px;"
                              " background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #2E9CF8, stop:1 #6350F7); }"
                              "QPushButton:hover { background: qlineargradient(x1:0, y1:0, x2:1, y2:0,"
                              " stop:0 #2A90E5, stop:1 #5B49E4); }"
                              "QPushButton:disabled { background: #C3CBD7; }");
    // A pressed button is normally hovered as well, so the :pressed rule has to follow :hover to
    // win at equal specificity.
    return QStringLiteral("QPushButton { border: none; color: #2D81F5; background: transparent; font-weight: 600;"
                          " padding: 10px 16px; border-radius: 12px; min-height: 24px; }"
                          "QPushButton:hover { background: #E3EEFE; }"
                          "QPushButton:pressed { background: #CEDEF7; }"
                          "QPushButton:disabled { color: #9AA4B5; background: transparent; }");
}

} // namespace quorvane
