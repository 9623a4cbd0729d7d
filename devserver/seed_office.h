#pragma once

// The demo data of the dispatcher office: leave requests of every kind and day notes of the demo drivers.

#include <QDate>
#include <QDateTime>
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

struct OfficeData
{
    QList<OfficeVacation> vacations;
    QList<OfficeNote> notes;
    int nextVacationId = 1;
};

// The office demo built from freshly loaded seed data (its pending vacations included).
OfficeData seedOffice(SeedData &seed);

} // namespace quorvane::devserver
