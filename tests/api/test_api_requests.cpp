// Requests, decoding, sharing, error answers and cooldowns of the REST client, against the fake backend.

#include "api_test_support.h"

#include "quorvane/i18n/ui_strings.h"

#include <QCoro/QCoroTimer>
#include <QJsonArray>
#include <QTest>

#include <atomic>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// The one text for an exchange that ended without a usable answer: closed connections, passed
// deadlines, redirects to another origin and refused certificates are expected to end in it,
// without saying which. The aborted live-positions read is the exception.
const QString kNoConnection = QStringLiteral("Sin conexión con Quorvane. Comprueba Internet o inténtalo después.");

} // namespace

// The request tests drive the client against a fake backend whose routes they set first. run gives
// a call's result and failure its exception, while the backend's request log shows what was really
// sent, so a refusal made by the client itself shows as a count that does not rise.
class TestApiRequests : public QObject
{
    Q_OBJECT

private slots:
    // Both run around every data row as well. The clock is static, so time that one test advances
    // or sets would otherwise reach the deadlines and cooldowns of the next, also when a failed
    // comparison ends a test early.
    void init() { Clock::resetForTesting(); }
    void cleanup() { Clock::resetForTesting(); }

    // ---- Requests and answers -----------------------------------------------------------------------------------

    void headersAndBodies()
    {
        ApiFixture f;
        f.signIn(QStringLiteral("token-1"));
        f.backend.on("GET", "/trips/{id}", [](const FakeRequest &r) {
            return FakeResponse::json(200, QJsonObject { { "id", r.pathParam("id") } });
        });
        f.backend.on("POST", "/trips", [](const FakeRequest &r) { return FakeResponse::json(201, r.json); });
        f.backend.on("PATCH", "/trips/7", [](const FakeRequest &r) { return FakeResponse::json(200, r.json); });

        QCOMPARE(run(f.api->get("/trips/7")).value("id").toString(), QStringLiteral("7"));
        QCOMPARE(run(f.api->post("/trips")), QJsonObject());
        QCOMPARE(run(f.api->patch("/trips/7", QJsonObject { { "notes", "ok" } })), QJsonObject({ { "notes", "ok" } }));

        const auto requests = f.backend.requests();
        QCOMPARE(requests.size(), 3);
        for (const FakeRequest &r : requests) {
            QCOMPARE(r.header("Accept"), QByteArray("application/json"));
            QCOMPARE(r.header("Content-Type"), QByteArray("application/json")); // GET included
            QCOMPARE(r.header("Authorization"), QByteArray("Bearer token-1"));
        }
        QCOMPARE(requests[1].body, QByteArray("{}")); // a POST without a body sends an empty object
        QCOMPARE(requests[2].json.toObject(), QJsonObject({ { "notes", "ok" } }));
    }

    void answerOfTheWrongKind_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("get answered with a list") << "get" << QByteArray("[1,2]");
        QTest::newRow("get answered with a text") << "get" << QByteArray("\"ok\"");
        QTest::newRow("getList answered with an object") << "getList" << QByteArray("{\"items\":[]}");
        QTest::newRow("post answered with a number") << "post" << QByteArray("42");
    }
    void answerOfTheWrongKind()
    {
        QFETCH(QString, call);
        QFETCH(QByteArray, body);
        ApiFixture f;
        f.signIn(QStringLiteral("token-1"));
        // The body is served with status 200 and a JSON content type in every row; only its JSON
        // type is wrong for the call.
        const auto answer = [body](const FakeRequest &) { return FakeResponse::bytes(200, "application/json", body); };
        f.backend.on("GET", "/x", answer);
        f.backend.on("POST", "/x", answer);
        const QuorvaneApiException e = call == "get" ? failure(f.api->get("/x"))
            : call == "getList"                      ? failure(f.api->getList("/x"))
                                                     : failure(f.api->post("/x"));
        QCOMPARE(e.message, QStringLiteral("Respuesta inesperada del servidor."));
        // The exception carries no status although the exchange ended with 200, so callers cannot
        // tell this case by a status.
        QVERIFY(!e.status);
    }

    // A write answered with an empty 2xx succeeded; a read without a body did not.
    void emptyAnswers_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("POST 204") << "POST" << 204 << true;
        QTest::newRow("PATCH 204") << "PATCH" << 204 << true;
        QTest::newRow("POST 201 without body") << "POST" << 201 << true;
        QTest::newRow("GET 204") << "GET" << 204 << false;
        QTest::newRow("GET 200 without body") << "GET" << 200 << false;
    }
    void emptyAnswers()
    {
        QFETCH(QString, method);
        QFETCH(int, status);
        QFETCH(bool, succeeds);
        ApiFixture f;
        f.signIn(QStringLiteral("token-1"));
        f.backend.on(method, "/shifts/1/finish", [status](const FakeRequest &) { return FakeResponse::empty(status); });
        // A lambda, because calling the client already starts the request; the branch below must
        // start exactly one.
        auto call = [&]() {
            return method == "GET" ? f.api->get("/shifts/1/finish")
                : method == "POST" ? f.api->post("/shifts/1/finish")
                                   : f.api->patch("/shifts/1/finish");
        };
        if (succeeds) {
            QCOMPARE(run(call()), QJsonObject());
        } else {
            const QuorvaneApiException e = failure(call());
            // The error names the success status it came with, so a GET answered with 204 reads
            // Error del servidor (204).
            QCOMPARE(e.message, UiStrings::format(QStringLiteral("Error del servidor ({0})."), { status }));
        }
    }

    // ---- Error answers --------------------------------------------------------------------------------------------

    void errorAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("retryAfterHeader");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("expectedStatus"); // -1: none
        QTest::addColumn<int>("retryAfter"); // -1: none
        QTest::addColumn<QJsonValue>("detail"); // Undefined: none

        // Three inputs to the conversion: the first item keeps loc, type and msg under new names
        // and only max_length from ctx, the second has a loc that is no list and gets an empty
        // location, and the third is no object and is dropped.
        const QByteArray validation = R"({"detail":[
            {"loc":["body","name"],"type":"string_too_long","msg":"too long","ctx":{"max_length":40,"pattern":"x"}},
            {"loc":"body","type":"missing","msg":"required"},
            "not an item"]})";
        QTest::newRow("422 validation items")
            << 422 << validation << QByteArray() << "Revisa los datos del formulario." << 422 << -1
            << QJsonValue(QJsonObject { { "validation_errors",
                   QJsonArray {
                       QJsonObject { { "location", QJsonArray { "body", "name" } }, { "type", "string_too_long" },
                           { "message", "too long" }, { "limits", QJsonObject { { "max_length", 40 } } } },
                       QJsonObject {
                           { "location", QJsonArray {} }, { "type", "missing" }, { "message", "required" } } } } });
        // An empty list is still a validation answer: the detail holds an empty array rather than
        // being absent.
        QTest::newRow("422 empty validation list")
            << 422 << QByteArray(R"({"detail":[]})") << QByteArray() << "Revisa los datos del formulario." << 422 << -1
            << QJsonValue(QJsonObject { { "validation_errors", QJsonArray {} } });
        QTest::newRow("400 detail object with message and code")
            << 400 << QByteArray(R"({"detail":{"message":"Matrícula duplicada","code":"plate_taken"}})") << QByteArray()
            << "Matrícula duplicada" << 400 << -1
            << QJsonValue(QJsonObject { { "message", "Matrícula duplicada" }, { "code", "plate_taken" } });
        // Without a message the text falls back to a general one with the status, but the detail
        // object is kept, so code stays readable for the caller.
        QTest::newRow("400 detail object without message")
            << 400 << QByteArray(R"({"detail":{"code":"x"}})") << QByteArray() << "Operación no completada (400)."
            << 400 << -1 << QJsonValue(QJsonObject { { "code", "x" } });
        // A detail that is plain text becomes the message itself and leaves no detail object.
        QTest::newRow("403 detail text") << 403 << QByteArray(R"({"detail":"No autorizado"})") << QByteArray()
                                         << "No autorizado" << 403 << -1 << QJsonValue();
        // A body that cannot be read as JSON drops the status as well: it appears only inside the
        // text. In the 404 row below the JSON is valid but has no detail, and there the status is
        // kept and another general text is used.
        QTest::newRow("500 HTML body") << 500 << QByteArray("<html>Internal error</html>") << QByteArray()
                                       << "Error del servidor (500)." << -1 << -1 << QJsonValue();
        // The bytes FF and FE never occur in UTF-8, so this body counts as unreadable like the
        // HTML one, although the rest looks like a normal detail.
        QTest::newRow("502 body not UTF-8") << 502 << QByteArray("{\"detail\":\"\xff\xfe\"}") << QByteArray()
                                            << "Error del servidor (502)." << -1 << -1 << QJsonValue();
        QTest::newRow("404 JSON without detail") << 404 << QByteArray(R"({"error":"nope"})") << QByteArray()
                                                 << "Operación no completada (404)." << 404 << -1 << QJsonValue();
        QTest::newRow("429 retry-after 30") << 429 << QByteArray(R"({"detail":"Demasiadas peticiones"})")
                                            << QByteArray("30") << "Demasiadas peticiones" << 429 << 30 << QJsonValue();
        // The HTTP date form of Retry-After is not converted to seconds; the exception reports
        // none.
        QTest::newRow("503 retry-after not a number")
            << 503 << QByteArray("{}") << QByteArray("Wed, 21 Oct 2015 07:28:00 GMT")
            << "Operación no completada (503)." << 503 << -1 << QJsonValue();
    }
    void errorAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, retryAfterHeader);
        QFETCH(QString, message);
        QFETCH(int, expectedStatus);
        QFETCH(int, retryAfter);
        QFETCH(QJsonValue, detail);

        ApiFixture f;
        f.signIn(QStringLiteral("token-1"));
        f.backend.on("GET", "/x", [=](const FakeRequest &) {
            FakeResponse r = FakeResponse::bytes(status, "application/json", body);
            return retryAfterHeader.isEmpty() ? r : r.withHeader("Retry-After", retryAfterHeader);
        });
        const QuorvaneApiException e = failure(f.api->get("/x"));
        QCOMPARE(e.message, message);
        QCOMPARE(e.status.value_or(-1), expectedStatus);
        QCOMPARE(e.retryAfter.value_or(-1), qint64(retryAfter));
        // An absent detail is compared as a default QJsonValue, which is null; the rows without a
        // detail pass the same value.
        QCOMPARE(e.detail ? QJsonValue(*e.detail) : QJsonValue(), detail);
    }

    void trailerAlreadyParkedText_data()
    {
        QTest::addColumn<QJsonObject>("detail");
        QTest::addColumn<QString>("text");
        const QString parked = QStringLiteral("El remolque {0} ya está registrado en {1}.");
        // The row carries both name and address, and only the name may show. The parts follow in
        // the order place, dock, load state, joined by a middle dot.
        QTest::newRow("name, dock, loaded") << QJsonObject { { "code", "trailer_already_parked" },
            { "trailer_plate", "R-1234-BCD" }, { "parking_name", "Parking Norte" }, { "parking_address", "Calle 1" },
            { "dock", 4 }, { "load_state", "loaded" } }
                                            << UiStrings::format(parked, { "R-1234-BCD", "Parking Norte" }) + " · "
                + UiStrings::format("Muelle {0}", { "4" }) + " · " + UiStrings::format("Cargado", {});
        // The address stands in for the missing name, and the unknown dock leaves out its whole
        // part with the separator instead of an empty Muelle.
        QTest::newRow("address instead of name, empty, no dock")
            << QJsonObject { { "code", "trailer_already_parked" }, { "trailer_plate", "R-1" },
                   { "parking_address", "Calle 1" }, { "load_state", "empty" } }
            << UiStrings::format(parked, { "R-1", "Calle 1" }) + " · " + UiStrings::format("Vacío", {});
        // Unknown plate and place become empty text in the sentence, so no raw {0} or {1} reaches
        // the user.
        QTest::newRow("nothing known") << QJsonObject { { "code", "trailer_already_parked" } }
                                       << UiStrings::format(parked, { "", "" });
    }
    void trailerAlreadyParkedText()
    {
        QFETCH(QJsonObject, detail);
        QFETCH(QString, text);
        // The message given here must not show: the code in the detail selects the longer text.
        const QuorvaneApiException e(QStringLiteral("Remolque ya aparcado"), 409, std::nullopt, detail);
        QCOMPARE(e.toString(), text);
    }

    // A refused form shows the reasons the translation table knows (the backend's own refusals) instead of the
    // general request to check the form; technical texts of a validation list stay behind that request.
    void validationReasonsShowWhenKnown_data()
    {
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("text");
        const QString review = QStringLiteral("Revisa los datos del formulario.");
        QTest::newRow("known reason") << QStringList { "Ya hay una solicitud en esas fechas." } << "es"
                                      << "Ya hay una solicitud en esas fechas.";
        QTest::newRow("known reason translated") << QStringList { "Ya hay una solicitud en esas fechas." } << "en"
                                                 << "There is already a request for those dates.";
        // Each item's message is looked up on its own: the unknown one is skipped and the repeated
        // one shows a single time.
        QTest::newRow("known reason once, technical text left out")
            << QStringList { "field required", "Ya hay una solicitud en esas fechas.",
                   "Ya hay una solicitud en esas fechas." }
            << "es" << "Ya hay una solicitud en esas fechas.";
        // With no known reason left, the general request is shown, the same as for an empty list.
        QTest::newRow("only technical texts") << QStringList { "field required", "too long" } << "es" << review;
        QTest::newRow("no items") << QStringList {} << "es" << review;
    }
    void validationReasonsShowWhenKnown()
    {
        QFETCH(QStringList, messages);
        QFETCH(QString, language);
        QFETCH(QString, text);
        // The language is static state. The text is taken while it is switched and compared only
        // after it is put back, because a failed QCOMPARE returns at once and would leave the
        // language changed for later tests.
        const QString before = UiStrings::currentLanguage;
        UiStrings::setCurrentLanguage(language);
        QJsonArray items;
        for (const QString &message : messages)
            items.append(QJsonObject { { "location", QJsonArray { "body", "from_date" } }, { "type", "value_error" },
                { "message", message } });
        const QuorvaneApiException e(QStringLiteral("Revisa los datos del formulario."), 422, std::nullopt,
            QJsonObject { { "validation_errors", items } });
        const QString shown = e.toString();
        UiStrings::setCurrentLanguage(before);
        QCOMPARE(shown, text);
    }

    void otherErrorsShowTheServerErrorText()
    {
        // Neither the 422 status nor an unknown code triggers a special text; without
        // validation_errors the message goes through the ordinary translation of server errors.
        const QuorvaneApiException known(
            QStringLiteral("Revisa los datos del formulario."), 422, std::nullopt, QJsonObject { { "code", "other" } });
        QCOMPARE(known.toString(), UiStrings::serverError(known.message));
        const QuorvaneTransportException transport(
            QuorvaneTransportException::Kind::Aborted, 5, QStringLiteral("Operation canceled"));
        QCOMPARE(transport.toString(), UiStrings::serverError(QStringLiteral("Operation canceled")));
    }

    // ---- Sharing and the write generation -------------------------------------------------------------------------

    void identicalGetsShareOneRequest()
    {
        ApiFixture f;
        f.signIn(QStringLiteral("token-1"));
        // The delay of 150 ms keeps the first request open until the second call has joined it; a
        // finished request is not reused, as the second round shows.
        f.backend.on("GET", "/trips", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonArray { 1, 2 }).withDelay(150);
        });
        std::vector<QCoro::Task<QJsonArray>> calls;
        // Each call starts when it is made, not when it is awaited, so the second finds the first
        // already in flight.
        calls.push_back(f.api->getList("/trips"));
        calls.push_back(f.api->getList("/trips"));
        const auto results = together(std::move(calls));
        QCOMPARE(f.count("GET", "/trips"), 1);
        QCOMPARE(std::get<QJsonArray>(results[0]), QJsonArray({ 1, 2 }));
        QCOMPARE(std::get<QJsonArray>(results[1]), QJsonArray({ 1, 2 }));

        // The same error for all who joined.
        f.backend.on("GET", "/trips", [](const FakeRequest &) {
            return FakeResponse::json(500, QJsonObject { { "detail", "Caído" } }).withDelay(150);
        });
        std::vector<QCoro::Task<QJsonArray>> failing;
        failing.push_back(f.api->getList("/trips"));
        failing.push_back(f.api->getList("/trips"));
        const auto errors = together(std::move(failing));
        // The log runs over both rounds: one request for the two successes and one for the two
        // failures.
        QCOMPARE(f.count("GET", "/trips"), 2);
        QCOMPARE(std::get<QuorvaneApiException>(errors[0]).message, QStringLiteral("Caído"));
        QCOMPARE(std::get<QuorvaneApiException>(errors[1]).message, QStringLiteral("Caído"));
    }

    void writeSplitsSharedGet()
    {
        ApiFixture f;
        f.signIn(QStringLiteral("token-1"));
        // Each answer carries its serial number, so two different arrays can only come from two
        // requests.
        std::atomic<int> served { 0 };
        f.backend.on("GET", "/trips",
            [&served](const FakeRequest &) { return FakeResponse::json(200, QJsonArray { ++served }).withDelay(200); });
        f.backend.on("POST", "/trips",
            [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject {}).withDelay(100); });
        // The order matters: the read starts first, then the write, then a read of the same path
        // while both are open, with 200 ms for the reads and 100 ms for the write. A shared answer
        // could hold data from before the write, so the third call needs its own request.
        auto before = f.api->getList("/trips");
        auto write = f.api->post("/trips");
        auto during = f.api->getList("/trips"); // the write is in flight: no joining the earlier read
        const QJsonArray a = run(std::move(before));
        run(std::move(write));
        const QJsonArray b = run(std::move(during));
        auto after = f.api->getList("/trips");
        run(std::move(after));
        // The reads before, during and after the write cost one request each.
        QCOMPARE(f.count("GET", "/trips"), 3);
        QVERIFY(a != b);
    }

    void vehicleListEntityTag()
    {
        ApiFixture f;
        f.signIn(QStringLiteral("token-1"));
        // The list comes with the tag "v1", and a request that presents that tag gets 304 without
        // a body.
        f.backend.on("GET", "/fleet/vehicles", [](const FakeRequest &r) {
            if (r.header("If-None-Match") == "\"v1\"")
                return FakeResponse::empty(304);
            return FakeResponse::json(200, QJsonArray { QJsonObject { { "plate", "1234BCD" } } })
                .withHeader("ETag", "\"v1\"");
        });
        f.backend.on("POST", "/trips", [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject {}); });

        const QJsonArray first = run(f.api->getList("/fleet/vehicles"));
        const QJsonArray second = run(f.api->getList("/fleet/vehicles"));
        // The second answer had no body, so this list can only come from what the client stored
        // with the tag.
        QCOMPARE(second, first);
        auto requests = f.backend.requests();
        QVERIFY(!requests[0].hasHeader("If-None-Match"));
        QCOMPARE(requests[1].header("If-None-Match"), QByteArray("\"v1\""));

        run(f.api->post("/trips")); // any write makes the stored list unreachable
        QCOMPARE(run(f.api->getList("/fleet/vehicles")), first);
        // Read again, since requests is a copy made before the write. The first GET after a write
        // carries no tag and so fetches the full list.
        requests = f.backend.requests();
        QVERIFY(!requests.last().hasHeader("If-None-Match"));
    }

    void notModifiedWithoutStoredListFails()
    {
        ApiFixture f;
        f.signIn(QStringLiteral("token-1"));
        // The client holds no list for this path, so a 304 has nothing to stand for and is
        // reported as an error instead of an empty list.
        f.backend.on("GET", "/fleet/vehicles", [](const FakeRequest &) { return FakeResponse::empty(304); });
        QCOMPARE(failure(f.api->getList("/fleet/vehicles")).message, QStringLiteral("Error del servidor (304)."));
    }

    // ---- Connection errors, deadlines and aborts ------------------------------------------------------------------

    void getRetriedOnceAfterConnectionError_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<int>("requests");
        QTest::newRow("one connection error, then an answer") << 1 << true << 2;
        QTest::newRow("two connection errors") << 2 << false << 2;
    }
    void getRetriedOnceAfterConnectionError()
    {
        QFETCH(int, failures);
        QFETCH(bool, succeeds);
        QFETCH(int, requests);
        ApiFixture f;
        f.signIn(QStringLiteral("token-1"));
        auto seen = std::make_shared<std::atomic<int>>(0);
        // With failures at 1 the first request gives 1 <= 1 and is cut, the second gives 2 <= 1
        // and is answered. With failures at 2 both are cut; a third would be answered, so the
        // expected error also proves that no third attempt is made.
        f.backend.on("GET", "/trips", [seen, failures](const FakeRequest &) {
            return ++*seen <= failures ? FakeResponse::closeConnection() : FakeResponse::json(200, QJsonArray { 1 });
        });
        if (succeeds) {
            QCOMPARE(run(f.api->getList("/trips")), QJsonArray({ 1 }));
        } else {
            const QuorvaneApiException e = failure(f.api->getList("/trips"));
            QCOMPARE(e.message, kNoConnection);
            QVERIFY(!e.status);
        }
        QCOMPARE(f.count("GET", "/trips"), requests);
    }

    void connectionErrorNearTheDeadlineNotRetried()
    {
        ApiFixture f;
        f.signIn(QStringLiteral("token-1"));
        // The connection fails when only 200 ms of the 25 s are left.
        f.backend.on("GET", "/trips", [](const FakeRequest &) {
            // Moved inside the handler, after the client has started its deadline: 25,000 less
            // 24,800 leaves 200 ms when the connection drops.
            Clock::advanceForTesting(25000 - 200);
            return FakeResponse::closeConnection();
        });
        QCOMPARE(failure(f.api->getList("/trips")).message, kNoConnection);
        // One request, against two in the retry test: the remaining time is too short for a second
        // attempt.
        QCOMPARE(f.count("GET", "/trips"), 1);
    }

    void writesAreNeverRetried()
    {
        ApiFixture f;
        f.signIn(QStringLiteral("token-1"));
        f.backend.on("POST", "/trips", [](const FakeRequest &) { return FakeResponse::closeConnection(); });
        QCOMPARE(failure(f.api->post("/trips")).message, kNoConnection);
        // A closed connection does not tell whether the backend carried out the write, so sending
        // it again could apply it twice.
        QCOMPARE(f.count("POST", "/trips"), 1);
    }

    void deadlineAbortsTheRequest_data()
    {
        QTest::addColumn<QString>("method");
        QTest::newRow("stalled GET") << "GET";
        QTest::newRow("slow POST") << "POST";
    }
    void deadlineAbortsTheRequest()
    {
        QFETCH(QString, method);
        QuorvaneApiOptions options;
        // The route below never answers, so only this deadline of 400 ms can end the call.
        options.jsonDeadlineMs = 400;
        ApiFixture f(options);
        f.signIn(QStringLiteral("token-1"));
        f.backend.on(method, "/trips", [](const FakeRequest &) { return FakeResponse::stall(); });
        const QuorvaneApiException e = failure(method == "GET" ? f.api->get("/trips") : f.api->post("/trips"));
        QCOMPARE(e.message, kNoConnection);
        QCOMPARE(f.count(method, "/trips"), 1); // a time-out is not a connection error: no second attempt
    }

    void liveFleetRead()
    {
        QuorvaneApiOptions options;
        // This path has its own time limit, separate from jsonDeadlineMs, and running into it
        // gives another exception type than the deadline test above expects.
        options.liveFleetAbortMs = 300;
        ApiFixture f(options);
        f.signIn(QStringLiteral("token-1"));
        f.backend.on("GET", "/fleet/live-positions", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonArray { QJsonObject { { "plate", "1" } } });
        });
        QCOMPARE(run(f.api->getList("/fleet/live-positions")).size(), 1);
        const FakeRequest sent = f.backend.requests().last();
        QCOMPARE(sent.header("Authorization"), QByteArray("Bearer token-1"));
        QCOMPARE(sent.header("Accept"), QByteArray("application/json"));
        // The difference from ordinary reads, which send Content-Type even on a GET.
        QVERIFY(!sent.hasHeader("Content-Type"));

        // A hanging read is aborted, not retried, and the abort reaches the caller as the HTTP client's error.
        f.backend.on("GET", "/fleet/live-positions", [](const FakeRequest &) { return FakeResponse::stall(); });
        try {
            run(f.api->getList("/fleet/live-positions"));
            QFAIL("the stalled read succeeded");
        } catch (const QuorvaneTransportException &e) {
            // The abort is not turned into the no-connection text: a caller of this path must
            // handle QuorvaneTransportException beside QuorvaneApiException.
            QCOMPARE(e.kind, QuorvaneTransportException::Kind::Aborted);
            QVERIFY(e.message != kNoConnection);
        }
        // One answered read and one aborted read; a retry would make three.
        QCOMPARE(f.count("GET", "/fleet/live-positions"), 2);

        // Without a session: refused with 401 before anything is sent.
        run(f.api->logout());
        // Cleared after the sign-out, which may send a request of its own, so that the count of
        // zero concerns the read alone.
        f.backend.clearLog();
        const QuorvaneApiException e = failure(f.api->getList("/fleet/live-positions"));
        QCOMPARE(e.message, QStringLiteral("Vuelve a iniciar sesión."));
        QCOMPARE(e.status.value_or(-1), 401);
        QCOMPARE(f.backend.requestCount(), 0);
    }

    // ---- Origin and TLS -------------------------------------------------------------------------------------------

    void redirectsStayOnTheOrigin()
    {
        ApiFixture f;
        FakeBackend other;
        std::atomic<int> otherHits { 0 };
        other.on("GET", "/steal", [&otherHits](const FakeRequest &) {
            ++otherHits;
            return FakeResponse::json(200, QJsonObject {});
        });
        f.signIn(QStringLiteral("token-1"));
        // A redirect within the same origin is followed and the bearer token goes along, as the
        // last logged request shows.
        f.backend.on(
            "GET", "/moved", [&f](const FakeRequest &) { return FakeResponse::redirect(f.backend.url("/here")); });
        f.backend.on("GET", "/here", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonObject { { "ok", true } });
        });
        f.backend.on(
            "GET", "/away", [&other](const FakeRequest &) { return FakeResponse::redirect(other.url("/steal")); });

        QCOMPARE(run(f.api->get("/moved")).value("ok").toBool(), true);
        QCOMPARE(f.backend.requests().last().header("Authorization"), QByteArray("Bearer token-1"));

        QCOMPARE(failure(f.api->get("/away")).message, kNoConnection);
        // otherHits counts runs of the handler and requestCount whatever reached the server, so
        // not even a request without the token may arrive there.
        QCOMPARE(otherHits.load(), 0);
        QCOMPARE(other.requestCount(), 0);
    }

    void untrustedCertificateIsRefused()
    {
        FakeBackend backend;
        MemorySecureStorage storage;
        QuorvaneApiOptions options;
        options.baseUrl = backend.baseUrl().toString();
        options.extraCaPem = QByteArray(); // the system's store alone does not know the fake's CA
        options.storage = &storage;
        QuorvaneApi api(options);
        backend.on(
            "GET", "/legal/current", [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject {}); });
        // This operation needs no session, so the failure cannot come from a missing sign-in. The
        // certificate is refused during the TLS handshake, before any HTTP request is sent, hence
        // the empty log.
        QCOMPARE(failure(api.legalDocuments("es")).message, kNoConnection);
        QCOMPARE(backend.requestCount(), 0);
    }

    // ---- Operations without a session -----------------------------------------------------------------------------

    void operationsWithoutSession_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonObject>("body");
        QTest::newRow("legalDocuments") << "legal"
                                        << "GET"
                                        << "/legal/current" << QJsonObject();
        QTest::newRow("previewContractorInvitation")
            << "preview"
            << "POST"
            << "/contractors/invitations/preview" << QJsonObject { { "code", "INV 1" } };
        // The body is passed through as given: an unknown key stays and the spaces around x are
        // not trimmed.
        QTest::newRow("joinContractor") << "join"
                                        << "POST"
                                        << "/contractors/join" << QJsonObject { { "any", " x " } };
        QTest::newRow("recoverPassword") << "recover"
                                         << "POST"
                                         << "/auth/recovery/reset" << QJsonObject { { "any", " x " } };
        QTest::newRow("requestEmailRecovery")
            << "email"
            << "POST"
            << "/auth/email/recover"
            << QJsonObject { { "email", "a@b.es" }, { "language", "ro" }, { "company_code", "acme" } };
        // The form's flat fields appear under the backend's names, with company_name keeping its
        // spaces and the three secondOwner fields gathered in one object.
        QTest::newRow("registerCompany")
            << "register"
            << "POST"
            << "/auth/register-company"
            << QJsonObject { { "company_name", " Acme " }, { "tax_id", "B1" }, { "address", "C/ 1" },
                   { "owner_name", "Ana" }, { "username", "ana" }, { "password", "pw" }, { "terms_accepted", true },
                   { "privacy_acknowledged", true }, { "authority_confirmed", false }, { "legal_version", "3" },
                   { "legal_language", "es" }, { "legal_bundle_hash", "h" }, { "owner_email", "a@b.es" },
                   { "language", "es" }, { "recovery_one", "r1" }, { "recovery_two", "r2" },
                   { "second_owner",
                       QJsonObject { { "full_name", "Luis" }, { "username", "luis" }, { "password", "p2" } } } };
    }
    void operationsWithoutSession()
    {
        QFETCH(QString, operation);
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QJsonObject, body);
        ApiFixture f; // not signed in
        f.backend.on(method, path, [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonObject { { "ok", true } });
        });

        // Starts empty and is given the one call that fits the row, so that a single run below
        // serves every operation.
        QCoro::Task<QJsonObject> call;
        if (operation == "legal") {
            // The value holds & and =, so it must be escaped on the way out; otherwise x would
            // arrive as a parameter of its own and language as es.
            call = f.api->legalDocuments("es&x=1");
        } else if (operation == "preview") {
            call = f.api->previewContractorInvitation("INV 1");
        } else if (operation == "join") {
            call = f.api->joinContractor(body);
        } else if (operation == "recover") {
            call = f.api->recoverPassword(body);
        } else if (operation == "email") {
            // The arguments go company code, e-mail, language, while the body names them; swapping
            // two would still compile.
            call = f.api->requestEmailRecovery("acme", "a@b.es", "ro");
        } else {
            CompanyRegistrationForm form;
            form.companyName = " Acme ";
            form.taxId = "B1";
            form.address = "C/ 1";
            form.ownerName = "Ana";
            form.username = "ana";
            form.password = "pw";
            form.termsAccepted = true;
            // The form's third consent is left unset here; the body must still carry
            // authority_confirmed as false, not omit it.
            form.privacyAcknowledged = true;
            form.legalVersion = "3";
            form.legalLanguage = "es";
            form.legalBundleHash = "h";
            form.ownerEmail = "a@b.es";
            form.language = "es";
            form.recoveryOne = "r1";
            form.recoveryTwo = "r2";
            form.secondOwnerFullName = "Luis";
            form.secondOwnerUsername = "luis";
            form.secondOwnerPassword = "p2";
            call = f.api->registerCompany(form);
        }
        QCOMPARE(run(std::move(call)), QJsonObject({ { "ok", true } }));
        const FakeRequest sent = f.backend.requests().last();
        QCOMPARE(sent.method, method);
        QCOMPARE(sent.path, path);
        QVERIFY(!sent.hasHeader("Authorization"));
        // A POST body is compared as a whole, so an extra or missing key fails; a GET is checked
        // by its query, decoded back to one value.
        if (method == "POST")
            QCOMPARE(sent.json.toObject(), body);
        else
            QCOMPARE(sent.query.value("language"), QStringLiteral("es&x=1"));
    }

    void registrationWithoutSecondOwner()
    {
        ApiFixture f;
        f.backend.on("POST", "/auth/register-company",
            [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject {}); });
        CompanyRegistrationForm form;
        form.companyName = "Acme";
        // A user name alone does not make a second owner: the whole object is left out rather than
        // sent half filled.
        form.secondOwnerUsername = "ignored";
        run(f.api->registerCompany(form));
        QVERIFY(!f.backend.requests().last().jsonObject().contains("second_owner"));
    }

    // ---- Cooldowns ------------------------------------------------------------------------------------------------

    void cooldownRefusesUntilItEnds()
    {
        ApiFixture f;
        f.signIn(QStringLiteral("token-1"));
        // Once this is false the backend would answer normally, so each later refusal comes from
        // the client.
        auto busy = std::make_shared<std::atomic<bool>>(true);
        f.backend.on("GET", "/offers", [busy](const FakeRequest &) {
            return *busy ? FakeResponse::json(429, QJsonObject { { "detail", "Demasiadas peticiones" } })
                               .withHeader("Retry-After", "30")
                         : FakeResponse::json(200, QJsonObject { { "ok", true } });
        });
        QCOMPARE(failure(f.api->get("/offers")).retryAfter.value_or(-1), 30);
        *busy = false;

        // Of the 30 seconds, 20 remain, which both the text and retryAfter below report.
        Clock::advanceForTesting(10'000);
        // Setting the wall clock a day back (or forward) neither ends nor stretches the cooldown.
        Clock::setNowForTesting(QDateTime::currentDateTimeUtc().addDays(-1));
        // The refusal repeats status 429, so a caller can handle it like the backend's own answer.
        QuorvaneApiException e = failure(f.api->get("/offers"));
        QCOMPARE(e.message, UiStrings::format(QStringLiteral("Espera {0} segundos antes de reintentar."), { 20 }));
        QCOMPARE(e.status.value_or(-1), 429);
        QCOMPARE(e.retryAfter.value_or(-1), 20);
        Clock::setNowForTesting(QDateTime::currentDateTimeUtc().addDays(3));
        QCOMPARE(failure(f.api->get("/offers")).retryAfter.value_or(-1), 20);
        // The two refused calls in between left no trace at the backend.
        QCOMPARE(f.count("GET", "/offers"), 1);

        // Other methods and paths are not held back.
        f.backend.on("POST", "/offers", [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject {}); });
        run(f.api->post("/offers"));

        // 10 and 20 seconds make the full 30, so the cooldown is over and the next read is sent.
        Clock::advanceForTesting(20'000);
        QCOMPARE(run(f.api->get("/offers")).value("ok").toBool(), true);
        QCOMPARE(f.count("GET", "/offers"), 2);
    }

    void cooldownLength_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("retryAfter");
        QTest::addColumn<int>("seconds");
        // The wait is held between 1 and 600 seconds: 3600 becomes 600, 0 becomes 1, 45 stays, and
        // a missing header means 2.
        QTest::newRow("503 retry-after 3600 is held to 600") << 503 << QByteArray("3600") << 600;
        QTest::newRow("503 without retry-after") << 503 << QByteArray() << 2;
        QTest::newRow("429 retry-after 0") << 429 << QByteArray("0") << 1;
        QTest::newRow("429 retry-after 45") << 429 << QByteArray("45") << 45;
    }
    void cooldownLength()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, retryAfter);
        QFETCH(int, seconds);
        ApiFixture f;
        f.signIn(QStringLiteral("token-1"));
        f.backend.on("PATCH", "/x", [=](const FakeRequest &) {
            const FakeResponse r = FakeResponse::json(status, QJsonObject {});
            return retryAfter.isEmpty() ? r : r.withHeader("Retry-After", retryAfter);
        });
        failure(f.api->patch("/x"));
        // With 45 seconds, 44,999 ms remain after this step, reported as 45 and not as 44.
        Clock::advanceForTesting(1); // the remaining time rounds up to whole seconds
        const QuorvaneApiException e = failure(f.api->patch("/x"));
        QCOMPARE(e.status.value_or(-1), status);
        QCOMPARE(e.retryAfter.value_or(-1), seconds);
        // Together with the 1 ms above this goes past the end of the cooldown and not just up to
        // it.
        Clock::advanceForTesting(seconds * 1000);
        failure(f.api->patch("/x")); // sent again: the backend answers
        // Three calls, two requests: the middle one was refused by the client.
        QCOMPARE(f.count("PATCH", "/x"), 2);
    }

    void cooldownClearedByAnotherAnswerAndPerToken()
    {
        ApiFixture f;
        f.signIn(QStringLiteral("token-1"));
        f.backend.on("GET", "/x", [](const FakeRequest &r) {
            return bearerOf(r) == "token-1" ? FakeResponse::json(503, QJsonObject {})
                                            : FakeResponse::json(200, QJsonObject {});
        });
        failure(f.api->get("/x"));
        // This 503 is the client's refusal, not a second answer of the backend, as the count of 2
        // below shows: one request for each token.
        QCOMPARE(failure(f.api->get("/x")).status.value_or(-1), 503);
        // A new token starts without cooldowns.
        f.signIn(QStringLiteral("token-2"));
        run(f.api->get("/x"));
        QCOMPARE(f.count("GET", "/x"), 2);
    }

    void oldestOf256CooldownsPushedOut()
    {
        ApiFixture f;
        f.signIn(QStringLiteral("token-1"));
        f.backend.on("GET", "/busy/{n}", [](const FakeRequest &) {
            // 600 seconds is the longest cooldown kept, so none ends on its own while the loop
            // runs.
            return FakeResponse::json(429, QJsonObject {}).withHeader("Retry-After", "600");
        });
        // 257 different paths, 0 to 256, against room for 256 cooldowns: the last one pushes out
        // the first.
        for (int i = 0; i < 257; ++i)
            failure(f.api->get(QStringLiteral("/busy/%1").arg(i)));
        QCOMPARE(f.backend.requestCount(), 257);
        // Must come before the check of /busy/0: sending that one again stores a new cooldown,
        // which would push out /busy/1, by then the oldest.
        failure(f.api->get("/busy/1")); // still cooling down: nothing sent
        QCOMPARE(f.backend.requestCount(), 257);
        failure(f.api->get("/busy/0")); // pushed out by the 257th: sent again
        QCOMPARE(f.backend.requestCount(), 258);
    }

    // ---- Late answers ---------------------------------------------------------------------------------------------

    void signOutDropsAnswersOfTheSession()
    {
        ApiFixture f;
        f.signIn(QStringLiteral("token-1"));
        f.backend.on("GET", "/trips",
            [](const FakeRequest &) { return FakeResponse::json(200, QJsonArray { 1 }).withDelay(300); });
        f.backend.on("POST", "/contractors/invitations/preview", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonObject { { "company", "Acme" } }).withDelay(300);
        });
        f.backend.on("POST", "/auth/logout", [](const FakeRequest &) { return FakeResponse::empty(204); });
        auto read = f.api->getList("/trips");
        auto preview = f.api->previewContractorInvitation("X");
        // Both requests must have reached the backend before the sign-out; otherwise the read
        // could be refused unsent and the test would not cover a late answer.
        QVERIFY(f.backend.waitForRequests(2));
        run(f.api->logout());
        const QuorvaneApiException e = failure(std::move(read));
        QCOMPARE(e.message, QStringLiteral("Vuelve a iniciar sesión."));
        // 409 marks an answer dropped because the session ended meanwhile; a call made without a
        // session gets 401 with the same text, as in liveFleetRead.
        QCOMPARE(e.status.value_or(-1), 409);
        // The preview belongs to no session, so its late answer is still delivered.
        QCOMPARE(run(std::move(preview)).value("company").toString(), QStringLiteral("Acme"));
    }
};

QTEST_GUILESS_MAIN(TestApiRequests)
#include "test_api_requests.moc"
