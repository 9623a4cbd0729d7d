/*
 * Settles the backend base address and judges it as two separate steps. Resolving does not
 * validate: its loopback fallback is plain HTTP, which validate refuses.
 */
#include "quorvane/core/app_configuration.h"

#include "quorvane/core/build_config.h"
#include "quorvane/i18n/ui_strings.h"

#include <QUrl>

namespace quorvane {

QString AppConfiguration::resolveApi()
{
    return resolveApi(QString::fromUtf8(buildConfig::apiBaseUrl()));
}

QString AppConfiguration::resolveApi(const QString &configured)
{
    QString address = configured.trimmed();
    // Removes repeated slashes too: "/api//" ends as "/api", and a text of slashes alone becomes
    // empty and takes the fallback below.
    while (address.endsWith(QLatin1Char('/')))
        address.chop(1);
    if (address.isEmpty())
        return QString::fromLatin1(localDevelopmentAddress);
    return address;
}

std::optional<QString> AppConfiguration::validate()
{
    return validate(QString::fromUtf8(buildConfig::apiBaseUrl()));
}

std::optional<QString> AppConfiguration::validate(const QString &configured)
{
    const QString address = configured.trimmed();
    if (address.isEmpty())
        return tr("Falta la dirección del servicio.");

    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme();
    // Backend paths are appended to the end of this text, so after a query or fragment they would
    // become part of it.
    const bool structurallyValid = url.isValid() && !url.host().isEmpty()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && url.userInfo().isEmpty()
        && !url.hasQuery() && !url.hasFragment();
    if (!structurallyValid)
        return tr("Dirección de servicio inválida.");
    if (scheme == QLatin1String("http"))
        return tr("La distribución requiere una conexión HTTPS.");
    return std::nullopt;
}

} // namespace quorvane
