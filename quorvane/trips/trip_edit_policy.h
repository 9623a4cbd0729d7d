#pragma once

#include <QString>

namespace quorvane {

// Whether traffic may still edit a trip of this status: only while it has not ended ("scheduled", "in_progress",
// "paused"); any other status, and none, gives false.
bool canEditTrafficTrip(const QString &status);

} // namespace quorvane
