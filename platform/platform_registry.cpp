/*
 * Keeps services in a list under unique names and fills it with the platform layer's own set.
 * Registration and lookup by name both scan that list, so the insertion order is also what
 * registrationOrder reports. registerPlatformServices installs the shared secure storage first,
 * then adds the services one by one.
 */
#include "platform/platform_registry.h"

#include "platform/device_authentication.h"
#include "platform/file_picker.h"
#include "platform/file_selector.h"
#include "platform/local_notifications.h"
#include "platform/location_service.h"
#include "platform/package_info.h"
#include "platform/push_messaging.h"
#include "platform/push_messaging_core.h"
#include "platform/secure_storage.h"
#include "platform/url_launcher.h"

namespace quorvane {

bool PlatformRegistry::registerService(const QString &registrationName, QObject *service)
{
    if (!service || registrationName.isEmpty())
        return false;
    // Names are compared exactly, including case. An entry whose service has been destroyed still
    // occupies its name.
    for (const Registration &r : m_registrations) {
        if (r.name == registrationName)
            return false;
    }
    m_registrations.append({ registrationName, service });
    return true;
}

QStringList PlatformRegistry::registrationOrder() const
{
    QStringList names;
    for (const Registration &r : m_registrations)
        names << r.name;
    return names;
}

// Null means either an unknown name or a service destroyed since it was registered, because the
// entry holds a QPointer.
QObject *PlatformRegistry::service(const QString &registrationName) const
{
    for (const Registration &r : m_registrations) {
        if (r.name == registrationName)
            return r.service;
    }
    return nullptr;
}

void registerPlatformServices(PlatformRegistry &registry)
{
    // Must run before the SecureStorage registration below: with no store installed, instance()
    // would create an in-memory one and that would be registered instead.
    SecureStorage::setInstance(SecureStorage::createDefault());

    registry.registerService(QStringLiteral("FilePicker"), new FilePicker(&registry));
    registry.registerService(QStringLiteral("FileSelector"), new FileSelector(&registry));
    registry.registerService(QStringLiteral("PushMessagingCore"), new PushMessagingCore(&registry));
    registry.registerService(QStringLiteral("PushMessaging"), new PushMessaging(&registry));
    registry.registerService(QStringLiteral("LocalNotifications"), new LocalNotifications(&registry));
    // Owned by SecureStorage's shared instance, not by the registry.
    registry.registerService(QStringLiteral("SecureStorage"), &SecureStorage::instance());
    registry.registerService(QStringLiteral("LocationService"), new LocationService(&registry));
    registry.registerService(QStringLiteral("DeviceAuthentication"), new DeviceAuthentication(&registry));
    registry.registerService(QStringLiteral("PackageInfo"), new PackageInfo(&registry));
    registry.registerService(QStringLiteral("UrlLauncher"), new UrlLauncher(&registry));
}

} // namespace quorvane
