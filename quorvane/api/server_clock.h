#pragma once

#include <QByteArray>
#include <QDateTime>

namespace quorvane {

// The backend's clock as the Date header of its latest answer shows it. Freshness checks against backend times (the
// live fleet window) use ServerClock::now(), so a workstation clock that is off by some seconds does not throw
// every fresh position out.
class ServerClock
{
public:
    // Takes the Date header of an answer (an HTTP date); other texts are ignored.
    static void noteDate(const QByteArray &httpDate);
    // How far the backend's clock is ahead of this workstation's (0 before any Date header).
    static qint64 offsetMs();
    // Clock::now() corrected by the offset.
    static QDateTime now();
    static void resetForTesting();
};

} // namespace quorvane
