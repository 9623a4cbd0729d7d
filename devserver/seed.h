#pragma once

// The development backend's data, held in memory: one demo company with a member of each role. Later endpoints
// read and change it; nothing is written to disk.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace quorvane::devserver {

struct SeedCompany
{
    int id = 0;
    QString code;
    QString name;
};

struct SeedMember
{
    int id = 0;
    QString username;
    QString role; // "owner", "dispatcher", "driver" or "contractor"
    QString fullName;
    QString state; // "active"
    QByteArray passwordSalt;
    QByteArray passwordHash; // PBKDF2-HMAC-SHA256 of the password: no password is kept in clear
};

class SeedData
{
public:
    // The demo company "DEMO01" with the members "owner", "trafico", "conductor" and "autonomo", all with the
    // given password.
    static SeedData demo(const QString &password);

    SeedCompany company;
    QList<SeedMember> members;

    SeedMember *memberByUsername(const QString &username);
    static bool checkPassword(const SeedMember &member, const QString &password);
    static void setPassword(SeedMember &member, const QString &password);

    static QJsonObject companyJson(const SeedCompany &company);
    static QJsonObject memberJson(const SeedMember &member); // never includes password material
};

} // namespace quorvane::devserver
