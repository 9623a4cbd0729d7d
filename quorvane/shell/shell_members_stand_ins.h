#pragma once

// The neighbours of the members area that belong to features not built yet, in their least form.

#include <QJsonObject>

#include <QCoro/QCoroTask>

class QWidget;

namespace quorvane {

class QuorvaneApi;

// Shows the dialog that sends an urgent message to one member; completes when the dialog is closed. Until the
// messaging feature exists the dialog only shows whom the message would go to and sends nothing.
QCoro::Task<> composeUrgentStaffMessage(QWidget *context, QuorvaneApi *api, QJsonObject member);

} // namespace quorvane
