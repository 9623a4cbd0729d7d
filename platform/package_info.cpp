/*
 * Supplies the application's fixed display name and its version from the Qt application object.
 */
#include "platform/package_info.h"

#include <QCoreApplication>

namespace quorvane {

QString PackageInfo::appName()
{
    return QStringLiteral("Quorvane");
}

QString PackageInfo::version()
{
    return QCoreApplication::applicationVersion();
}

} // namespace quorvane
