#pragma once

// The demo data of the dispatcher office: leave requests of every kind and day notes of the demo drivers; the
// trips of today and the coming days of the demo drivers and contractors, the contractors' invoices in every state,
// who assigned each trip, and the members' shifts of today.

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

namespace quorvane::devserver {

class SeedData;

struct OfficeVacation
{
    int id = 0;
    int memberId = 0;
    QDate fromDate;
    QDate toDate;
    QString kind; // "vacation", "medical" or "day_off"
    QString status; // "pending", "approved", "rejected" or "cancelled"
};

struct OfficeNote
{
    int memberId = 0;
    QDate day;
    QString body;
    QString authorName;
    QDateTime createdAt;
};

// The fiscal invoice a contractor attached to a closed trip.
struct OfficeInvoice
{
    QString state; // "issued", "pending_confirmation", "payment_disputed" or "paid_confirmed"
    QString number;
    QString filename;
    QByteArray content;
};

// Who assigned a trip and how the assignee took it.
struct OfficeAssignment
{
    int assignedBy = 0; // a traffic member
    QString source; // "", "offer_accepted" or "offer_returned"
    QString pendingParking; // a parking where the trip waits to be unloaded, empty for none
};

// A traffic member's own working shift, started and finished by the member.
struct OfficeShift
{
    int id = 0;
    int memberId = 0;
    QDateTime startedAt;
    QDateTime finishedAt; // invalid while the shift runs
};

// What the extras report adds to an accepted extra-work offer (by offer id).
struct OfficeExtra
{
    QString title;
    int tripId = 0; // 0: no trip yet
    bool completed = false;
    bool counted = true; // false: withdrawn after its acceptance
};

struct OfficeData
{
    QList<OfficeVacation> vacations;
    QList<OfficeNote> notes;
    int nextVacationId = 1;
    QHash<int, OfficeInvoice> invoices; // by trip id
    QHash<int, OfficeAssignment> assignments; // by trip id; trips not listed were assigned by the first dispatcher
    QHash<int, QString> shiftStates; // today's shift by member: "active" or "finished"
    QList<OfficeShift> trafficShifts;
    int nextShiftId = 1;
    QHash<int, OfficeExtra> extras; // by offer id
};

// Adds the office's demo trips to the seed's trips and records their invoices, assigners and today's shifts.
void seedOfficeTrips(SeedData &seed, OfficeData &data);

// The office demo built from freshly loaded seed data (its pending vacations included), its trips included.
OfficeData seedOffice(SeedData &seed);

class DevServer;
// The office data of a running server, made from its seed at the first use.
OfficeData &officeStore(DevServer &server);
// GET and POST /traffic/shifts/..., GET /extras/report and POST /extra-offers (routes_office_calendar.cpp).
void registerOfficeCalendarRoutes(DevServer &server);
// POST /trips/{id}/complete-by-traffic, /trips/{id}/invoice and below, GET /traffic/my-assigned-trips and
// GET /fleet/daily-activity (routes_office_trips.cpp).
void registerOfficeTripRoutes(DevServer &server);

} // namespace quorvane::devserver
