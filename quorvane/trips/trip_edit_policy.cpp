/*
 * Compares the status exactly and with case against three names, so "Paused" is refused.
 */
#include "quorvane/trips/trip_edit_policy.h"

namespace quorvane {

bool canEditTrafficTrip(const QString &status)
{
    return status == QLatin1String("scheduled") || status == QLatin1String("in_progress")
        || status == QLatin1String("paused");
}

} // namespace quorvane
