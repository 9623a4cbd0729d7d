#pragma once

// The first-use guide of traffic members: whether it was completed for a company and member, and the guide itself.

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>

class QWidget;

namespace quorvane {

// Remembers that the first-use guide was completed, per company and member: in memory for this run and as "done"
// in the secure key-value storage.
class QuickStartProgress
{
public:
    // The secure-storage key of one company and member.
    static QString storageKey(const QString &companyId, const QString &memberId);
    // Whether the guide was completed: recorded in this run, else "done" in the secure storage; false when the
    // storage cannot be read.
    static QCoro::Task<bool> completed(QString companyId, QString memberId);
    // Records the completion in memory and in the secure storage; a failed write is ignored.
    static QCoro::Task<> complete(QString companyId, QString memberId);
};

// The number of steps of the first-use guide.
inline constexpr int quickStartSteps = 5;

// Shows the first-use coach marks over the context's window. Step 1 rings the control named `driversButtonKey`,
// step 2 the one named `createButtonKey`; leaving step 1 runs `openDrivers` and waits one frame before step 2 looks
// for its control. Completes with true when the member finished the last step, false when the guide ended any other
// way.
QCoro::Task<bool> showQuickStartGuide(QWidget *context, QString companyCode, QString createButtonKey,
    std::function<void()> openDrivers, QString driversButtonKey);

} // namespace quorvane
