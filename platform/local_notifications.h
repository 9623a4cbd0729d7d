#pragma once

#include <QObject>
#include <QString>

namespace quorvane {

// Local notifications, inert on the desktop: showing one does nothing.
class LocalNotifications : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    bool isSupported() const { return false; }
    void show(int id, const QString &title, const QString &body) { }
    void cancel(int id) { }
    void cancelAll() { }
};

} // namespace quorvane
