#pragma once

#include <QJsonObject>

#include <QCoro/QCoroTask>

#include <functional>

class QWidget;

namespace quorvane {

class QuorvaneApi;

// The content of the shift log sheet of one truck: its title, the number of recorded GPS points and of verified
// stops longer than five minutes, one row per stop, or the text that there is none. `detail` is the answer of
// GET /fleet/shifts/{id}; `now` dates the stops' times.
QWidget *fleetShiftLogSheet(const QJsonObject &truck, const QJsonObject &detail, const QDateTime &now);

// "Ver registro" of a truck card: reads the truck's shift (its `shift_id`, else that of its last position) and shows
// the sheet; a failed read goes to `showError` and opens nothing. Nothing happens for a truck without a shift.
QCoro::Task<> showFleetShiftLog(
    QWidget *context, QuorvaneApi *api, QJsonObject truck, std::function<void(QString)> showError);

} // namespace quorvane
