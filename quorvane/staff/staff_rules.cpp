/*
 * Decides, without widgets or stored state, what staff administration allows and sends.
 * manageable() is the base: menu() offers nothing for a member the viewer may not manage, and
 * otherwise picks its items from the member's role, state and silence. The body builders trim what
 * was typed in the forms and turn it into JSON for the backend, each with its own rule for
 * unchanged and blank values. The current time is passed in as now, so the caller picks the clock.
 */
#include "quorvane/staff/staff_rules.h"

#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"

#include <QJsonValue>
#include <QRegularExpression>

#include <cmath>

namespace quorvane::StaffRules {

namespace {

QString role(const QJsonObject &member)
{
    return jsonText(member.value(QStringLiteral("role")));
}

} // namespace

bool manageable(const QString &viewerRole, const QJsonObject &member)
{
    const QString memberRole = role(member);
    // Tested before the viewer's role, so that an owner can manage neither another owner nor their
    // own record.
    if (memberRole == QLatin1String("owner"))
        return false;
    if (viewerRole == QLatin1String("owner"))
        return true;
    // The roles allowed are listed by name, so a member with a role not known here is left to the
    // owner.
    if (viewerRole == QLatin1String("dispatcher"))
        return memberRole == QLatin1String("driver") || memberRole == QLatin1String("contractor");
    return false;
}

QString name(const QJsonObject &member)
{
    const QJsonValue fullName = member.value(QStringLiteral("full_name"));
    if (!fullName.isUndefined() && !fullName.isNull())
        return jsonText(fullName);
    return jsonText(member.value(QStringLiteral("username")));
}

bool muted(const QJsonObject &member, const QDateTime &now)
{
    // A missing or unreadable time means not muted, and a silence that ends exactly at now is
    // already over.
    const std::optional<QDateTime> until = parseIsoDateTime(jsonText(member.value(QStringLiteral("muted_until"))));
    return until && *until > now;
}

bool coordinator(const QJsonObject &member)
{
    const QString memberRole = role(member);
    return memberRole == QLatin1String("owner") || memberRole == QLatin1String("dispatcher");
}

QString roleLabel(const QString &memberRole)
{
    if (memberRole == QLatin1String("owner"))
        return QStringLiteral("Líder");
    if (memberRole == QLatin1String("dispatcher"))
        return QStringLiteral("Jefe de tráfico");
    if (memberRole == QLatin1String("contractor"))
        return QStringLiteral("Autónomo");
    // Any other role ends here, which fits coordinator(), where such a member is not in the
    // coordinators view.
    return QStringLiteral("Conductor");
}

// Looks for the whole query as one piece in name, plate and user name, joined by blanks. With the
// name "Ana Ruiz" and the plate 1234ABC, "ruiz 1234" matches across the blank, while "ruiz ana"
// does not.
bool matchesSearch(const QJsonObject &member, const QString &searchText)
{
    const QString query = searchText.trimmed().toLower();
    if (query.isEmpty())
        return true;
    const QString haystack = (name(member) + QLatin1Char(' ') + jsonText(member.value(QStringLiteral("plate")))
        + QLatin1Char(' ') + jsonText(member.value(QStringLiteral("username"))))
                                 .toLower();
    return haystack.contains(query);
}

qint64 clampedWhole(const QJsonValue &value, qint64 limit)
{
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    if (!std::isfinite(number) || number <= 0)
        return 0;
    // Compared before the conversion, because casting a double beyond the qint64 range is
    // undefined. With the limit 1000000, 2500000 gives 1000000, 3.9 gives 3 and 0.4 gives 0.
    if (number >= double(limit))
        return limit;
    return qint64(std::trunc(number));
}

int extrasMonthCount(const QJsonObject &member)
{
    return int(clampedWhole(member.value(QStringLiteral("extras_month_count")), 1000000));
}

QList<MenuItem> menu(const QString &viewerRole, const QJsonObject &member, const QDateTime &now)
{
    if (!manageable(viewerRole, member))
        return {};
    const bool dispatcher = role(member) == QLatin1String("dispatcher");
    const QString state = jsonText(member.value(QStringLiteral("state")));
    QList<MenuItem> items;
    items.append({ QStringLiteral("edit"),
        dispatcher ? QStringLiteral("Editar jefe de tráfico") : QStringLiteral("Editar conductor"), false });
    if (state == QLatin1String("active"))
        items.append({ QStringLiteral("urgent"), QStringLiteral("Mensaje urgente"), false });
    // Every state but blocked is offered the block, while the urgent message needs active; a
    // member in some third state gets the block without the message.
    if (state == QLatin1String("blocked"))
        items.append({ QStringLiteral("unblock"), QStringLiteral("Desbloquear cuenta"), false });
    else
        items.append({ QStringLiteral("block"), QStringLiteral("Bloquear cuenta"), false });
    items.append({ QStringLiteral("mute15"), QStringLiteral("Silenciar mensajes 15 minutos"), false });
    items.append({ QStringLiteral("mute20"), QStringLiteral("Silenciar mensajes 20 minutos"), false });
    if (muted(member, now))
        items.append({ QStringLiteral("unmute"), QStringLiteral("Permitir mensajes"), false });
    items.append({ QStringLiteral("remove"),
        dispatcher ? QStringLiteral("Eliminar jefe de tráfico") : QStringLiteral("Eliminar conductor"), true });
    return items;
}

int silenceMinutes(const QString &action)
{
    if (action == QLatin1String("mute15"))
        return 15;
    if (action == QLatin1String("mute20"))
        return 20;
    return 0;
}

bool validIdentityNumber(const QString &text)
{
    // Letters A to Z, digits and hyphens, 5 to 24 of them after trimming: "AB-12" passes, "AB 12"
    // and "A-12" do not.
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9-]{5,24}$"));
    return shape.match(text.trimmed()).hasMatch();
}

bool needsIdentityNumber(const QJsonObject &member)
{
    const QString memberRole = role(member);
    return memberRole == QLatin1String("driver") || memberRole == QLatin1String("contractor");
}

QJsonObject editBody(
    const QJsonObject &member, const QString &fullName, const QString &telephone, const QString &identity)
{
    QJsonObject body { { QStringLiteral("full_name"), fullName.trimmed() },
        { QStringLiteral("telephone"), telephone.trimmed() } };
    // An untouched field stays out of the body. The comparison is exact, so a change of case alone
    // is sent, and a cleared field goes out as an empty string.
    const QString trimmed = identity.trimmed();
    if (trimmed != jsonText(member.value(QStringLiteral("identity_number"))))
        body.insert(QStringLiteral("identity_number"), trimmed);
    return body;
}

QJsonObject creationBody(const WorkerInput &input)
{
    // A blank plate becomes null below. The password goes out untrimmed, since blanks at its ends
    // are part of it.
    const QString plate = input.plate.trimmed().toUpper();
    // QJsonObject keeps its keys sorted; the backend reads them by name.
    return QJsonObject {
        { QStringLiteral("username"), input.username.trimmed() },
        { QStringLiteral("full_name"), input.fullName.trimmed() },
        { QStringLiteral("email"), input.email.trimmed() },
        { QStringLiteral("password"), input.password },
        { QStringLiteral("plate"), plate.isEmpty() ? QJsonValue() : QJsonValue(plate) },
        { QStringLiteral("role"), input.role },
        { QStringLiteral("preferred_language"), input.language },
    };
}

QString accessText(const QString &webUrl, const QString &companyCode, const QString &username,
    const std::optional<QString> &temporaryPassword)
{
    QStringList lines;
    lines << QStringLiteral("Quorvane · ") + webUrl;
    lines << quorvane::tr("Código de empresa") + QStringLiteral(": ") + companyCode;
    lines << quorvane::tr("Usuario") + QStringLiteral(": ") + username.trimmed();
    if (temporaryPassword)
        lines << quorvane::tr("Contraseña temporal") + QStringLiteral(": ") + *temporaryPassword;
    return lines.join(QLatin1Char('\n'));
}

QJsonObject profileBody(const QJsonObject &profile, bool own, const ProfileInput &input)
{
    QJsonObject body;
    const QString telephone = input.telephone.trimmed();
    body.insert(QStringLiteral("telephone"), telephone.isEmpty() ? QJsonValue() : QJsonValue(telephone));
    body.insert(QStringLiteral("identity_number"), input.identityNumber.trimmed().toUpper());
    const QString name = input.name.trimmed();
    if (name != jsonText(profile.value(QStringLiteral("full_name"))))
        body.insert(QStringLiteral("full_name"), name);
    const QString plate = input.plate.trimmed().toUpper();
    if (own) {
        // Both sides are trimmed and upper-cased first, so " 1234abc" on record and "1234ABC" in
        // the form count as equal and nothing is sent. A cleared plate is sent as null.
        if (plate != jsonText(profile.value(QStringLiteral("plate"))).trimmed().toUpper())
            body.insert(QStringLiteral("plate"), plate.isEmpty() ? QJsonValue() : QJsonValue(plate));
    } else {
        // For another member's profile, the plate and both permissions go out on each save,
        // changed or not.
        body.insert(QStringLiteral("plate"), plate);
        body.insert(QStringLiteral("extras_allowed"), input.extras);
        body.insert(QStringLiteral("assignments_allowed"), input.assignments);
    }
    return body;
}

} // namespace quorvane::StaffRules
