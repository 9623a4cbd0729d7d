#pragma once

#include <QObject>
#include <QString>

namespace quorvane {

class PackageInfo : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    static QString appName();
    // The version the host set on the application object.
    static QString version();
};

} // namespace quorvane
