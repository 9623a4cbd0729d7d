#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

class QApplication;
class QFont;

// The application's look in one place: colours, type sizes, spacing and corner radii.
namespace quorvane::AppTheme {

// Colours
inline const QColor background { 0xF4, 0xF6, 0xF9 }; // the page background of every screen
inline const QColor surface { 0xFF, 0xFF, 0xFF };
inline const QColor cardBorder { 0xE4, 0xE8, 0xEF };
inline const QColor cardShadow = QColor::fromRgba(0x08000000);
inline const QColor gradientStart { 0x2E, 0x9C, 0xF8 };
inline const QColor gradientEnd { 0x63, 0x50, 0xF7 };
inline const QColor buttonGlow = QColor::fromRgba(0x332D81F5);
inline const QColor primary { 0x2D, 0x81, 0xF5 };
inline const QColor textPrimary { 0x1B, 0x23, 0x33 };
inline const QColor textSecondary { 0x5B, 0x66, 0x7A };
inline const QColor error { 0xD3, 0x2F, 0x2F };
inline const QColor onPrimary { 0xFF, 0xFF, 0xFF };
// Disabled controls: muted text on a light grey fill, a grey face for filled buttons.
inline const QColor disabledText { 0x9A, 0xA4, 0xB5 };
inline const QColor disabledFill { 0xEE, 0xF1, 0xF5 };
inline const QColor disabledButton { 0xC3, 0xCB, 0xD7 };
// The current and hovered item of a list inside a field (a combo's popup).
inline const QColor selectionTint { 0xE3, 0xEE, 0xFE };
// The words of a credit laid over the map on its light veil.
inline const QColor mapCreditText { 0x38, 0x46, 0x57 };
// On the dark header and dock: the current section's action, and the current tab.
inline const QColor accent { 0xFF, 0x24, 0x60 };
inline const QColor currentOnDark { 0x2E, 0x9C, 0xF8 };

// Type sizes (pixels)
constexpr int bodySize = 15;
constexpr int buttonLabelSize = 16;
constexpr int titleSize = 20;
constexpr int headlineSize = 24;
constexpr int captionSize = 13;

// Spacing and shapes
constexpr int formSpacing = 14;
constexpr int cardPadding = 15;
constexpr int cardRadius = 22;
constexpr int cardShadowBlur = 9;
constexpr int fieldRadius = 12;
constexpr int buttonRadius = 35;
constexpr int buttonGlowBlur = 12;
constexpr int formMaxWidth = 720;
constexpr int filledButtonMinHeight = 48;
constexpr int outlinedButtonMinHeight = 44;

// The style sheet of form pages: outlined text fields and the minimum button heights.
QString formStyleSheet();

// The style sheet of an outlined button (a secondary action): primary-coloured border and text, full height.
QString outlinedButtonStyle();

// The application's palette made from `base`: theme colours, and muted text for disabled controls.
QPalette palette(QPalette base);

// `font` enlarged (or reduced) by `factor`, whether it is sized in pixels (the application's font) or in points.
QFont scaledFont(QFont font, qreal factor);

// Palette, font and base style of the signed-in and sign-in screens.
void apply(QApplication &app);

} // namespace quorvane::AppTheme
