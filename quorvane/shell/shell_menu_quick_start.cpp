#include "quorvane/shell/shell_menu_quick_start.h"

#include "platform/secure_storage.h"
#include "quorvane/ui/quick_start_guide.h"

#include <QSet>
#include <QUrl>

namespace quorvane {

namespace {

const QString doneValue = QStringLiteral("done");

// Completions recorded in this run, by storage key.
QSet<QString> &completedInRun()
{
    static QSet<QString> keys;
    return keys;
}

} // namespace

QString QuickStartProgress::storageKey(const QString &companyId, const QString &memberId)
{
    // Both parts are encoded and ":" (which encoding never leaves) parts them, so no two pairs of ids share a key.
    return QStringLiteral("quorvane_quick_start_v1:") + QString::fromLatin1(QUrl::toPercentEncoding(companyId))
        + QLatin1Char(':') + QString::fromLatin1(QUrl::toPercentEncoding(memberId));
}

QCoro::Task<bool> QuickStartProgress::completed(QString companyId, QString memberId)
{
    const QString key = storageKey(companyId, memberId);
    if (completedInRun().contains(key))
        co_return true;
    try {
        SecureStorage &storage = SecureStorage::instance();
        const std::optional<QString> value = co_await storage.read(key);
        co_return value &&*value == doneValue;
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<> QuickStartProgress::complete(QString companyId, QString memberId)
{
    const QString key = storageKey(companyId, memberId);
    completedInRun().insert(key);
    try {
        SecureStorage &storage = SecureStorage::instance();
        const std::optional<QString> value = doneValue;
        co_await storage.write(key, value);
    } catch (...) {
        // The completion stays recorded for this run.
    }
}

QCoro::Task<bool> showQuickStartGuide(QWidget *context, QString companyCode, QString createButtonKey,
    std::function<void()> openDrivers, QString driversButtonKey)
{
    QCoro::Task<bool> shown = QuickStartGuide::showOver(
        context, std::move(companyCode), std::move(createButtonKey), std::move(openDrivers), std::move(driversButtonKey));
    co_return co_await std::move(shown);
}

} // namespace quorvane
