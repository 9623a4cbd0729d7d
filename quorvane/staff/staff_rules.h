#pragma once

// The rules of staff administration without any widget: who may administer whom, how a member is named, listed,
// searched and offered actions, and the bodies the administration forms send.

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quorvane::StaffRules {

// The management rule: owners are never administered; an owner administers everybody else; a dispatcher drivers
// and contractors only; nobody else administers anyone.
bool manageable(const QString &viewerRole, const QJsonObject &member);
// `full_name` as text when present (an empty one stays empty), else `username`, else empty.
QString name(const QJsonObject &member);
// Whether `muted_until` is a time after `now`.
bool muted(const QJsonObject &member, const QDateTime &now);
// A member of the coordinators view (owner or dispatcher); everybody else is listed among the drivers.
bool coordinator(const QJsonObject &member);
// The role's label key: "Líder", "Jefe de tráfico", "Autónomo" or "Conductor".
QString roleLabel(const QString &role);
// Whether the member matches the directory's search text (trimmed, lower-cased) by name, plate or user name.
bool matchesSearch(const QJsonObject &member, const QString &searchText);
// The extras count of the month, clamped to 0..1000000; null and non-numbers count 0.
int extrasMonthCount(const QJsonObject &member);

struct MenuItem
{
    QString action; // "edit", "urgent", "block", "unblock", "mute15", "mute20", "unmute", "remove"
    QString textKey;
    bool destructive = false;
};
// The row menu a viewer gets for a member; empty when the member is not manageable.
QList<MenuItem> menu(const QString &viewerRole, const QJsonObject &member, const QDateTime &now);
// The minutes of a silence action: 15, 20 or 0 ("unmute").
int silenceMinutes(const QString &action);

// The identity number shape of drivers and contractors.
bool validIdentityNumber(const QString &text);
// Whether the member's role asks for an identity number (driver or contractor).
bool needsIdentityNumber(const QJsonObject &member);

// The edit dialog's body: full name and telephone always, the identity number only when changed.
QJsonObject editBody(const QJsonObject &member, const QString &name, const QString &telephone, const QString &identity);

struct WorkerInput
{
    QString username;
    QString fullName;
    QString email;
    QString password;
    QString plate;
    QString role; // "driver" or "contractor"
    QString language;
};
// POST /members, keys in the order the backend documents.
QJsonObject creationBody(const WorkerInput &input);
// The lines handed to the new member: product and web address, company code, user name and, when the typed password
// is the temporary one, the password as typed.
QString accessText(const QString &webUrl, const QString &companyCode, const QString &username,
    const std::optional<QString> &temporaryPassword);

// The profile settings' values as the form holds them.
struct ProfileInput
{
    QString name;
    QString identityNumber;
    QString telephone;
    QString plate;
    bool extras = false;
    bool assignments = false;
    QString state;
};
// The PATCH body of the profile settings (without `state`, which needs its confirmation).
QJsonObject profileBody(const QJsonObject &profile, bool own, const ProfileInput &input);

// The whole part of a JSON number, clamped to [0, limit]; null, missing and non-numbers count 0.
qint64 clampedWhole(const QJsonValue &value, qint64 limit);

} // namespace quorvane::StaffRules
