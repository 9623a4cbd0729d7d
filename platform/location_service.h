#pragma once

#include <QObject>
#include <optional>
#include <qcorotask.h>

class QGeoCoordinate; // callers that read positions link Qt Positioning

namespace quorvane {

// The device position through Qt Positioning. Where the system offers no position source, the service reports
// itself unavailable and gives no position.
class LocationService : public QObject
{
    Q_OBJECT
public:
    enum class Permission { Unavailable, Denied, Granted };
    Q_ENUM(Permission)

    using QObject::QObject;

    Permission permission() const;
    // One current position, or nothing when there is no source, access is refused or no fix comes within the
    // time limit.
    QCoro::Task<std::optional<QGeoCoordinate>> currentPosition(int timeoutMs = 15000);
};

} // namespace quorvane
