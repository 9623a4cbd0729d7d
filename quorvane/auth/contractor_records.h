#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace quorvane {

// An invitation as the contractor pages read it: the preview (`company_name`, `email`), the join answer
// (`company_code`) and the creation answer (`status`, `invitation_code`, `invitation_url`).
using ContractorInvitationRecord = QJsonObject;
// One compliance document: `id`, `kind`, `filename`, `status`, `valid_until`.
using ContractorDocumentRecord = QJsonObject;

// The text form of a record value: a text as it is, a number or boolean as written, anything else empty.
QString contractorText(const QJsonValue &value);

// A backend instant read leniently: ISO-8601 with or without fraction, offset or "T" ("2025-01-02 10:00"), or a
// bare date (local midnight). Without an offset the instant is local time. Nothing when it does not parse.
std::optional<QDateTime> parseContractorInstant(const QString &text);

} // namespace quorvane
