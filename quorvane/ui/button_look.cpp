/*
 * Dresses plain Qt buttons: a look function typically sets a style sheet built from the theme
 * colours, records the look's name in a dynamic property and returns the same button, so that
 * calls can be wrapped around a new button. hasApplicationLook() reads that property back. Since
 * setStyleSheet() replaces the whole sheet, the overloads with extra colours or a dark variant
 * first call the plain one for its name and settings, then append to its sheet or replace it. Card
 * buttons differ: they carry just the name, and cardButtonSheet() styles them from a widget above.
 */
#include "quorvane/ui/button_look.h"

#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/gradient_button.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/themed_icon.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QToolButton>

namespace quorvane {

namespace {

// The selectors in cardButtonSheet() spell this name out, so the two must change together.
const char lookProperty[] = "quorvaneButtonLook";

// A pressed button is also hovered, and of two rules that match equally well the later one wins.
// So the pressed rule must stay after the hover rule, and the disabled one after both.
QString textStyle()
{
    // The padding keeps the words off the button's edges, also where a long translation fills the row.
    return QStringLiteral("QPushButton { border: none; color: %1; background: transparent; padding: 8px 12px;"
                          " border-radius: %2px; font-weight: 600; text-align: center; }"
                          "QPushButton:hover { background: %3; }"
                          "QPushButton:pressed { background: %4; }"
                          "QPushButton:disabled { color: %5; background: transparent; }")
        .arg(AppTheme::primary.name())
        .arg(AppTheme::fieldRadius)
        .arg(AppTheme::selectionTint.name(), AppTheme::selectionTint.darker(110).name(), AppTheme::disabledText.name());
}

// On a dark bar the states are veils of translucent white, which let the bar's own colour through:
// alpha 36 under the mouse, 46 while checked, 64 while pressed. On a light page they are opaque
// theme tints.
QString iconStyle(bool onDark)
{
    const QString hover = onDark ? QStringLiteral("rgba(255, 255, 255, 36)") : AppTheme::selectionTint.name();
    const QString pressed
        = onDark ? QStringLiteral("rgba(255, 255, 255, 64)") : AppTheme::selectionTint.darker(110).name();
    // A checkable one that is on (a view switched on) keeps a tint.
    const QString checked = onDark ? QStringLiteral("rgba(255, 255, 255, 46)") : AppTheme::selectionTint.name();
    // 28 pixels of content and 6 of padding on each side make 40, so the radius of 20 draws a
    // circle at the minimum size. The checked rule comes last: a button that is on keeps its tint
    // under the mouse and while pressed.
    return QStringLiteral("QPushButton { border: none; background: transparent; padding: 6px; border-radius: 20px;"
                          " min-width: 28px; min-height: 28px; }"
                          "QPushButton:hover { background: %1; }"
                          "QPushButton:pressed { background: %2; }"
                          "QPushButton:checked { background: %3; }")
        .arg(hover, pressed, checked);
}

// Also the base of the second rowButton() and of flushRowButton(), which append their rules to
// this sheet. A rule added here with a more specific selector could beat theirs.
QString rowStyle()
{
    return QStringLiteral("QPushButton { border: none; background: transparent; color: %1; padding: 8px 10px;"
                          " text-align: left; border-radius: 8px; }"
                          "QPushButton:hover { background: %2; }"
                          "QPushButton:disabled { color: %3; }")
        .arg(AppTheme::textPrimary.name(), AppTheme::selectionTint.name(), AppTheme::disabledText.name());
}

// The checked rule changes colours and leaves the frame's width alone, so a chip keeps its size
// when it is switched. The disabled rule sets just the words: a checked chip that is disabled
// keeps its tint and frame.
QString chipStyle()
{
    return QStringLiteral("QPushButton { border: 1px solid %1; background: %2; color: %3; padding: 8px 16px;"
                          " border-radius: 18px; }"
                          // The checked chip keeps the font its size was measured with: a bolder one would touch
                          // its frame.
                          "QPushButton:checked { background: %4; border-color: %5; color: %5; }"
                          "QPushButton:disabled { color: %6; }")
        .arg(AppTheme::cardBorder.name(), AppTheme::surface.name(), AppTheme::textPrimary.name(),
            AppTheme::selectionTint.name(), AppTheme::primary.name(), AppTheme::disabledText.name());
}

// The padding applies to the left and right sides. The content height is 44 - 16 = 28, which the 8
// pixels above and below bring back to 44, and the radius of 22 is half of that, so the ends are
// round. Each arg() call fills the lowest-numbered markers still open: %6 stands early in the text
// but is filled by the last call, and the calls must keep this order.
QString filledStyle(const QColor &fill, int padding)
{
    return QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: %2px;"
                          " padding: 8px %6px; font-weight: 600; min-height: %3px; }"
                          " QPushButton:hover { background: %4; }"
                          " QPushButton:disabled { background: %5; color: white; }")
        .arg(fill.name())
        .arg(AppTheme::outlinedButtonMinHeight / 2)
        .arg(AppTheme::outlinedButtonMinHeight - 16)
        .arg(fill.darker(115).name(), AppTheme::disabledButton.name())
        .arg(padding);
}

} // namespace

QPushButton *rowButton(QPushButton *button)
{
    button->setStyleSheet(rowStyle());
    button->setProperty(lookProperty, QStringLiteral("row"));
    return button;
}

QPushButton *chipButton(QPushButton *button)
{
    button->setStyleSheet(chipStyle());
    // Without this the button could not be switched on and the checked rule would not apply.
    button->setCheckable(true);
    button->setProperty(lookProperty, QStringLiteral("chip"));
    return button;
}

QPushButton *outlinedButton(QPushButton *button)
{
    button->setStyleSheet(AppTheme::outlinedButtonStyle());
    // The form's style sheet selects on this property for the minimum height of outlined buttons.
    button->setProperty("outlined", true);
    button->setProperty(lookProperty, QStringLiteral("outlined"));
    return button;
}

QPushButton *filledButton(QPushButton *button, int padding)
{
    button->setStyleSheet(filledStyle(AppTheme::primary, padding));
    button->setProperty(lookProperty, QStringLiteral("filled"));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QPushButton *textButton(QPushButton *button)
{
    button->setStyleSheet(textStyle());
    button->setProperty(lookProperty, QStringLiteral("text"));
    return button;
}

QPushButton *iconButton(QPushButton *button, const QString &icon, const QString &toolTip, bool onDark)
{
    button->setStyleSheet(iconStyle(onDark));
    // Stored before setButtonIcon() below, which reads it back to pick the icon's colour. A later
    // change of icon thus keeps the right colour without the caller naming the background again.
    button->setProperty("quorvaneOnDark", onDark);
    button->setProperty(lookProperty, QStringLiteral("icon"));
    button->setText(QString());
    button->setIconSize(QSize(22, 22));
    button->setCursor(Qt::PointingHandCursor);
    setButtonIcon(button, icon, toolTip);
    return button;
}

// Also swaps the icon of a button already dressed by iconButton(). A button without the stored
// background reads as false and gets the icon colour for light pages. The accessible name takes
// the tool tip's words as they were passed, since an icon button has no text to read out.
void setButtonIcon(QPushButton *button, const QString &icon, const QString &toolTip)
{
    const bool onDark = button->property("quorvaneOnDark").toBool();
    button->setIcon(themedIcon(icon, onDark ? QColor(Qt::white) : AppTheme::textSecondary));
    button->setToolTip(plainToolTip(toolTip));
    button->setAccessibleName(toolTip);
}

// Here onDark chooses a dark veil with white words; otherwise the veil is light and the words are
// dark. The markers go by number and not by place in the text: the words fill %1 and the veil %2,
// although %2 comes first.
QPushButton *veiledButton(QPushButton *button, bool onDark)
{
    const QString veil = onDark ? QStringLiteral("rgba(0, 0, 0, 115)") : QStringLiteral("rgba(255, 255, 255, 200)");
    const QString words = onDark ? QStringLiteral("white") : AppTheme::mapCreditText.name();
    button->setFlat(true);
    button->setStyleSheet(QStringLiteral("QPushButton { background: %2; border: none; border-radius: 4px; color: %1;"
                                         " font-size: 9pt; padding: 2px 4px; }")
                              .arg(words, veil));
    button->setProperty(lookProperty, QStringLiteral("veiled"));
    return button;
}

// Records the name alone and leaves the style sheet as it is. An empty name counts as no look in
// hasApplicationLook().
void markApplicationLook(QAbstractButton *button, const QString &look)
{
    button->setProperty(lookProperty, look);
}

// A GradientButton counts by its type, with no name recorded. For other buttons a property that
// was not set converts to an empty string, so the answer is false.
bool hasApplicationLook(const QAbstractButton *button)
{
    if (qobject_cast<const GradientButton *>(button))
        return true;
    return !button->property(lookProperty).toString().isEmpty();
}

namespace {


// The chevron of a disclosure row, following its state.
void showDisclosure(QToolButton *button, bool open)
{
    button->setIcon(themedIcon(open ? QStringLiteral("keyboard_arrow_down") : QStringLiteral("chevron_right"),
        AppTheme::textSecondary));
}

} // namespace

// Appends to the plain row's sheet instead of replacing it, so padding, alignment and hover tint
// stay. The appended colour wins over the first one because both selectors are equally specific
// and it comes later.
QPushButton *rowButton(QPushButton *button, const QColor &textColour)
{
    rowButton(button);
    button->setStyleSheet(button->styleSheet() + QStringLiteral("QPushButton { color: %1; }").arg(textColour.name())
        + QStringLiteral("QPushButton:disabled { color: %1; }").arg(AppTheme::disabledText.name()));
    return button;
}

// As above, the appended padding overrides the 8 and 10 pixels of the plain row, so that the words
// start at the button's left edge.
QPushButton *flushRowButton(QPushButton *button)
{
    rowButton(button);
    button->setStyleSheet(button->styleSheet() + QStringLiteral("QPushButton { padding: 2px 0px; }"));
    return button;
}

// The plain overload makes the button checkable and names the look; its sheet is then replaced as
// a whole. The tone colours the words and the frame of a checked chip, and the light colour fills
// it.
QPushButton *chipButton(QPushButton *button, const QColor &tone, const QColor &light)
{
    chipButton(button);
    // As the plain chip, the checked one keeps the font its size was measured with.
    button->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; background: %2; color: %3;"
                                         " padding: 8px 12px; border-radius: 18px; }"
                                         "QPushButton:checked { background: %4; border: 2px solid %3; }"
                                         "QPushButton:disabled { color: %5; }")
                              .arg(AppTheme::cardBorder.name(), AppTheme::surface.name(), tone.name(), light.name(),
                                  AppTheme::disabledText.name()));
    return button;
}

// On a light page the sheet of the plain overload stays. The dark one replaces it and is lower: 20
// of content, 12 of padding and 2 of border make 34 pixels, against 44.
QPushButton *outlinedButton(QPushButton *button, bool onDark)
{
    outlinedButton(button);
    if (onDark)
        button->setStyleSheet(
            QStringLiteral("QPushButton { color: white; background: transparent; border: 1px solid"
                           " rgba(255, 255, 255, 150); border-radius: 16px; padding: 6px 14px; min-height: 20px; }"
                           "QPushButton:hover { background: rgba(255, 255, 255, 36); }"
                           "QPushButton:disabled { color: rgba(255, 255, 255, 110);"
                           " border-color: rgba(255, 255, 255, 60); }"));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Meant for a widget that holds card buttons: the selectors match on the look's name, so one sheet
// there serves the cards below it and leaves other buttons alone.
QString cardButtonSheet()
{
    return QStringLiteral("QPushButton[quorvaneButtonLook=\"card\"] { background: %1; border: 1px solid %2;"
                          " border-radius: 14px; text-align: left; }"
                          "QPushButton[quorvaneButtonLook=\"card\"]:hover { background: %3; }"
                          "QPushButton[quorvaneButtonLook=\"card\"]:disabled { background: %4; color: %5; }")
        .arg(AppTheme::surface.name(), AppTheme::cardBorder.name(), AppTheme::background.name(),
            AppTheme::disabledFill.name(), AppTheme::disabledText.name());
}

QPushButton *cardButton(QPushButton *button)
{
    // No sheet is set here, so the look shows only where cardButtonSheet() is in force. Qt does
    // not match property selectors again when a property changes, so name the button before it is
    // first polished under that sheet, or polish it again.
    button->setProperty(lookProperty, QStringLiteral("card"));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QToolButton *disclosureButton(QToolButton *button)
{
    button->setCheckable(true);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setIconSize(QSize(20, 20));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; color: %1;"
                                         " padding: 8px 6px; border-radius: %2px; text-align: left; }"
                                         "QToolButton:hover { background: %3; }"
                                         "QToolButton:disabled { color: %4; }")
                              .arg(AppTheme::textPrimary.name())
                              .arg(AppTheme::fieldRadius)
                              .arg(AppTheme::selectionTint.name(), AppTheme::disabledText.name()));
    // toggled() is emitted only on a change, so the first chevron is set here from the current
    // state, and the connection below follows the later ones.
    showDisclosure(button, button->isChecked());
    QObject::connect(button, &QToolButton::toggled, button, [button](bool open) { showDisclosure(button, open); });
    markApplicationLook(button, QStringLiteral("disclosure"));
    return button;
}

// An invalid fill means a day without a colour: transparent, with a translucent blue while
// checked. A day with a fill keeps it when checked and is told apart by the frame of 2 pixels. The
// checked rule follows the hover rule, so that frame does not shrink under the mouse.
// QColor::name() leaves out the alpha, so a translucent fill would come out opaque; that is why
// the blue is written as rgba.
QToolButton *dayButton(QToolButton *button, const QColor &fill, bool accent)
{
    button->setCheckable(true);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    const QString background = fill.isValid() ? fill.name() : QStringLiteral("transparent");
    const QString checked = fill.isValid() ? fill.name() : QStringLiteral("rgba(46, 156, 248, 46)");
    button->setStyleSheet(
        QStringLiteral("QToolButton { background: %1; border: none; border-radius: 12px; color: %2; }"
                       "QToolButton:hover { border: 1px solid %3; }"
                       "QToolButton:checked { background: %4; border: 2px solid %3; }"
                       "QToolButton:disabled { color: %5; }")
            .arg(background, accent ? AppTheme::primary.name() : AppTheme::textPrimary.name(),
                AppTheme::primary.name(), checked, AppTheme::disabledText.name()));
    markApplicationLook(button, QStringLiteral("day"));
    return button;
}

namespace {

// The raised tiles of the dark bars, the words on them, and the accent of a tile that calls for a look.
const QColor tileFill { 0x25, 0x31, 0x43 };
// Worn by a disabled colouredButton() on dark; barTileButton() writes in white.
const QColor tileWords { 0xBF, 0xC7, 0xD3 };
const QColor tileAccent { 0xCA, 0x34, 0x55 };
// The frame of a field, as the form's style sheet draws it.
const QColor chooserFrame { 0x9A, 0xA4, 0xB5 };

// Returns a value for a sheet's background, not a whole rule. The coordinates run from 0 to 1
// across the button, so the colours go from left to right at any width. The alpha of both colours
// is dropped by name().
QString stepGradient(const QColor &start, const QColor &end)
{
    return QStringLiteral("qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 %1, stop:1 %2)")
        .arg(start.name(), end.name());
}

// Gives a button its look's sheet (only when it changes: a sheet set again polishes the button again, and some bars
// are drawn anew on every refresh), the hand cursor and the look's name.
template<typename Button> Button *wearLook(Button *button, const QString &sheet, const QString &look)
{
    if (button->styleSheet() != sheet)
        button->setStyleSheet(sheet);
    button->setCursor(Qt::PointingHandCursor);
    markApplicationLook(button, look);
    return button;
}

} // namespace

// Hover darkens both ends of the gradient by the same factor, so its direction and balance stay. A
// disabled button drops the gradient for a flat grey.
QPushButton *stepButton(QPushButton *button)
{
    // The height is the compact main button's: the minimum less the vertical padding.
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; font-weight: bold; border: none;"
                                         " border-radius: 14px; padding: 8px 18px; min-height: %2px; }"
                                         "QPushButton:hover { background: %3; }"
                                         "QPushButton:disabled { background: %4; color: white; }")
                              .arg(stepGradient(AppTheme::gradientStart, AppTheme::gradientEnd))
                              .arg(GradientButton::compactMinimumHeight - 16)
                              .arg(stepGradient(AppTheme::gradientStart.darker(110), AppTheme::gradientEnd.darker(110)),
                                  AppTheme::disabledButton.name()));
    button->setCursor(Qt::PointingHandCursor);
    markApplicationLook(button, QStringLiteral("step"));
    return button;
}

// The face darkens in two steps, its brightness divided by 1.1 under the mouse and by 1.25 while
// pressed. On dark, a disabled button takes the colour of the bar's tiles instead of the light
// grey, and its look has a name of its own.
QPushButton *colouredButton(QPushButton *button, const QColor &fill, bool onDark)
{
    // No minimum height of its own: the page gives a large action the height it needs (a style sheet's minimum would
    // override it).
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 14px;"
                       " font-weight: bold; padding: 8px 16px; }"
                       "QPushButton:hover { background: %2; }"
                       "QPushButton:pressed { background: %3; }"
                       "QPushButton:disabled { background: %4; color: %5; }")
            .arg(fill.name(), fill.darker(110).name(), fill.darker(125).name(),
                onDark ? tileFill.name() : AppTheme::disabledButton.name(),
                onDark ? tileWords.name() : QStringLiteral("white")));
    button->setCursor(Qt::PointingHandCursor);
    markApplicationLook(button, onDark ? QStringLiteral("coloured on dark") : QStringLiteral("coloured"));
    return button;
}

// A current cell shows the gradient, darker under the mouse, and goes back to its normal face
// while pressed, so that a click is still seen. Other cells are transparent and get white veils,
// alpha 31 for hover and 56 for pressed. The colour of the words is the caller's in both cases.
QPushButton *barCellButton(QPushButton *button, bool current, const QColor &words)
{
    const QString face = current ? stepGradient(AppTheme::gradientStart, AppTheme::gradientEnd)
                                 : QStringLiteral("transparent");
    const QString sheet
        = QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 18px;"
                         " padding: 8px 12px; font-weight: 600; }"
                         "QPushButton:hover { background: %3; }"
                         "QPushButton:pressed { background: %4; }"
                         "QPushButton:disabled { color: rgba(255, 255, 255, 110); }")
              .arg(words.name(), face,
                  current ? stepGradient(AppTheme::gradientStart.darker(110), AppTheme::gradientEnd.darker(110))
                          : QStringLiteral("rgba(255, 255, 255, 31)"),
                  current ? face : QStringLiteral("rgba(255, 255, 255, 56)"));
    // Calling this again with the same state and colour gives the same sheet, which is then not
    // set anew. When the current section changes, both the sheet and the name change.
    return wearLook(button, sheet, current ? QStringLiteral("bar cell current") : QStringLiteral("bar cell"));
}

// May be called again to switch the accent on or off. Hover and pressed are worked out from the
// chosen fill, lighter and darker, so both kinds of tile react alike.
QToolButton *barTileButton(QToolButton *button, bool accent)
{
    const QColor tile = accent ? tileAccent : tileFill;
    const QString sheet
        = QStringLiteral("QToolButton { background: %1; border: none; border-radius: 10px; color: white; }"
                         "QToolButton:hover { background: %2; }"
                         "QToolButton:pressed { background: %3; }")
              .arg(tile.name(), tile.lighter(125).name(), tile.darker(115).name());
    return wearLook(button, sheet, accent ? QStringLiteral("bar tile accent") : QStringLiteral("bar tile"));
}

QPushButton *fieldButton(QPushButton *button, bool invalid)
{
    // A thicker frame takes its pixel from the padding, so that the words stay where they are.
    const QString frame = invalid
        ? QStringLiteral("border: 2px solid %1; padding: 7px 13px;").arg(AppTheme::error.name())
        : QStringLiteral("border: 1px solid %1;").arg(chooserFrame.name());
    // The frame goes in at the end of the first rule, so that the padding of an invalid field
    // overrides the 8 and 14 pixels before it. Border and padding add up the same either way: 1 +
    // 8 = 2 + 7 vertically and 1 + 14 = 2 + 13 at the sides. The focus rule makes the same trade.
    // With 26 of content the height is 26 + 16 + 2 = 44.
    const QString sheet
        = QStringLiteral("QPushButton { background: %1; color: %2; border-radius: %3px; padding: 8px 14px;"
                         " text-align: left; min-height: %4px; %5 }"
                         "QPushButton:hover { border-color: %6; }"
                         "QPushButton:focus { border: 2px solid %6; padding: 7px 13px; }"
                         "QPushButton:disabled { color: %7; background: %8; border-color: %9; }")
              .arg(AppTheme::surface.name(), AppTheme::textPrimary.name())
              .arg(AppTheme::fieldRadius)
              .arg(AppTheme::outlinedButtonMinHeight - 18)
              .arg(frame, invalid ? AppTheme::error.name() : AppTheme::primary.name(), AppTheme::disabledText.name(),
                  AppTheme::disabledFill.name(), AppTheme::cardBorder.name());
    return wearLook(button, sheet, QStringLiteral("field"));
}

QAbstractButton *mapButton(QAbstractButton *button, bool filled)
{
    // Equal minimum and maximum heights mean a fixed height, so set that height before calling
    // this. A button fixed at 40 gets a radius of 20 and round ends; one without a fixed height
    // gets 15.
    const int fixedHeight = button->minimumHeight() == button->maximumHeight() ? button->maximumHeight() : 0;
    const int radius = fixedHeight > 0 ? fixedHeight / 2 : 15;
    const QString face = filled
        ? QStringLiteral("background: %1; border: none; color: white;").arg(AppTheme::primary.name())
        : QStringLiteral("background: %1; border: 1px solid #DDE3EA; color: %2;")
              .arg(AppTheme::surface.name(), AppTheme::textPrimary.name());
    const QColor hover = filled ? AppTheme::primary.darker(110) : AppTheme::selectionTint;
    // A filled button that is on is much darker than one under the mouse, 150 against 110, so the
    // two can be told apart. On a light face both share one tint.
    const QColor checked = filled ? AppTheme::primary.darker(150) : AppTheme::selectionTint;
    // The button may be of either class, so the rules name both. A tool button takes its wider
    // side padding from the second rule, which wins by coming later; the checked rule is last for
    // the same reason and holds under the mouse.
    button->setStyleSheet(QStringLiteral("QPushButton, QToolButton { %1 border-radius: %2px; padding: 6px; }"
                                         "QToolButton { padding: 6px 12px; }"
                                         "QPushButton:hover, QToolButton:hover { background: %3; }"
                                         "QPushButton:checked, QToolButton:checked { background: %4; }")
                              .arg(face)
                              .arg(radius)
                              .arg(hover.name(), checked.name()));
    button->setCursor(Qt::PointingHandCursor);
    markApplicationLook(button, filled ? QStringLiteral("map filled") : QStringLiteral("map"));
    return button;
}

} // namespace quorvane
