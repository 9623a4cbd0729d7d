/*
 * Stateless helpers that turn a JSON truck row into what a list, a search and a menu need.
 * vehicleKey() is the shared base: rowKey() and matches() compare plates only through it, so two
 * spellings of one plate count as equal. Missing or wrongly typed fields lead to a default text,
 * an empty string, version 0 or nullopt.
 */
#include "quorvane/fleet/truck_record.h"

#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"

namespace quorvane {

QString vehicleKey(const QJsonValue &plate)
{
    const QString text = plate.isString() ? plate.toString() : jsonText(plate);
    QString key;
    // Upper-casing comes before the filter, because the filter keeps only capitals and digits and
    // would drop lower-case letters.
    for (const QChar c : text.toUpper()) {
        if ((c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')))
            key.append(c);
    }
    return key;
}

QJsonArray TruckRecord::rows(const QJsonArray &answer)
{
    QJsonArray out;
    for (const QJsonValue &value : answer) {
        if (value.isObject())
            out.append(value);
    }
    return out;
}

QString TruckRecord::rowKey(const QJsonObject &row)
{
    const QString id = jsonText(row.value(QStringLiteral("truck_id")));
    // The prefixes keep the two kinds of key apart: a truck with id "1234" and an unregistered row
    // with plate "1234" get different keys.
    if (!id.isEmpty())
        return QStringLiteral("id:") + id;
    return QStringLiteral("plate:") + vehicleKey(row.value(QStringLiteral("plate")));
}

bool TruckRecord::matches(const QJsonObject &row, const QString &search)
{
    if (search.trimmed().isEmpty())
        return true;
    const QString key = vehicleKey(search);
    // A search such as "--" leaves an empty key, and contains() is true for an empty string, so
    // without this test it would match every row. With plate "ab-12 cd", the search "12c" becomes
    // "12C" and is found in "AB12CD".
    if (!key.isEmpty() && vehicleKey(row.value(QStringLiteral("plate"))).contains(key))
        return true;
    return jsonText(row.value(QStringLiteral("driver_name"))).toLower().contains(search.toLower());
}

bool TruckRecord::working(const QJsonObject &row)
{
    const QJsonValue operational = row.value(QStringLiteral("operational"));
    // A plain toBool() would give false for a missing or null field and so turn such rows into
    // non-working trucks.
    return !(operational.isBool() && !operational.toBool());
}

QString TruckRecord::stamp(const QJsonValue &value)
{
    if (!value.isString())
        return {};
    const std::optional<QDateTime> at = parseIsoDateTime(value.toString());
    if (!at || !at->isValid())
        return {};
    // The same instant reads differently by machine: 10:30 UTC on 15 January 2026 shows as
    // "15/01/2026 11:30" at UTC+1.
    return at->toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm"));
}

QString TruckRecord::shiftLine(const QJsonObject &row)
{
    // An active shift is tested first, so it wins even when the row also carries a `finished_at`.
    if (row.value(QStringLiteral("active")).toBool())
        return quorvane::tr("En jornada");
    // Both tests are needed: value() on an absent key gives undefined, which isNull() does not
    // count as null.
    if (row.contains(QStringLiteral("finished_at")) && !row.value(QStringLiteral("finished_at")).isNull())
        return quorvane::tr("Jornada finalizada");
    return quorvane::tr("Sin jornada registrada");
}

QString TruckRecord::positionLine(const QJsonObject &row)
{
    const QJsonValue last = row.value(QStringLiteral("last_position"));
    if (!last.isObject())
        return quorvane::tr("Sin posición GPS registrada");
    return quorvane::tr(
        "Última posición registrada · {0}", stamp(last.toObject().value(QStringLiteral("recorded_at"))));
}

std::optional<TruckReference> TruckRecord::reference(const QJsonObject &row)
{
    const QString id = jsonText(row.value(QStringLiteral("truck_id")));
    if (id.isEmpty())
        return std::nullopt;
    const QJsonValue version = row.value(QStringLiteral("vehicle_version"));
    // JSON numbers arrive as doubles, so 7.0 becomes version 7; a missing, null or text version
    // becomes 0.
    return TruckReference { id, version.isDouble() ? qint64(version.toDouble()) : 0 };
}

TruckReference TruckRecord::registered(const QJsonObject &answer)
{
    const QJsonValue version = answer.value(QStringLiteral("version"));
    // Reads the same pair as reference() from other field names, but returns it without testing
    // the id.
    return TruckReference { jsonText(answer.value(QStringLiteral("id"))),
        version.isDouble() ? qint64(version.toDouble()) : 0 };
}

QList<TruckRecord::MenuEntry> TruckRecord::menu(const QJsonObject &row)
{
    // Only "assign" depends on the row; "unassign" stays enabled so that a driver can still be
    // taken off a truck that is not working.
    return {
        { "Ajustes del camión", QStringLiteral("settings"), true },
        { "Editar camión", QStringLiteral("edit"), true },
        { "Asignar conductor", QStringLiteral("assign"), working(row) },
        { "Eliminar conductor", QStringLiteral("unassign"), true },
        { "Eliminar camión", QStringLiteral("remove"), true },
    };
}

} // namespace quorvane
