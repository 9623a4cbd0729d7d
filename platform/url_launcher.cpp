/*
 * Checks a URL's scheme and target before handing it to the desktop; a refused URL makes open
 * return false without launching anything.
 */
#include "platform/url_launcher.h"

#include <QDesktopServices>

namespace quorvane {

bool UrlLauncher::isAllowed(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    // These schemes carry their target in the path, so mailto:?subject=x is refused.
    if (scheme == QLatin1String("tel") || scheme == QLatin1String("mailto"))
        return !url.path().trimmed().isEmpty();
    return false;
}

bool UrlLauncher::open(const QUrl &url)
{
    if (!isAllowed(url))
        return false;
    return QDesktopServices::openUrl(url);
}

} // namespace quorvane
