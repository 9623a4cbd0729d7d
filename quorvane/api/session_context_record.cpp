/*
 * Reduces a membership and a company object to a fixed set of keys each, so the record has the
 * same shape whatever the inputs hold.
 */
#include "quorvane/api/session_context_record.h"

#include <QStringList>

namespace quorvane {

namespace {

QJsonObject pick(const QJsonObject &source, const QStringList &keys)
{
    QJsonObject out;
    for (const QString &key : keys) {
        const QJsonValue value = source.value(key);
        // Inserting an Undefined value into a QJsonObject removes the key, so a missing one is
        // turned into an explicit null.
        out.insert(key, value.isUndefined() ? QJsonValue(QJsonValue::Null) : value);
    }
    return out;
}

} // namespace

QJsonObject SessionContextRecord::make(const QJsonObject &membership, const QJsonObject &company)
{
    return QJsonObject {
        { QStringLiteral("membership"),
            pick(membership,
                { QStringLiteral("id"), QStringLiteral("role"), QStringLiteral("state"),
                    QStringLiteral("documents_approved") }) },
        { QStringLiteral("company"), pick(company, { QStringLiteral("id"), QStringLiteral("name") }) },
    };
}

} // namespace quorvane
