#pragma once

#include <QHash>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace quorvane {

// The activity counts as GET /activity-counts gives them. Numbers are truncated to integers, a missing number reads
// 0 and a missing map reads empty; a value of another type makes the whole answer unusable (none).
struct ActivityCounts
{
    int incidents = 0;
    int notifications = 0;
    int chat = 0;
    QHash<QString, int> incidentsByTrip;
    bool operator==(const ActivityCounts &) const = default;
};
std::optional<ActivityCounts> readActivityCounts(const QJsonObject &answer);

} // namespace quorvane
