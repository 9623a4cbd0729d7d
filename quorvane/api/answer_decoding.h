#pragma once

#include "quorvane/api/api_http_client.h"
#include "quorvane/api/quorvane_api_exception.h"

#include <QJsonValue>

#include <optional>

namespace quorvane {

// The JSON value of a backend answer (any JSON, a bare text or number included); throws the error of an error
// answer or of a body that is not UTF-8 JSON.
QJsonValue decodeAnswer(const HttpAnswer &answer);

// The error an answer stands for: its message, status, retry-after and the backend's details.
QuorvaneApiException answerError(const HttpAnswer &answer);

// The retry-after header as a whole number of seconds; none when absent or not a whole number.
std::optional<qint64> answerRetryAfter(const HttpAnswer &answer);

} // namespace quorvane
