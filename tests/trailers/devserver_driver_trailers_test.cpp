// The development backend's driver trailers against the built server: the trailer a driver starts with, the situation
// at the detected place, take and drop along the demo driver's round with a repeated request answered once, the
// deposit steps in order on own trips only, the roadside list and a member's assigned trailer.

#include "devserver/devserver_process.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace quorvane;
using namespace quorvane::test;

// Drives a running server over HTTP with three logins, a dispatcher and two drivers, and checks
// status codes and JSON answers. Qt Test runs the slots in the order they are declared, and one
// server process serves them all, so what a slot changes stays changed for the next. The coupling
// a driver starts with is therefore read first, before the round takes and drops trailers. Within
// the round and the deposit the steps also build on each other: moving one changes what the
// following ones get.
class DevserverDriverTrailersTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The server's captured output becomes the failure message. When this slot fails, Qt Test
        // skips the test slots, so none of them runs against a server that never came up.
        QVERIFY2(m_server.started(), qPrintable(m_server.output()));
        m_dispatcher = m_server.accessToken(QStringLiteral("trafico"));
        m_driver = m_server.accessToken(QStringLiteral("conductor"));
        m_other = m_server.accessToken(QStringLiteral("conductora"));
        // A missing token stops the run here; otherwise a failed login would show up later as
        // wrong status codes in unrelated checks.
        QVERIFY(!m_dispatcher.isEmpty() && !m_driver.isEmpty() && !m_other.isEmpty());
    }

    // The demo driver starts coupled to the trailer of a trip under way, as the trip screens show it, and can drop
    // it where the round starts.
    void theDriverStartsWithTheTripsTrailer()
    {
        // A missing key anywhere in this chain ends as an empty string, not as an error, which is
        // why the next check is needed.
        const QString current = m_server.request("GET", "/me/trailers", {}, m_driver)
                                    .json()
                                    .value("current")
                                    .toObject()
                                    .value("trailer_plate")
                                    .toString();
        // An empty plate could otherwise match a running trip that has no plate.
        QVERIFY(!current.isEmpty());
        QStringList running;
        // Either trip may be the one under way, so both are looked at and only those in progress
        // count.
        for (const char *id : { "101", "401" }) {
            const QJsonObject trip = m_server.request("GET", QStringLiteral("/trips/") + id, {}, m_driver).json();
            // The trip's plate is brought to capitals without dashes or blanks, so "r-2211 klp"
            // would become "R2211KLP". The current plate is compared as received and must already
            // have that form.
            if (trip.value("status").toString() == "in_progress")
                running << trip.value("trailer_plate").toString().toUpper().remove('-').remove(' ');
        }
        QVERIFY2(running.contains(current), qPrintable(current + " / " + running.join(',')));
    }

    // The situation is read again after a take, because the place, the loading options and the
    // position id all depend on where the driver now is.
    void round()
    {
        QJsonObject situation = m_server.request("GET", "/me/trailers", {}, m_driver).json();
        QCOMPARE(situation.value("parking").toObject().value("parking_name").toString(),
            QStringLiteral("Parking Plaza Zaragoza"));
        const QJsonArray items = situation.value("items").toArray();
        // A lower bound, so further trailers at the place do not break the test.
        QVERIFY(items.size() >= 4);
        // A missing accuracy would be undefined and fail here, so the roadside data must come with
        // a number even while a parking is detected.
        QVERIFY(situation.value("roadside_drop").toObject().value("accuracy_m").isDouble());
        QCOMPARE(m_server.request("GET", "/me/trailers", {}, m_dispatcher).status, 403);

        // Take the plain loaded trailer; a wrong plate is refused first.
        QCOMPARE(m_server
                     .request("POST", "/me/trailers/take",
                         QJsonObject { { "source", "loaded" }, { "id", 801 }, { "expected_plate", "R0000" } }, m_driver)
                     .status,
            409);
        // The same trailer with its plate in small letters is accepted: the comparison ignores
        // case, and the refusal before it left the trailer free to take.
        QCOMPARE(
            m_server
                .request("POST", "/me/trailers/take",
                    QJsonObject { { "source", "loaded" }, { "id", 801 }, { "expected_plate", "r2211klp" } }, m_driver)
                .status,
            200);

        // At the Conservas docks: a dock is required, the loading option goes with the trailer.
        situation = m_server.request("GET", "/me/trailers", {}, m_driver).json();
        // The test sends no position, yet the place has changed from the Plaza parking to the
        // docks since the take.
        QCOMPARE(situation.value("parking").toObject().value("requires_dock").toBool(), true);
        QCOMPARE(situation.value("current").toObject().value("trailer_plate").toString(), QStringLiteral("R2211KLP"));
        // On an empty array first() gives an undefined value and so an empty object, which the
        // next line catches.
        const QJsonObject option = situation.value("loading_options").toArray().first().toObject();
        QVERIFY(!option.isEmpty());
        // Plate and pin are right and only the dock is empty, so the 422 comes from the dock rule.
        // The trailer stays coupled for the real drop below.
        QJsonObject drop { { "dock", "" }, { "expected_plate", "R2211KLP" }, { "location_pin_id", 9003 } };
        QCOMPARE(m_server.request("POST", "/me/trailers/drop", drop, m_driver).status, 422);
        drop.insert("dock", "12");
        drop.insert("drop_for_loading", true);
        // Trip, stop and token go back exactly as the option gave them, keeping their JSON types.
        drop.insert("loading_trip_id", option.value("trip_id"));
        drop.insert("loading_stop_id", option.value("stop_id"));
        drop.insert("loading_token", option.value("token"));
        drop.insert("request_id", QStringLiteral("0123456789abcdef0123456789abcdef"));
        const RawAnswer first = m_server.request("POST", "/me/trailers/drop", drop, m_driver);
        QCOMPARE(first.status, 200);
        QCOMPARE(first.json().value("awaiting_loading").toBool(), true);
        // The same request again gets the first answer, not a refusal for having no trailer.
        const RawAnswer again = m_server.request("POST", "/me/trailers/drop", drop, m_driver);
        QCOMPARE(again.status, 200);
        // The whole answer is compared, not just the status, so a repeat must not differ in any
        // field.
        QCOMPARE(again.json(), first.json());

        // Back at Plaza: take an empty one, then drive to the roadside and leave it there.
        QCOMPARE(
            m_server
                .request("POST", "/me/trailers/take",
                    QJsonObject { { "source", "empty" }, { "id", 804 }, { "expected_plate", "R5544STU" } }, m_driver)
                .status,
            200);
        situation = m_server.request("GET", "/me/trailers", {}, m_driver).json();
        // An explicit null is required; a missing key would be undefined and fail.
        QVERIFY(situation.value("parking").isNull());
        const QJsonObject point = situation.value("roadside_drop").toObject();
        // Everything but the position id fits, so the conflict must come from the outdated
        // position.
        QJsonObject roadside { { "roadside_confirmed", true }, { "position_id", "stale" },
            { "request_id", QStringLiteral("1123456789abcdef0123456789abcdef") }, { "expected_plate", "R5544STU" } };
        const RawAnswer stale = m_server.request("POST", "/me/trailers/drop", roadside, m_driver);
        QCOMPARE(stale.status, 409);
        // The text is cut before the accented letter, so the match does not depend on how that
        // letter is encoded in the body.
        QVERIFY(stale.body.contains("La posici"));
        roadside.insert("position_id", point.value("position_id"));
        // The corrected drop is a new request and gets its own id; under the old one it could be
        // taken for a repeat.
        roadside.insert("request_id", QStringLiteral("2123456789abcdef0123456789abcdef"));
        QCOMPARE(m_server.request("POST", "/me/trailers/drop", roadside, m_driver).json().value("location_type"),
            QJsonValue("roadside"));
        // The answer is a bare array, so the body is parsed directly instead of through json(),
        // which is used for objects.
        const QJsonArray list
            = QJsonDocument::fromJson(m_server.request("GET", "/roadside-trailers", {}, m_dispatcher).body).array();
        QStringList plates;
        for (const QJsonValue &v : list)
            plates << v.toObject().value("trailer_plate").toString();
        // One plate was just left by the driver, the other was never touched here and comes with
        // the server's data: the list must hold both.
        QVERIFY(plates.contains("R5544STU") && plates.contains("R8899CDF"));
        roadside.insert("request_id", QStringLiteral("not hex"));
        QCOMPARE(m_server.request("POST", "/me/trailers/drop", roadside, m_driver).status, 422);
    }

    // Walks trip 101 through en_route, stored and collected. The refused calls in between must
    // leave the state as it was, or the next accepted step would fail.
    void deposit()
    {
        // The pin is sent as an explicit null, so the place is given by name and address alone.
        const QJsonObject start { { "trailer_plate", "R1234BCD" }, { "parking_name", "Parking Plaza" },
            { "parking_address", "Calle Bari 55" }, { "parking_pin_id", QJsonValue() }, { "reason", "Cita incorrecta" },
            { "cargo_loaded", true } };
        // Another driver's trip reads as missing; steps out of order are refused.
        QCOMPARE(m_server.request("POST", "/trips/101/deposit/start", start, m_other).status, 404);
        QCOMPARE(m_server.request("POST", "/trips/101/deposit/collect", QJsonObject { { "collected", true } }, m_driver)
                     .status,
            409);
        // A copy with just the reason changed; the untouched body is accepted right after, so the
        // one-letter reason is what is refused.
        QJsonObject shortReason = start;
        shortReason.insert("reason", "x");
        QCOMPARE(m_server.request("POST", "/trips/101/deposit/start", shortReason, m_driver).status, 422);
        const RawAnswer started = m_server.request("POST", "/trips/101/deposit/start", start, m_driver);
        QCOMPARE(started.status, 200);
        QCOMPARE(started.json().value("state").toString(), QStringLiteral("en_route"));
        // A second start while one is under way is refused.
        QCOMPARE(m_server.request("POST", "/trips/101/deposit/start", start, m_driver).status, 409);
        QCOMPARE(m_server.request("POST", "/trips/101/deposit/store", QJsonObject { { "parked", true } }, m_driver)
                     .json()
                     .value("state"),
            QJsonValue("stored"));
        const QJsonObject collected
            = m_server.request("POST", "/trips/101/deposit/collect", QJsonObject { { "collected", true } }, m_driver)
                  .json();
        QCOMPARE(collected.value("state").toString(), QStringLiteral("collected"));
        QVERIFY(!collected.value("collected_at").toString().isEmpty());
        // Read back from the trip itself, to show that the state was stored and not merely
        // answered.
        QCOMPARE(m_server.request("GET", "/trips/101", {}, m_driver).json().value("deposit").toObject().value("state"),
            QJsonValue("collected"));
    }

    void assignment()
    {
        // Only the key is required; its value may be null when no trailer is assigned.
        QVERIFY(m_server.request("GET", "/members/3/trailer-assignment", {}, m_dispatcher)
                    .json()
                    .contains("trailer_plate"));
        QCOMPARE(m_server.request("GET", "/members/3/trailer-assignment", {}, m_driver).status, 200);
        // Refused as missing with 404 rather than 403, so the answer does not tell the driver
        // whether that member exists.
        QCOMPARE(m_server.request("GET", "/members/4/trailer-assignment", {}, m_driver).status, 404);
    }

private:
    // Starts with the test object and lives as long as it does, which is what carries state from
    // slot to slot.
    DevserverProcess m_server;
    QString m_dispatcher;
    QString m_driver;
    QString m_other;
};

// Creates the application object before the test object, so the server process member is built
// with an application in place.
QTEST_MAIN(DevserverDriverTrailersTest)
#include "devserver_driver_trailers_test.moc"
