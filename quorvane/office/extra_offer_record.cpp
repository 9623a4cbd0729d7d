/*
 * Turns what was entered in the offer form into checked values and then into the JSON body to
 * post. The text readers return no value for input they reject, and the form-level check returns a
 * message to show. The record builder calls the same readers but puts a default in place of a
 * rejected entry instead of reporting it, so the checks have to run first. Nothing is kept between
 * calls.
 */
#include "quorvane/office/extra_offer_record.h"

#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/planning/offer_texts.h"

#include <QJsonValue>

#include <algorithm>

namespace quorvane {

QString offerClock(const QTime &time)
{
    return QStringLiteral("%1:%2").arg(time.hour(), 2, 10, QLatin1Char('0')).arg(time.minute(), 2, 10, QLatin1Char('0'));
}

// The length limit comes before the conversion, so toInt cannot overflow. Only ASCII digits pass:
// "+5" and "2.0" give none, "007" gives 7, and "021" fails at the upper limit.
std::optional<int> offerRunCount(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.size() > 3)
        return std::nullopt;
    for (const QChar c : trimmed)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    const int count = trimmed.toInt();
    if (count < 1 || count > 20)
        return std::nullopt;
    return count;
}

std::optional<qint64> extraOfferPrice(const QString &text)
{
    const std::optional<qint64> cents = parseOfferPrice(text);
    if (!cents || *cents > maxExtraPriceCents)
        return std::nullopt;
    return cents;
}

bool offerPlaceFilled(const QString &text)
{
    return text.trimmed().size() >= 2;
}

// Days are compared without times, so unloading on the service day passes whatever the delivery
// time. A time window needs both ends or neither, with the end later on the same clock: 08:00 to
// 08:00 fails, and so does 22:00 to 06:00.
std::optional<QString> extraOfferFormError(const ExtraOfferInput &input)
{
    if (input.deliveryDate && *input.deliveryDate < input.serviceDate)
        return quorvane::tr("La descarga no puede ser anterior a la carga.");
    if (input.startTime.has_value() != input.endTime.has_value()
        || (input.startTime && !(*input.startTime < *input.endTime)))
        return quorvane::tr("Indica un intervalo válido de inicio y fin.");
    return std::nullopt;
}

QJsonObject extraOfferRecord(const ExtraOfferInput &input)
{
    QJsonObject record;
    record.insert(QStringLiteral("work_type"), input.workType);
    if (input.workType == QLatin1String("viajes"))
        record.insert(QStringLiteral("run_count"), offerRunCount(input.runCountText).value_or(1));
    record.insert(QStringLiteral("title"), input.title.trimmed());
    record.insert(QStringLiteral("description"), input.description.trimmed());
    record.insert(QStringLiteral("origin"), input.origin.trimmed());
    record.insert(QStringLiteral("destination"), input.destination.trimmed());
    record.insert(QStringLiteral("delivery_mode"), input.parkingMode ? QStringLiteral("parking") : QStringLiteral("direct"));
    // QJsonObject does not store an undefined value, so a business without an "id" adds no key.
    if (input.originBusiness)
        record.insert(QStringLiteral("origin_business_id"), input.originBusiness->value(QStringLiteral("id")));
    if (input.destinationBusiness)
        record.insert(QStringLiteral("destination_business_id"), input.destinationBusiness->value(QStringLiteral("id")));
    if (input.parkingMode) {
        record.insert(QStringLiteral("parking_name"), input.parkingName.trimmed());
        if (input.parkingPinId)
            record.insert(QStringLiteral("parking_pin_id"), *input.parkingPinId);
        record.insert(QStringLiteral("parking_address"), input.parkingAddress.trimmed());
    }
    if (input.deliveryDate) {
        record.insert(QStringLiteral("delivery_date"), input.deliveryDate->toString(Qt::ISODate));
        if (input.deliveryTime)
            record.insert(QStringLiteral("delivery_time"), offerClock(*input.deliveryTime));
    }
    record.insert(QStringLiteral("service_date"), input.serviceDate.toString(Qt::ISODate));
    // Without a window both keys are still sent, as JSON null, whereas the delivery keys are left
    // out when unset.
    record.insert(QStringLiteral("start_time"), input.startTime ? QJsonValue(offerClock(*input.startTime)) : QJsonValue());
    record.insert(QStringLiteral("end_time"), input.endTime ? QJsonValue(offerClock(*input.endTime)) : QJsonValue());
    record.insert(QStringLiteral("price_cents"), extraOfferPrice(input.priceText).value_or(0));
    return record;
}

QDate clampedPickerDay(const QDate &day, const QDate &first, const QDate &last)
{
    if (!day.isValid())
        return first;
    // std::clamp is undefined for reversed bounds, so that case is answered before it.
    if (last < first)
        return first;
    return std::clamp(day, first, last);
}

} // namespace quorvane
