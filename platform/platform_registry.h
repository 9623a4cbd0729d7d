#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

namespace quorvane {

// The platform services the host offers the application, kept under their registration names in the order they
// were registered.
class PlatformRegistry : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Registers a service; a name already taken is refused (false). The registry does not own the services.
    bool registerService(const QString &registrationName, QObject *service);
    QStringList registrationOrder() const;
    QObject *service(const QString &registrationName) const;

    template<typename T> T *service() const
    {
        for (const Registration &r : m_registrations) {
            if (auto *s = qobject_cast<T *>(r.service.data()))
                return s;
        }
        return nullptr;
    }

private:
    struct Registration
    {
        QString name;
        QPointer<QObject> service;
    };
    QList<Registration> m_registrations;
};

// Registers the ten platform services in their fixed order; they are children of the registry. The secure storage
// registered is the one installed as SecureStorage::instance(): the system keychain when it answers, else memory only.
void registerPlatformServices(PlatformRegistry &registry);

} // namespace quorvane
