#pragma once

#include <QObject>

namespace quorvane {

// The push back end's core. Push messages do not exist on the desktop: it never starts.
class PushMessagingCore : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    bool isSupported() const { return false; }
    bool isStarted() const { return false; }
};

} // namespace quorvane
