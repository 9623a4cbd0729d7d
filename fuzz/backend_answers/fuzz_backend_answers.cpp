// The first byte picks the answer's status and whether it carries a retry-after header; the rest is the body. The
// REST client decodes it as it decodes every answer (JSON value or the error it stands for), and the value goes
// through the readers the application applies to backend records: activity counts, offers and their cards, trips,
// the session context, access-token claims, work calendars, notifications and traffic contacts. Only the client's
// own exception is expected.

#include "quorvane/api/access_token_claims_record.h"
#include "quorvane/api/answer_decoding.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/api/session_context_record.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/planning/offer_texts.h"
#include "quorvane/shell/activity_counts.h"
#include "quorvane/planning/shell_offer_card.h"
#include "quorvane/staff/shell_profile_rules.h"
#include "quorvane/shell/shell_trip_actions.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QTimeZone>

#include <array>
#include <cstddef>
#include <cstdint>

namespace {

using namespace quorvane;

void readOffer(const QJsonObject &offer)
{
    static const QDateTime now(QDate(2026, 3, 7), QTime(8, 5), QTimeZone::utc());
    (void)offerPriceCents(offer);
    (void)eurosPerKm(offerPriceCents(offer), offer.value(QLatin1String("distance_km")));
    for (bool contractor : { false, true })
        (void)offerCardLines(offer, contractor);
    for (auto role : { OffersBoardRole::Traffic, OffersBoardRole::Driver, OffersBoardRole::Contractor }) {
        (void)openOfferCard(offer, role, false);
        (void)acceptedOfferCard(offer, role, true, now);
    }
    (void)offerReturnable(offer, now);
    (void)extraRouteLabel(offer);
    (void)extraCargoLabel(offer);
    (void)extraDeliveryLabel(offer);
    (void)extraDescription(offer);
}

void readRecord(const QJsonObject &record)
{
    (void)readActivityCounts(record);
    readOffer(record);
    (void)tripSheetStatus(record);
    (void)SessionContextRecord::make(record, record.value(QLatin1String("company")).toObject());
    const QString token = record.value(QLatin1String("access_token")).toString();
    (void)AccessTokenClaimsRecord::payload(token);
    (void)AccessTokenClaimsRecord::expiry(token);
    (void)AccessTokenClaimsRecord::membershipIdentity(token);
    (void)ShellProfileRules::workSummary(record);
    (void)ShellProfileRules::vacationRequestId(record);
    (void)UiStrings::notice(record);
    (void)UiStrings::parkingPresence(record);
}

void readValue(const QJsonValue &value)
{
    if (value.isObject()) {
        readRecord(value.toObject());
        // Lists inside an answer ("offers", "items", ...) hold records too.
        for (const QJsonValue &member : value.toObject()) {
            if (member.isArray())
                readValue(member);
        }
    } else if (value.isArray()) {
        const QJsonArray list = value.toArray();
        (void)ShellProfileRules::callableTrafficContacts(list);
        for (const QJsonValue &item : list) {
            if (item.isObject())
                readRecord(item.toObject());
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static int qtArgc = 1;
    static char name[] = "fuzz_backend_answers";
    static char *qtArgv[] = { name, nullptr };
    new QCoreApplication(qtArgc, qtArgv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static constexpr std::array<int, 16> statuses { 200, 201, 204, 304, 400, 401, 403, 404, 409, 410, 413, 422, 429,
        500, 502, 503 };
    if (size < 1)
        return 0;
    HttpAnswer answer;
    answer.status = statuses[data[0] % statuses.size()];
    switch (data[0] / statuses.size() % 4) {
    case 1:
        answer.headers.append({ QByteArrayLiteral("Retry-After"), QByteArrayLiteral("30") });
        break;
    case 2:
        answer.headers.append({ QByteArrayLiteral("retry-after"), QByteArrayLiteral(" -7 ") });
        break;
    case 3:
        answer.headers.append({ QByteArrayLiteral("Retry-After"), QByteArrayLiteral("Wed, 21 Oct 2026 07:28:00 GMT") });
        break;
    default:
        break;
    }
    answer.body = QByteArray(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    try {
        readValue(decodeAnswer(answer));
    } catch (const QuorvaneApiException &error) {
        (void)error.what();
        if (error.detail)
            readRecord(*error.detail);
    }
    return 0;
}
