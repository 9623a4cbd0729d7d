#pragma once

#include "quorvane/shell/shell_trip_actions.h"

#include <QJsonObject>
#include <QWidget>

namespace quorvane {

class QuorvaneApi;

// The content of the trip sheet, shown for a trip without stops: the trip's reference, route and state, its
// cancellation and completion controls, its closing note and the actions the member may take on it. The sheet is
// built once from the trip it was opened with and never reloads it. Choosing an action closes the sheet with the
// action's key (tripSheetActionKey) as its result; a change reported by one of the trip's controls closes it with
// changedResult.
class ShellTripSheet : public QWidget
{
    Q_OBJECT
public:
    static inline const QString changedResult = QStringLiteral("changed");

    ShellTripSheet(QuorvaneApi *api, const QJsonObject &trip, bool traffic, bool contractor, QWidget *parent = nullptr);

    QString status() const { return m_status; }
    QList<TripSheetAction> actions() const { return m_actions; }

private:
    QWidget *actionButton(TripSheetAction action, bool traffic);

    QString m_status;
    QList<TripSheetAction> m_actions;
};

} // namespace quorvane
