#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace quorvane {

// Lenient reading of backend records: a value of any kind as text (numbers as the backend wrote them, whole
// numbers without a decimal part, booleans as "true"/"false"), and missing, null, lists and objects as empty text.
// Ids compare by this text form.
QString jsonText(const QJsonValue &value);
// A string as it is and a number as QString::number(value, 'g', 17) writes it; any other kind, booleans too, as
// empty text.
QString jsonStringOrNumber(const QJsonValue &value);
// The text form of a record's entry, none when the key is missing or null.
std::optional<QString> optionalJsonText(const QJsonObject &record, const QString &key);

// How a date-time without an offset is read.
enum class OffsetlessTime { Local, Utc };

// The one tolerant ISO-8601 reader of the application: "2026-03-01T08:30:00Z", with an offset, with fractional
// seconds, with a blank instead of "T", a lower-case "z", or a bare day ("2026-03-01", midnight). A time without
// an offset is local time unless the caller says it is UTC. Nothing for an empty or unreadable text.
std::optional<QDateTime> parseIsoDateTime(const QString &text, OffsetlessTime offsetless = OffsetlessTime::Local);

// A backend date or date-time as the interface language writes a date ("31 dic 2026", "31 Dec 2026"); a time is
// shown on the local day it falls on. A text that is no date is shown as it came; empty stays empty.
QString shownDate(const QString &iso);
QString shownDate(const QJsonValue &value);
// The same with the local time of day ("31 dic 2026 08:30") when the text has one.
QString shownDateTime(const QString &iso);
QString shownDateTime(const QJsonValue &value);

} // namespace quorvane
