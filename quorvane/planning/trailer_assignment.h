#pragma once

// The confirmation of a trailer assignment that the backend asks for when a trailer is still assigned to somebody
// else or parked: the preview, a dialog with what will change, and the confirmed assignment.

#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

namespace quorvane {

class QuorvaneApi;

// True when the user confirmed and the assignment was made; false when the context went away or the user did not
// confirm. Failures of either request are thrown as QuorvaneApiException.
QCoro::Task<bool> confirmTrailerAssignment(QWidget *context, QuorvaneApi *api, QString memberId, QString plate);

} // namespace quorvane
