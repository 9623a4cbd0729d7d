/*
 * Turns the JSON of a map pin into what the map and its forms need: marker size and key, alias
 * texts and names, position, zone outline, links and API paths. Malformed fields are mostly
 * skipped or replaced by a default instead of being reported. Both outside links start from
 * pinPosition, so a pin without two numeric coordinates has neither, and both are put together by
 * the same link helper, which does the encoding.
 */
#include "quorvane/maps/pin_helpers.h"

#include "quorvane/api/api_path.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/maps/zone_geometry.h"
#include "quorvane/core/json_values.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cmath>
#include <QUrlQuery>

namespace quorvane {

// Only an explicit false makes a pin unfamiliar: a missing or null "visited" differs from false
// and counts as visited. A parking pin is familiar whatever "visited" says. So "visited": false
// gives size 30 for other kinds, and leaving the field out gives 49.
bool familiarMapPin(const QJsonObject &pin)
{
    return pin.value(QStringLiteral("kind")).toString() == QLatin1String("parking")
        || pin.value(QStringLiteral("visited")) != QJsonValue(false);
}

int businessPinSize(const QJsonObject &pin)
{
    return familiarMapPin(pin) ? 49 : 30;
}

// Gives an empty key when the whole world is no wider than the view plus one marker. With a view
// of 1000 and a marker of 49, a world of 1024 gives no key and one of 2048 does. Without a camera,
// or with a world size of zero, the key is always given.
QString stablePinMarkerKey(const QString &id, const MapCamera *camera, double markerWidth)
{
    if (camera) {
        const double world = camera->worldSize();
        if (world > 0 && world <= camera->size().width() + markerWidth)
            return {};
    }
    return QStringLiteral("warehouse-pin:") + id;
}

QString pinAliasLabel(int index)
{
    return pinAliasLabel(index, UiStrings::currentLanguage);
}

QString pinAliasLabel(int index, const QString &language)
{
    // The texts are addressed by position: heading, input hint, explanation, caption of the known
    // names, and the message for invalid input. Each row must keep this order and fill all five
    // places.
    struct Row
    {
        const char *lang;
        const char *texts[5];
    };
    // The first row also serves every language that has no row of its own, so it has to stay
    // first.
    static const Row rows[] = {
        { "es",
            { "Otros nombres del mismo lugar", "Un nombre por línea · máximo 20",
                "Añade nombres que aparecen en los documentos. Usa este pin para un único lugar.",
                "También conocido como", "Revisa los nombres: entre 2 y 180 caracteres cada uno, máximo 20." } },
        { "ro",
            { "Alte denumiri ale aceluiași loc", "O denumire pe rând · maximum 20",
                "Adaugă denumirile din documente. Folosește acest pin pentru un singur sediu.", "Cunoscut și ca",
                "Verifică denumirile: între 2 și 180 de caractere fiecare, maximum 20." } },
        { "en",
            { "Other names for this location", "One name per line · maximum 20",
                "Add names used in documents. Use this pin for a single physical location.", "Also known as",
                "Check the names: 2–180 characters each, maximum 20." } },
        { "fr",
            { "Autres noms du même lieu", "Un nom par ligne · 20 au maximum",
                "Ajoutez les noms utilisés dans les documents. Ce repère représente un seul site.", "Également appelé",
                "Vérifiez les noms : 2 à 180 caractères chacun, 20 au maximum." } },
        { "it",
            { "Altri nomi dello stesso luogo", "Un nome per riga · massimo 20",
                "Aggiungi i nomi riportati nei documenti. Questo segnaposto rappresenta una sola sede.",
                "Conosciuto anche come", "Controlla i nomi: da 2 a 180 caratteri ciascuno, massimo 20." } },
        { "bg",
            { "Други имена на същото място", "Едно име на ред · най-много 20",
                "Добавете имената от документите. Този маркер представлява само един обект.", "Известно още като",
                "Проверете имената: от 2 до 180 знака всяко, най-много 20." } },
        { "de",
            { "Weitere Namen dieses Standorts", "Ein Name pro Zeile · höchstens 20",
                "Ergänze die Namen aus den Dokumenten. Dieser Marker steht für einen einzigen Standort.",
                "Auch bekannt als", "Prüfe die Namen: jeweils 2 bis 180 Zeichen, höchstens 20." } },
        { "pl",
            { "Inne nazwy tego samego miejsca", "Jedna nazwa w wierszu · maksymalnie 20",
                "Dodaj nazwy używane w dokumentach. Ten znacznik oznacza tylko jeden obiekt.", "Znane również jako",
                "Sprawdź nazwy: od 2 do 180 znaków każda, maksymalnie 20." } },
    };
    // The upper bound goes with the five texts of a row and must change with them.
    if (index < 0 || index > 4)
        return {};
    const QString lang = UiStrings::normalize(language);
    for (const Row &row : rows) {
        if (lang == QLatin1String(row.lang))
            return QString::fromUtf8(row.texts[index]);
    }
    return QString::fromUtf8(rows[0].texts[index]);
}

// One name per line, trimmed, with inner runs of blanks made one space and repeats dropped, in
// order of first appearance. Lines "Nave  1", " Nave 1" and "B" give "Nave 1" and "B". The
// comparison is case-sensitive, and the limits on length and number named in the labels are left
// to the caller.
QStringList parsePinAliasNames(const QString &text)
{
    static const QRegularExpression breaks(QStringLiteral("[\\r\\n]+"));
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QStringList names;
    for (const QString &line : text.split(breaks)) {
        const QString name = line.trimmed().replace(blanks, QStringLiteral(" "));
        if (!name.isEmpty() && !names.contains(name))
            names.append(name);
    }
    return names;
}

// A missing or non-array field gives an empty list. Names are returned as stored, without the
// trimming and removal of repeats done by parsePinAliasNames.
QStringList pinAliasNames(const QJsonObject &pin)
{
    QStringList names;
    for (const QJsonValue &name : pin.value(QStringLiteral("alternate_names")).toArray()) {
        if (name.isString())
            names.append(name.toString());
    }
    return names;
}

QString newPinShareId()
{
    QString id = QStringLiteral("pin_");
    // Four random 32-bit numbers, each padded to eight hex digits (255 becomes 000000ff), so the
    // id always has 36 characters with its prefix.
    for (int i = 0; i < 4; ++i)
        id += QStringLiteral("%1").arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
    return id;
}

QList<LatLng> pinZoneOutline(const QJsonObject &pin)
{
    QList<LatLng> outline;
    for (const LatLng &point : readZonePolygon(pin.value(QStringLiteral("zone")))) {
        // Points out of range are dropped one by one, so the outline may have fewer corners than
        // the stored zone or be empty. A NaN fails the comparison and is dropped too.
        if (std::abs(point.lat) <= 90 && std::abs(point.lon) <= 180)
            outline.append(point);
    }
    return outline;
}

// Coordinates stored as text are not converted and give no position. Zero is a valid value, so
// callers must test the optional and not the numbers.
std::optional<LatLng> pinPosition(const QJsonObject &pin)
{
    const QJsonValue lat = pin.value(QStringLiteral("lat"));
    const QJsonValue lng = pin.value(QStringLiteral("lng"));
    if (!lat.isDouble() || !lng.isDouble())
        return std::nullopt;
    return LatLng { lat.toDouble(), lng.toDouble() };
}

namespace {

QString coordinates(LatLng at)
{
    // QString::number writes a decimal point whatever the user's locale, so the comma can only be
    // the separator: 41.5 and 2.25 give "41.5,2.25".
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
    // The query is already percent-encoded; DecodedMode would encode its percent signs a second
    // time.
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

// The map link travels inside the text of another link and is therefore encoded twice: each "%" of
// the inner link becomes "%25" in the outer one, and a single decoding restores it whole.
std::optional<QUrl> pinShareLink(const QJsonObject &pin, const QString &fallbackTitle)
{
    const auto at = pinPosition(pin);
    if (!at)
        return std::nullopt;
    const QUrl search = link(QStringLiteral("www.google.com"), QStringLiteral("/maps/search/"),
        { { QStringLiteral("api"), QStringLiteral("1") }, { QStringLiteral("query"), coordinates(*at) } });
    const QJsonValue title = pin.value(QStringLiteral("title"));
    // A title that is not a string, or is empty, gives way to the fallback; one made of blanks is
    // kept.
    const QString name = title.isString() && !title.toString().isEmpty() ? title.toString() : fallbackTitle;
    return link(QStringLiteral("wa.me"), QStringLiteral("/"),
        { { QStringLiteral("text"), name + QLatin1Char('\n') + search.toString(QUrl::FullyEncoded) } });
}

// Takes the id as it stands in the JSON; converting and encoding it happens here, so callers must
// not encode it beforehand.
QString pinPath(const QJsonValue &id)
{
    return QStringLiteral("/pins/") + ApiPath::segment(jsonText(id));
}

QString pinThumbnailPath(const QJsonValue &id)
{
    // The suffix holds a query, so nothing more can be added to this result as a path.
    return pinPath(id) + QStringLiteral("/photo?thumbnail=true");
}

} // namespace quorvane
