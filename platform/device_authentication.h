#pragma once

#include <QObject>
#include <qcorotask.h>

namespace quorvane {

// Device (biometric) authentication: not available on the desktop, and authenticating always fails.
class DeviceAuthentication : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    bool isAvailable() const { return false; }
    QCoro::Task<bool> authenticate(QString reason);
};

} // namespace quorvane
