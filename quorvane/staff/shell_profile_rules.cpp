/*
 * Turns loosely shaped JSON and ids into the small values that profile, chat and leave screens
 * need. The functions keep no state and do not depend on each other, except that the conversation
 * lookups expect an id already passed through conversationId. Rows of the wrong type are skipped
 * rather than reported, and a missing value ends as an empty optional, an empty list or a zero
 * total.
 */
#include "quorvane/staff/shell_profile_rules.h"

#include "quorvane/core/json_values.h"

#include <QDateTime>

#include <cmath>
#include <limits>

namespace quorvane::ShellProfileRules {

// Running it twice is harmless: "42" becomes "private-42", which then passes through unchanged.
// The comparisons are case-sensitive, and an empty id yields just "private-".
QString conversationId(const QString &id)
{
    if (id == trafficConversation || id == trafficStaffConversation || id == companyTrafficConversation
        || id.startsWith(QLatin1String("private-")) || id.startsWith(QLatin1String("team-")))
        return id;
    return QStringLiteral("private-") + id;
}

bool trafficSide(bool trafficMember, const QString &normalizedId)
{
    return trafficMember && normalizedId != trafficStaffConversation && normalizedId != companyTrafficConversation;
}

// Expects the full id, since a bare "42" does not match a row stored as "private-42".
std::optional<QString> conversationName(const QJsonArray &conversations, const QString &normalizedId)
{
    for (const QJsonValue &row : conversations) {
        if (!row.isObject())
            continue;
        const QJsonObject conversation = row.toObject();
        if (jsonText(conversation.value(QStringLiteral("id"))) != normalizedId)
            continue;
        const QJsonValue name = conversation.value(QStringLiteral("full_name"));
        // The search ends at the first matching row even when it has no name, so a later duplicate
        // with a name is not consulted.
        if (name.isUndefined() || name.isNull())
            return std::nullopt;
        return jsonText(name);
    }
    return std::nullopt;
}

QList<TrafficContact> callableTrafficContacts(const QJsonArray &entries)
{
    QList<TrafficContact> contacts;
    for (const QJsonValue &entry : entries) {
        if (!entry.isObject())
            continue;
        const QJsonObject record = entry.toObject();
        const QString telephone = jsonText(record.value(QStringLiteral("telephone")));
        // Trimming serves only this test; the number is stored with whatever spaces it arrived
        // with.
        if (telephone.trimmed().isEmpty())
            continue;
        TrafficContact contact;
        const QString name = jsonText(record.value(QStringLiteral("name")));
        // An empty name leaves the optional unset, so callers test one condition for "no name".
        if (!name.isEmpty())
            contact.name = name;
        contact.telephone = telephone;
        contacts.append(contact);
    }
    return contacts;
}

QString monthText(const QDateTime &moment)
{
    // Converting before taking the date matters at month ends: 2024-01-31 23:30 UTC is already
    // "2024-02" in a zone one hour ahead.
    const QDate day = moment.toLocalTime().date();
    return QStringLiteral("%1-%2").arg(day.year()).arg(day.month(), 2, 10, QLatin1Char('0'));
}

// Days and minutes are counted independently. For days {worked: true, work_minutes: 480.9},
// {worked: false, work_minutes: -30} and {worked: true}, the result is 480 minutes and 2 worked
// days. A missing "days" array gives zero for both.
WorkSummary workSummary(const QJsonObject &calendar)
{
    WorkSummary summary;
    const QJsonArray days = calendar.value(QStringLiteral("days")).toArray();
    for (const QJsonValue &entry : days) {
        if (!entry.isObject())
            continue;
        const QJsonObject day = entry.toObject();
        if (day.value(QStringLiteral("worked")).toBool(false))
            ++summary.workedDays;
        const QJsonValue minutes = day.value(QStringLiteral("work_minutes"));
        // A number sent as a string, such as "480", is not a JSON number and adds nothing.
        if (!minutes.isDouble())
            continue;
        // A negative duration is not a worked time; a huge one is capped so that the sum cannot overflow.
        const double whole = std::trunc(minutes.toDouble());
        // The cap is applied while the value is still a double, because converting an out-of-range
        // double to an integer is undefined.
        if (whole > 0)
            summary.minutes += qint64(std::min(whole, double(std::numeric_limits<qint32>::max())));
    }
    return summary;
}

std::optional<QString> vacationRequestId(const QJsonObject &notification)
{
    // The order sets the priority: a blank vacation_id falls through to target_id. The id is
    // returned trimmed, so " 17 " gives "17".
    for (const QString &key : { QStringLiteral("vacation_id"), QStringLiteral("target_id") }) {
        const QString id = jsonText(notification.value(key)).trimmed();
        if (!id.isEmpty())
            return id;
    }
    return std::nullopt;
}

} // namespace quorvane::ShellProfileRules
