#pragma once

#include <QCoro/QCoroTask>
#include <QString>

class QWidget;

namespace quorvane {

// Shows a member's phone number in a dialog as selectable text (the application places no call),
// or a bottom message when the profile has none.
QCoro::Task<> openProfilePhone(QWidget *context, QString phone);

} // namespace quorvane
