#pragma once

// What the extra-work offer form sends: the checks of its fields and the record built from what was entered. Pure
// functions, shared by the form and its tests.

#include <QDate>
#include <QJsonObject>
#include <QString>
#include <QTime>

#include <optional>

namespace quorvane {

// The highest total price of an extra, in cents (100,000 €).
inline constexpr qint64 maxExtraPriceCents = 10000000;

struct ExtraOfferInput
{
    QString workType = QStringLiteral("jornada"); // "jornada" or "viajes"
    QString runCountText = QStringLiteral("2");
    QString title;
    QString description;
    QString origin;
    QString destination;
    std::optional<QJsonObject> originBusiness;
    std::optional<QJsonObject> destinationBusiness;
    bool parkingMode = false;
    QString parkingName;
    QString parkingAddress;
    std::optional<QString> parkingPinId;
    QDate serviceDate;
    std::optional<QTime> startTime;
    std::optional<QTime> endTime;
    std::optional<QDate> deliveryDate;
    std::optional<QTime> deliveryTime;
    QString priceText;
};

// "HH:MM" of a time of day.
QString offerClock(const QTime &time);
// The run count typed: a whole number from 1 to 20; none otherwise.
std::optional<int> offerRunCount(const QString &text);
// The price typed in euros, read exactly to the cent (halves up), from 0 to 100,000 €; none otherwise.
std::optional<qint64> extraOfferPrice(const QString &text);
// True when the trimmed text has at least two characters (origin, destination, parking name).
bool offerPlaceFilled(const QString &text);
// The message of the form-level checks (delivery before the service day, a one-sided or empty time window); none
// when the entries pass.
std::optional<QString> extraOfferFormError(const ExtraOfferInput &input);
// The body of POST /extra-offers for entries that passed every check.
QJsonObject extraOfferRecord(const ExtraOfferInput &input);
// `day` moved into first … last: a picker never opens on a day it does not offer.
QDate clampedPickerDay(const QDate &day, const QDate &first, const QDate &last);

} // namespace quorvane
