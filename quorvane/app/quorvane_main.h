#pragma once

#include <QCoro/QCoroTask>

class QLabel;
class QWidget;

namespace quorvane {

// The application's entry: prepares the toolkit hooks, sets the platform flag, restores the
// interface language, checks the backend address and runs the root in `view` (the host's view).
// With an unusable address `view` shows the fixed page instead and nothing reaches the backend.
QCoro::Task<> runQuorvane(QWidget *view);
// The same with the backend address given instead of the build's.
QCoro::Task<> runQuorvane(QWidget *view, QString configuredAddress);

// The page shown instead of the application when the build's backend address is unusable.
QLabel *createUnconfiguredPage();

} // namespace quorvane
