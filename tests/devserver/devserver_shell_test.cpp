// The development backend's working day end to end: trips, activity counts, offers, members, trucks, photos,
// language and truck assignments as the signed-in shell reads and changes them, through the application's own
// client against the built server (raw requests for the access table, where only the status matters).

#include "devserver_process.h"

#include "api/api_test_support.h"

#include "quorvane/api/quorvane_api_exception.h"
#include "support/task_runner.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QtEndian>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// The exact Spanish texts the server must answer with. They are compared literally, so a change of
// wording in the server has to be made here as well.
const QString kForbidden = QStringLiteral("No tienes permiso para esta operación.");
const QString kOfferTaken = QStringLiteral("La oferta ya no está disponible.");
const QString kReturnWindowOver = QStringLiteral("El plazo para devolver la oferta ha terminado.");
const QString kCancelNoteRequired = QStringLiteral("Escribe el motivo de la cancelación.");
const QString kBadPrice = QStringLiteral("Indica el precio en céntimos, como número entero no negativo.");
const QString kBadLanguage = QStringLiteral("Idioma no disponible.");
const QString kBadFile = QStringLiteral("El documento debe ser un PDF o una imagen JPG o PNG de hasta 10 MB.");
const QString kBadPhoto = QStringLiteral("La foto debe ser una imagen JPG, PNG o WEBP de hasta 10 MB.");

// The local date, matching the tests below that convert a trip's time to local time before
// comparing days.
QString today()
{
    return QDate::currentDate().toString(Qt::ISODate);
}

// The company defaults to the one most tests work in; a user of the second company needs "DEMO02"
// passed, because the sign-in takes the company code together with the user name.
ClientHandle signedIn(DevserverProcess &server, const QString &username, const QString &company = "DEMO01")
{
    ClientHandle client = server.client();
    run(client->login(company, kDemoPassword, username));
    return client;
}

// Returns the first match, or an empty object when there is none, so isEmpty() on the result means
// "not listed". The comparison respects JSON types: the number 301 does not match the text "301".
QJsonObject find(const QJsonArray &list, const QString &key, const QJsonValue &value)
{
    for (const QJsonValue &item : list) {
        if (item.toObject().value(key) == value)
            return item.toObject();
    }
    return {};
}

// Collects the distinct values of one field. Going through QVariant turns numbers such as
// driver_id into text too, where QJsonValue::toString() would give an empty string for them.
QSet<QString> texts(const QJsonArray &list, const QString &key)
{
    QSet<QString> values;
    for (const QJsonValue &item : list)
        values.insert(item.toObject().value(key).toVariant().toString());
    return values;
}

// The server started with the development switch that moves its clock.
std::unique_ptr<DevserverProcess> serverWithSettableClock()
{
    // Set before the constructor runs, because the constructor copies this process's environment
    // for the child. It is removed straight afterwards so that servers started later in the run do
    // not get a movable clock.
    qputenv("QUORVANE_DEV_SETTABLE_CLOCK", "1");
    auto server = std::make_unique<DevserverProcess>();
    qunsetenv("QUORVANE_DEV_SETTABLE_CLOCK");
    return server;
}

} // namespace

// Tests that only read, or whose requests are all refused, share one server. A test that changes
// records starts its own, so the demo ids and states it relies on are untouched and the tests do
// not depend on their order.
class DevserverShellTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void eachRoleSeesItsWorkingDay_data();
    void eachRoleSeesItsWorkingDay();
    void trafficSeesTheCompanyAndItsTrucks();
    void serverDecidesWhoMayDoWhat_data();
    void serverDecidesWhoMayDoWhat();
    void refusesInvalidRequests_data();
    void refusesInvalidRequests();

    void offerIsGivenBackOnlyWithinItsWindow();
    void contractorTakesAnOfferedTripAndGivesItBack();
    void plannedOffersReachTheContractorsBoard();
    void trailerChangeStartsFromTheShownPlate();
    void trafficChangesAnOfferPriceAndPublishes();
    void trafficCancelsATripWithAReason();
    void tripsEndByUnloadingAndContractorsCloseWithDeliveryNotes();
    void languageChoicePersists();
    void ownPhotoIsUploadedAndShownToTheCompanyOnly();
    void truckAssignmentIsShownUntilAcknowledged();
    void privateChatTurnsBlueWhenTheOtherReads();
    void chatPdfPagesAreTheFilesOwnPages();

private:
    std::unique_ptr<DevserverProcess> m_shared; // for checks that change nothing
    // Access tokens by user name, filled by token() on first use, so the rows of the access table
    // do not sign in again each time.
    QHash<QString, QString> m_tokens;
    QString token(const QString &username);
};

// Qt Test calls this once before the other tests, and a failure here keeps them from running
// against a server that is not there.
void DevserverShellTest::initTestCase()
{
    m_shared = std::make_unique<DevserverProcess>();
    QVERIFY(m_shared->started());
}

// An empty name gives an empty token, for which the raw request sends no Authorization header;
// that is how the table expresses a caller without a session. A refused sign-in also ends up
// empty, so the caller checks for that.
QString DevserverShellTest::token(const QString &username)
{
    if (username.isEmpty())
        return {};
    if (!m_tokens.contains(username)) {
        // These two users belong to the second company, and signing them in with the first one's
        // code would not find them.
        const QString company = username == QLatin1String("gerente") || username == QLatin1String("chofer")
            ? QStringLiteral("DEMO02")
            : QStringLiteral("DEMO01");
        m_tokens.insert(username, m_shared->signIn(username, kDemoPassword, company).value("access_token").toString());
    }
    return m_tokens.value(username);
}

// One row per user. The audience stays empty for the two traffic users because they are shown the
// offers of both audiences.
void DevserverShellTest::eachRoleSeesItsWorkingDay_data()
{
    QTest::addColumn<QString>("username");
    QTest::addColumn<bool>("traffic");
    QTest::addColumn<QString>("audience"); // offers the member is shown

    QTest::newRow("owner") << "owner" << true << "";
    QTest::newRow("dispatcher") << "trafico" << true << "";
    QTest::newRow("driver") << "conductor" << false << "drivers";
    QTest::newRow("second driver") << "conductora" << false << "drivers";
    QTest::newRow("contractor") << "autonoma" << false << "contractors";
}

void DevserverShellTest::eachRoleSeesItsWorkingDay()
{
    QFETCH(QString, username);
    QFETCH(bool, traffic);
    QFETCH(QString, audience);
    ClientHandle client = signedIn(*m_shared, username);
    // Used further down to check that the trips and the assignment profile belong to the signed-in
    // member.
    const int myId = run(client->get("/me")).value("id").toInt();

    // Today's trips: Spanish references and places, known statuses, the own ones only unless traffic.
    const QJsonArray day = run(client->getList("/trips?day=" + today()));
    // Ensures the loop below has something to check.
    QVERIFY(!day.isEmpty());
    // Matches references such as TS-2025-014: four digits, then three. Static, so the pattern is
    // compiled once for all rows.
    static const QRegularExpression reference(QStringLiteral(R"(^TS-\d{4}-\d{3}$)"));
    static const QSet<QString> statuses { "scheduled", "in_progress", "open", "closed", "paused", "cancelled",
        "transferred" };
    for (const QJsonValue &value : day) {
        const QJsonObject trip = value.toObject();
        QVERIFY2(reference.match(trip["reference"].toString()).hasMatch(), qPrintable(trip["reference"].toString()));
        QVERIFY(statuses.contains(trip["status"].toString()));
        QVERIFY(!trip["origin"].toString().isEmpty() && !trip["destination"].toString().isEmpty());
        QVERIFY(!trip["driver_name"].toString().isEmpty() && !trip["plate"].toString().isEmpty());
        QVERIFY(trip["stops"].isArray());
        // The comparison needs local time: a trip at 23:30 UTC already belongs to the next day
        // where the clock is an hour ahead.
        const QDateTime at = QDateTime::fromString(trip["scheduled_at"].toString(), Qt::ISODate);
        QCOMPARE(at.toLocalTime().date(), QDate::currentDate());
        if (!traffic)
            QCOMPARE(trip["driver_id"].toInt(), myId);
    }
    // A day without trips must answer with an empty list and not with an error.
    QCOMPARE(run(client->getList("/trips?day=" + QDate::currentDate().addDays(-30).toString(Qt::ISODate))).size(), 0);
    // Without a day: every own trip, earlier days included (the personal summary counts them).
    QVERIFY(run(client->getList("/trips")).size() > day.size());

    // Counts only ever name trips the member can see.
    const QJsonObject counts = run(client->get("/activity-counts"));
    // toInt() would read a missing count as 0, so the type is checked first; JSON numbers are
    // doubles to Qt.
    for (const QString key : { "incidents", "notifications", "chat" })
        QVERIFY2(counts.value(key).isDouble(), qPrintable(key));
    QVERIFY(counts["notifications"].toInt() > 0);
    // The keys are trip ids as text. Each one is fetched with the member's own client, and a trip
    // the member may not see would make run() throw and fail the test.
    const QJsonObject byTrip = counts["incidents_by_trip"].toObject();
    for (auto it = byTrip.begin(); it != byTrip.end(); ++it)
        QCOMPARE(run(client->get("/trips/" + it.key())).value("id").toInt(), it.key().toInt());

    const QJsonArray offers = run(client->getList("/offers"));
    QVERIFY(!offers.isEmpty());
    const QSet<QString> audiences = texts(offers, "audience");
    // Equality works both ways: traffic must see both audiences, and the others must see their own
    // and nothing else.
    const QSet<QString> expected = traffic ? QSet<QString> { "drivers", "contractors" } : QSet<QString> { audience };
    QCOMPARE(audiences, expected);
    for (const QJsonValue &offer : offers) {
        // Traffic sees the offers but cannot take them, so the flag has to be false there and true
        // for drivers and contractors.
        QCOMPARE(offer["can_accept"].toBool(), !traffic);
        QVERIFY(offer["price_cents"].toInteger() > 0);
    }

    const QJsonArray team = run(client->getList("/team/traffic"));
    QVERIFY(!team.isEmpty());
    QVERIFY(!team[0]["telephone"].toString().trimmed().isEmpty());
    QVERIFY(run(client->getList("/chat/conversations")).size() >= 2);

    // The calendar of the current month: every day listed, past weekdays worked.
    const QString month = QDate::currentDate().toString("yyyy-MM");
    const QJsonArray days = run(client->get("/work-calendar?month=" + month)).value("days").toArray();
    // The list covers the whole month, including the days still to come.
    QCOMPARE(days.size(), QDate::currentDate().daysInMonth());
    for (const QJsonValue &entry : days) {
        const QDate date = QDate::fromString(entry["date"].toString(), Qt::ISODate);
        // Qt counts Monday as 1, so below 6 means Monday to Friday. 420 minutes are seven hours.
        // Today falls in neither branch, because whether it counts as worked depends on the
        // moment.
        if (date < QDate::currentDate() && date.dayOfWeek() < 6)
            QVERIFY(entry["worked"].toBool() && entry["work_minutes"].toInt() >= 420);
        if (date > QDate::currentDate())
            QVERIFY(!entry["worked"].toBool());
    }

    // The demo data gives only "conductor" a truck waiting to be acknowledged. For the others the
    // field must be present with a null; a missing field is undefined to Qt, and isNull() is false
    // for it.
    const QJsonObject assignment = run(client->get("/me/vehicle-assignment"));
    QCOMPARE(assignment["profile"].toObject()["id"].toInt(), myId);
    if (username == QLatin1String("conductor"))
        QCOMPARE(assignment["assignment"].toObject()["plate"].toString(), QStringLiteral("1234BCD"));
    else
        QVERIFY(assignment["assignment"].isNull());
}

// Checks the demo data as traffic sees it: the day must be varied enough to show several drivers,
// statuses and trips with and without stops, and another company's records must not appear.
void DevserverShellTest::trafficSeesTheCompanyAndItsTrucks()
{
    ClientHandle client = signedIn(*m_shared, "trafico");

    const QJsonArray day = run(client->getList("/trips?day=" + today()));
    QVERIFY(texts(day, "driver_id").size() >= 3); // two drivers and a contractor
    // The statuses are gathered as a set, so five trips in the same state would not pass.
    QVERIFY(texts(day, "status").size() >= 5);
    bool withStops = false;
    bool withoutStops = false;
    for (const QJsonValue &trip : day) {
        withStops = withStops || !trip["stops"].toArray().isEmpty();
        withoutStops = withoutStops || trip["stops"].toArray().isEmpty();
    }
    QVERIFY(withStops && withoutStops);
    // The stops are also available on their own path, here for the trip that the access table
    // treats as the driver's own.
    QCOMPARE(run(client->getList("/trips/101/stops")).size(), 3);

    const QJsonArray members = run(client->getList("/members"));
    const QSet<QString> roles { "owner", "dispatcher", "driver", "contractor" };
    // All four roles must occur and no other, since the sets have to be equal.
    QCOMPARE(texts(members, "role"), roles);
    QVERIFY(find(members, "username", "chofer").isEmpty()); // another company's driver
    QCOMPARE(find(members, "username", "conductor")["plate"].toString(), QStringLiteral("1234BCD"));
    // This member is the contractor in review whose requests the access table expects to be
    // refused.
    QCOMPARE(find(members, "username", "autonomo")["state"].toString(), QStringLiteral("pending_review"));

    const QJsonArray trucks = run(client->getList("/fleet/vehicles"));
    QVERIFY(trucks.size() >= 4 && trucks.size() <= 12);
    // Four digits and three capitals, with no vowels and no Q, as on Spanish plates: 1234BCD
    // matches, 1234ABC does not.
    static const QRegularExpression plate(QStringLiteral(R"(^\d{4}[BCDFGHJKLMNPRSTVWXYZ]{3}$)"));
    for (const QJsonValue &truck : trucks)
        QVERIFY2(plate.match(truck["plate"].toString()).hasMatch(), qPrintable(truck["plate"].toString()));
    QCOMPARE(find(trucks, "plate", "1234BCD")["driver_name"].toString(), QStringLiteral("Carlos Conductor"));
    QVERIFY(find(trucks, "plate", "3344LMN").isEmpty());

    const QJsonObject vacation = run(client->get("/vacations/1"));
    QCOMPARE(vacation["driver_name"].toString(), QStringLiteral("Diana Conductora"));
    // A date that cannot be read becomes an invalid QDate, which sorts before today, so this fails
    // on it as well.
    QVERIFY(QDate::fromString(vacation["from_date"].toString(), Qt::ISODate) > QDate::currentDate());
    // Traffic reads a driver's calendar; the driver reads only its own.
    QCOMPARE(run(client->get("/work-calendar?month=" + QDate::currentDate().toString("yyyy-MM") + "&member_id=4"))
                 .value("member_id")
                 .toInt(),
        4);
}

// The statuses follow one scheme: 401 without a session, 403 when the role may not do it, and 404
// when the record is outside what the caller can see, which gives the same answer as an id that
// does not exist.
void DevserverShellTest::serverDecidesWhoMayDoWhat_data()
{
    QTest::addColumn<QString>("username"); // empty: no token
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");

    const QString month = QDate::currentDate().toString("yyyy-MM");
    // Traffic-only endpoints and actions of another role.
    QTest::newRow("driver lists members") << "conductor" << QByteArray("GET") << "/members" << 403;
    QTest::newRow("contractor lists members") << "autonoma" << QByteArray("GET") << "/members" << 403;
    QTest::newRow("driver lists trucks") << "conductor" << QByteArray("GET") << "/fleet/vehicles" << 403;
    QTest::newRow("driver prices an offer") << "conductor" << QByteArray("PATCH") << "/offers/301/price" << 403;
    QTest::newRow("driver publishes") << "conductor" << QByteArray("POST") << "/offers" << 403;
    // Trip 101 is the driver's own, as the reading row further down shows, so the refusal is about
    // the action and not about whose trip it is.
    QTest::newRow("driver cancels own trip") << "conductor" << QByteArray("POST") << "/trips/101/cancel" << 403;
    QTest::newRow("contractor cancels") << "autonoma" << QByteArray("POST") << "/trips/108/cancel" << 403;
    QTest::newRow("driver closes") << "conductor" << QByteArray("POST") << "/trips/102/close" << 403;
    QTest::newRow("traffic accepts") << "trafico" << QByteArray("POST") << "/offers/301/accept" << 403;
    QTest::newRow("traffic reads accepted") << "owner" << QByteArray("GET") << "/offers/mine" << 403;
    QTest::newRow("traffic unloads") << "trafico" << QByteArray("POST") << "/trips/101/events" << 403;
    // Offer 303 is for contractors and 301 for drivers. Each is refused to the other role with
    // 403, because both belong to the caller's company.
    QTest::newRow("driver takes contractor trip") << "conductor" << QByteArray("POST") << "/offers/303/accept" << 403;
    QTest::newRow("contractor takes extra") << "autonoma" << QByteArray("POST") << "/offers/301/accept" << 403;
    QTest::newRow("driver reads colleague's calendar")
        << "conductor" << QByteArray("GET") << "/work-calendar?month=" + month + "&member_id=4" << 403;
    // Another driver's or another company's records read as missing.
    QTest::newRow("other driver's trip") << "conductor" << QByteArray("GET") << "/trips/104" << 404;
    QTest::newRow("other driver's stops") << "conductor" << QByteArray("GET") << "/trips/104/stops" << 404;
    QTest::newRow("other driver's unload") << "conductor" << QByteArray("POST") << "/trips/104/events" << 404;
    QTest::newRow("other driver's upload") << "conductor" << QByteArray("POST") << "/trips/104/documents" << 404;
    QTest::newRow("other company's trip") << "conductor" << QByteArray("GET") << "/trips/201" << 404;
    QTest::newRow("other company's trip, traffic") << "owner" << QByteArray("GET") << "/trips/201" << 404;
    QTest::newRow("other company's cancel") << "trafico" << QByteArray("POST") << "/trips/201/cancel" << 404;
    QTest::newRow("other company's close") << "autonoma" << QByteArray("POST") << "/trips/201/close" << 404;
    QTest::newRow("other company's offer") << "conductor" << QByteArray("POST") << "/offers/305/accept" << 404;
    QTest::newRow("other company's price") << "owner" << QByteArray("PATCH") << "/offers/305/price" << 404;
    // The right role and company, but the offer is not among this driver's accepted ones.
    QTest::newRow("not own accepted offer") << "conductora" << QByteArray("POST") << "/offers/302/return" << 404;
    QTest::newRow("colleague's vacation") << "conductor" << QByteArray("GET") << "/vacations/1" << 404;
    QTest::newRow("other company's vacation") << "owner" << QByteArray("GET") << "/vacations/2" << 404;
    QTest::newRow("other company's photo") << "conductor" << QByteArray("GET") << "/members/11/photo" << 404;
    QTest::newRow("other company's calendar")
        << "owner" << QByteArray("GET") << "/work-calendar?month=" + month + "&member_id=11" << 404;
    QTest::newRow("colleague's assignment")
        << "conductora" << QByteArray("POST") << "/me/vehicle-assignment/1/acknowledge" << 404;
    // A contractor in review and a caller without a session.
    QTest::newRow("contractor in review, trips") << "autonomo" << QByteArray("GET") << "/trips" << 403;
    // Signing in works during the review, so these rows get 403 and not 401.
    QTest::newRow("contractor in review, offers") << "autonomo" << QByteArray("GET") << "/offers" << 403;
    QTest::newRow("contractor in review, counts") << "autonomo" << QByteArray("GET") << "/activity-counts" << 403;
    QTest::newRow("no session, trips") << "" << QByteArray("GET") << "/trips" << 401;
    QTest::newRow("no session, members") << "" << QByteArray("GET") << "/members" << 401;
    QTest::newRow("no session, language") << "" << QByteArray("PATCH") << "/me/language" << 401;
    // What each role may read.
    QTest::newRow("owner lists members") << "owner" << QByteArray("GET") << "/members" << 200;
    QTest::newRow("dispatcher lists trucks") << "trafico" << QByteArray("GET") << "/fleet/vehicles" << 200;
    QTest::newRow("traffic reads a driver's trip") << "trafico" << QByteArray("GET") << "/trips/104" << 200;
    QTest::newRow("driver reads own trip") << "conductor" << QByteArray("GET") << "/trips/101" << 200;
    QTest::newRow("driver reads own vacation") << "conductora" << QByteArray("GET") << "/vacations/1" << 200;
    QTest::newRow("driver reads the traffic team") << "conductor" << QByteArray("GET") << "/team/traffic" << 200;
    QTest::newRow("contractor reads accepted") << "autonoma" << QByteArray("GET") << "/offers/mine" << 200;
    // The same trip 201 that reads as missing above exists for a member of its own company, so
    // those 404s come from visibility and not from a wrong id.
    QTest::newRow("second company's driver") << "chofer" << QByteArray("GET") << "/trips/201" << 200;
    // The clock switch exists only when the server was started with it.
    QTest::newRow("clock switch off") << "owner" << QByteArray("POST") << "/dev/clock" << 404;
}

void DevserverShellTest::serverDecidesWhoMayDoWhat()
{
    QFETCH(QString, username);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(int, status);
    const QString bearer = token(username);
    // A failed sign-in would otherwise turn up as a puzzling 401 in a row that expects something
    // else.
    QVERIFY(username.isEmpty() || !bearer.isEmpty());
    // The body is an empty object, so a 403 or 404 on a POST also shows that access is decided
    // before the content: cancelling without a note gets 400 from traffic in
    // refusesInvalidRequests, but 403 from a driver here.
    const RawAnswer answer = m_shared->request(method, path, {}, bearer);
    QCOMPARE(answer.status, status);
    // The refusal of the contractor in review is checked by status alone, not against this text.
    if (status == 403 && username != QLatin1String("autonomo"))
        QCOMPARE(answer.json().value("detail").toString(), kForbidden);
}

// The users here have the right to make the request, so what is refused is its content. Nothing is
// changed by these rows, which lets them share the server.
void DevserverShellTest::refusesInvalidRequests_data()
{
    QTest::addColumn<QString>("username");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonObject>("body");
    QTest::addColumn<QString>("detail");

    const QByteArray get("GET");
    const QByteArray post("POST");
    const QByteArray patch("PATCH");
    QTest::newRow("cancel without note") << "trafico" << post << "/trips/102/cancel" << QJsonObject {}
                                         << kCancelNoteRequired;
    QTest::newRow("cancel, empty note") << "trafico" << post << "/trips/102/cancel" << QJsonObject { { "note", "" } }
                                        << kCancelNoteRequired;
    // Blanks and tabs alone count as no note.
    QTest::newRow("cancel, blank note") << "trafico" << post << "/trips/102/cancel"
                                        << QJsonObject { { "note", " \t " } } << kCancelNoteRequired;
    // A number is not converted to text; it is treated like a missing note.
    QTest::newRow("cancel, note not text")
        << "owner" << post << "/trips/102/cancel" << QJsonObject { { "note", 7 } } << kCancelNoteRequired;
    QTest::newRow("negative price") << "trafico" << patch << "/offers/301/price"
                                    << QJsonObject { { "price_cents", -1 } } << kBadPrice;
    // Prices are whole cents, so 1250.5 is refused and not rounded.
    QTest::newRow("fractional cents") << "trafico" << patch << "/offers/301/price"
                                      << QJsonObject { { "price_cents", 1250.5 } } << kBadPrice;
    // The right digits in the wrong JSON type are refused as well.
    QTest::newRow("price as text") << "trafico" << patch << "/offers/301/price"
                                   << QJsonObject { { "price_cents", "1250" } } << kBadPrice;
    // 1e18 is a whole, positive number, so this row needs an upper limit in the server and not
    // just the checks on sign and fraction.
    QTest::newRow("huge price") << "trafico" << patch << "/offers/301/price" << QJsonObject { { "price_cents", 1e18 } }
                                << kBadPrice;
    QTest::newRow("price missing") << "trafico" << patch << "/offers/301/price" << QJsonObject {} << kBadPrice;
    QTest::newRow("unknown language") << "conductor" << patch << "/me/language" << QJsonObject { { "language", "pt" } }
                                      << kBadLanguage;
    // Language codes are matched with their case: "ES" is not taken for "es".
    QTest::newRow("language in capitals")
        << "conductor" << patch << "/me/language" << QJsonObject { { "language", "ES" } } << kBadLanguage;
    QTest::newRow("language missing") << "conductor" << patch << "/me/language" << QJsonObject {} << kBadLanguage;
    QTest::newRow("unknown trip event") << "conductor" << post << "/trips/101/events"
                                        << QJsonObject { { "event", "start" } }
                                        << QStringLiteral("Evento de viaje no válido.");
    // Has the shape of a date but names month 13, so checking the pattern alone would not be
    // enough.
    QTest::newRow("impossible day") << "conductor" << get << "/trips?day=2024-13-01" << QJsonObject {}
                                    << QStringLiteral("Fecha no válida.");
    QTest::newRow("day as word") << "conductor" << get << "/trips?day=hoy" << QJsonObject {}
                                 << QStringLiteral("Fecha no válida.");
    // The month needs two digits: 2024-01 and not 2024-1.
    QTest::newRow("short month") << "conductor" << get << "/work-calendar?month=2024-1" << QJsonObject {}
                                 << QStringLiteral("Mes no válido.");
    QTest::newRow("month missing") << "conductor" << get << "/work-calendar" << QJsonObject {}
                                   << QStringLiteral("Mes no válido.");
    QTest::newRow("offer without route") << "trafico" << post << "/offers" << QJsonObject { { "price_cents", 9000 } }
                                         << QStringLiteral("Completa los datos de la oferta.");
    // The route is complete here, which leaves the audience as the reason for the refusal.
    QTest::newRow("offer for nobody") << "trafico" << post << "/offers"
                                      << QJsonObject { { "price_cents", 9000 }, { "audience", "everyone" },
                                             { "origin", "Zaragoza (Plaza)" }, { "destination", "Huesca (Walqa)" } }
                                      << QStringLiteral("Completa los datos de la oferta.");
}

void DevserverShellTest::refusesInvalidRequests()
{
    QFETCH(QString, username);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QJsonObject, body);
    QFETCH(QString, detail);
    ClientHandle client = signedIn(*m_shared, username);
    // failure() hands back the exception the client raised. Any method other than GET and POST is
    // sent as PATCH, so a row with another method needs a branch here; for GET the body column is
    // unused.
    const QuorvaneApiException refused = method == "GET" ? failure(client->get(path))
        : method == "POST"                               ? failure(client->post(path, body))
                                                         : failure(client->patch(path, body));
    // The status is optional in the exception; 0 stands for a failure that carried none, and no
    // row expects it.
    QCOMPARE(refused.status.value_or(0), 400);
    QCOMPARE(refused.message, detail);
}

// Needs its own server with the movable clock, since waiting out the real window would take five
// minutes.
void DevserverShellTest::offerIsGivenBackOnlyWithinItsWindow()
{
    const auto server = serverWithSettableClock();
    QVERIFY(server->started());
    ClientHandle driver = signedIn(*server, "conductor");
    ClientHandle colleague = signedIn(*server, "conductora");

    // Accepting takes the offer off the board for everybody, the taker included; from then on it
    // is listed under the taker's own offers.
    const QJsonObject accepted = run(driver->post("/offers/301/accept"));
    QCOMPARE(accepted["status"].toString(), QStringLiteral("accepted"));
    QVERIFY(find(run(driver->getList("/offers")), "id", 301).isEmpty());
    QVERIFY(find(run(colleague->getList("/offers")), "id", 301).isEmpty());
    // The second taker gets a message that explains the situation, and the failed attempt must not
    // leave the offer in that driver's list.
    QCOMPARE(failure(colleague->post("/offers/301/accept")).message, kOfferTaken);
    QVERIFY(find(run(colleague->getList("/offers/mine")), "id", 301).isEmpty());

    QJsonObject mine = find(run(driver->getList("/offers/mine")), "id", 301);
    QVERIFY(mine["can_return"].toBool());
    const QDateTime acceptedAt = QDateTime::fromString(mine["accepted_at"].toString(), Qt::ISODateWithMs);
    const QDateTime returnBefore = QDateTime::fromString(mine["return_before"].toString(), Qt::ISODateWithMs);
    // The window is 300 seconds from the acceptance, which the clock steps below rely on.
    QCOMPARE(acceptedAt.secsTo(returnBefore), 300);

    // Given back within the window: open again, for everybody.
    run(driver->post("/offers/301/return"));
    QVERIFY(find(run(driver->getList("/offers/mine")), "id", 301).isEmpty());
    QCOMPARE(find(run(colleague->getList("/offers")), "id", 301)["can_accept"].toBool(), true);

    // Taken again; just inside the window it may still go back, once it has passed it may not.
    run(colleague->post("/offers/301/accept"));
    // The steps add up: 290 seconds leave about ten for the requests in between, and the further
    // 11 make 301, just past the 300 of the window.
    const RawAnswer inside = server->request("POST", "/dev/clock", QJsonObject { { "advance_seconds", 290 } });
    QCOMPARE(inside.status, 200);
    QVERIFY(find(run(colleague->getList("/offers/mine")), "id", 301)["can_return"].toBool());
    QCOMPARE(server->request("POST", "/dev/clock", QJsonObject { { "advance_seconds", 11 } }).status, 200);
    mine = find(run(colleague->getList("/offers/mine")), "id", 301);
    // The default of true makes a missing field fail the check instead of passing as false.
    QCOMPARE(mine["can_return"].toBool(true), false);
    const QuorvaneApiException late = failure(colleague->post("/offers/301/return"));
    // 409 because the offer is still this driver's own and only the time has run out. For the
    // other driver, below, it is a 404.
    QCOMPARE(late.status.value_or(0), 409);
    QCOMPARE(late.message, kReturnWindowOver);
    // The refused return leaves the acceptance in place.
    QVERIFY(!find(run(colleague->getList("/offers/mine")), "id", 301).isEmpty());
    // Nobody else can give it back either.
    QCOMPARE(failure(driver->post("/offers/301/return")).status.value_or(0), 404);
}

// A contractor's offer stands for a whole trip, so accepting it has to create the trip in the
// contractor's list and returning it has to remove it again.
void DevserverShellTest::contractorTakesAnOfferedTripAndGivesItBack()
{
    DevserverProcess server;
    QVERIFY(server.started());
    ClientHandle contractor = signedIn(server, "autonoma");
    const QJsonObject offer = find(run(contractor->getList("/offers")), "id", 303);
    // Offers for contractors carry a distance and no work type.
    QVERIFY(offer["distance_km"].toDouble() > 0);
    QVERIFY(!offer.contains("work_type"));

    run(contractor->post("/offers/303/accept"));
    // The offered trip is now the contractor's own trip.
    const QJsonObject trip = find(run(contractor->getList("/trips")), "reference", offer["reference"]);
    // The new trip starts as scheduled, keeps the offer's origin and shows the plate 7788MNB,
    // which the offer did not have to supply.
    QCOMPARE(trip["status"].toString(), QStringLiteral("scheduled"));
    QCOMPARE(trip["origin"].toString(), offer["origin"].toString());
    QCOMPARE(trip["plate"].toString(), QStringLiteral("7788MNB"));

    // Done at once, so the return window is still open. The offer must then be back on the board,
    // and not just gone from the trips.
    run(contractor->post("/offers/303/return"));
    QVERIFY(find(run(contractor->getList("/trips")), "reference", offer["reference"]).isEmpty());
    QVERIFY(!find(run(contractor->getList("/offers")), "id", 303).isEmpty());
}

// An offer saved in the planner is on the contractors' board while it is published and neither withdrawn nor taken;
// taking it hands the planned trip itself to the contractor, and traffic sees it among the accepted offers.
void DevserverShellTest::plannedOffersReachTheContractorsBoard()
{
    DevserverProcess server;
    QVERIFY(server.started());
    ClientHandle traffic = signedIn(server, "trafico");
    ClientHandle contractor = signedIn(server, "autonoma");
    // Loading three hours ahead and, further down, unloading 7200 seconds later keep the two
    // appointments in the future and in order.
    const QDateTime load = QDateTime::currentDateTimeUtc().addSecs(3 * 3600);
    // Builds offers that differ only in reference and publication time. A null time publishes at
    // once; a later time keeps the offer off the board until then.
    auto offerBody = [&load](const QString &reference, const QJsonValue &publishAt) {
        const QJsonArray stops {
            QJsonObject { { "kind", "load" }, { "place", "Calle Taormina 10, Zaragoza" },
                { "business_name", "Plaza" }, { "appointment_at", load.toString(Qt::ISODateWithMs) } },
            QJsonObject { { "kind", "unload" }, { "place", "Polígono Platea, Teruel" },
                { "appointment_at", load.addSecs(7200).toString(Qt::ISODateWithMs) } },
        };
        return QJsonObject { { "plan", QJsonObject { { "reference", reference }, { "stops", stops } } },
            { "price_cents", 41250 }, { "distance_km", 180.5 }, { "automatic_distance", false },
            { "publish_at", publishAt } };
    };
    // The answer holds the planner's id and the planned trip; both are compared after the
    // acceptance.
    const QJsonObject now = run(traffic->post("/autonomous-trips", offerBody("PLAN-NOW", QJsonValue())));
    const QString later = QDateTime::currentDateTimeUtc().addDays(2).toString(Qt::ISODateWithMs);
    run(traffic->post("/autonomous-trips", offerBody("PLAN-LATER", later)));

    const QJsonArray board = run(contractor->getList("/offers"));
    // Looked up by reference, which is the value the test chose itself and which both the planner
    // and the board show.
    const QJsonObject shown = find(board, "reference", "PLAN-NOW");
    QCOMPARE(shown["price_cents"].toInteger(), 41250);
    QCOMPARE(shown["audience"].toString(), QStringLiteral("contractors"));
    QVERIFY(shown["can_accept"].toBool());
    QVERIFY2(find(board, "reference", "PLAN-LATER").isEmpty(), "a scheduled publication is not shown yet");

    // A withdrawn offer leaves the board.
    const QJsonObject second = run(traffic->post("/autonomous-trips", offerBody("PLAN-GONE", QJsonValue())));
    // Confirms that the offer was on the board first; otherwise its absence after the withdrawal
    // would prove nothing.
    QVERIFY(!find(run(contractor->getList("/offers")), "reference", "PLAN-GONE").isEmpty());
    // The withdrawal states the version it is based on, taken from the answer that created the
    // offer.
    run(traffic->post("/autonomous-trips/" + QString::number(second["id"].toInt()) + "/withdraw",
        QJsonObject { { "expected_version", second["version"] } }));
    QVERIFY(find(run(contractor->getList("/offers")), "reference", "PLAN-GONE").isEmpty());

    // Taking it gives the contractor the planned trip with its stops, once.
    const QString boardId = QString::number(shown["id"].toInt());
    run(contractor->post("/offers/" + boardId + "/accept"));
    // Gathers all trips with this reference, because find() stops at the first and would hide a
    // duplicate.
    QJsonArray own;
    for (const QJsonValue &trip : run(contractor->getList("/trips")))
        if (trip["reference"] == QJsonValue("PLAN-NOW"))
            own.append(trip);
    QCOMPARE(own.size(), 1);
    // The contractor gets the very trip that was planned, with the same id, and not a copy.
    QCOMPARE(own[0].toObject()["id"].toInt(), now["trip"].toObject()["id"].toInt());
    const QJsonObject accepted = find(run(traffic->getList("/autonomous-trips?scope=accepted")), "id", now["id"]);
    QCOMPARE(accepted["status"].toString(), QStringLiteral("accepted"));
    // The offer has to change lists: found under "accepted" and no longer under "available".
    QVERIFY(find(run(traffic->getList("/autonomous-trips?scope=available")), "id", now["id"]).isEmpty());

    // Given back, it is open again on both sides.
    run(contractor->post("/offers/" + boardId + "/return"));
    QVERIFY(find(run(contractor->getList("/trips")), "reference", "PLAN-NOW").isEmpty());
    QVERIFY(!find(run(contractor->getList("/offers")), "reference", "PLAN-NOW").isEmpty());
    QVERIFY(find(run(traffic->getList("/autonomous-trips?scope=accepted")), "id", now["id"]).isEmpty());
}

// The trailer change expects the plate the trip shows, and the new plate is what the trip shows afterwards.
void DevserverShellTest::trailerChangeStartsFromTheShownPlate()
{
    DevserverProcess server;
    QVERIFY(server.started());
    ClientHandle traffic = signedIn(server, "trafico");
    // Picks a trip under way that has a trailer. isString() skips trips whose trailer plate is
    // null, and if several fit, the last one is used.
    QJsonObject trip;
    for (const QJsonValue &t : run(traffic->getList("/trips?day=" + today())))
        if (t["trailer_plate"].isString() && t["status"] == QJsonValue("in_progress"))
            trip = t.toObject();
    QVERIFY(!trip.isEmpty());
    const QString path = "/trips/" + QString::number(trip["id"].toInt());
    const QString shown = trip["trailer_plate"].toString();
    // run() throws when the server refuses, so QFAIL is reached only if the change went through.
    // The empty expected plate differs from the one the trip shows, which must give a conflict.
    try {
        run(traffic->patch(path + "/trailer", QJsonObject { { "trailer_plate", "R9990ZZZ" }, { "expected_plate", "" } }));
        QFAIL("a change from a plate the trip does not show went through");
    } catch (const QuorvaneApiException &e) {
        QCOMPARE(e.status.value_or(0), 409);
    }
    // The new plate is normalised before it is stored: " r 9990 zzz" loses its blanks and is put
    // in capitals, giving R9990ZZZ.
    const QJsonObject answer = run(traffic->patch(
        path + "/trailer", QJsonObject { { "trailer_plate", " r 9990 zzz" }, { "expected_plate", shown } }));
    QCOMPARE(answer["trailer_plate"].toString(), QStringLiteral("R9990ZZZ"));
    // Reads the trip again, so the new plate is known to be stored and not just repeated in the
    // answer.
    QCOMPARE(run(traffic->get(path))["trailer_plate"].toString(), QStringLiteral("R9990ZZZ"));
}

void DevserverShellTest::trafficChangesAnOfferPriceAndPublishes()
{
    DevserverProcess server;
    QVERIFY(server.started());
    ClientHandle traffic = signedIn(server, "trafico");
    ClientHandle driver = signedIn(server, "conductor");

    // Zero is the lowest valid price; -1 is refused in refusesInvalidRequests.
    QCOMPARE(run(traffic->patch("/offers/301/price", QJsonObject { { "price_cents", 0 } }))["price_cents"].toInt(), 0);
    run(traffic->patch("/offers/301/price", QJsonObject { { "price_cents", 1250 } }));
    // The driver was signed in before the change and sees the new price on the next read of the
    // board.
    QCOMPARE(find(run(driver->getList("/offers")), "id", 301)["price_cents"].toInt(), 1250);

    // A driver's offer gives a work type and a time window; the one for contractors further down
    // gives a distance instead.
    const QJsonObject published = run(traffic->post("/offers",
        QJsonObject { { "audience", "drivers" }, { "price_cents", 9000 }, { "origin", "Zaragoza (Plaza)" },
            { "destination", "Teruel (Platea)" }, { "work_type", "viaje" }, { "start_time", "06:00" },
            { "end_time", "12:00" } }));
    // Searching with the id as it came in the answer keeps its JSON type, which find() needs for a
    // match.
    const QJsonObject shown = find(run(driver->getList("/offers")), "id", published["id"]);
    QCOMPARE(shown["destination"].toString(), QStringLiteral("Teruel (Platea)"));
    QVERIFY(shown["can_accept"].toBool());
    // An offer for contractors is never shown to drivers.
    const QJsonObject forContractors = run(traffic->post("/offers",
        QJsonObject { { "audience", "contractors" }, { "price_cents", 50000 }, { "origin", "Valencia (Puerto)" },
            { "destination", "Zaragoza (Plaza)" }, { "distance_km", 310 } }));
    QVERIFY(find(run(driver->getList("/offers")), "id", forContractors["id"]).isEmpty());
}

void DevserverShellTest::trafficCancelsATripWithAReason()
{
    DevserverProcess server;
    QVERIFY(server.started());
    ClientHandle traffic = signedIn(server, "trafico");
    ClientHandle driver = signedIn(server, "conductor");

    // The blanks around the note are dropped before it is stored as the closing note.
    const QJsonObject cancelled
        = run(traffic->post("/trips/102/cancel", QJsonObject { { "note", "  El cliente anula la carga.  " } }));
    QCOMPARE(cancelled["status"].toString(), QStringLiteral("cancelled"));
    QCOMPARE(cancelled["closing_note"].toString(), QStringLiteral("El cliente anula la carga."));
    // The driver reads the cancelled trip as before; it does not disappear from the driver's view.
    const QJsonObject seen = run(driver->get("/trips/102"));
    QCOMPARE(seen["status"].toString(), QStringLiteral("cancelled"));

    // A trip already cancelled or closed is not cancelled again.
    QCOMPARE(
        failure(traffic->post("/trips/102/cancel", QJsonObject { { "note", "Otra vez" } })).status.value_or(0), 409);
    // Trip 103 has not been touched by this test, so it is already ended in the demo data. The
    // note is valid in both calls, leaving the state of the trip as the reason for the conflict.
    QCOMPARE(failure(traffic->post("/trips/103/cancel", QJsonObject { { "note", "Tarde" } })).status.value_or(0), 409);
}

void DevserverShellTest::tripsEndByUnloadingAndContractorsCloseWithDeliveryNotes()
{
    DevserverProcess server;
    QVERIFY(server.started());
    ClientHandle driver = signedIn(server, "conductor");
    ClientHandle contractor = signedIn(server, "autonoma");
    // The same event serves both roles, but it leads to different states: "closed" for the
    // driver's trip and "open" for the contractor's.
    const QJsonObject unload { { "event", "finish_unload" } };

    // A driver's unloading ends the trip; a second one is refused.
    QCOMPARE(run(driver->post("/trips/102/events", unload))["status"].toString(), QStringLiteral("closed"));
    QCOMPARE(failure(driver->post("/trips/102/events", unload)).status.value_or(0), 409);
    QCOMPARE(failure(driver->post("/trips/106/events", unload)).status.value_or(0), 409); // cancelled

    // A contractor's unloading leaves the trip open for its delivery notes.
    QCOMPARE(failure(contractor->post("/trips/108/close")).status.value_or(0), 409);
    QCOMPARE(run(contractor->post("/trips/108/events", unload))["status"].toString(), QStringLiteral("open"));
    // The same call was refused before unloading too. Now the unloading is done, and the message
    // must name the missing delivery note as what still stands in the way.
    const QuorvaneApiException unnoted = failure(contractor->post("/trips/108/close"));
    QCOMPARE(unnoted.status.value_or(0), 409);
    QCOMPARE(unnoted.message, QStringLiteral("Sube al menos un albarán antes de cerrar el viaje."));

    // Name and declared type both say PDF, but the content is plain text, and the content decides.
    const QuorvaneApiException notAFile = failure(
        contractor->upload(QByteArray("albarán firmado"), "/trips/108/documents", "albaran.pdf", "application/pdf"));
    QCOMPARE(notAFile.status.value_or(0), 400);
    QCOMPARE(notAFile.message, kBadFile);
    // A few bytes that begin with the PDF signature are enough to be recognised as a PDF.
    const QByteArray pdf = "%PDF-1.4\n1 0 obj << >> endobj\n%%EOF\n";
    // The stored name keeps only the last part of the path sent, "albaran 108.pdf", and the type
    // comes from the content although a generic one was declared.
    const QJsonObject uploaded
        = run(contractor->upload(pdf, "/trips/108/documents", "../../albaran 108.pdf", "application/octet-stream"));
    QCOMPARE(uploaded["filename"].toString(), QStringLiteral("albaran 108.pdf"));
    QCOMPARE(uploaded["content_type"].toString(), QStringLiteral("application/pdf"));
    // With one delivery note uploaded the same close now succeeds; repeating it is a conflict.
    QCOMPARE(run(contractor->post("/trips/108/close"))["status"].toString(), QStringLiteral("closed"));
    QCOMPARE(failure(contractor->post("/trips/108/close")).status.value_or(0), 409);
}

void DevserverShellTest::languageChoicePersists()
{
    DevserverProcess server;
    QVERIFY(server.started());
    ClientHandle driver = signedIn(server, "conductor");

    const QJsonObject answer = run(driver->patch("/me/language", QJsonObject { { "language", "ro" } }));
    QCOMPARE(answer["preferred_language"].toString(), QStringLiteral("ro"));
    // Read back separately, so the choice is known to be stored and not just echoed.
    QCOMPARE(run(driver->get("/me"))["preferred_language"].toString(), QStringLiteral("ro"));
    // A later session starts in the chosen language.
    ClientHandle again = server.client();
    // The sign-in answer itself carries the language, so a client knows it before making any other
    // request.
    const QJsonObject session = run(again->login("DEMO01", kDemoPassword, "conductor"));
    QCOMPARE(session["membership"].toObject()["preferred_language"].toString(), QStringLiteral("ro"));
    // The same language again is accepted as well.
    QCOMPARE(run(again->patch("/me/language", QJsonObject { { "language", "ro" } }))["preferred_language"].toString(),
        QStringLiteral("ro"));
}

void DevserverShellTest::ownPhotoIsUploadedAndShownToTheCompanyOnly()
{
    DevserverProcess server;
    QVERIFY(server.started());
    ClientHandle driver = signedIn(server, "conductor");
    ClientHandle traffic = signedIn(server, "trafico");
    ClientHandle stranger = signedIn(server, "gerente", "DEMO02");

    // Before the first upload the photo is missing even for its owner. Member 3 is the driver
    // signed in here.
    QCOMPARE(failure(driver->getProtectedBytes("/members/3/photo")).status.value_or(0), 404);
    // Only the bytes count: a PDF named like an image is refused.
    const QuorvaneApiException refused
        = failure(driver->upload(QByteArray("%PDF-1.4\n%%EOF\n"), "/me/photo", "yo.png", "application/octet-stream"));
    QCOMPARE(refused.status.value_or(0), 400);
    QCOMPARE(refused.message, kBadPhoto);

    // The eight-byte PNG signature and 64 filler bytes; no real picture is needed for this upload
    // to be accepted.
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(64, '\x01');
    const QJsonObject answer = run(driver->upload(png, "/me/photo", "yo.png", "application/octet-stream"));
    QVERIFY(answer["has_profile_photo"].toBool());
    // The version has to match the one /me reports afterwards.
    const QString version = answer["photo_version"].toString();
    QVERIFY(!version.isEmpty());
    const QJsonObject me = run(driver->get("/me"));
    QVERIFY(me["has_profile_photo"].toBool());
    QCOMPARE(me["photo_version"].toString(), version);

    // The photo comes back byte for byte as it was sent, to the owner and to a colleague alike.
    QCOMPARE(run(driver->getProtectedBytes("/members/3/photo")), png);
    QCOMPARE(run(traffic->getProtectedBytes("/members/3/photo")), png);
    // For a user of the other company the photo reads as missing although it now exists.
    QCOMPARE(failure(stranger->getProtectedBytes("/members/3/photo")).status.value_or(0), 404);
}

void DevserverShellTest::truckAssignmentIsShownUntilAcknowledged()
{
    DevserverProcess server;
    QVERIFY(server.started());
    ClientHandle driver = signedIn(server, "conductor");

    // Starts from the truck the demo data assigns to this driver.
    const QJsonObject pending = run(driver->get("/me/vehicle-assignment"))["assignment"].toObject();
    QCOMPARE(pending["plate"].toString(), QStringLiteral("1234BCD"));
    // Asked again (a later count tick) it is still there until acknowledged.
    QCOMPARE(run(driver->get("/me/vehicle-assignment"))["assignment"].toObject(), pending);
    // The acknowledgement names the assignment it refers to by the id just read.
    const QString path = "/me/vehicle-assignment/" + QString::number(pending["id"].toInt()) + "/acknowledge";
    run(driver->post(path));
    // Once acknowledged, the field stays in the answer with a null value.
    QVERIFY(run(driver->get("/me/vehicle-assignment"))["assignment"].isNull());
    // A repeated acknowledgement (an answer lost on the way) changes nothing.
    run(driver->post(path));
    QVERIFY(run(driver->get("/me/vehicle-assignment"))["assignment"].isNull());
}

// In a chat of two, one reader is everybody: the driver's own last message reads "delivered" until the other
// driver opens the chat, then "read"; the company group, where every member must read, stays unread meanwhile.
void DevserverShellTest::privateChatTurnsBlueWhenTheOtherReads()
{
    DevserverProcess server;
    QVERIFY(server.started());
    ClientHandle carlos = signedIn(server, "conductor");
    ClientHandle diana = signedIn(server, "conductora");

    // A private chat is named after the other person: Carlos, member 3, sees it as private-4, and
    // Diana, member 4, sees the same chat as private-3.
    const QJsonObject row = find(run(carlos->getList("/chat/conversations")), "id", "private-4");
    QVERIFY(row["last_at"].isString());
    QCOMPARE(row["shared"].toBool(), false);
    // The message not yet read by Diana is the one Carlos sent last, which the checks below follow
    // from "delivered" to "read".
    QCOMPARE(find(run(diana->getList("/chat/conversations")), "id", "private-3")["unread_count"].toInt(), 1);

    const QJsonArray messages = run(carlos->getList("/chat/with/private-4"));
    QVERIFY(messages.size() >= 2);
    const QJsonObject last = messages.last().toObject();
    const QString id = last["id"].toString();
    // Chat messages give member ids as text, unlike the numeric ids elsewhere.
    QCOMPARE(last["sender_id"].toString(), QStringLiteral("3"));
    QCOMPARE(last["delivery_status"].toString(), QStringLiteral("delivered"));
    // Only the group's message, further down, is expected to carry a receipt rule; in a private
    // chat the field is left out.
    QVERIFY(!last.contains("receipt_rule"));
    // An older message is already read, so the two states can be told apart within one chat from
    // the start.
    QCOMPARE(messages.first()["delivery_status"].toString(), QStringLiteral("read"));

    // Diana sees the same message on her side and reads it.
    QCOMPARE(run(diana->getList("/chat/with/private-3")).last()["id"].toString(), id);
    // Reading is reported per message: fetching the list alone does not mark anything, so the ids
    // are sent explicitly.
    run(diana->post("/chat/with/private-3/read", QJsonObject { { "message_ids", QJsonArray { id } } }));
    // Carlos asks for the receipts of this one message and gets exactly one entry, without loading
    // the whole chat again.
    const QJsonArray receipts = run(carlos->getList("/chat/with/private-4/receipts?ids=" + id));
    QCOMPARE(receipts.size(), 1);
    QCOMPARE(receipts[0]["delivery_status"].toString(), QStringLiteral("read"));
    QCOMPARE(receipts[0]["read_by"].toArray().size(), 1);
    QCOMPARE(receipts[0]["read_by"][0]["name"].toString(), QStringLiteral("Diana Conductora"));
    // The same report also brings Diana's unread count from 1 down to 0.
    QCOMPARE(find(run(diana->getList("/chat/conversations")), "id", "private-3")["unread_count"].toInt(), 0);

    // The group's rule: one more reader does not make the dispatcher's mention read.
    ClientHandle tomas = signedIn(server, "trafico");
    // The last message in the group is the dispatcher's, and its rule "all" asks for every member
    // to have read it.
    const QJsonObject mention = run(tomas->getList("/chat/with/company-traffic")).last().toObject();
    QCOMPARE(mention["receipt_rule"].toString(), QStringLiteral("all"));
    run(carlos->post(
        "/chat/with/company-traffic/read", QJsonObject { { "message_ids", QJsonArray { mention["id"] } } }));
    const QJsonArray group
        = run(tomas->getList("/chat/with/company-traffic/receipts?ids=" + mention["id"].toString()));
    QCOMPARE(group.size(), 1);
    // Just not "read": which of the earlier states it shows is left open.
    QVERIFY(group[0]["delivery_status"].toString() != QStringLiteral("read"));
}

// The page images of a chat PDF are its own pages as drawn from the file (1.5 pixels per point), one per page.
void DevserverShellTest::chatPdfPagesAreTheFilesOwnPages()
{
    ClientHandle driver = signedIn(*m_shared, "conductor");
    // Keeps the last PDF attachment found in the group chat. If there were none, the page count
    // below would read as 0 and fail.
    QJsonObject albaran;
    for (const QJsonValue &m : run(driver->getList("/chat/with/company-traffic"))) {
        if (m["attachment"]["content_type"].toString() == QStringLiteral("application/pdf"))
            albaran = m["attachment"].toObject();
    }
    QVERIFY(albaran["pages"].toInt() >= 3);
    const QString base = "/chat/attachments/" + QString::number(albaran["id"].toInt()) + "/pages/";
    // Reads the width from the PNG header: 8 bytes of signature, 4 of length and 4 of chunk name
    // put it at byte 16, big-endian. Data that is too short or not a PNG gives 0, which no page
    // matches.
    const auto width = [](const QByteArray &png) {
        return png.startsWith("\x89PNG") && png.size() > 24 ? qFromBigEndian<quint32>(png.constData() + 16) : 0u;
    };
    // Holds the images by content, so a page served twice under different numbers would be counted
    // once.
    QSet<QByteArray> pages;
    // Page numbers start at 1 and run up to and including the page count.
    for (int n = 1; n <= albaran["pages"].toInt(); ++n) {
        const QByteArray png = run(driver->getProtectedBytes(base + QString::number(n)));
        // 595 times 1.5 is 892.5, which qRound() takes to 893 pixels.
        QCOMPARE(width(png), quint32(qRound(595 * 1.5))); // an A4 page of 595 points
        pages.insert(png);
    }
    // As many different images as pages: each number gave a page of its own.
    QCOMPARE(pages.size(), albaran["pages"].toInt());
    // The number just after the last page must read as missing, not repeat a page.
    QCOMPARE(failure(driver->getProtectedBytes(base + QString::number(albaran["pages"].toInt() + 1)))
                 .status.value_or(0),
        404);
}

// The application object comes first because processes and network requests need it, and it is
// destroyed last, after the test object that owns the shared server.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    DevserverShellTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "devserver_shell_test.moc"
