#pragma once

// The demo trailer stock: "Depósito Coslada", "Parking Plaza Zaragoza" and the docks of "Conservas del Ebro" with
// loaded trailers (stored, assigned, on their way, awaiting loading) and empty ones (available, coupled, with a
// load estimate, under an open incident, on their way), and a parking without trailers.

#include <QJsonObject>
#include <QList>
#include <QString>

namespace quorvane::devserver {

class DevServer;
class SeedData;

// One row of the stock. `data` is the record as the directory reads it, without `id`.
struct StockRow
{
    int id = 0;
    int companyId = 0;
    bool removed = false; // taken out of the available stock; a restore brings it back
    QJsonObject data;
    int version = 0; // counts changes of the place: the stock move's state token
    // A stock move of this trailer must go through an incident: the open one named here, or one to be opened on
    // this trip first.
    int moveIncidentId = 0;
    int moveTripId = 0;
};

// A trailer coupled to a member's truck for a trip, outside the stock.
struct StockCoupling
{
    int id = 0;
    int companyId = 0;
    QString plate;
    int memberId = 0;
    int tripId = 0;
};

struct TrailerStock
{
    QList<StockRow> rows;
    QList<StockCoupling> couplings;
    int nextId = 900;
    // The demo, with times relative to the seed's clock and trip references of the seeded trips.
    static TrailerStock demo(SeedData &seed);
};

// The trailer coupled to `conductora`'s truck for her paused trip: the trip carries its plate.
void seedTrailerTrips(SeedData &seed);

// Whether a trailer of the stock waits for an incident on that trip before it may be moved.
bool trailerMoveAwaitsIncident(DevServer &server, int companyId, int tripId);

// The stock of one server (made from the demo on first use).
TrailerStock &trailerStock(DevServer &server);

} // namespace quorvane::devserver
