#pragma once
// The recorded side of the demo trips: GPS traces along the demo region's roads (black stops included), the
// road-matched traces the backend "prepares" after the fact, the schedule reports and their PDF, and the stored
// route images. Everything is computed from the seeded trips; the few things that change (readiness of a road
// trace, stored images) live in RecordsStore.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointF>
#include <QString>

namespace quorvane::devserver {

class SeedData;
struct SeedTrip;

// The style version of stored route images.
inline constexpr const char *routeStyleVersion = "quorvane-roads-v6-traffic-history";
// The largest route image accepted.
inline constexpr qsizetype maxRouteImageBytes = 5 * 1024 * 1024;

// GET /trips/{id}/gps-trace: samples every two minutes between the trip's first and last step along a road of
// the demo region; black stops where the truck stood; a trace hash for finished trips with two samples or more.
QJsonObject recordedGpsTrace(SeedData &seed, const SeedTrip &trip);

struct StoredRouteImage
{
    QByteArray png;
    QString traceHash;
    QString styleVersion;
};

struct RecordsStore
{
    // When each trip's road trace was first asked for: it is pending for a few seconds after that.
    QHash<int, QDateTime> firstRoadTraceRead;
    QHash<int, StoredRouteImage> images;
};
RecordsStore &recordsStore();
inline constexpr int roadTracePendingSeconds = 4;

// GET /trips/{id}/road-trace at `now`.
QJsonObject roadTrace(SeedData &seed, const SeedTrip &trip, const QDateTime &now);

// GET /trips/{id}/horario: the schedule report (with the route when asked).
QJsonObject scheduleReport(SeedData &seed, const SeedTrip &trip, bool includeRoute, const QDateTime &now);

// The report as a PDF in one of the eight languages (QPdfWriter; no map). Empty when it cannot be written.
QByteArray schedulePdf(const QJsonObject &report, const QString &language);
bool scheduleLanguage(const QString &code);

} // namespace quorvane::devserver
