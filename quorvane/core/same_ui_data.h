#pragma once

#include <QJsonValue>

namespace quorvane {

// Whether two decoded JSON values carry the same data: lists element by element, maps key by key whatever their
// order, numbers by value (1 equals 1.0). Polling pages skip a rebuild when a new answer is the same as the shown
// one.
bool sameUiData(const QJsonValue &a, const QJsonValue &b);

} // namespace quorvane
