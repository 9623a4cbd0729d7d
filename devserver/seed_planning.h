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

class SeedData;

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

} // namespace quorvane::devserver
