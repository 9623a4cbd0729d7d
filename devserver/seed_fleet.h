#pragma once
// The demo fleet of the development backend: a dozen trucks of a company driving the radial motorways and the
// central avenue of the demo map region at believable speeds, computed from the clock, so that every read shows
// them further on. One truck crawls through a congested stretch and has a verified traffic wait, one is parked
// at its last position (catalog only), one has a device position whose road position is still pending.

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPointF>
#include <QString>

namespace quorvane::devserver {

class SeedData;

struct DemoTruck
{
    enum class Mode { Driving, Congested, Parked, Pending };
    int vehicleId = 0;
    QString plate;
    QString trailerPlate;
    int memberId = 0; // 0: a demo driver who is not a member
    QString driverName;
    QString shiftId;
    Mode mode = Mode::Driving;
    QList<QPointF> road; // lon, lat
    double speedKmh = 80;
    double phaseKm = 0;
};

// The demo trucks of a company (its seeded trucks first, with their drivers).
QList<DemoTruck> demoFleet(SeedData &seed, int companyId);

// Rows of GET /fleet/vehicles, /fleet/live-positions and /fleet/catalog at `now`.
QJsonObject demoFleetRow(const DemoTruck &truck, const QDateTime &now);
QJsonObject demoLiveRow(const DemoTruck &truck, const QDateTime &now);
QJsonObject demoCatalogRow(const DemoTruck &truck, const QDateTime &now);
// GET /fleet/shifts/{id}: the verified stops and recorded points of the shift.
QJsonObject demoShiftDetail(const DemoTruck &truck, const QDateTime &now);

// The company's places on the map (GET /pins), seed_pins.cpp: twenty made-up places of the demo region.
QJsonArray demoPlaces(int companyId);
// The demo region's point `eastKm` east and `northKm` north of its centre (x longitude, y latitude), in the
// projection of the demo tile generator, so that what is placed there lies on its roads.
QPointF demoOffsetKm(double eastKm, double northKm);
// A radial motorway of the demo region from the ring outwards, as the tile generator draws it.
QList<QPointF> demoRadial(double angleDegrees);
// The distance between two points of the demo region, and the length of a road through it, in km.
double demoKm(QPointF a, QPointF b);
double demoRoadLength(const QList<QPointF> &road);

// The position `km` along a ping-pong drive of the road.
QPointF demoRoadPoint(const QList<QPointF> &road, double km);

} // namespace quorvane::devserver
