#pragma once

#include "style/logger.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

namespace vme {

// Runs a background revalidation of one tile to its end without anybody awaiting it. `owner` keeps the store
// alive meanwhile and the logger is shared for the same reason; a failure is reported to the logger with the tile's
// key and never escapes.
inline QCoro::Task<> runDetachedRevalidation(
    QCoro::Task<> revalidation, QString key, std::shared_ptr<const void> owner, std::shared_ptr<Logger> logger)
{
    try {
        co_await revalidation;
    } catch (const std::exception &e) {
        logger->log(QStringLiteral("revalidation of %1 failed: %2").arg(key, QString::fromUtf8(e.what())));
    } catch (...) {
        logger->log(QStringLiteral("revalidation of %1 failed: unknown error").arg(key));
    }
    (void)owner;
}

} // namespace vme
