#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

class QDateTime;

namespace quorvane {

// The rules behind the own profile pages and the conversation and leave-request openers, kept apart from the
// screens so that they can be checked without a window.
namespace ShellProfileRules {

// The shared traffic conversations, opened under their own ids.
inline const QString trafficConversation = QStringLiteral("traffic");
inline const QString trafficStaffConversation = QStringLiteral("traffic-staff");
inline const QString companyTrafficConversation = QStringLiteral("company-traffic");

// The conversation an id names: the shared traffic conversations and ids beginning "private-" or "team-" as they
// are; any other id is a member id and names the private conversation "private-<id>".
QString conversationId(const QString &id);

// Whether a conversation is shown from the traffic office's side (every traffic member's messages on the own side):
// for traffic members, in every conversation but the staff's own ones ("traffic-staff", "company-traffic").
bool trafficSide(bool trafficMember, const QString &normalizedId);

// The full name of a conversation in the list of GET /chat/conversations: the first row with that id; none when no
// row matches or the row has no name.
std::optional<QString> conversationName(const QJsonArray &conversations, const QString &normalizedId);

// One entry of GET /team/traffic that can be called.
struct TrafficContact
{
    std::optional<QString> name;
    QString telephone;
    bool operator==(const TrafficContact &) const = default;
};

// The entries of GET /team/traffic whose telephone is present and not blank, in the order received.
QList<TrafficContact> callableTrafficContacts(const QJsonArray &entries);

// The month of a moment as "YYYY-MM" in local time.
QString monthText(const QDateTime &moment);

// The total of a month of the work calendar: the minutes of every day map (each truncated to whole minutes; a day
// without a usable number, or with a negative one, adds nothing) and the number of days marked as worked.
struct WorkSummary
{
    qint64 minutes = 0;
    int workedDays = 0;
};
WorkSummary workSummary(const QJsonObject &calendar);

// The leave request a notification points at: its `vacation_id`, else its `target_id`; none when both are missing
// or blank.
std::optional<QString> vacationRequestId(const QJsonObject &notification);

} // namespace ShellProfileRules

} // namespace quorvane
