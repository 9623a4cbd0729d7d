/*
 * Turns text into percent-encoded UTF-8 for URLs, with dot-only path segments handled apart.
 */
#include "quorvane/api/api_path.h"

#include <QUrl>

namespace quorvane {

QString ApiPath::segment(const QString &value)
{
    // toPercentEncoding leaves dots unencoded, so these two values need their own branches; "a/.."
    // simply becomes "a%2F..".
    if (value == QLatin1String("."))
        return QStringLiteral("%2E");
    if (value == QLatin1String(".."))
        return QStringLiteral("%2E%2E");
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString ApiPath::query(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

} // namespace quorvane
