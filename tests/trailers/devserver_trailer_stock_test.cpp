// The development backend's stock registration and moves against the built server: the places offered, the
// limits and types of the registration fields, the three conflicts and the checks of their resends, the two-step
// stock move with its state token and incident gate, and the relocation under an incident.

#include "devserver/devserver_process.h"
#include "support/task_runner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// Posts registrations, edits and moves of parked trailers to a running server, checks status and
// error code, and reads the stock back to see what was stored. Bodies start from valid templates,
// and merged() overwrites or adds top-level keys on a copy, so a case can differ from an accepted
// body in one point. Requests mostly go through expect(), while stockByPlate() shows the result.
// The slots run in declared order on one server: the refused registrations must store nothing,
// since R1111NEW is registered later, and the relocation looks up the incident opened by the stock
// moves.
QJsonObject merged(QJsonObject base, const QJsonObject &more)
{
    for (auto it = more.begin(); it != more.end(); ++it)
        base.insert(it.key(), it.value());
    return base;
}

// The pin is text here and a number in other cases; the server takes both. R1111NEW must stay
// unregistered until the conflicts register it.
const QJsonObject emptyBody { { "title", "Lona" }, { "description", "" }, { "notes", "" },
    { "trailer_plate", "R1111NEW" }, { "parking_name", "Depósito Coslada" }, { "parking_address", "Avenida" },
    { "parking_pin_id", "9001" }, { "empty_confirmed", true } };
// A null id with a name and address describes a company by its details; the empty tax number is
// accepted as well.
const QJsonObject company { { "id", QJsonValue::Null }, { "name", "Cítricos" }, { "address", "Valencia" },
    { "tax_id", "" } };

// Turns the empty template into a loaded one: the confirmation of being empty goes, and both
// companies come in. No appointments are set, and such a body is accepted, so they are optional.
QJsonObject loadedBody(const QString &plate)
{
    QJsonObject body = emptyBody;
    body.remove("empty_confirmed");
    body.insert("trailer_plate", plate);
    body.insert("loading_company", company);
    body.insert("unloading_company", company);
    return body;
}

} // namespace

class DevserverTrailerStockTest : public QObject
{
    Q_OBJECT

private:
    // Sends one request and checks its status and, if given, the code inside the detail object.
    // Without a token it acts as traffic. The answer is returned even after a failed check, so a
    // caller goes on and later checks may fail as a consequence.
    RawAnswer expect(const QByteArray &method, const QString &path, const QJsonObject &body, int status,
        const QString &code = {}, const QString &token = {})
    {
        const RawAnswer answer = m_server.request(method, path, body, token.isEmpty() ? m_traffic : token);
        // Logged before the check, because the comparison alone would show two numbers and not the
        // server's explanation.
        if (answer.status != status)
            qWarning() << method << path << answer.status << answer.body;
        // On failure QCOMPARE executes a plain return, which does not compile in a function
        // returning a value. The lambda gives it a void function to leave.
        [&]() {
            QCOMPARE(answer.status, status);
            if (!code.isEmpty())
                QCOMPARE(answer.json().value("detail").toObject().value("code").toString(), code);
        }();
        return answer;
    }
    // Reads the stock anew on each call, so it shows the effect of the request just made. An
    // unknown plate yields an empty object from value(), and if a plate came twice the later row
    // would win.
    QHash<QString, QJsonObject> stockByPlate()
    {
        QHash<QString, QJsonObject> out;
        // Assigned trailers are asked for too, so that a row does not drop out of the lookup
        // because a driver is due to collect it.
        const RawAnswer all = m_server.request("GET", "/deposits?directory=true&include_assigned=true", {}, m_traffic);
        for (const QJsonValue &v : QJsonDocument::fromJson(all.body).array())
            out.insert(v.toObject().value("trailer_plate").toString(), v.toObject());
        return out;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_server.started(), qPrintable(m_server.output()));
        m_traffic = m_server.accessToken(QStringLiteral("trafico"));
        m_driver = m_server.accessToken(QStringLiteral("conductor"));
        // A login with another company code, used to show that rows and places do not cross
        // between companies.
        m_other = m_server.accessToken(QStringLiteral("gerente"), kDemoPassword, QStringLiteral("DEMO02"));
        QVERIFY(!m_traffic.isEmpty() && !m_driver.isEmpty() && !m_other.isEmpty());
    }

    void destinations()
    {
        const RawAnswer answer = expect("GET", "/trailer-stock-moves/destinations", {}, 200);
        const QJsonArray list = QJsonDocument::fromJson(answer.body).array();
        // Keyed by choice id, which joins the kind of place and its pin, as in "dock:9003", so the
        // checks do not depend on list order.
        QHash<QString, QJsonObject> byChoice;
        for (const QJsonValue &v : list)
            byChoice.insert(v.toObject().value("choice_id").toString(), v.toObject());
        QVERIFY(byChoice.value("parking:9001").value("familiar").toBool());
        QVERIFY(!byChoice.value("parking:9005").value("familiar").toBool());
        // The pin is a number in its own field although it is part of a text in the choice id.
        QVERIFY(byChoice.value("parking:9001").value("pin_id").isDouble());
        QVERIFY(byChoice.value("dock:9003").value("requires_dock").toBool());
        QCOMPARE(byChoice.value("dock:9003").value("storage_kind").toString(), QStringLiteral("dock"));
        expect("GET", "/trailer-stock-moves/destinations", {}, 403, {}, m_driver);
        // The other company's login is allowed to ask, so it gets 200 with an empty list, unlike
        // the driver's 403.
        QCOMPARE(QJsonDocument::fromJson(expect("GET", "/trailer-stock-moves/destinations", {}, 200, {}, m_other).body)
                     .array()
                     .size(),
            0);
    }

    // Limits, types and the order of appointments: 422 before anything is stored.
    void registrationInput_data()
    {
        // Qt Test calls registrationInput() once per row; the values after a row's name must
        // follow the order of these columns.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonObject>("body");
        const QJsonObject loaded = loadedBody("R1111NEW");
        // One field is made too long and the rest stays valid, so the length is what the 422
        // answers. The other long-text rows work the same way.
        QTest::newRow("title 181") << "/empty-trailers" << merged(emptyBody, { { "title", QString(181, 'a') } });
        QTest::newRow("title as number") << "/empty-trailers" << merged(emptyBody, { { "title", 12 } });
        QTest::newRow("description 3001")
            << "/empty-trailers" << merged(emptyBody, { { "description", QString(3001, 'a') } });
        // The pin is set to null so that the typed name has to stand for the place.
        QTest::newRow("parking name 201")
            << "/empty-trailers"
            << merged(emptyBody, { { "parking_pin_id", QJsonValue::Null }, { "parking_name", QString(201, 'a') } });
        // A well-formed number, but no place has it: the pin must exist, not just parse.
        QTest::newRow("unknown place") << "/empty-trailers" << merged(emptyBody, { { "parking_pin_id", "12" } });
        // Pin 9003 is the dock area from the destinations, where a dock is required, and the
        // template has none.
        QTest::newRow("dock area without dock")
            << "/empty-trailers" << merged(emptyBody, { { "parking_pin_id", 9003 } });
        // The same dock area, so that the dock field is in use and its length is what fails.
        QTest::newRow("dock 81") << "/empty-trailers"
                                 << merged(emptyBody, { { "parking_pin_id", 9003 }, { "dock", QString(81, '1') } });
        QTest::newRow("bad plate") << "/empty-trailers" << merged(emptyBody, { { "trailer_plate", "R?" } });
        // The inner merge is needed because the outer one replaces the whole company: passing the
        // tax number alone would lose name and address and fail for another reason.
        QTest::newRow("tax number 21")
            << "/loaded-trailers"
            << merged(loaded, { { "loading_company", merged(company, { { "tax_id", QString(21, '1') } }) } });
        QTest::newRow("company name 201")
            << "/loaded-trailers"
            << merged(loaded, { { "unloading_company", merged(company, { { "name", QString(201, 'a') } }) } });
        QTest::newRow("address 201")
            << "/loaded-trailers"
            << merged(loaded, { { "unloading_company", merged(company, { { "address", QString(201, 'a') } }) } });
        // Both times are valid by themselves; unloading at 07:59 is one minute before loading at
        // 08:00, so it is their order that is refused.
        QTest::newRow("unloading before loading")
            << "/loaded-trailers"
            << merged(loaded,
                   { { "loading_at", "2026-03-02T08:00:00.000Z" }, { "unloading_at", "2026-03-02T07:59:00.000Z" } });
        QTest::newRow("mistyped time") << "/loaded-trailers" << merged(loaded, { { "loading_at", "mañana" } });
    }
    void registrationInput()
    {
        QFETCH(QString, path);
        QFETCH(QJsonObject, body);
        const RawAnswer answer = expect("POST", path, body, 422);
        // Input errors carry a list in detail, while conflicts carry an object with a code, so a
        // client can tell the two apart.
        QVERIFY(answer.json().value("detail").isArray());
    }

    // The three conflicts and their resends; each step relies on the state the steps above left.
    void conflicts()
    {
        // The body is valid, so the refusal is about the driver's role.
        expect("POST", "/empty-trailers", emptyBody, 403, {}, m_driver);
        // Parked elsewhere: loaded at Coslada.
        const RawAnswer parked = expect("POST", "/empty-trailers",
            merged(emptyBody, { { "trailer_plate", "R4521BCF" } }), 409, "trailer_already_parked");
        QCOMPARE(parked.json().value("detail").toObject().value("load_state").toString(), QStringLiteral("loaded"));
        // Coupled to Diana's truck for her paused trip.
        const RawAnswer coupled = expect("POST", "/empty-trailers",
            merged(emptyBody, { { "trailer_plate", "r6060 cde" } }), 409, "trailer_already_coupled");
        // Kept for the confirmation further down, which must name this same coupling, member and
        // trip.
        const QJsonObject coupling = coupled.json().value("detail").toObject();
        QCOMPARE(coupling.value("driver_name").toString(), QStringLiteral("Diana Conductora"));
        QCOMPARE(coupling.value("trip_id").toInt(), 104);
        // In the empty stock: confirmed with the empty entry's id; the same resend later is stale.
        const RawAnswer empty = expect("POST", "/loaded-trailers", loadedBody("R2468QRS"), 409, "trailer_empty");
        const QJsonValue emptyId = empty.json().value("detail").toObject().value("empty_id");
        QCOMPARE(emptyId.toInt(), 601);
        // Naming entry 601 allows the loaded registration to replace it.
        expect("POST", "/loaded-trailers", merged(loadedBody("R2468QRS"), { { "replace_empty_id", emptyId } }), 201);
        // The first resend used up the empty entry, so the id no longer matches anything current.
        // The answer names that change instead of registering the trailer twice.
        expect("POST", "/loaded-trailers", merged(loadedBody("R2468QRS"), { { "replace_empty_id", emptyId } }), 409,
            "trailer_empty_changed");
        QCOMPARE(stockByPlate().value("R2468QRS").value("load_state").toString(), QStringLiteral("loaded"));
        // Coupled, loaded: a stale confirmation is refused, a current one leaves it loaded at the place.
        expect("POST", "/loaded-trailers", loadedBody("R6060CDE"), 409, "trailer_already_coupled");
        // The flag alone does not say which coupling was meant; the three expected ids tie the
        // consent to what the user was shown.
        const QJsonObject confirm { { "confirm_coupled_parking", true },
            { "expected_coupling_id", coupling.value("coupling_id") },
            { "expected_member_id", coupling.value("member_id") }, { "expected_trip_id", coupling.value("trip_id") } };
        // The outer merge is applied last, so member 3 replaces the right one. One outdated id is
        // enough for a refusal, and the coupling stays for the valid confirmation below.
        expect("POST", "/loaded-trailers",
            merged(merged(loadedBody("R6060CDE"), confirm), { { "expected_member_id", 3 } }), 409, "coupling_changed");
        expect("POST", "/loaded-trailers", merged(loadedBody("R6060CDE"), confirm), 201);
        // Parking the trailer did not detach it from the paused trip.
        QCOMPARE(stockByPlate().value("R6060CDE").value("trip_id").toInt(), 104);
        // A new one at a dock area, then edited.
        const RawAnswer added = expect(
            "POST", "/empty-trailers", merged(emptyBody, { { "parking_pin_id", 9003 }, { "dock", " 4 " } }), 201);
        // The id arrives as a number and is needed as text for the path.
        const QString id = QString::number(added.json().value("id").toInt());
        // The storage key joins kind and pin, the same form as the destinations' choice ids.
        QCOMPARE(stockByPlate().value("R1111NEW").value("storage_key").toString(), QStringLiteral("dock:9003"));
        // The dock rule of registration holds for edits too: clearing the dock at 9003 is refused
        // and the row keeps dock 4.
        expect(
            "PATCH", "/empty-trailers/" + id, merged(emptyBody, { { "parking_pin_id", 9003 }, { "dock", "" } }), 422);
        expect("PATCH", "/empty-trailers/" + id,
            merged(emptyBody, { { "parking_pin_id", 9003 }, { "dock", "5" }, { "title", "Lona nueva" } }), 200);
        QCOMPARE(stockByPlate().value("R1111NEW").value("dock").toString(), QStringLiteral("5"));
        // Changing the plate to one parked elsewhere meets the same conflict as a new
        // registration.
        expect("PATCH", "/empty-trailers/" + id,
            merged(emptyBody, { { "trailer_plate", "R4521BCF" }, { "parking_pin_id", 9003 }, { "dock", "5" } }), 409,
            "trailer_already_parked");
        // Row 505 refuses the plate R0000XXX and accepts R9090MNP in the next call.
        expect("PATCH", "/loaded-trailers/505", loadedBody("R0000XXX"), 422);
        expect("PATCH", "/loaded-trailers/505", merged(loadedBody("R9090MNP"), { { "parking_pin_id", "9002" } }), 200,
            {}, m_traffic);
        // To another company the row does not exist, hence 404 and not 403.
        expect("PATCH", "/loaded-trailers/505", loadedBody("R9090MNP"), 404, {}, m_other);
    }

    // Preview, confirmation with the state token, and the incident gate (an open incident, or a trip on which
    // traffic opens the GPS incident first).
    void stockMoves()
    {
        const QJsonObject toNorte { { "trailer_plate", "R1470TUV" }, { "destination_pin_id", 9004 } };
        const RawAnswer preview = expect("POST", "/trailer-stock-moves/preview", toNorte, 200);
        // The preview names where the trailer stands now, not the destination 9004.
        QCOMPARE(preview.json().value("parking_name").toString(), QStringLiteral("Parking Plaza Zaragoza"));
        const QJsonValue token = preview.json().value("expected_state");
        // The reason is three characters long but two without the trailing blank, so the 422 shows
        // that blanks are trimmed before the length is judged.
        QJsonObject confirm
            = merged(toNorte, { { "expected_state", token }, { "confirmed", true }, { "reason", "ab " } });
        expect("POST", "/trailer-stock-moves/confirm", confirm, 422);
        confirm.insert("reason", "Mal registrado");
        expect("POST", "/trailer-stock-moves/confirm", merged(confirm, { { "expected_state", "x" } }), 409,
            "trailer_state_changed");
        // The first token still works here because neither refusal above changed the trailer's
        // state.
        expect("POST", "/trailer-stock-moves/confirm", confirm, 200);
        // The move itself changed the state, so its token is spent and a double confirmation
        // cannot move the trailer twice.
        expect("POST", "/trailer-stock-moves/confirm", confirm, 409, "trailer_state_changed");
        QCOMPARE(
            stockByPlate().value("R1470TUV").value("parking_name").toString(), QStringLiteral("Parking Norte Alcalá"));
        expect("POST", "/trailer-stock-moves/preview", merged(toNorte, { { "destination_pin_id", 9006 } }), 422);

        const RawAnswer gated = expect("POST", "/trailer-stock-moves/preview",
            { { "trailer_plate", "R7007EFG" }, { "destination_pin_id", 9001 } }, 409, "trailer_move_incident_required");
        // Here an incident is already open and the answer says which one, so the client can go
        // straight to it.
        QVERIFY(gated.json().value("detail").toObject().value("incident_id").toInt() > 0);
        const QJsonObject byTrip { { "trailer_plate", "R8118GHJ" }, { "destination_pin_id", 9002 } };
        const RawAnswer tripOnly
            = expect("POST", "/trailer-stock-moves/preview", byTrip, 409, "trailer_move_incident_required");
        const QJsonObject detail = tripOnly.json().value("detail").toObject();
        // Without an open incident the key is left out altogether, and the detail offers the trip
        // to open one on.
        QVERIFY(!detail.contains("incident_id"));
        expect("POST", "/incidents", { { "trip_id", "101" }, { "kind", "gps" }, { "details", "Sin señal" } }, 403);
        // The trip comes from the refusal just received. The details text matters: relocation()
        // finds the incident by it.
        const RawAnswer opened = expect("POST", "/incidents",
            { { "trip_id", detail.value("trip_id") }, { "kind", "gps" }, { "details", "Fuera de zona" } }, 201);
        const RawAnswer again
            = expect("POST", "/trailer-stock-moves/preview", byTrip, 409, "trailer_move_incident_required");
        // Opening the incident does not unlock the plain move; the answer now points to the new
        // incident, where the trailer is moved instead.
        QCOMPARE(again.json().value("detail").toObject().value("incident_id"), opened.json().value("id"));
    }

    // The relocation of the trailer waiting for the GPS incident opened above.
    void relocation()
    {
        // Stays 0 if no incident has the text, and the check after the loop then stops the slot
        // before a path is built from it.
        int incident = 0;
        for (const QJsonValue &v :
            QJsonDocument::fromJson(m_server.request("GET", "/incidents", {}, m_traffic).body).array())
            if (v.toObject().value("details").toString() == QLatin1String("Fuera de zona"))
                incident = v.toObject().value("id").toInt();
        QVERIFY(incident > 0);
        const QString base = QStringLiteral("/incidents/%1").arg(incident);
        // Two kinds of refusal: the driver's role gets 403, while for the other company the
        // incident does not exist.
        expect("GET", base + "/trailer-move-options", {}, 403, {}, m_driver);
        expect("GET", base + "/trailer-move-options", {}, 404, {}, m_other);
        const QJsonObject options = expect("GET", base + "/trailer-move-options", {}, 200).json();
        QCOMPARE(options.value("trailer_plate").toString(), QStringLiteral("R8118GHJ"));
        // The incident's details come back as the suggested reason.
        QCOMPARE(options.value("reason").toString(), QStringLiteral("Fuera de zona"));
        QVERIFY(!options.value("destinations").toArray().isEmpty());
        // A complete body, from which the refusals below change or add one field each. None of
        // them may move the trailer, or the valid request at the end would fail.
        const QJsonObject body { { "destination_pin_id", 9003 }, { "storage_kind", "dock" },
            { "expected_plate", "R8118GHJ" }, { "reason", "Dejado en el muelle" }, { "physically_parked", true },
            { "dock", "2" } };
        const QString move = base + "/move-trailer";
        // One hour ahead of the clock: a trailer cannot have been stored in the future.
        const QString future = QDateTime::currentDateTimeUtc().addSecs(3600).toString(Qt::ISODateWithMs);
        expect("POST", move, merged(body, { { "declared_stored_at", future } }), 422);
        expect("POST", move, merged(body, { { "declared_stored_at", "2023-12-31T10:00:00.000Z" } }), 422);
        expect("POST", move, merged(body, { { "physically_parked", false } }), 422);
        // A blank dock counts as none, and dock places need one.
        expect("POST", move, merged(body, { { "dock", " " } }), 422);
        expect("POST", move, merged(body, { { "reason", "ab" } }), 422);
        // The input is well formed but the plate is not the one the incident concerns, so this is
        // a conflict, not an input error.
        expect("POST", move, merged(body, { { "expected_plate", "R0000XXX" } }), 409, "trailer_changed");
        // Ten minutes ago, computed from the current time so the test does not age.
        const QString declared = QDateTime::currentDateTimeUtc().addSecs(-600).toString(Qt::ISODateWithMs);
        const QJsonObject moved
            = expect("POST", move, merged(body, { { "declared_stored_at", declared } }), 200).json();
        QCOMPARE(moved.value("parking_name").toString(), QStringLiteral("Conservas del Ebro"));
        // The stock is read separately to show that the move reached the directory, with the dock,
        // and not just the answer.
        const QJsonObject row = stockByPlate().value("R8118GHJ");
        QCOMPARE(row.value("storage_key").toString(), QStringLiteral("dock:9003"));
        QCOMPARE(row.value("dock").toString(), QStringLiteral("2"));
        const QJsonObject after = expect("GET", base, {}, 200).json();
        // The incident keeps a record of the move as well.
        QCOMPARE(after.value("trailer_move").toObject().value("trailer_plate").toString(), QStringLiteral("R8118GHJ"));
        // Moved, it no longer waits for an incident.
        expect("POST", "/trailer-stock-moves/preview",
            { { "trailer_plate", "R8118GHJ" }, { "destination_pin_id", 9001 } }, 200);
    }

private:
    // One process for the whole class; the incident and the stock changes live in it between
    // slots.
    DevserverProcess m_server;
    // The login expect() falls back to when no token is passed.
    QString m_traffic;
    QString m_driver;
    QString m_other;
};

QTEST_MAIN(DevserverTrailerStockTest)
#include "devserver_trailer_stock_test.moc"
