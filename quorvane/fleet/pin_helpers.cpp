/*
 * Turns the JSON objects of map pins into what the map and its links need: a marker size, a key, a
 * position, a zone outline, outside links and API paths. The functions keep no state between
 * calls; both link builders start from pinPosition() and give none without it. Malformed names and
 * vertices are skipped instead of failing the whole pin.
 */
#include "quorvane/fleet/pin_helpers.h"

#include "quorvane/api/api_path.h"
#include "quorvane/fleet/live_fleet.h"
#include "quorvane/json_values.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <QUrlQuery>

namespace quorvane {

// Compared with false itself, so a pin whose `visited` is missing, null or not a boolean counts as
// familiar; only an explicit false on a pin that is not parking makes it unfamiliar.
bool familiarMapPin(const QJsonObject &pin)
{
    return pin.value(QStringLiteral("kind")).toString() == QLatin1String("parking")
        || pin.value(QStringLiteral("visited")) != QJsonValue(false);
}

int businessPinSize(const QJsonObject &pin)
{
    return familiarMapPin(pin) ? 49 : 30;
}

QString stablePinMarkerKey(const QString &id)
{
    return QStringLiteral("warehouse-pin:") + id;
}

QStringList pinAliasNames(const QJsonObject &pin)
{
    QStringList names;
    for (const QJsonValue &name : pin.value(QStringLiteral("alternate_names")).toArray()) {
        if (name.isString())
            names.append(name.toString());
    }
    return names;
}

// Four 32-bit numbers from the system generator, each padded to 8 hex digits, so the id is always
// "pin_" plus 32 digits. Without the padding a small number would shorten it.
QString newPinShareId()
{
    QString id = QStringLiteral("pin_");
    for (int i = 0; i < 4; ++i)
        id += QStringLiteral("%1").arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
    return id;
}

// Invalid vertices are dropped one by one and the rest keep their order, so the outline can end up
// with fewer than three points.
QList<LatLng> pinZoneOutline(const QJsonObject &pin)
{
    QList<LatLng> outline;
    for (const QJsonValue &item : pin.value(QStringLiteral("zone")).toArray()) {
        const QJsonArray pair = item.toArray();
        if (pair.size() < 2)
            continue;
        if (const auto point = fleetCoordinate(pair.at(0), pair.at(1)))
            outline.append(*point);
    }
    return outline;
}

std::optional<LatLng> pinPosition(const QJsonObject &pin)
{
    const QJsonValue lat = pin.value(QStringLiteral("lat"));
    const QJsonValue lng = pin.value(QStringLiteral("lng"));
    // Both must be JSON numbers: a numeric string gives no position.
    if (!lat.isDouble() || !lng.isDouble())
        return std::nullopt;
    return LatLng { lat.toDouble(), lng.toDouble() };
}

namespace {

QString coordinates(LatLng at)
{
    return QString::number(at.lat, 'g', 15) + QLatin1Char(',') + QString::number(at.lon, 'g', 15);
}

QUrl link(const QString &host, const QString &path, const QList<QPair<QString, QString>> &items)
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(host);
    url.setPath(path);
    QUrlQuery query;
    for (const auto &[key, value] : items) {
        // Every reserved character of a value, "&", "=", "+" and "#" included, is percent-encoded.
        query.addQueryItem(
            QString::fromLatin1(QUrl::toPercentEncoding(key)), QString::fromLatin1(QUrl::toPercentEncoding(value)));
    }
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}

} // namespace

std::optional<QUrl> pinDirectionsLink(const QJsonObject &pin)
{
    const auto at = pinPosition(pin);
    if (!at)
        return std::nullopt;
    return link(QStringLiteral("www.google.com"), QStringLiteral("/maps/dir/"),
        { { QStringLiteral("api"), QStringLiteral("1") }, { QStringLiteral("destination"), coordinates(*at) } });
}

std::optional<QUrl> pinShareLink(const QJsonObject &pin, const QString &fallbackTitle)
{
    const auto at = pinPosition(pin);
    if (!at)
        return std::nullopt;
    // This link becomes part of the text of the outer one, where link() encodes it again as a
    // whole; its own "&" and "=" therefore do not split the outer query.
    const QUrl search = link(QStringLiteral("www.google.com"), QStringLiteral("/maps/search/"),
        { { QStringLiteral("api"), QStringLiteral("1") }, { QStringLiteral("query"), coordinates(*at) } });
    const QJsonValue title = pin.value(QStringLiteral("title"));
    const QString name = title.isString() && !title.toString().isEmpty() ? title.toString() : fallbackTitle;
    return link(QStringLiteral("wa.me"), QStringLiteral("/"),
        { { QStringLiteral("text"), name + QLatin1Char('\n') + search.toString(QUrl::FullyEncoded) } });
}

QString pinPath(const QJsonValue &id)
{
    return QStringLiteral("/pins/") + ApiPath::segment(jsonText(id));
}

QString pinThumbnailPath(const QJsonValue &id)
{
    return pinPath(id) + QStringLiteral("/photo?thumbnail=true");
}

} // namespace quorvane
