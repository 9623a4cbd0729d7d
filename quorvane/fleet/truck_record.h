#pragma once

// A row of the company's truck catalog (GET /fleet/catalog) and the rules the truck directory and the fleet map
// read it by: the plate key, the search, the shift and position lines, the actions menu and the truck reference.

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace quorvane {

// A plate as a comparison key: upper case with every character outside A-Z and 0-9 removed ("ab-12 cd" gives
// "AB12CD"; hyphens, spaces, dots and accented letters go). The directory's search and the fleet map compare plates
// by it, and the backend refuses to register a plate twice by it.
QString vehicleKey(const QJsonValue &plate);

// What every write to a truck needs: its registry id and the version read.
struct TruckReference
{
    QString id;
    qint64 version = 0;
};

class TruckRecord
{
public:
    // The object elements of a catalog answer, in its order.
    static QJsonArray rows(const QJsonArray &answer);
    // The identity of a row across reloads: its `truck_id`, else its plate key.
    static QString rowKey(const QJsonObject &row);
    // Whether the row is shown for the search text (see the directory's search).
    static bool matches(const QJsonObject &row, const QString &search);
    // Working unless `operational` is exactly false.
    static bool working(const QJsonObject &row);
    // "dd/MM/yyyy HH:mm" in local time of an ISO-8601 value; empty when absent or unparsable.
    static QString stamp(const QJsonValue &value);
    // The shift line ("En jornada", "Jornada finalizada", "Sin jornada registrada"), translated.
    static QString shiftLine(const QJsonObject &row);
    // The position line, translated.
    static QString positionLine(const QJsonObject &row);
    // The reference of a registered row ({truck_id, vehicle_version or 0}); none for a row without `truck_id`.
    static std::optional<TruckReference> reference(const QJsonObject &row);
    // The reference answered by POST /fleet/trucks (`id`, `version`).
    static TruckReference registered(const QJsonObject &answer);

    struct MenuEntry
    {
        const char *label; // key of the translation table
        QString value;
        bool enabled = true;
    };
    // The actions menu of a row, in its order.
    static QList<MenuEntry> menu(const QJsonObject &row);
};

} // namespace quorvane
