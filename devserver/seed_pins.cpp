// The company's places of the demo region: warehouses of customers, parkings (one with a photo), one place not yet
// visited, and "Plataforma Logística del Henares", a facility with its site zone and its dock, waiting and exit areas.
#include "devserver/seed_fleet.h"

#include <QJsonArray>

#include <utility>

namespace quorvane::devserver {

namespace {

// Rows in demoPlaces fill these fields by position, so a field inserted before the end shifts the
// values of rows that spell out later fields. Rows may stop early and take the defaults.
struct Place
{
    int id;
    const char *kind;
    const char *title;
    const char *address;
    double eastKm, northKm;
    bool visited = true;
    bool photo = false;
    const char *role = nullptr; // automation_role
    // 0 stands for no facility, so a place with id 0 could not own areas.
    int facility = 0; // the seed id of the facility an area belongs to
    double zoneKm = 0; // half side of a square zone around the place, 0 for none
    const char *aliases[2] = { nullptr, nullptr };
    const char *notes = nullptr;
};

// Returns the corners south-west, south-east, north-east, north-west as [lat, lng] pairs, the
// reverse of QPointF, whose x holds the longitude. The first corner is not repeated at the end.
// Half sides of 0.45 and 0.3375 km around (12.0, 2.0) run from 11.55 to 12.45 km east and from
// 1.6625 to 2.3375 km north.
QJsonArray squareZone(double eastKm, double northKm, double halfKm, double halfNorthKm)
{
    QJsonArray zone;
    for (const auto &[e, n] : { std::pair { -1.0, -1.0 }, { 1.0, -1.0 }, { 1.0, 1.0 }, { -1.0, 1.0 } }) {
        const QPointF corner = demoOffsetKm(eastKm + e * halfKm, northKm + n * halfNorthKm);
        zone.append(QJsonArray { corner.y(), corner.x() });
    }
    return zone;
}

} // namespace

// Companies get the same places and differ in the ids alone: seed id 5 becomes 105 for company 1
// and 205 for company 2. Seed ids must therefore stay unique and below 100, or they run into the
// next company's range.
QJsonArray demoPlaces(int companyId)
{
    static const Place places[] = {
        { 1, "warehouse", "Logística Centro", "Calle de Alcalá 120, Madrid", 1.6, 0.6, true, true },
        { 2, "warehouse", "Naves del Sur", "Polígono Sur, nave 14, Getafe", -3.0, -8.0, true, false, nullptr, 0, 0,
            { "Naves Getafe", "Sur 14" }, "Entrada de camiones por la calle trasera. Muelles 3 a 6." },
        { 3, "warehouse", "Frío Este", "Avenida de Aragón 330, Madrid", 8.0, -3.0, false },
        { 4, "parking", "Parking A-2 Camiones", "Autovía del Nordeste km 12", 9.5, 5.6, true, false, nullptr, 0, 0.2 },
        { 5, "warehouse", "Plataforma Logística del Henares", "Calle de la Ciencia 4, Coslada", 12.0, 2.0, true, true,
            "facility", 0, 0.45, { "PLH Coslada", "Henares Plataforma" },
            "Acceso por la puerta norte. Presentar la carta de porte en la garita." },
        { 6, "warehouse", "Plataforma Logística del Henares · Zona de muelles 1", "Calle de la Ciencia 4, Coslada",
            12.15, 2.1, true, false, "dock", 5, 0.1 },
        { 7, "warehouse", "Plataforma Logística del Henares · Parking 1", "Calle de la Ciencia 4, Coslada", 11.75, 1.75,
            true, false, "waiting", 5, 0.1 },
        { 8, "warehouse", "Plataforma Logística del Henares · Marcar salida 1", "Calle de la Ciencia 4, Coslada", 12.3,
            1.7, true, false, "exit", 5, 0.06 },
        { 9, "parking", "Área de Servicio La Marañosa", "Autovía de Andalucía km 17", -1.5, -12.0, true, true, nullptr, 0,
            0.15, { "Parking Marañosa", nullptr } },
        { 10, "warehouse", "Distribuciones Vallecas", "Calle de los Talleres 9, Madrid", 4.5, -5.5 },
        { 11, "warehouse", "Almacenes Fuenlabrada Norte", "Calle de la Industria 22, Fuenlabrada", -9.5, -9.0 },
        { 12, "warehouse", "Mercados Centrales del Sur", "Avenida de los Mercados 1, Madrid", -0.5, -6.5, true, false,
            nullptr, 0, 0, { "MercaSur", "Mercados del Sur" } },
        { 13, "warehouse", "Papelera del Jarama", "Camino del Jarama 3, San Fernando", 14.0, 0.5 },
        { 14, "warehouse", "Cerámicas Alcobendas", "Avenida de Valdelaparra 40, Alcobendas", 2.0, 13.0 },
        { 15, "warehouse", "Bebidas Las Rozas", "Calle de la Fragua 6, Las Rozas", -13.0, 6.5 },
        { 16, "warehouse", "Muebles Leganés", "Calle del Plomo 11, Leganés", -6.0, -7.5 },
        { 17, "warehouse", "Cartonajes Torrejón", "Avenida de la Constitución 210, Torrejón", 18.0, 3.0, false },
        { 18, "parking", "Parking Camiones M-40 Este", "Calle de Arturo Soria 340, Madrid", 5.5, 3.0, true, false,
            nullptr, 0, 0.12 },
        { 19, "warehouse", "Recambios Pozuelo", "Calle de Kelvin 8, Pozuelo", -9.0, 1.0 },
        { 20, "warehouse", "Textiles Alcalá", "Vía Complutense 100, Alcalá", 24.0, 4.5 },
    };
    QJsonArray list;
    for (const Place &p : places) {
        const QPointF at = demoOffsetKm(p.eastKm, p.northKm);
        // facility_pin_id uses the same formula as id, so areas 6 to 8 of company 1 point at pin
        // 105. Without a photo, role, facility or zone the key stays in the object as null, while
        // missing notes become an empty string. The zone is three quarters as deep as it is wide:
        // 0.45 gives 0.9 km east to west and 0.675 km north to south.
        QJsonObject pin { { "id", companyId * 100 + p.id }, { "kind", p.kind },
            { "title", QString::fromUtf8(p.title) }, { "address", QString::fromUtf8(p.address) }, { "lat", at.y() },
            { "lng", at.x() }, { "visited", p.visited }, { "has_photo", p.photo },
            { "photo_version", p.photo ? QJsonValue("1") : QJsonValue() },
            { "automation_role", p.role ? QJsonValue(QString::fromUtf8(p.role)) : QJsonValue() },
            { "facility_pin_id", p.facility ? QJsonValue(companyId * 100 + p.facility) : QJsonValue() },
            { "zone", p.zoneKm > 0 ? QJsonValue(squareZone(p.eastKm, p.northKm, p.zoneKm, p.zoneKm * 0.75)) : QJsonValue() },
            { "notes", p.notes ? QJsonValue(QString::fromUtf8(p.notes)) : QJsonValue("") } };
        // Null slots are skipped, so a place without aliases gets an empty array, not null.
        QJsonArray aliases;
        for (const char *alias : p.aliases) {
            if (alias)
                aliases.append(QString::fromUtf8(alias));
        }
        pin["alternate_names"] = aliases;
        list.append(pin);
    }
    return list;
}

} // namespace quorvane::devserver
