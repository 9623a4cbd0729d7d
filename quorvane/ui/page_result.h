#pragma once

// What a pushed page or a dialog hands back to its opener when it closes with a record.

#include <QJsonObject>
#include <QVariant>

#include <optional>

namespace quorvane {

// The record a page closed with: a JSON object or a variant map; none for anything else (a page left without a
// result closes with none).
std::optional<QJsonObject> pageRecord(const QVariant &value);

} // namespace quorvane
