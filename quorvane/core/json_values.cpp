/*
 * Turns loosely typed backend values into text and dates. The display functions take a JSON value
 * through jsonText, parse the text with parseIsoDateTime, convert to local time and format it;
 * text that cannot be parsed comes back unchanged.
 */
#include "quorvane/core/json_values.h"

#include "quorvane/i18n/medium_date.h"
#include "quorvane/i18n/ui_strings.h"

#include <QTimeZone>

#include <cmath>

namespace quorvane {

std::optional<QString> optionalJsonText(const QJsonObject &record, const QString &key)
{
    const QJsonValue value = record.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return jsonText(value);
}

QString jsonText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double number = value.toDouble();
        // Below this bound a double holds every whole number exactly and the cast cannot overflow,
        // so 1234567 gives "1234567" without an exponent. Larger and fractional numbers take the
        // 17 digits that identify a double.
        if (std::trunc(number) == number && std::abs(number) < 9.0e15)
            return QString::number(qint64(number));
        return QString::number(number, 'g', 17);
    }
    default:
        return {};
    }
}

QString jsonStringOrNumber(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 17);
    return {};
}

std::optional<QDateTime> parseIsoDateTime(const QString &text, OffsetlessTime offsetless)
{
    QString value = text.trimmed();
    if (value.isEmpty())
        return std::nullopt;
    // The system zone is looked up only for a time without offset: the lookup costs more than the parse.
    auto offsetlessZone = [offsetless]() {
        return offsetless == OffsetlessTime::Utc ? QTimeZone::utc() : QTimeZone::systemTimeZone();
    };
    // Ten characters can only be a bare day here, which becomes midnight in the caller's zone.
    if (value.size() == 10) {
        const QDate day = QDate::fromString(value, Qt::ISODate);
        if (!day.isValid())
            return std::nullopt;
        return QDateTime(day, QTime(0, 0), offsetlessZone());
    }
    if (value.size() > 10 && value.at(10) == QLatin1Char(' '))
        value[10] = QLatin1Char('T');
    if (value.endsWith(QLatin1Char('z')))
        value[value.size() - 1] = QLatin1Char('Z');
    QDateTime parsed = QDateTime::fromString(value, Qt::ISODateWithMs);
    if (!parsed.isValid())
        parsed = QDateTime::fromString(value, Qt::ISODate);
    if (!parsed.isValid())
        return std::nullopt;
    // Local time spec means the text had no offset. The same clock reading is put in the chosen
    // zone, not converted: 08:30 read as UTC stays 08:30 UTC.
    if (parsed.timeSpec() == Qt::LocalTime)
        parsed = QDateTime(parsed.date(), parsed.time(), offsetlessZone());
    return parsed;
}

QString shownDate(const QString &iso)
{
    // A bare day is read as local midnight, so the conversion keeps its date; read as UTC it would
    // show the previous day west of Greenwich.
    const auto parsed = parseIsoDateTime(iso.trimmed());
    return parsed ? mediumDate(parsed->toLocalTime().date()) : iso;
}

QString shownDate(const QJsonValue &value)
{
    return shownDate(jsonText(value));
}

QString shownDateTime(const QString &iso)
{
    // Trimmed first because the length below decides whether a time is shown: blanks around a bare
    // day would add 00:00.
    const QString text = iso.trimmed();
    const auto parsed = parseIsoDateTime(text);
    if (!parsed)
        return iso;
    const QDateTime local = parsed->toLocalTime();
    // A bare day has no time to show.
    if (text.size() <= 10)
        return mediumDate(local.date());
    return mediumDate(local.date()) + QLatin1Char(' ') + UiStrings::locale().toString(local.time(), QStringLiteral("HH:mm"));
}

QString shownDateTime(const QJsonValue &value)
{
    return shownDateTime(jsonText(value));
}

} // namespace quorvane
