#include "quorvane/shell/activity_counts.h"

#include <QJsonValue>

#include <algorithm>
#include <climits>
#include <cmath>

namespace quorvane {

namespace {

// Reads a JSON number as a truncated integer; missing reads 0, another type is unusable.
bool readCount(const QJsonValue &value, int *out)
{
    if (value.isUndefined() || value.isNull()) {
        *out = 0;
        return true;
    }
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    if (!std::isfinite(d))
        return false;
    *out = int(std::trunc(std::clamp(d, double(INT_MIN), double(INT_MAX))));
    return true;
}

} // namespace

std::optional<ActivityCounts> readActivityCounts(const QJsonObject &answer)
{
    ActivityCounts counts;
    if (!readCount(answer.value(QStringLiteral("incidents")), &counts.incidents)
        || !readCount(answer.value(QStringLiteral("notifications")), &counts.notifications)
        || !readCount(answer.value(QStringLiteral("chat")), &counts.chat))
        return std::nullopt;
    const QJsonValue byTrip = answer.value(QStringLiteral("incidents_by_trip"));
    if (byTrip.isObject()) {
        const QJsonObject map = byTrip.toObject();
        for (auto it = map.begin(); it != map.end(); ++it) {
            int n = 0;
            if (!it.value().isDouble() || !readCount(it.value(), &n))
                return std::nullopt;
            counts.incidentsByTrip.insert(it.key(), n);
        }
    } else if (!byTrip.isUndefined() && !byTrip.isNull()) {
        return std::nullopt;
    }
    return counts;
}

} // namespace quorvane
