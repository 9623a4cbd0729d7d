#pragma once

#include <QColor>
#include <QString>

class QAbstractButton;

namespace quorvane {

// The few visual constants of the platform layer's overlays, kept in one place. The application's own theme lives
// with the application.
struct PlatformStyle
{
    static constexpr int cardRadius = 22;
    static constexpr int cardPadding = 24;
    static constexpr int dialogMaxWidth = 560;
    static constexpr int sheetMaxWidth = 720;
    static constexpr int overlayMargin = 24;
    static constexpr int transientMessageMs = 4000;

    static QColor scrimColor();
    static QString dialogCardStyleSheet();
    static QString sheetCardStyleSheet();
    static QString transientMessageStyleSheet();
    // The buttons of a dialog, in the application's family: the default one filled with the brand's gradient, the
    // others quiet text buttons in the brand's blue.
    static QString dialogButtonStyleSheet(bool isDefault);
    // The action and the close button of a transient message: bold light-blue text on the dark message.
    static QString transientButtonStyleSheet();
    // A date picker's calendar: a light month bar with quiet buttons instead of the selection-coloured native one.
    static QString calendarStyleSheet();

    // Gives a button of the layer's own overlays its style sheet and records that the layer styled it.
    static void styleButton(QAbstractButton *button, const QString &styleSheet);
    static bool hasPlatformLook(const QAbstractButton *button);
};

} // namespace quorvane
