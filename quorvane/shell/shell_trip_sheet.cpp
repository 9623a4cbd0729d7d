/*
 * Builds the sheet for one trip in a single pass and closes it with a string that tells the opener
 * what happened. The status read from the trip decides both the action list and whether the trip's
 * controls appear. Action buttons only close the sheet with their own key, so carrying out the
 * action is left to whoever reads the result. The embedded controls report back through callbacks
 * that close it with changedResult.
 */
#include "quorvane/shell/shell_trip_sheet.h"

#include "quorvane/ui/sheet_parts.h"

#include "platform/dialogs.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/planning/trip_driver_button.h"
#include "quorvane/shell/authenticated_shell.h"
#include "quorvane/trips/traffic_complete_button.h"
#include "quorvane/trips/cargo_cancellation_button.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/gradient_button.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorvane {

// m_status must stay declared before m_actions in the class: members are initialised in
// declaration order, and the action list is computed from m_status.
ShellTripSheet::ShellTripSheet(
    QuorvaneApi *api, const QJsonObject &trip, bool traffic, bool contractor, QWidget *parent)
    : QWidget(parent), m_status(tripSheetStatus(trip)), m_actions(tripSheetActions(traffic, contractor, m_status))
{
    setObjectName(QStringLiteral("tripSheet"));
    // The drag handle; the content scrolls and the sheet may grow to the window's height.
    QVBoxLayout *outer = sheetColumn(this);
    outer->setContentsMargins(0, 0, 0, 0);

    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("tripSheetScroll"));
    // Stretches the content to the viewport, which gives the stretch at the end of the column room
    // to hold the rows at the top.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setSpacing(10);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    const QString reference = jsonText(trip.value(QStringLiteral("reference")));
    const QString origin = jsonText(trip.value(QStringLiteral("origin")));
    const QString destination = jsonText(trip.value(QStringLiteral("destination")));
    column->addWidget(
        textLine(QStringLiteral("tripSheetTitle"), quorvane::tr("Viaje {0}", reference), AppTheme::titleSize, true));
    column->addWidget(textLine(
        QStringLiteral("tripSheetRoute"), origin + QStringLiteral(" → ") + destination, AppTheme::bodySize, false));
    column->addWidget(textLine(QStringLiteral("tripSheetState"),
        quorvane::tr("Estado: {0}", AuthenticatedShell::stateText(m_status)), AppTheme::bodySize, false));

    if (tripSheetShowsTripControls(m_status)) {
        // The trip's pause and cancellation control, and traffic's completion control.
        QPointer<ShellTripSheet> sheet(this);
        // The callback holds a QPointer because the sheet may already be gone when the control
        // reports; it then closes nothing.
        column->addWidget(new CargoCancellationButton(api, trip, traffic, true, [sheet]() -> QCoro::Task<> {
            if (sheet)
                closeOverlay(sheet, changedResult);
            // The callback itself is not a coroutine: it closes the sheet synchronously and
            // returns an already finished task. The inner lambda captures nothing, so its
            // coroutine frame depends on no closure that dies after the call.
            return []() -> QCoro::Task<> { co_return; }();
        }));

        column->addWidget(new TrafficCompleteButton(api, trip, traffic, [sheet]() -> QCoro::Task<> {
            if (sheet)
                closeOverlay(sheet, changedResult);
            return []() -> QCoro::Task<> { co_return; }();
        }));
    }

    if (traffic && tripSheetShowsTripControls(m_status)) {
        // Traffic changes the trip's driver (while it is scheduled) and its trailer from here.
        auto *row = new QHBoxLayout;
        QPointer<ShellTripSheet> guard(this);
        auto changed = [guard]() -> QCoro::Task<> {
            if (guard)
                closeOverlay(guard, changedResult);
            return []() -> QCoro::Task<> { co_return; }();
        };
        // In any other status the row holds its stretch alone.
        if (m_status == QLatin1String("scheduled"))
            row->addWidget(new TripDriverButton(api, trip, changed));
        row->addStretch(1);
        column->addLayout(row);
    }

    // A missing, null or non-string note fails isString() and adds no line; an empty one is
    // skipped too.
    const QJsonValue note = trip.value(QStringLiteral("closing_note"));
    if (note.isString() && !note.toString().isEmpty())
        column->addWidget(textLine(QStringLiteral("tripSheetClosingNote"), note.toString(), AppTheme::bodySize, false));

    for (TripSheetAction action : m_actions)
        column->addWidget(actionButton(action, traffic));
    column->addStretch(1);
}

// One string serves as both the button's object name and the sheet's result, so changing a key
// changes what the opener receives.
QWidget *ShellTripSheet::actionButton(TripSheetAction action, bool traffic)
{
    const QString key = tripSheetActionKey(action);
    const QString label = tripSheetActionLabel(action, traffic);
    auto choose = [this, key]() { closeOverlay(this, key); };
    switch (tripSheetActionStyle(action)) {
    case TripSheetActionStyle::Primary: {
        auto *button = new GradientButton(label, choose);
        button->setObjectName(key);
        return button;
    }
    case TripSheetActionStyle::Text: {
        auto *button = textButton(new QPushButton(quorvane::tr(label)));
        button->setObjectName(key);
        connect(button, &QPushButton::clicked, this, choose);
        return button;
    }
    // Outlined leaves the switch and is built below, as would a style that the switch does not
    // list.
    case TripSheetActionStyle::Outlined:
        break;
    }
    auto *button = outlinedButton(new QPushButton(quorvane::tr(label)));
    button->setObjectName(key);
    connect(button, &QPushButton::clicked, this, choose);
    return button;
}

} // namespace quorvane
