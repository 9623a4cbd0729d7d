#pragma once

// The demo data of trip planning: saved businesses, the address gazetteer, saved plates, contractor offers, loaded
// trailers waiting at docks and the trailers assigned to members. Kept beside the main seed and created once per
// server when the planning routes are registered.

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace quorvane::devserver {

class DevServer;
class SeedData;
struct SeedMember;

struct PlanningBusiness
{
    int id = 0;
    int companyId = 0;
    QString name;
    QString legalName;
    QString address;
    QString fiscalAddress;
    QString taxId;
    QString telephone;
    double lat = 0;
    double lng = 0;
    bool hasPosition = false;
    bool archived = false;
};

struct GazetteerEntry
{
    QString address;
    double lat = 0;
    double lng = 0;
    QString source;
};

struct PlanningPlate
{
    int companyId = 0;
    QString kind; // "truck" or "trailer"
    QString plate;
};

struct AutonomousOffer
{
    int id = 0;
    int companyId = 0;
    int version = 1;
    int tripId = 0; // the offer's trip (a planned trip without driver)
    qint64 priceCents = 0;
    double distanceKm = -1; // negative: none
    bool automaticDistance = false;
    QDateTime publishAt; // invalid: published when saved
    int acceptedBy = 0;
    bool withdrawn = false;
    int boardOfferId = 0; // the offer on the contractors' board once published; 0 while not shown there
};

struct EmptyTrailer
{
    int id = 0;
    int companyId = 0;
    QString trailerPlate;
    QString dockCompanyName;
    QString parkingName;
    QString parkingAddress;
    QString dock;
    int dispatchedTripId = 0;
};

// Which member a trailer is hooked to, or the parking where it stands.
struct TrailerAssignment
{
    int companyId = 0;
    QString plate;
    int memberId = 0; // 0: parked
    QString parking;
    int version = 1;
};

struct PlanningData
{
    QList<PlanningBusiness> businesses;
    QList<GazetteerEntry> gazetteer;
    QList<PlanningPlate> plates;
    QList<AutonomousOffer> offers;
    QList<EmptyTrailer> emptyTrailers;
    QList<TrailerAssignment> trailerAssignments;
    int nextBusinessId = 1;
    int nextOfferId = 1;

    // The demo data; the seed's trips get stop records the planner reads, relative to the seed's clock.
    static PlanningData demo(SeedData &seed);
};

// Contractors take offers on the shell's offers board. Every published offer that is neither withdrawn nor taken
// is shown there, and an acceptance or a give-back made on the board comes back to the offer. The board calls this
// before it answers; the offer routes call it before they read.
void syncContractorBoard(DevServer &server);

// Acceptance (accept true) or give-back of a board offer. For the offer of a planned trip, the trip itself becomes the
// member's (or is freed again) and true is returned; false leaves other board offers to the board.
bool handOverPlannedTrip(DevServer &server, int boardOfferId, const SeedMember &member, bool accept);

} // namespace quorvane::devserver
