#pragma once

#include <QString>

namespace quorvane {

// The name of the device clock's time zone as the operating system reports it (e.g. "Europe/Madrid").
QString deviceTimeZone();

} // namespace quorvane
