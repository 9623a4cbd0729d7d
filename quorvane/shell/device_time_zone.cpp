/*
 * Converts Qt's system time zone id from bytes to a QString.
 */
#include "quorvane/shell/device_time_zone.h"

#include <QTimeZone>

namespace quorvane {

QString deviceTimeZone()
{
    return QString::fromUtf8(QTimeZone::systemTimeZoneId());
}

} // namespace quorvane
