#pragma once

#include "quorvane/core/json_values.h"

#include <QJsonObject>

namespace quorvane {

// An invitation as the contractor pages read it: the preview (`company_name`, `email`), the join answer
// (`company_code`) and the creation answer (`status`, `invitation_code`, `invitation_url`).
using ContractorInvitationRecord = QJsonObject;
// One compliance document: `id`, `kind`, `filename`, `status`, `valid_until`.
using ContractorDocumentRecord = QJsonObject;

} // namespace quorvane
