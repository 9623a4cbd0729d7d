#pragma once

// The development backend's data, held in memory: the companies, members, contractor invitations and documents,
// account-deletion requests and the working day of the signed-in shell (trips, trucks, offers, activity counts,
// truck assignments, vacation requests). It starts from a JSON data file (data/demo_company.json: the demo company
// with a member of each role, and a second company that must stay out of its reach) and the endpoints change it;
// nothing is written back to disk. Dates of the working day are given relative to the day the server starts, so
// the demo always shows "today". Passwords and recovery keys are kept only as salted PBKDF2 hashes, receipt tokens
// only as SHA-256 digests.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace quorvane::devserver {

struct SeedCompany
{
    int id = 0;
    QString code;
    QString name;
    QString taxId;
    QString address;
};

struct SecretHash
{
    QByteArray salt;
    QByteArray hash; // PBKDF2-HMAC-SHA256
};

struct RecoveryKey
{
    SecretHash secret;
    QDateTime expiresAt;
    bool used = false;
};

struct SeedMember
{
    int id = 0;
    int companyId = 0;
    QString username;
    QString role; // "owner", "dispatcher", "driver" or "contractor"
    QString fullName;
    QString state; // "active", "pending_review" (a contractor waiting for review) or "deleted"
    bool documentsApproved = false;
    bool initialPasswordChangeRequired = false;
    QString preferredLanguage;
    QString telephone;
    QString plate;
    QString email; // confirmed recovery address
    QString pendingEmail;
    bool canCreatePins = false;
    bool canEditPins = false;
    QByteArray photo; // the profile photo's bytes, empty when none
    QString photoContentType;
    QString photoVersion; // changes with every new photo
    SecretHash password; // no password is kept in clear
    QList<RecoveryKey> recoveryKeys;
    // Staff administration (seed_staff.cpp); `state` may then also be "paused" or "blocked".
    QString identityNumber;
    QDateTime mutedUntil; // invalid: never silenced
    int extrasMonthCount = 0;
    bool extrasAllowed = false;
    bool assignmentsAllowed = true;
    QString absenceKind; // "medical", "day_off" or "vacation"; empty while present
    QDate absenceUntil; // the last day of the absence
    QString stateReason; // why the member was blocked or removed
};

struct SeedInvitation
{
    QString code;
    int companyId = 0;
    QString email;
    QString language;
    QDateTime expiresAt;
    bool used = false;
};

struct ContractorDocument
{
    int id = 0;
    int memberId = 0;
    QString kind;
    QString filename;
    QString status; // "pending_review", "approved" or "rejected"
    QString validUntil; // ISO-8601 UTC, empty for no expiry
    QString contentType;
    QByteArray content;
    QDateTime uploadedAt;
};

struct DeletionRequest
{
    QByteArray receiptDigest; // SHA-256 of the receipt token
    QList<int> memberIds;
    QString status; // "processing"
    QDateTime requestedAt;
    QDateTime dueAt;
    QStringList retainedCategories;
    QDateTime retentionReviewAt;
};

// A trip of the working day. `driverId` is the driver or contractor who runs it.
struct SeedTrip
{
    int id = 0;
    int companyId = 0;
    QString reference;
    QString status; // "scheduled", "in_progress", "paused", "open", "closed" or "cancelled"
    QString origin;
    QString destination;
    QDateTime scheduledAt;
    int driverId = 0;
    QString plate;
    QJsonArray stops;
    QString closingNote;
    int offerId = 0; // the contractor offer the trip came from, 0 for none
    QString trailerPlate;
    double cargoWeightKg = -1; // negative: no weight given
    QStringList references; // the main reference first
    bool contractorOffer = false; // the trip of an offer to contractors: not on the working day until accepted
    // The rest of the trip record as the trip screens read it (activity kind, trailer plate, deposit, closing
    // time, ...), merged into the answer.
    QJsonObject record;
    bool cartaIssued = false; // a carta de porte was issued for the trip
};

// A member's saved order of the trips of one day.
struct SeedWorkOrder
{
    QStringList tripIds;
    int revision = 0;
};

// A delivery note or other file a member attached to a trip.
struct TripDocument
{
    int id = 0;
    int tripId = 0;
    int memberId = 0;
    QString filename;
    QString contentType;
    QByteArray content;
    QDateTime uploadedAt;
};

struct SeedVehicle
{
    int id = 0;
    int companyId = 0;
    QString plate;
    int driverId = 0; // 0: no driver
};

// Paid extra work for the company's drivers, or a trip offered to its contractors.
struct SeedOffer
{
    int id = 0;
    int companyId = 0;
    QString audience; // "drivers" or "contractors"
    qint64 priceCents = 0;
    double distanceKm = -1; // below 0: not known yet
    QDateTime scheduledAt;
    QString startTime;
    QString endTime;
    QString description;
    QString workType; // "viaje", "viajes" or "jornada" for extras; empty for a trip offer
    QJsonObject routeData;
    int runCount = 1;
    QString origin;
    QString destination;
    QString reference;
    int acceptedBy = 0; // 0 while open
    QDateTime acceptedAt;
};

struct SeedActivityCounts
{
    int incidents = 0;
    int notifications = 0;
    int chat = 0;
    QHash<int, int> incidentsByTrip;
};

// A truck assignment the member has not acknowledged yet.
struct SeedVehicleAssignment
{
    int id = 0;
    int memberId = 0;
    QString plate;
    bool acknowledged = false;
};

struct SeedVacation
{
    int id = 0;
    int memberId = 0;
    QDate fromDate;
    QDate toDate;
    QString status; // "pending", "approved" or "rejected"
};

class SeedData
{
public:
    // Reads the data file; every member gets `password`. Throws std::runtime_error on an unreadable file.
    static SeedData load(const QString &path, const QString &password);

    QList<SeedCompany> companies;
    QList<SeedMember> members;
    QList<SeedInvitation> invitations;
    QList<ContractorDocument> documents;
    QList<DeletionRequest> deletionRequests;
    QList<SeedTrip> trips;
    QList<TripDocument> tripDocuments;
    QList<SeedVehicle> vehicles;
    QList<SeedOffer> offers;
    QHash<int, SeedActivityCounts> activityCounts; // by member id
    QList<SeedVehicleAssignment> vehicleAssignments;
    QList<SeedVacation> vacations;
    QHash<QString, SeedWorkOrder> workOrders; // by "member id|day"
    QList<QJsonObject> incidents; // seed_incidents.cpp
    int lastIncidentId = 0;
    // The demo texts with markup were added (seed_markup.cpp).
    bool markupSamples = false;

    // The server's time: the real time moved by `clockOffsetSeconds`, which only a development switch changes (so
    // that time limits can be tried without waiting).
    qint64 clockOffsetSeconds = 0;
    QDateTime now() const;

    SeedCompany *companyById(int id);
    SeedCompany *companyByCode(const QString &code); // case-insensitive
    SeedMember *memberById(int id);
    // A member that may sign in (not deleted), by company code and user name, both case-insensitive and trimmed.
    SeedMember *memberByLogin(const QString &companyCode, const QString &username);
    bool usernameTaken(int companyId, const QString &username) const;
    bool emailTaken(const QString &email, int exceptMemberId = 0) const;
    ContractorDocument *document(int memberId, int documentId);
    SeedTrip *tripById(int id);
    SeedOffer *offerById(int id);
    SeedVacation *vacationById(int id);

    int addCompany(SeedCompany company);
    int addMember(SeedMember member);
    int addDocument(ContractorDocument document);
    int addTrip(SeedTrip trip);
    int addTripDocument(TripDocument document);
    int addOffer(SeedOffer offer);
    QString newCompanyCode() const;

    static SecretHash hashSecret(const QString &secret);
    static bool checkSecret(const SecretHash &stored, const QString &candidate);
    // Spends the time of one check, so that an unknown user name answers as slowly as a wrong password.
    static void checkNothing(const QString &candidate);

    static QJsonObject companyJson(const SeedCompany &company);
    // The member as the session endpoints give it (MembershipRecord); never includes secrets.
    static QJsonObject memberJson(const SeedMember &member);
    static QJsonObject documentJson(const ContractorDocument &document);

private:
    void loadWorkingDay(const QJsonObject &root, const QDateTime &start);
    // The trips' stops, times and side records of the drivers' day (seed_trips.cpp).
    void seedTripDay(const QDateTime &start);

    int m_nextCompanyId = 1;
    int m_nextMemberId = 1;
    int m_nextDocumentId = 1;
    int m_nextTripId = 1;
    int m_nextTripDocumentId = 1;
    int m_nextOfferId = 1;
};

} // namespace quorvane::devserver
