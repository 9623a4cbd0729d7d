#pragma once

#include <QJsonObject>

namespace quorvane {

// What is kept of a session for the account's scope: `membership` with exactly `id`, `role`, `state` and
// `documents_approved`, and `company` with exactly `id` and `name` (absent values as null).
struct SessionContextRecord
{
    static QJsonObject make(const QJsonObject &membership, const QJsonObject &company);
};

} // namespace quorvane
