// Multipart uploads, protected downloads with their photo slots, and the schedule PDF, against the fake backend.

#include "api_test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QMutex>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <memory>

using namespace quorvane;
using namespace quorvane::test;

namespace {

const QString kUploadNetworkError = QStringLiteral("Error de red al subir documento.");

// Answers held at the backend until the test lets each one go by name. Handlers wait in wait() on the backend's
// threads; everything still held is let go when the Gates go, so they are declared after the fixture.
class Gates
{
    // Shared by the Gates and every function that waiter() hands out. `mutex` guards both `open`
    // and `all`, and `changed` is signalled after either one changes.
    struct State
    {
        QMutex mutex;
        QWaitCondition changed;
        QSet<QString> open;
        // Lets every name go at once, including names no test ever mentioned. Only the destructor
        // sets it.
        bool all = false;
    };

public:
    // A failed QCOMPARE returns from the test at once, with answers still held. Opening everything
    // here keeps those handlers from waiting forever on the backend's threads while the backend is
    // being stopped.
    ~Gates()
    {
        QMutexLocker lock(&d->mutex);
        d->all = true;
        d->changed.wakeAll();
    }

    // For a handler: returns once `name` is let go. Holds a share of the state, which may outlive the Gates.
    std::function<void(const QString &)> waiter() const
    {
        // Captures a copy of the shared pointer rather than `this`. The backend keeps the handler
        // after the Gates are gone, and a handler that wakes late still needs a live mutex to
        // lock.
        return [d = d](const QString &name) {
            QMutexLocker lock(&d->mutex);
            // Every letGo() wakes all waiters, whatever name they wait for, so each one checks its
            // own name again and goes back to sleep if it is still closed. The check before the
            // first wait also covers a name let go before its handler arrived.
            while (!d->all && !d->open.contains(name))
                d->changed.wait(&d->mutex);
        };
    }
    // A name stays open once let go, so it does not matter whether this runs before or after the
    // handler reaches wait(). Letting the same name go twice changes nothing.
    void letGo(const QString &name)
    {
        QMutexLocker lock(&d->mutex);
        d->open.insert(name);
        d->changed.wakeAll();
    }

private:
    std::shared_ptr<State> d = std::make_shared<State>();
};

// Counts the handlers running at once on the backend's threads and the order they started in.
struct Concurrency
{
    // Handlers on several backend threads change `now` and `peak` without holding the mutex, which
    // is why both are atomic. `mutex` guards `order` alone.
    std::atomic<int> now { 0 };
    std::atomic<int> peak { 0 };
    QMutex mutex;
    QStringList order; // paths in the order their handlers started

    // Only grows, since hold() appends and nothing removes. A test can therefore poll it until an
    // expected number of requests has arrived.
    qsizetype started()
    {
        QMutexLocker lock(&mutex);
        return order.size();
    }
    // Returns a copy taken under the lock, so the caller can index it while further handlers
    // append to the original.
    QStringList startOrder()
    {
        QMutexLocker lock(&mutex);
        return order;
    }

    // Answers with the path once `wait` lets the path go.
    FakeResponse hold(const FakeRequest &r, const std::function<void(const QString &)> &wait)
    {
        {
            // The lock ends with this inner block, before wait(). If it were kept, the first held
            // handler would block every other handler here, and the test thread too, in started().
            QMutexLocker lock(&mutex);
            order.append(r.path);
        }
        // The increment returns this thread's own count. Reading `now` again later could give a
        // number already changed by another handler.
        const int current = ++now;
        int seen = peak.load();
        // Raises `peak` to `current` unless another thread has stored as much already. A failed
        // exchange reloads `seen`, so the loop ends by itself: if the handlers counted as 2 and 3
        // race from a peak of 1 and 3 is stored first, the one with 2 reads 3 and stops.
        while (current > seen && !peak.compare_exchange_weak(seen, current)) { }
        wait(r.path);
        --now;
        // The path as the body lets the test check that each caller received the answer to its own
        // request and not that of a neighbour.
        return FakeResponse::bytes(200, "image/jpeg", r.path.toUtf8());
    }
};

} // namespace

// Each private slot is one test, and a slot with a matching `_data` slot runs once per row. The
// tests that talk to the backend follow one pattern: build a fresh ApiFixture, sign in, register
// handlers, then take a call's result with run() or its exception with failure(), and finally look
// at what the backend recorded. Counting the recorded requests matters as much as the result,
// because many of the rules here are about requests that must not be sent.
class TestApiFiles : public QObject
{
    Q_OBJECT

private slots:
    // QTest calls this before each test and again before each data row, so all of them start from
    // the same clock.
    void init() { Clock::resetForTesting(); }

    // ---- Uploads ------------------------------------------------------------------------------------------------

    void uploadSendsOneMultipartForm()
    {
        ApiFixture f;
        f.signIn(QStringLiteral("token-1"));
        f.backend.on("POST", "/chat/attachments", [](const FakeRequest &) {
            return FakeResponse::json(201, QJsonObject { { "id", "a1" } });
        });

        // The content is chosen to upset a careless form writer: line breaks, a line that starts
        // with dashes as a boundary does, and a zero byte. The explicit length takes the array
        // past the zero byte, where a constructor given only the literal would stop.
        QByteArray bytes("%PDF-1.4\r\n--not-a-boundary\r\n\0binary", 34);
        const QJsonObject answer = run(f.api->upload(bytes, QStringLiteral("/chat/attachments"),
            QStringLiteral("albarán \"1\".pdf"), QStringLiteral("application/pdf"),
            { { QStringLiteral("conversation_id"), QStringLiteral("9") },
                { QStringLiteral("note"), QStringLiteral("ñ") } }));
        QCOMPARE(answer, QJsonObject({ { "id", "a1" } }));

        const auto requests = f.backend.requests();
        QCOMPARE(requests.size(), 1);
        const FakeRequest &r = requests.first();
        QCOMPARE(r.header("Authorization"), QByteArray("Bearer token-1"));
        QVERIFY(r.header("Content-Type").startsWith("multipart/form-data; boundary="));
        // The file and the two form fields, with no extra part.
        QCOMPARE(r.parts.size(), 3);
        const FakeMultipartPart *file = r.part(QStringLiteral("file"));
        QVERIFY(file);
        QCOMPARE(file->data, bytes);
        QCOMPARE(file->contentType, QStringLiteral("application/pdf"));
        // A quote cannot end the file name parameter early.
        QCOMPARE(file->fileName, QStringLiteral("albarán %221%22.pdf"));
        QCOMPARE(r.part(QStringLiteral("conversation_id"))->data, QByteArray("9"));
        // A form field must carry no file name, since servers commonly tell files from plain
        // fields by that parameter.
        QVERIFY(r.part(QStringLiteral("conversation_id"))->fileName.isEmpty());
        QCOMPARE(r.part(QStringLiteral("note"))->data, QString("ñ").toUtf8());
    }

    // Each row pairs the type passed to upload() with the type the backend reads from the file
    // part.
    void uploadContentType_data()
    {
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QString>("partType");
        QTest::newRow("type and subtype") << "application/pdf"
                                          << "application/pdf";
        QTest::newRow("image") << "image/jpeg"
                               << "image/jpeg";
        // A value without a slash is kept as the main type and completed with a fixed subtype, so
        // the header still has the type/subtype form.
        QTest::newRow("no slash") << "pdf"
                                  << "pdf/octet-stream";
        // The carriage return, the line feed and the space after the colon all go, which leaves
        // one odd but single header value. With the break kept, the rest would become a header
        // line of its own.
        QTest::newRow("line break removed") << "image/png\r\nX-Injected: 1"
                                            << "image/pngX-Injected:1";
    }
    void uploadContentType()
    {
        QFETCH(QString, mime);
        QFETCH(QString, partType);
        ApiFixture f;
        f.signIn(QStringLiteral("token-1"));
        f.backend.on("POST", "/me/photo", [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject {}); });
        run(f.api->upload("x", QStringLiteral("/me/photo"), QStringLiteral("a"), mime));
        const FakeRequest r = f.backend.requests().first();
        // Without extra form fields the form consists of the file alone.
        QCOMPARE(r.parts.size(), 1);
        QCOMPARE(r.parts.first().contentType, partType);
    }

    void uploadFailures_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("answer"); // "list", "close", "204", "500"
        QTest::addColumn<QString>("message"); // empty: succeeds with an empty object
        QTest::addColumn<int>("status"); // -1: none
        // The answer in this row is never used: the call fails before anything is sent, which the
        // request count of 0 at the end confirms.
        QTest::newRow("without a session") << false << "list"
                                           << "Sesión caducada." << -1;
        // A list is valid JSON and arrives with status 200, but upload() promises an object. The
        // failure comes from reading the answer, so the exception carries no status.
        QTest::newRow("answer not an object") << true << "list"
                                              << "Respuesta inválida al subir archivo." << -1;
        QTest::newRow("connection dropped") << true << "close" << kUploadNetworkError << -1;
        // The message is the text of the `detail` field in the error body, not a general one.
        QTest::newRow("error answer") << true << "500"
                                      << "disco lleno" << 500;
        // There is no body to parse, yet this must not count as an invalid answer. The caller gets
        // an empty object.
        QTest::newRow("empty 204 is a success") << true << "204"
                                                << "" << -1;
    }
    void uploadFailures()
    {
        QFETCH(bool, signedIn);
        QFETCH(QString, answer);
        QFETCH(QString, message);
        QFETCH(int, status);
        ApiFixture f;
        if (signedIn)
            f.signIn(QStringLiteral("token-1"));
        // The handler runs on a backend thread, so it holds its own copy of `answer` instead of a
        // reference into the test's stack.
        f.backend.on("POST", "/docs", [answer](const FakeRequest &) {
            if (answer == "list")
                return FakeResponse::json(200, QJsonArray { 1 });
            if (answer == "close")
                return FakeResponse::closeConnection();
            if (answer == "204")
                return FakeResponse::empty(204);
            return FakeResponse::json(500, QJsonObject { { "detail", "disco lleno" } });
        });
        // Each call of this lambda starts a new upload, and every row goes through exactly one of
        // the two branches below. The final count of 1 depends on that.
        auto upload = [&]() { return f.api->upload("data", QStringLiteral("/docs"), "a.txt", "text/plain"); };
        if (message.isEmpty()) {
            QCOMPARE(run(upload()), QJsonObject());
        } else {
            const QuorvaneApiException e = failure(upload());
            QCOMPARE(e.message, message);
            // -1 stands for an exception without a status, because a plain int column cannot hold
            // an empty optional.
            QCOMPARE(e.status.value_or(-1), status);
        }
        // An upload reaches the backend once at most: never sent again, not even by the HTTP layer after the
        // connection dropped.
        QCOMPARE(f.count("POST", "/docs"), signedIn ? 1 : 0);
    }

    // The loading-order reader may take up to its own long deadline; every other upload has the short one.
    void uploadDeadlines()
    {
        QuorvaneApiOptions options;
        options.uploadHeadDeadlineMs = 300;
        options.previewUploadHeadDeadlineMs = 10000;
        ApiFixture f(options);
        f.signIn(QStringLiteral("token-1"));
        // The delay lies between the two deadlines: 900 ms is beyond the 300 ms of an ordinary
        // upload and well within the 10000 ms of the preview. Both paths share this handler, so
        // only the path can make the difference.
        const auto slow = [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject {}).withDelay(900); };
        f.backend.on("POST", "/trips/automatico/preview", slow);
        f.backend.on("POST", "/trips/7/documents", slow);

        // Running out of time is reported with the same text as a dropped connection.
        QCOMPARE(
            failure(f.api->upload("x", "/trips/7/documents", "a.pdf", "application/pdf")).message, kUploadNetworkError);
        QCOMPARE(run(f.api->upload("x", "/trips/automatico/preview", "a.pdf", "application/pdf")), QJsonObject());
    }

    // A 401 renews the token for the next attempt; the upload itself is not repeated.
    void uploadRefusedThenRenewed()
    {
        ApiFixture f;
        f.signIn(QStringLiteral("token-old"));
        f.backend.on("POST", "/auth/refresh", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonObject { { "access_token", "token-new" }, { "refresh_token", "r2" } });
        });
        // Accepts only the renewed token, so a success later on proves that the new token was
        // stored and used.
        f.backend.on("POST", "/me/photo", [](const FakeRequest &r) {
            if (r.header("Authorization") != "Bearer token-new")
                return FakeResponse::json(401, QJsonObject { { "detail", "Token caducado" } });
            return FakeResponse::json(200, QJsonObject { { "ok", true } });
        });

        // The caller sees the original 401 with its own message although the renewal succeeded.
        // Repeating the upload is left to the caller.
        const QuorvaneApiException e = failure(f.api->upload("x", "/me/photo", "me.jpg", "image/jpeg"));
        QCOMPARE(e.status, std::optional<int>(401));
        QCOMPARE(e.message, QStringLiteral("Token caducado"));
        QCOMPARE(f.count("POST", "/me/photo"), 1);
        QCOMPARE(f.count("POST", "/auth/refresh"), 1);
        // A refused access token alone does not end the session as long as the renewal works.
        QVERIFY(f.api->signedIn());
        // The second call goes out with token-new, which is the only way to get the 200 from the
        // handler.
        QCOMPARE(run(f.api->upload("x", "/me/photo", "me.jpg", "image/jpeg")), QJsonObject({ { "ok", true } }));
    }

    void uploadCooldown()
    {
        ApiFixture f;
        f.signIn(QStringLiteral("token-1"));
        f.backend.on("POST", "/docs", [](const FakeRequest &) {
            return FakeResponse::json(429, QJsonObject { { "detail", "Demasiadas" } }).withHeader("Retry-After", "20");
        });
        QCOMPARE(failure(f.api->upload("x", "/docs", "a", "text/plain")).status, std::optional<int>(429));
        // This call fails on the client without a request: the count below stays at 1. The 20 in
        // the message is the Retry-After value of the first answer.
        const QuorvaneApiException e = failure(f.api->upload("x", "/docs", "a", "text/plain"));
        QCOMPARE(e.message, QStringLiteral("Espera 20 segundos antes de reintentar."));
        QCOMPARE(f.count("POST", "/docs"), 1);
    }

    // ---- Protected downloads ----------------------------------------------------------------------------------

    void photoPaths_data()
    {
        // The rows cover both kinds of path that count as photos and three near misses.
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("photo");
        QTest::newRow("member photo") << "/members/7/photo" << true;
        QTest::newRow("pin thumbnail") << "/pins/3/photo?thumbnail=true" << true;
        QTest::newRow("document") << "/documents/5/download" << false;
        // It ends like a photo path but lies outside members and pins, so it takes no photo slot.
        QTest::newRow("photo elsewhere") << "/trips/5/photo" << false;
        // Only the path counts: the same text after the question mark does not make a photo of it.
        QTest::newRow("photo only in the query") << "/members/7/file?x=/photo" << false;
    }
    void photoPaths()
    {
        QFETCH(QString, path);
        QFETCH(bool, photo);
        QCOMPARE(QuorvaneApi::isPhotoPath(path), photo);
    }

    void identicalDownloadsShareOneRequest()
    {
        ApiFixture f;
        f.signIn(QStringLiteral("token-1"));
        // The delay keeps the first request under way while the other callers arrive. With an
        // instant answer the sharing would be harder to tell from luck.
        f.backend.on("GET", "/members/7/photo",
            [](const FakeRequest &r) { return FakeResponse::bytes(200, "image/png", "PNG-7").withDelay(150); });
        // A QCoro task starts running when it is created, so all twenty calls are made before the
        // event loop gets a chance to deliver an answer.
        std::vector<QCoro::Task<QByteArray>> tasks;
        for (int i = 0; i < 20; ++i)
            tasks.push_back(f.api->getProtectedBytes(QStringLiteral("/members/7/photo")));
        for (const auto &result : together(std::move(tasks)))
            QCOMPARE(std::get<QByteArray>(result), QByteArray("PNG-7"));
        QCOMPARE(f.count("GET", "/members/7/photo"), 1);
        const FakeRequest r = f.backend.requests().first();
        QCOMPARE(r.header("Authorization"), QByteArray("Bearer token-1"));
    }

    // Photos run three at a time in the order asked; other downloads are not held back by them.
    void photoSlots()
    {
        // Declared in this order so that the held answers are let go before the backend stops.
        Concurrency photos;
        ApiFixture f;
        Gates gates;
        f.signIn(QStringLiteral("token-1"));
        // The handler takes `photos` by reference, which works because it is declared before the
        // fixture and so outlives the backend. The waiter is copied in and keeps its own share of
        // the state.
        f.backend.on("GET", "/pins/{id}/photo",
            [&photos, wait = gates.waiter()](const FakeRequest &r) { return photos.hold(r, wait); });
        f.backend.on("GET", "/documents/{id}/download",
            [](const FakeRequest &) { return FakeResponse::bytes(200, "application/pdf", "PDF"); });

        std::vector<QCoro::Task<QByteArray>> tasks;
        QStringList asked;
        for (int i = 0; i < 10; ++i) {
            asked.append(QStringLiteral("/pins/%1/photo").arg(i));
            tasks.push_back(f.api->getProtectedBytes(asked.last()));
        }
        // Checked before any answer can arrive: the first three calls took a slot as they were
        // made, and the other seven are waiting for one.
        QCOMPARE(f.api->imageSlotsInUse(), 3);
        // A document goes through while all photo slots are taken.
        QCOMPARE(run(f.api->getProtectedBytes(QStringLiteral("/documents/1/download"))), QByteArray("PDF"));
        // The document's answer may come back before the held photos' requests have reached the backend.
        QTRY_COMPARE_WITH_TIMEOUT(photos.started(), 3, 10000);
        const QStringList first = photos.startOrder();
        // Compared as sets, since the first three requests travel side by side and may reach the
        // backend in any order. From the fourth on only one slot is free at a time, so the exact
        // order can be checked.
        QCOMPARE(QSet<QString>(first.cbegin(), first.cend()), QSet<QString>(asked.cbegin(), asked.cbegin() + 3));

        // Each answer frees one slot, which the first photo still waiting takes.
        for (int i = 0; i < 7; ++i) {
            // Takes the name from the start order, because the first three may have arrived
            // differently from how they were asked. With i = 0 one held photo is answered, the
            // fourth request starts, and entry 3 must be /pins/3/photo. With i = 6 the tenth
            // starts.
            gates.letGo(photos.startOrder().at(i));
            QTRY_COMPARE_WITH_TIMEOUT(photos.started(), 4 + i, 10000);
            QCOMPARE(photos.startOrder().at(3 + i), asked.at(3 + i));
        }
        for (int i = 7; i < 10; ++i)
            gates.letGo(asked.at(i));
        const auto results = together(std::move(tasks));
        for (int i = 0; i < 10; ++i)
            QCOMPARE(std::get<QByteArray>(results[i]), asked[i].toUtf8());
        // Measured at the backend, so it covers the whole run, while imageSlotsInUse() shows only
        // the client's own count at one moment.
        QCOMPARE(photos.peak.load(), 3);
        QCOMPARE(photos.started(), 10);
        // Every finished download gave its slot back. A slot that was kept would slow down all
        // later photos.
        QCOMPARE(f.api->imageSlotsInUse(), 0);
    }

    void invalidatedPhotoLoadsAgain()
    {
        std::atomic<int> calls { 0 };
        ApiFixture f;
        Gates gates;
        f.signIn(QStringLiteral("token-1"));
        f.backend.on("GET", "/members/{id}/photo", [&calls, wait = gates.waiter()](const FakeRequest &) {
            // Both requests have the same path, so the gate is named after the running number
            // instead: v1 for the first request to arrive, v2 for the second.
            const QByteArray answer = "v" + QByteArray::number(++calls);
            wait(QString::fromLatin1(answer));
            return FakeResponse::bytes(200, "image/png", answer);
        });
        const QString path = QStringLiteral("/members/7/photo");
        auto first = f.api->getProtectedBytes(path);
        // The first request has to reach the backend before the second is made. Otherwise the
        // numbers, and with them the gates, could be swapped.
        QVERIFY(f.backend.waitForRequests(1));
        // Detaches the running download from its path, so the next call for this photo makes a new
        // request instead of joining the one that may bring the old picture.
        f.api->invalidateProfilePhoto(QStringLiteral("7"));
        auto second = f.api->getProtectedBytes(path);
        QVERIFY(f.backend.waitForRequests(2));
        gates.letGo(QStringLiteral("v1"));
        // The caller who asked before the change still gets an answer, namely the old bytes.
        QCOMPARE(run(std::move(first)), QByteArray("v1"));
        // The end of the first download does not remove the second one's entry: a new caller joins it.
        auto third = f.api->getProtectedBytes(path);
        // Let go only after the third call was made, so that there is still a running download for
        // it to join.
        gates.letGo(QStringLiteral("v2"));
        QCOMPARE(run(std::move(second)), QByteArray("v2"));
        QCOMPARE(run(std::move(third)), QByteArray("v2"));
        // Three callers but two requests, since the third one shared the second.
        QCOMPARE(calls.load(), 2);
    }

    void downloadAnswers_data()
    {
        QTest::addColumn<QString>("answer"); // "octet", "json", "404", "close", "401"
        QTest::addColumn<QByteArray>("bytes"); // expected bytes; empty: fails
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("status");
        // The body comes back byte for byte and is not parsed, even if it is JSON.
        QTest::newRow("any content type") << "json" << QByteArray("{\"a\":1}") << "" << -1;
        QTest::newRow("binary") << "octet" << QByteArray("\x89PNG") << "" << -1;
        QTest::newRow("error answer") << "404" << QByteArray() << "No existe" << 404;
        QTest::newRow("connection lost twice") << "close" << QByteArray() << "No se pudo descargar la imagen." << -1;
        // The renewal is refused as well, so the message is the one from the download's own 401.
        QTest::newRow("refused, renewal refused") << "401" << QByteArray() << "Sesión no válida" << 401;
    }
    void downloadAnswers()
    {
        QFETCH(QString, answer);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        QFETCH(int, status);
        QuorvaneApiOptions options;
        // Keeps the pause before the retry short, so the row with the dropped connection does not
        // slow the test down.
        options.connectionRetryDelayMs = 10;
        ApiFixture f(options);
        f.signIn(QStringLiteral("token-1"));
        f.backend.on(
            "POST", "/auth/refresh", [](const FakeRequest &) { return FakeResponse::json(401, QJsonObject {}); });
        f.backend.on("GET", "/members/7/photo", [answer](const FakeRequest &) {
            if (answer == "json")
                return FakeResponse::bytes(200, "application/json", "{\"a\":1}");
            if (answer == "octet")
                return FakeResponse::bytes(200, "application/octet-stream", "\x89PNG");
            if (answer == "404")
                return FakeResponse::json(404, QJsonObject { { "detail", "No existe" } });
            if (answer == "401")
                return FakeResponse::json(401, QJsonObject { { "detail", "Sesión no válida" } });
            return FakeResponse::closeConnection();
        });
        if (!bytes.isEmpty()) {
            QCOMPARE(run(f.api->getProtectedBytes("/members/7/photo")), bytes);
            return;
        }
        const QuorvaneApiException e = failure(f.api->getProtectedBytes("/members/7/photo"));
        QCOMPARE(e.message, message);
        QCOMPARE(e.status.value_or(-1), status);
        // With the renewal refused, only a new sign-in can help, and the api has to say so.
        if (answer == "401")
            QVERIFY(f.api->reauthenticationRequired());
        if (answer == "close")
            QCOMPARE(f.count("GET", "/members/7/photo"), 2); // the one retry after a connection error
    }

    // Fails on the client before any request is made, so nothing goes out without a token.
    void downloadWithoutSession()
    {
        ApiFixture f;
        QCOMPARE(failure(f.api->getProtectedBytes("/documents/1/download")).message, QStringLiteral("Inicia sesión."));
        QCOMPARE(f.backend.requestCount(), 0);
    }

    // A download of the old session never delivers: sign-out changes the generation while it waits or runs.
    void sessionChangeDropsDownloads()
    {
        ApiFixture f;
        f.signIn(QStringLiteral("token-1"));
        // The delay leaves time to sign out while downloads are open. Four photos against three
        // slots means that three are running and one is still waiting, so both cases are covered.
        f.backend.on("GET", "/pins/{id}/photo",
            [](const FakeRequest &) { return FakeResponse::bytes(200, "image/png", "x").withDelay(300); });
        std::vector<QCoro::Task<QByteArray>> tasks;
        for (int i = 0; i < 4; ++i)
            tasks.push_back(f.api->getProtectedBytes(QStringLiteral("/pins/%1/photo").arg(i)));
        run(f.api->logout());
        for (const auto &result : together(std::move(tasks))) {
            // Gives null if the task delivered bytes after all. The QVERIFY stops the test there,
            // before the pointer is used.
            const auto *e = std::get_if<QuorvaneApiException>(&result);
            QVERIFY(e);
            // The backend answers these photos with 200, so the 409 is set by the client when it
            // notices the changed session.
            QCOMPARE(e->status, std::optional<int>(409));
            QCOMPARE(e->message, QStringLiteral("Vuelve a iniciar sesión."));
        }
        // Dropped downloads must release their slots too, or the next session would start with
        // fewer.
        QCOMPARE(f.api->imageSlotsInUse(), 0);
    }

    // ---- Schedule PDF -----------------------------------------------------------------------------------------

    void schedulePdf_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("pdf") << QByteArray("application/pdf") << true;
        // Parameters after the semicolon do not matter, only the type before it.
        QTest::newRow("pdf with parameters") << QByteArray("application/pdf; charset=binary") << true;
        QTest::newRow("json") << QByteArray("application/json") << false;
    }
    void schedulePdf()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(bool, succeeds);
        ApiFixture f;
        f.signIn(QStringLiteral("token-1"));
        // The body looks like a PDF in all rows, so the content type alone decides between success
        // and failure.
        f.backend.on("POST", "/trips/{id}/horario/pdf",
            [contentType](const FakeRequest &) { return FakeResponse::bytes(200, contentType, "%PDF-1.7 {}"); });
        if (succeeds) {
            QCOMPARE(run(f.api->exportSchedule("T 1", "hash-9", "ro")), QByteArray("%PDF-1.7 {}"));
        } else {
            QCOMPARE(failure(f.api->exportSchedule("T 1", "hash-9", "ro")).message,
                QStringLiteral("No se pudo descargar el PDF."));
        }
        // Written to a file instead: the same PDF, and no file at all for an answer that is no PDF.
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("horario.pdf"));
        if (succeeds) {
            // On success the result is the path written to, not the bytes.
            QCOMPARE(run(f.api->exportScheduleToFile("T 1", "hash-9", "ro", target)), target);
            QFile file(target);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("%PDF-1.7 {}"));
        } else {
            QCOMPARE(failure(f.api->exportScheduleToFile("T 1", "hash-9", "ro", target)).message,
                QStringLiteral("No se pudo descargar el PDF."));
            // Hidden files are listed as well, so a partial file under a dotted name would also be
            // noticed.
            QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
        }
        // This is the request of exportSchedule(), the first of the two calls above.
        const FakeRequest r = f.backend.requests().first();
        // The space in the trip id is percent-encoded, so it stays within its path segment.
        QCOMPARE(r.rawPath, QStringLiteral("/trips/T%201/horario/pdf"));
        QCOMPARE(r.header("Authorization"), QByteArray("Bearer token-1"));
        QCOMPARE(r.parts.size(), 3);
        // The form consists of three plain fields and no file.
        QVERIFY(!r.part("file"));
        QCOMPARE(r.part("report_hash")->data, QByteArray("hash-9"));
        QCOMPARE(r.part("language")->data, QByteArray("ro"));
        // Sent although the caller did not ask for it, and as text, since form fields have no
        // other type.
        QCOMPARE(r.part("require_map")->data, QByteArray("false"));
    }

    // Unlike an upload, the export is repeated after a 401, although it is a POST too. The caller
    // notices nothing of the renewal.
    void schedulePdfRenewsOnce()
    {
        ApiFixture f;
        f.signIn(QStringLiteral("token-old"));
        f.backend.on("POST", "/auth/refresh", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonObject { { "access_token", "token-new" }, { "refresh_token", "r2" } });
        });
        f.backend.on("POST", "/trips/7/horario/pdf", [](const FakeRequest &r) {
            if (r.header("Authorization") != "Bearer token-new")
                return FakeResponse::json(401, QJsonObject { { "detail", "caducado" } });
            return FakeResponse::bytes(200, "application/pdf", "%PDF");
        });
        QCOMPARE(run(f.api->exportSchedule("7", "h", "es")), QByteArray("%PDF"));
        // The refused request and its single repetition with the new token.
        QCOMPARE(f.count("POST", "/trips/7/horario/pdf"), 2);
        QCOMPARE(f.count("POST", "/auth/refresh"), 1);
    }
};

// Creates a QCoreApplication, which provides the event loop without needing a display. The moc
// file has to be included after it because the class with Q_OBJECT is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestApiFiles)
#include "test_api_files.moc"
