#pragma once

// What the trip planner edits and sends, without any screen: the stops being edited, the form values, the ordered
// checks before a save, the bodies of the four kinds of save, cargo weights and the route signature that ties an
// estimated distance to the route it was computed for.

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace quorvane {

// One stop being edited. A draft is shared by the planner's list and its card, so that the card of a stop keeps its
// editors (and their focus) when a stop before it goes.
struct StopDraft
{
    std::optional<QString> id;
    bool locked = false;
    bool appointmentSet = true;
    std::optional<double> lat;
    std::optional<double> lng;
    std::optional<QString> pickedPlace;
    QString kind;
    QDateTime appointment; // local time
    QString place;
    QString businessName;
    QString businessTaxId;
    QString reference;
    QString dock;
    QString notes;
    QString warehousePhone;

    static std::shared_ptr<StopDraft> make(const QString &kind, const QDateTime &appointment);
    // The coordinates still belong to the place text (it was not edited after the pick).
    bool positionHolds() const;
};
using StopDraftPtr = std::shared_ptr<StopDraft>;

inline constexpr int maxPlanStops = 30;
inline constexpr int minPlanStops = 2;
inline constexpr int maxAdditionalReferences = 30;
inline constexpr int maxReferenceLength = 80;
// The longest distance an offer may name: more than any road trip in Europe, far below anything that overflows.
inline constexpr double maxOfferDistanceKm = 40000.0;

// The cargo weight typed by a user, in kg: grouping separators and a decimal comma or point are read as people
// write them; none when it does not read or lies outside (0, 100000].
std::optional<double> tripCargoWeight(const QString &text);
// The text to put in the weight field for a stored weight (number, text or none).
QString tripCargoWeightText(const QJsonValue &value);

// A distance in km as typed (a comma read as a point); none when it is not a finite decimal number in full.
std::optional<double> parsePlanDecimal(const QString &text);
// The offer's price in cents (the one price reader of the application); none when it does not read or is too big.
std::optional<qint64> planPriceCents(const QString &text);
// Shortest decimal form of a number, with a point.
QString shortestNumber(double value);
// A local date-time as day/month/year hour:minute (05/03/2026 07:30).
QString planDisplayDate(const QDateTime &moment);
// UTC, ISO-8601 with milliseconds and a trailing Z.
QString planIsoTime(const QDateTime &moment);

// What opened the planner; the mode follows from it.
struct TripPlanInputs
{
    std::optional<QString> memberId;
    std::optional<QJsonObject> trip;
    std::optional<QJsonObject> emptyTrailer;
    bool autonomous = false;
    std::optional<QJsonObject> autonomousTrip;
    std::optional<QJsonObject> importedTrip;
};

// The form values of the planner and everything computed from them.
class TripPlanForm
{
public:
    TripPlanInputs inputs;

    QString reference;
    QStringList additionalReferences;
    QString trailerPlate;
    QString weight;
    std::optional<QString> assignedMemberId;
    bool cargoLoaded = false;
    QString price;
    QString distance;
    bool automaticDistance = false;
    std::optional<QString> estimateSignature;
    bool schedulePublication = false;
    std::optional<QDateTime> publishAt;
    QList<StopDraftPtr> stops;
    QStringList removedStopIds;

    bool isDispatch() const { return inputs.emptyTrailer.has_value(); }
    bool isOffer() const { return !isDispatch() && inputs.autonomous; }
    bool isEdit() const { return inputs.trip.has_value(); }
    bool supportsCargoWeight() const { return !inputs.autonomous && !inputs.emptyTrailer; }
    bool activeEdit() const;

    // Prepares the form for its mode (everything of the opening but the loads), with `now` as the current moment.
    void prepare(const QDateTime &now);
    // Installs the saved stops of an edited trip (the answer of its stops); an answer without stop objects keeps
    // the default route with the trip's origin, destination and times. Returns whether saved stops were installed.
    bool installSavedStops(const QJsonArray &answer, const QDateTime &now);

    // The weight check: the message when a typed weight does not read, else none.
    std::optional<QString> weightError() const;
    // The field a failed check points at, so that the page can bring it into view; `stop` is the stop's index (or
    // the additional reference's) where the field belongs to one.
    enum class Field { CargoLoaded, Driver, StopBusiness, Price, Distance, Publication, Reference, StopKind,
        StopAppointment, StopPlace };
    struct Issue
    {
        QString message;
        Field field;
        int stop = -1;
    };
    // The ordered checks: the first failing one, or none.
    std::optional<Issue> firstIssue(const QDateTime &now) const;
    // The first failing message, or none.
    std::optional<QString> validate(const QDateTime &now) const;

    QString routeSignature() const;
    // Appends an unload stop two hours after the last one; false with 30 stops.
    bool addStop();
    // Takes the stop out (its id into the removed ids); false when the rules keep it.
    bool removeStop(int index);
    bool canRemove(int index) const;

    QJsonObject planRecord() const;
    QJsonObject dispatchBody() const;
    QJsonObject offerBody() const;
    // The body the save sends, by mode.
    QJsonObject saveBody() const;
    // The estimate request: one point per stop; none when a stop lacks a picked position.
    std::optional<QJsonObject> estimateRequest() const;

private:
    void installDefaultRoute(const QDateTime &now);
};

// Members the planner may assign: active, allowed assignments (or the current assignee of a trip under way), and a
// driver or a contractor with approved documents.
QJsonArray plannerAssignableMembers(const QJsonArray &members, bool activeEdit, const std::optional<QString> &assignee);

} // namespace quorvane
