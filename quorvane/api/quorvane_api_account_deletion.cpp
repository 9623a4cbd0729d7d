// QuorvaneApi: the account deletion calls that need no session.

#include "quorvane/api/quorvane_api.h"

namespace quorvane {

QCoro::Task<QJsonObject> QuorvaneApi::requestAccountDeletion(QJsonObject body)
{
    co_return co_await request("POST", QStringLiteral("/account-deletion/request"), std::move(body), false);
}

QCoro::Task<QJsonObject> QuorvaneApi::accountDeletionStatus(QString receiptToken)
{
    QJsonObject body { { QStringLiteral("receipt_token"), receiptToken } };
    co_return co_await request("POST", QStringLiteral("/account-deletion/status"), std::move(body), false);
}

} // namespace quorvane
