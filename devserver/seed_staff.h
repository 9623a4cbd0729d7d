#pragma once

// The demo data of staff administration: identity numbers, extras counts and permissions of the seeded members,
// a second dispatcher, drivers on medical leave, on a day off and on vacation, a blocked and a silenced driver,
// profile photos, and the members' readings of the user guide.

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QString>

namespace quorvane::devserver {

class SeedData;
struct SeedMember;

// Adds the staff demo to freshly loaded data; new members get `password`.
void seedStaff(SeedData &seed, const QString &password);

// The member record with the staff keys added to `base` (the session keys of SeedData::memberJson).
QJsonObject staffMemberJson(const SeedMember &member, QJsonObject base);

// A plain square PNG of one colour, the demo members' photos.
QByteArray solidPng(int size, quint32 rgb);

// A member's confirmed reading of the user guide.
struct GuideReading
{
    QString version;
    QString guideHash;
    QString language;
    QDateTime readAt;
};

struct StaffData
{
    QHash<int, GuideReading> guideReadings; // by member id
};

} // namespace quorvane::devserver
